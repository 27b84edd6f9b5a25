#pragma once

#include "capture/glob.h"
#include "driver/input/frame_timecode.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstdio>

// The result files of a run: motion records (-w), system-variable snapshots, the marker loss
// file (-vismap) and the output map (-output_map) with its one-frame snapshot form. The
// driver opens the run's files and writes their headers; these writers add the records.
//
// The output list holds one index into the value array per written variable (-1: none);
// its 1-based position is the number written beside the value. The marker number table
// maps an internal marker index to its output marker number. Ignored-camera flags: one int
// per camera, nonzero = ignored.

// Appends the record of one solved frame and flushes: " Results for field <frameNumber>"
// (with "   HH:MM:SS:FF" when the timecode is writable), the column line, then "%.8g %d"
// per output list entry (0 for -1). Nothing for a null file. A failed write ends the run:
// "Error writing <fileName>: <system text>". sysVarCount is not used by the record.
void writeMotionRecord(std::FILE* file, int frameNumber, const FrameTimecode& timecode,
                       const float values[], int sysVarCount, const VtDArray<int>& outputList,
                       const char* fileName = "motion file");

// A one-frame motion file at path (parent directories made first; nothing when that fails),
// made as createResultFile makes it: "Saved <path>" on success, "Unable to create <path>"
// when it cannot be made. A failed write ends the run: "Error writing <path>: ...".
void writeSystemVariableSnapshot(const VtStr& path, const float values[], int sysVarCount,
                                 int frameNumber, const FrameTimecode& timecode,
                                 const VtDArray<int>& outputList);

// Appends one frame's glob id records: per camera that is not ignored, "  %3d %3d" (frame
// and camera number) and its id line; the caller flushes. A failed write ends the run:
// "Error writing <fileName>: ...".
void writeOutputMapFrame(const VtArray<int>& markerNumbers, std::FILE* file,
                         const GlobLists& lists, int frameNumber, const int ignoredCameras[],
                         const char* fileName = "output map");

// One frame of glob id records in a file at path (parent directories made first), made as
// createResultFile makes it: "Saved <path>", or "Unable to open <path>". A failed write
// ends the run.
void writeGlobIdMapFile(const VtStr& path, const GlobLists& lists, int frameNumber,
                        const int ignoredCameras[], const VtArray<int>& markerNumbers);

// Creates the missing directories of the path's directory part; on failure prints their
// error text as a line on the standard error stream and returns false.
bool ensureParentDirectory(const VtStr& path);

// The marker loss line of one frame: the field number, then the 1-based index of every
// marker with at most one ray, flushed. Nothing when every marker has two rays or more. A
// failed write ends the run: "Error writing <fileName>: ...".
void writeMarkerLossLine(std::FILE* file, int fieldNumber, const int rayCounts[],
                         int markerCount, const char* fileName = "marker loss file");

// The marker loss file's field number: startId + startOffset + frameCounter x trackingSkip,
// or startId minus the same sum with reversed ids.
int markerLossFieldNumber(int startId, int startOffset, int frameCounter, int trackingSkip,
                          bool reverseIds);

// --- Steps ---

// The output number of a glob's marker id: the table's entry for 0 <= id < count, else 0;
// an id beyond the table prints "number is <id>, but the max number is <count - 1>".
int outputMarkerNumber(const VtArray<int>& markerNumbers, int markerId);
