#pragma once

#include "analysis/analysis_model.h"
#include "calibration/dlt_keying.h"
#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "capture/occlusion_map.h"
#include "driver/shell/command_line.h"
#include "math/point.h"
#include "params/mokar_params.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/str.h"
#include "tracking/distance_constraints.h"
#include "tracking/identification_state.h"

#include <cstdio>
#include <memory>

// The tracking run: sizes the worker pool and the per-camera buffers, seeds the markers from
// their reference positions, then processes frames in an endless cycle of timed stages
// (Setup, Reading, Sending, the tracking stages of driver/run/tracking_stages.h, the frame end)
// until Terminate ends the process. The Setup stage runs the controller's commands and the
// parameter re-read (runSetupCommands) and installs the keyed calibrations in force at the
// reported frame number; with a controller the Sending stage opens with the
// frame number (type 8) and, with a timecode, the frame timecode (type 9), and a frame
// without tracking ends with the frame end (type 10). Main thread.

struct RunOutputs;
struct SnapshotInfo;
struct TrackingInputs;

// Never returns: the end of the input, -exit and every failure end the run through
// Terminate. The run takes over outputs, the files and channels the start-up opened.
[[noreturn]] void runTracking(TrackingInputs& inputs, std::unique_ptr<RunOutputs> outputs);

// What the start-up hands to the run; owned by the start-up for the whole process.
struct TrackingInputs
{
    VtDArray<int> ignoredCameras;             // one int per camera, nonzero = ignored
    int occlusionCount = 0;
    std::unique_ptr<OcclusionMapEntry[]> occlusions;  // occlusionCount intervals
    VtDArray<int> inactiveMarkers;            // per run marker index, nonzero = inactive
    VtNullable<VtDArray<int>> activeCameras;  // null: every camera active
    VtNullable<VtDArray<int>> trackingDisabledCameraIds;  // camera numbers, from 1
    float markerRadius = 0.0f;                // 0 while the default is in force
    VtNullable<float> impulse;
    VisibilityThresholds visibility;
    // Selections: per run index the 1-based external id, and per external id the run index
    // (-1: unmapped).
    VtDArray<int> markerSelection;
    VtDArray<int> markerInverse;
    VtDArray<int> sysVarSelection;
    VtDArray<int> sysVarInverse;
    DltKeying* calibrationKeys = nullptr;     // not owned
    AnalysisModel* model = nullptr;           // of the problem parameters; not owned, null: none
    float predictionWeight = 0.0f;
    bool loop = false;
    // Reference positions of the markers (run order), empty when none were read, and the
    // marker distance constraints of the problems.
    VtDArray<Point> referencePoints;
    TrackerConstraints constraints;
    VtDArray<float> markerWeights;            // per run marker index; empty: all 1
    VtStr calibrationPath;                    // CAMERA_CALIBRATION, for the snapshots; null: none
};

// --- Steps ---

// The thread count: 1 when threaded is false; else 4 for a null value, the value when it is
// a decimal integer above 0, and otherwise "QUARN_MOKAR_THREADS is invalid" on the standard
// error stream and 4.
int parseThreadCount(const char* value, bool threaded);

// A 1-based selection list and its inverse map.
struct SelectionList
{
    VtDArray<int> list;     // 1-based ids
    VtDArray<int> inverse;  // n entries; inverse[id - 1] = position in list, else -1
};
// Copies list into the selection and rebuilds the inverse over n ids. An id outside 1..n is
// refused with "Selection id <id> is outside 1..<n>." on the standard error stream: the
// selection is then left unchanged and false returned.
bool setSelectionList(SelectionList& selection, const VtDArray<int>& list, int n);

// The points of [first, end), in order.
VtDArray<VtPoint> pointsFromRange(const VtPoint* first, const VtPoint* end);

// Adds one to frameCounter and, unless the timecode's hour is negative, one field: field
// 0..1, frame 0..29, second and minute 0..59, hour 0..99 (100 wraps to 0); then every
// analysis counts a frame it solved towards its settling (clearAnalysisPending).
void advanceTimecode(int& frameCounter, FrameTimecode& timecode, VtDArray<Problem>& problems);
// Each of hour, minute, second and frame lies in 0 .. its largest value (99, 59, 59, 29).
bool isValidTimecode(const FrameTimecode& timecode);
// "h,m,s,f".
void printTimecodeCommas(std::FILE* out, const FrameTimecode& timecode);

// The input frame number of frame counter k: k x trackingSkip + framesSkipped + 1.
int inputFrameNumber(int frameCounter, int trackingSkip, int framesSkipped);
// The reported frame number of frame counter k: startId + framesSkipped + k x trackingSkip,
// or startId minus (k x trackingSkip + framesSkipped) with reversed ids.
int reportedFrameNumber(int frameCounter, int trackingSkip, int framesSkipped, int startId,
                        bool reverseIds);

// The frame input's raw snapshot: the lists as they were read (no lens correction to undo)
// saved as the raw data of the run's snapshot; calibration is the one in use (its lens models
// are not applied: nothing is undone).
void writeRawSnapshot(SnapshotInfo& snapshot, const GlobLists& lists, int frameNumber,
                      const Dlt_t& calibration);

// The run's reference points (markerCount, in run order): from the -reference name, else
// none with an input glob id map, or when the problems' patterns constrain every marker
// ("All markers are constrained by patterns.  Not using ref points" on the standard error
// stream), else from the reference file of PROBLEM_NAME. A missing or short file ends the run.
VtDArray<Point> readRunReferencePoints(const MokarSettings& settings,
                                       const VtDArray<Problem>& problems, int markerCount);

// The run's per-camera buffers before the first frame: no globs, no recent predictions, the
// older lists markerCount absent entries (marker -1, every other field 0), no occlusions.
// The arrays hold one entry per camera.
void clearCameraBuffers(GlobLists& globs, PrevGlobLists& recent, PrevGlobLists& older,
                        Occlusions& occlusions, int markerCount);

// Camera c is disabled unless the active list holds a nonzero flag at c (a null list enables
// every camera; cameras past its end are disabled).
void cameraDisabledFlags(VtDArray<bool>& flags, int cameraCount,
                         const VtNullable<VtDArray<int>>& activeCameras);
