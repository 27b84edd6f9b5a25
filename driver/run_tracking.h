#pragma once

#include "calibration/dlt_keying.h"
#include "capture/glob.h"
#include "capture/occlusion_map.h"
#include "params/mokar_params.h"
#include "toolkit/array.h"
#include "toolkit/function.h"

#include <memory>

// The tracking run that the start-up hands over to. This is the frame source's side of the
// run loop alone: it numbers the frames, reads every one of them (readFrame) and records its
// outputs (recordFrameOutputs) until the input ends, which ends the run normally. The
// tracking stages (identification, reconstruction, the solves, sending) are not built yet;
// with tracking on the run says so once and goes on reading.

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
    float predictionWeight = 0.0f;
    bool loop = false;
};

// Reads the input to its end. Never returns: the end of the input, -exit and every failure
// end the run through Terminate.
[[noreturn]] void runTracking(TrackingInputs& inputs);

// --- Steps ---

// The message given once, on the first frame, while the tracking stages are missing.
constexpr const char* kTrackingStagesMissing =
    "The tracking stages are not built yet: frames are read and recorded only.";

// The input frame number of frame counter k: k x trackingSkip + framesSkipped + 1.
int inputFrameNumber(int frameCounter, int trackingSkip, int framesSkipped);
// The reported frame number of frame counter k: startId + framesSkipped + k x trackingSkip,
// or startId minus (k x trackingSkip + framesSkipped) with reversed ids.
int reportedFrameNumber(int frameCounter, int trackingSkip, int framesSkipped, int startId,
                        bool reverseIds);

// The frame input's raw snapshot: the lists as they were read (no lens correction to undo)
// saved as the snapshot's raw data.
void writeRawSnapshot(const GlobLists& lists, int frameNumber);
