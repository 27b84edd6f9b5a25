#pragma once

#include "acquisition/acquire_hosts.h"
#include "capture/glob.h"
#include "capture/glob_read_logs.h"
#include "capture/raw_data.h"
#include "capture/raw_data_input.h"
#include "calibration/tracker_calibration.h"
#include "driver/input/imu_sources.h"
#include "toolkit/function.h"
#include "tracking/worker_pool.h"

#include <cstdio>

// The frame input of the run loop: one frame of globs from the acquisition hosts, the
// recorded glob data file (opened as the only host) or the raw data file, with the frame's
// side inputs (glob ids, stream timing, IMU samples, remote problems) and its camera rays.
// Every failure ends the run through Terminate; the end of the input ends it normally.
// Main thread only.

// Writes the frame's raw data snapshot (before lens correction); supplied by the snapshots.
using RawSnapshotWriter = VtFunctionRef<void(const GlobLists& lists, int frameNumber)>;

// The program's records the frame input works on, handed in by the run: the acquisition
// hosts (acquireHostTable), the calibration in use (trackerCalibration), the tracked
// marker count (trackedMarkerCount) that glob ids are checked against, the run's glob
// data backup (-b; null while none is open) with its name, and the raw snapshot writer.
struct FrameInputRecords
{
    HostTable& hosts;
    const Dlt_t& calibration;
    int markerCount;
    std::FILE* globDataBackup = nullptr;
    const char* globDataBackupName = nullptr;
    RawSnapshotWriter rawSnapshot = {};  // empty: no snapshot is written
    // Shares the lens correction and the rays out by camera (each camera's globs are its
    // own, so the results are the same); null: the caller does them all.
    WorkerPool* pool = nullptr;
};

// Reads frame frameNumber (1-based) into lists and brings its side inputs along; then, unless
// skipRays, lens-corrects every glob (not for a globs file read with -oldfile) and sets its
// unit ray (ray error -1). An ignored camera (nonzero flag; ignoredCameras may be null) ends
// with no globs. loop: the -loop option. With saveRawSnapshot the writer gets the frame
// before any correction.
void readFrame(const FrameInputRecords& records, RawDataInput& rawInput, GlobLists& lists,
               int frameNumber, const int ignoredCameras[], bool saveRawSnapshot,
               const bool* loop, bool skipRays);
// The same on the program's records without a glob backup (for tests; the run passes its own).
void readFrame(RawDataInput& rawInput, GlobLists& lists, int frameNumber,
               const int ignoredCameras[], bool saveRawSnapshot, const bool* loop,
               bool skipRays, RawSnapshotWriter rawSnapshot = {});

// One frame from the hosts or the glob data file. At the end of the input: with -loop the
// file starts again ("Camera count changed in globs file." when its count differs);
// otherwise "No more data" (on a terminal), buffer_info.dat, and a normal end. A glob data
// file that ends part-way through a frame ends the run with "Glob data file <path> ends
// inside frame <n>." (n counted from 1 in the file), also with -loop; a bad timecode block
// and a failed read end it naming the file as well.
void readFrameGlobLists(HostTable& hosts, GlobLists& lists, int frameNumber, const bool* loop);
// The same on acquireHostTable.
void readFrameGlobLists(GlobLists& lists, int frameNumber, const bool* loop);

// Opens the glob data file of the settings as the only host, reads its header (with
// -oldfile: none) and returns its camera count. "Error opening '<path>': <system text>" when
// it cannot be opened; a header error ends the run with "<path>: <header error text>".
int openGlobsFile(HostTable& hosts);
// The same on acquireHostTable.
int openGlobsFile();

// True when the globs file is the only host and a regular file, whose next frame may be read
// while this one is tracked (FrameInputState::globsFilePrefetchOn); a pipe or a device is
// read only when its frame is due.
bool globsFileIsRegular(const HostTable& hosts);

// Reads 20 frames of the connected hosts; the last 10 give the host synchronisation frame
// count and receipt gap sum of the stage statistics.
void measureHostSync(HostTable& hosts, GlobLists& lists, const bool* loop);

// The next byte of the controller connection (controllerDescriptor), the argument of a
// command just read: it must
// come within kControllerArgumentSeconds, else the run ends with kIncompleteCommand.
// Otherwise "<n> bytes read from socket"; the controller closing its end ends the run
// normally, a read error with "Error reading socket".
int readControllerByte(int controllerDescriptor);

// The message of a command whose arguments did not all arrive in time.
constexpr const char* kIncompleteCommand = "Controller sent an incomplete command.";

// The lists as a raw data frame numbered frameNumber: camera c + 1 per list, pixel count 1
// per glob, the frame timecode when it is writable. With undoLensCorrection every position
// goes back through the calibration's inverse lens model.
void makeRawDataFrame(VhRDFrame& out, const GlobLists& lists, int frameNumber,
                      bool undoLensCorrection, const Dlt_t& calibration);
// The same with trackerCalibration.
void makeRawDataFrame(VhRDFrame& out, const GlobLists& lists, int frameNumber,
                      bool undoLensCorrection);

// The glob-limit line of one frame: "Glob limit exceeded (<count>><limit>) in camera
// <cameraIndex + 1> on frame <frameNumber>".
class ReadRTGlobListsErrorLog : public ReadGlobDataFrameErrorLog
{
public:
    using ReadGlobDataFrameErrorLog::ReadGlobDataFrameErrorLog;
};

// --- Steps ---

// Lens-corrects (unless skipLensCorrection) camera c's globs in place and sets their unit
// rays from the camera geometry; ray error -1. Allocates nothing.
void correctAndRayCamera(GlobList_t& list, const Dlt_t& calibration, int c,
                         bool skipLensCorrection);
