#pragma once

#include "capture/glob.h"
#include "toolkit/array.h"

#include <cstdio>

struct FrameInputState;
struct RunOutputs;

// The backup recordings of -b: the glob data, the glob ids of the tracked frames, the IMU
// samples and the stream timing, under the names of the settings record. An earlier entry
// at a backup name, a symbolic link included, is never replaced nor followed: it is renamed
// to the first free "<name>.<n>" (with a line naming both) before the new file is created
// (driver/output/output_files.h). Open and rename failures end the run ("Error <what>: <system
// text>"), and so do write failures ("Error writing <name>: ...").
// Main thread only.

// Creates the run's glob backup; in the compact glob form it begins with the header (camera
// count and timecode flag), in the long form (-slowsend) with the first frame.
void openBackupGlobDataFile(RunOutputs& outputs);
// Creates the run's glob id backup with its two header lines.
void openBackupGlobIdFile(RunOutputs& outputs);
// Opens the IMU backup, with its header when any IMU source has a name.
void openBackupImuFile();
// Opens the stream log with its descriptors: the camera stream (when USE_OPTICAL is set),
// then one IMU stream per source, named after it.
void writeStreamDescriptors();

// For every frame read: appends the output map records (-output_map), flushed at once, and
// the project's raw data recording (lens correction undone exactly when readFrame applied
// it to this frame, as input tells; input's raw data frame is the scratch). A failed write
// ends the run, naming the file.
void recordFrameOutputs(RunOutputs& outputs, FrameInputState& input, const GlobLists& lists,
                        int frameNumber, const int ignoredCameras[],
                        const VtArray<int>& markerNumbers);

// The Writing stage of a tracked frame: one glob id record per camera with globs (frame id,
// camera number, count, then marker id + 1 per glob). A record whose camera number or frame
// id does not fit its field is skipped, with one warning per file.
// file is the open backup, name its name for the error report.
void writeGlobIdBackupRecords(std::FILE* file, const char* name, const GlobLists& lists,
                              int frameId);

// --- Steps ---

// Moves a finished backup to "<path>.tmp" (VtMoveToTemporaryName), an earlier ".tmp"
// renamed aside first as renameAside does. A failed rename ends the run with
// "Error <what>: ...".
void moveToTemporaryName(const char* path, const char* what);
