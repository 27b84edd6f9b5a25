#pragma once

#include "capture/reused_array.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>
#include <string>

// The text glob id file: for each frame and camera, one id per glob in the camera's glob
// order (a positive marker id, 0 for none). Each record is two lines: the head "  %3d %3d"
// (frame, camera) and the ids, either fixed form (each id in 3 characters, no separators)
// or, when some id lies outside 0..999, '!' followed by the ids separated by blanks.
// Failures go on the default status.

// One record: the glob ids of one frame and camera.
class VhGIDFrameCam
{
public:
    VhGIDFrameCam() = default;
    // A record for (frame, camera) with n zero ids.
    VhGIDFrameCam(int frameNumber, int cameraNumber, int n);
    // Copies frame, camera, flag and ids (not the read scratch).
    VhGIDFrameCam(const VhGIDFrameCam& other);
    VhGIDFrameCam& operator=(const VhGIDFrameCam& other);

    // Reads the rest of a record whose frame number the caller has read and set: the camera
    // number, the rest of the head line and the id line. False with errors on the default
    // status ("Frame %d:  Error reading camera ID.", "Frame %d:  Invalid camera ID.",
    // "Read Error.", "Frame %d, Camera %d:  Error reading glob ids.", the fixed form's
    // "not divisible by three" message with "Frame %d, Camera %d: Invalid data file
    // formatting.", "Invalid glob id."). Allocates nothing once the record has held as many ids.
    bool read(std::istream& in);
    // Writes the two lines.
    void write(std::ostream& out) const;

    // True when some id is positive.
    bool hasPositiveId() const;
    // The highest id; 0 when none is positive.
    int highestId() const;
    // The ids become the ints of the list, in list order.
    void setIds(const VtList<int>& list);

    int frameNumber = 0;
    int cameraNumber = 0;  // from 1
    bool modified = false; // set when a file gave the frame number, cleared once the ids are read
    VhReusedArray<short> ids;

private:
    std::string m_line; // the fixed-form id line being decoded
};

// A collection that owns its records: destruction deletes them, copies are deep.
class VhGlobIdRecords : public VtDArray<VhGIDFrameCam*>
{
public:
    VhGlobIdRecords() = default;
    VhGlobIdRecords(const VhGlobIdRecords& other);
    VhGlobIdRecords& operator=(const VhGlobIdRecords& other);
    ~VhGlobIdRecords() override;
};

// Reads the whole file (decompressed by its extension) into records, sorted by frame then
// camera. On failure adds 'Unable to read "<path>".' and leaves the collection empty.
bool readGlobIdFileCompressed(VtDArray<VhGIDFrameCam*>& records, const VtStr& path);
// Reads every record of a stream (the collection is emptied first). A failure ("Unable to read
// frame.", or "Frame <f>, camera <c> is duplicated.") or a cancel leaves it empty.
bool readGlobIdRecords(VtDArray<VhGIDFrameCam*>& records, std::istream& in);
// Reads the records of one frame into byCamera (index camera - 1, grown with nulls; the
// caller owns the records). Records of other frames before it are skipped; reading stops at
// the first frame number after it. Errors: "Unable to read frame.", "Invalid camera id (<c>)"
// for a camera outside 1..1000, "Duplicate data for camera %d, frame %d.".
bool readGlobIdFrame(std::istream& in, int frameNumber, VtDArray<VhGIDFrameCam*>& byCamera);
// readGlobIdFrame on a plain file: 'Unable to open "<path>".' / 'Unable to read "<path>".'.
bool readGlobIdFileFrame(const VtStr& path, int frameNumber, VtDArray<VhGIDFrameCam*>& byCamera);
// Writes every record with a positive id, in collection order, compressed by the extension.
// 'Unable to create "<path>".' or 'Unable to save "<path>".' on failure.
bool writeGlobIdFile(const VtDArray<VhGIDFrameCam*>& records, const VtStr& path);
// Counts the frames (records whose frame differs from the previous one) and the highest
// camera of a file without keeping its ids. The outputs are set only on success.
bool globIdFileStatistics(const VtStr& path, int& frameCount, int& cameraCount);

// Deletes every record and empties the array.
void deleteGlobIdRecords(VtDArray<VhGIDFrameCam*>& records);

// --- Lookups and queries ---

// The record of (frame, camera), or null.
VhGIDFrameCam* findGlobIdRecord(const VtDArray<VhGIDFrameCam*>& records, int frameNumber, int cameraNumber);
// Appends the records of a frame to out (not owned by it), in collection order.
void globIdRecordsForFrame(const VtDArray<VhGIDFrameCam*>& records, int frameNumber,
                           VtList<VhGIDFrameCam*>& out);
int highestGlobId(const VtDArray<VhGIDFrameCam*>& records);
int highestGlobIdFrame(const VtDArray<VhGIDFrameCam*>& records);

// --- Building ---

// Inserts a record in order (behind the last one when it sorts after it). Takes ownership.
void insertGlobIdRecord(VtDArray<VhGIDFrameCam*>& records, VhGIDFrameCam* record);
// A new record of n zero ids for (frame, camera), inserted in order.
VhGIDFrameCam* addGlobIdRecord(VtDArray<VhGIDFrameCam*>& records, int frameNumber, int cameraNumber, int n);
// Copies of all of other's records, inserted in order.
void addGlobIdRecordCopies(VtDArray<VhGIDFrameCam*>& records, const VtDArray<VhGIDFrameCam*>& other);
// Same count and pairwise the same frame and ids (cameras are not compared).
bool sameGlobIdRecords(const VtDArray<VhGIDFrameCam*>& a, const VtDArray<VhGIDFrameCam*>& b);
