#pragma once

#include "capture/recording_file.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

// IMU data file: the recorded samples of the IMU sources, one text line each:
//   [name:]frame  HH:MM:SS:FF  v1 v2 v3  v4 v5 v6  v7 v8 v9
// (an unnamed sample puts the frame number right-aligned in five columns; a timecode part
// of 255 is written "--"). An optional header ("Quarn Studios IMU Data File", v1.00, tag
// lines that are ignored, then "---") comes first; a file has one exactly when its first
// character is 'Q'.
//
// The run owns the writer of its recording and the reader of its replay.

// Timecode part of a sample that has no timecode.
constexpr int kImuNoTimecode = 255;

// One IMU sample; its source name travels beside it.
struct ImuFrame
{
    int frame = 0;                 // the sample's frame number
    int hours = kImuNoTimecode;    // timecode parts; kImuNoTimecode when none
    int minutes = kImuNoTimecode;
    int seconds = kImuNoTimecode;
    int frames = kImuNoTimecode;
    float values[9] = {};          // three groups of three; the first holds the raw angles
};

class ImuDataWriter
{
public:
    ImuDataWriter() = default;
    ~ImuDataWriter() = default;
    ImuDataWriter(const ImuDataWriter&) = delete;
    ImuDataWriter& operator=(const ImuDataWriter&) = delete;

    // Creates path as asked (by default created or truncated) and writes the header when
    // asked. "Couldn't open <path>." on status and false when it cannot be made (errno
    // kept). An open file is closed first.
    bool open(const char* path, bool writeHeader, VtStatus& status,
              RecordingFileCreation creation = RecordingFileCreation::Truncate);
    // Writes one sample line. A name with white space or a control character, which the
    // reader could not give back, writes nothing and warns once per name on the default
    // status. Nothing while closed. Allocates nothing for a name it accepts.
    void writeSample(const ImuFrame& sample, const VtStr& name);
    // Closes the file; false with "Couldn't write <path>." on the default status when a
    // write failed. True while closed.
    bool close();

    bool isOpen() const { return m_out != nullptr; }

private:
    std::unique_ptr<std::ofstream> m_out;
    VtStr m_path;
    VtDArray<VtStr> m_refusedNames; // names already warned about
};

class ImuDataReader
{
public:
    ImuDataReader() = default;
    ~ImuDataReader() = default;
    ImuDataReader(const ImuDataReader&) = delete;
    ImuDataReader& operator=(const ImuDataReader&) = delete;

    // Opens path and reads the header. "Couldn't open <path>." and header errors go to
    // status; false then. An open file is closed first.
    bool open(const char* path, VtStatus& status);
    // Reads the next sample line (readImuSampleLine, naming the file); false at a malformed
    // line, at the end of the file and while closed.
    bool readSample(ImuFrame& sample, VtStr& name);
    void close();

    bool isOpen() const { return m_in != nullptr; }

private:
    std::unique_ptr<std::ifstream> m_in;
    VtStr m_path;
};

// --- Steps ----------------------------------------------------------------------------

// Writes the data-file header and "---".
void writeImuDataHeader(std::ostream& out);
// Reads a header when the first character is 'Q' (true without one). Header and tag
// errors go to status and give false.
bool readImuDataHeader(std::istream& in, VtStatus& status);
// Writes one sample line. Allocates nothing.
void writeImuSampleLine(std::ostream& out, const ImuFrame& sample, const VtStr& name);
// Reads one sample line: the name is the text of the first word before its last ':' (empty
// without one). False for a malformed line; the line is consumed either way. A missing
// timecode also prints "Failed to read timecode string" on the error stream, and a value
// that is not finite as a float "<path>, line <n>: Invalid floating point value in IMU
// sample." (path may be null).
bool readImuSampleLine(std::istream& in, ImuFrame& sample, VtStr& name,
                       const VtStr& path = VtStr());
// True when readImuSampleLine gives the name back: no white space, no control character.
bool isReadableImuName(const VtStr& name);
