#pragma once

#include "capture/glob.h"
#include "capture/glob_id_text_file.h"
#include "capture/indexed_raw_data_reader.h"
#include "capture/raw_data.h"
#include "toolkit/function.h"
#include "toolkit/timecode.h"

#include <fstream>
#include <memory>

// The frame input of an offline run from a raw data file (-rawdata), with an optional glob id
// mapping (-input_map, a text glob id file) whose records label the globs of the frames and
// cameras they cover. One camera's glob list is delivered at a time; camera 0 reads the next
// frame. Main thread only.

// Fatal errors get a message; a null message ends the run normally (Terminate in mokar).
using RawDataErrorCallback = VtFunctionRef<void(const char* message)>;

// How the run numbers its frames: raw frame f is shown as startId + (f - 1), or
// startId - (f - 1) when reversed.
struct FrameNumbering
{
    int startId = 1;
    bool reverse = false;

    int shown(int rawFrame) const { return reverse ? startId - (rawFrame - 1) : startId + (rawFrame - 1); }
};

// The raw data input and its mapping. The free functions below work on one process-wide
// instance, as the driver uses it.
class RawDataInput
{
public:
    // Opens the raw data file; a failure hands the status text to error. Then writes
    // "Opened rawdata file <path>" as a line to the standard error stream.
    void open(const VtStr& path, RawDataErrorCallback error);
    void close();
    // The raw data file's camera count (0 when none is open).
    int cameraCount() const;

    // Opens the mapping file and reads its first record: "Couldn't open mapping file <path>"
    // or "Error reading map file." to error; an empty file is closed at once.
    void openMapping(const VtStr& path, RawDataErrorCallback error);
    bool mappingIsOpen() const { return m_mapping != nullptr; }
    // Writes "Closed mapping file" as a line to the standard error stream.
    void closeMapping();

    // Delivers camera cameraIndex (0-based) of the current raw frame into list; camera 0 first
    // reads the next frame and sets timecode's hours to frames from it when it has one. After
    // the last frame: "End of raw data" on the standard error stream and error(null). A camera
    // of more than 1700 globs comes empty ("Too many globs in camera <n>"). A mapping record
    // of this frame and camera sets marker ids from idTable (entry k - 1 for id k, -1 for 0 or
    // an id beyond the table); a count mismatch or an id above lastValidId goes to error. A
    // record for a frame and camera already read is skipped with a warning. Returns 1.
    int readCamera(const VtDArray<int>& idTable, GlobList_t& list, int cameraIndex, VtTimecode& timecode,
                   const FrameNumbering& numbering, int lastValidId, RawDataErrorCallback error);

private:
    // Reads the next mapping record; the end of the file closes the mapping.
    void readNextMappingRecord(RawDataErrorCallback error);

    std::unique_ptr<IndexedRawDataReader> m_reader;
    VhRDFrame m_frame;
    std::unique_ptr<std::ifstream> m_mapping;
    VhGIDFrameCam m_pending;
};

// The input's open, close and read steps, on the input the run owns.
void openRawDataInput(RawDataInput& input, const VtStr& path, RawDataErrorCallback error);
void closeRawDataInput(RawDataInput& input);
int rawDataCameraCount(const RawDataInput& input);
void openGlobIdMappingFile(RawDataInput& input, const VtStr& path, RawDataErrorCallback error);
bool globIdMappingIsOpen(const RawDataInput& input);
void closeGlobIdMappingFile(RawDataInput& input);
int readRawDataFrameWithMapping(RawDataInput& input, const VtDArray<int>& idTable,
                                GlobList_t& list, int cameraIndex, VtTimecode& timecode,
                                const FrameNumbering& numbering, int lastValidId,
                                RawDataErrorCallback error);

// When the default status holds messages: an error hands their report to error, warnings are
// written as a line to the standard error stream; either way the messages are cleared.
void reportDefaultStatus(RawDataErrorCallback error);
