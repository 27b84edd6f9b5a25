/*
 * Drives the endless frame loop: a pass reads one main input frame, preceded by the frames the
 * tracking skip passes over, and records the outputs of both. The counter in the shared run state
 * fixes the input and reported numbers, so it advances only once the pass has finished with them.
 * The loop has no exit condition; the process ends inside the calls or at the exit frame test.
 */
#include "driver/run_tracking.h"

#include "capture/raw_data_input.h"
#include "driver/backup_files.h"
#include "driver/data_pending.h"
#include "driver/error_reports.h"
#include "driver/frame_input.h"
#include "driver/frame_input_state.h"
#include "driver/mokar_main.h"
#include "driver/run_state.h"
#include "driver/snapshot.h"
#include "driver/stage_statistics.h"
#include "driver/terminate.h"
#include "system/timing_clock.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace {

// Reads input frame frameNumber and records its outputs.
void readAndRecord(GlobLists& lists, int frameNumber, const TrackingInputs& inputs,
                   bool snapshot, bool skipRays)
{
    readFrame(rawDataInput(), lists, frameNumber, inputs.ignoredCameras.data(), snapshot,
              &inputs.loop, skipRays, &writeRawSnapshot);
    recordFrameOutputs(lists, frameNumber, inputs.ignoredCameras.data(), inputs.markerSelection);
}

}  // namespace

int inputFrameNumber(int frameCounter, int trackingSkip, int framesSkipped)
{
    // With a skip of 3 and 4 frames ignored, counters 0, 1 and 2 give input frames 5, 8 and 11.
    return frameCounter * trackingSkip + framesSkipped + 1;
}

int reportedFrameNumber(int frameCounter, int trackingSkip, int framesSkipped, int startId,
                        bool reverseIds)
{
    const int offset = frameCounter * trackingSkip + framesSkipped;
    return reverseIds ? startId - offset : startId + offset;
}

void writeRawSnapshot(const GlobLists& lists, int frameNumber)
{
    VhRDFrame& frame = frameInputState().rawDataScratch;
    makeRawDataFrame(frame, lists, frameNumber, false);
    saveRawSnapshot(snapshotInfo(), frame);
}

void runTracking(TrackingInputs& inputs)
{
    RunState& run = runState();
    MokarSettings& s = run.settings;
    // A step of 0 would give the same input frame on each pass, so anything below 1 counts as 1.
    const int tskip = s.trackingSkip > 0 ? s.trackingSkip : 1;
    const int skipped = s.framesToSkip;
    const bool trackingOff = s.noTracking != 0 || !frameInputState().opticalInputNeeded;

    // readFrame gets a bare pointer without a length, so the array must hold one flag per camera
    // before the first read.
    inputs.ignoredCameras.resize(run.cameraCount, 0);
    GlobLists lists(run.cameraCount);
    for (int c = 0; c < lists.count(); ++c) lists[c].count = 0;
    run.frameCounter = 0;

    if (skipped > 0) {
        std::fprintf(stderr, "Ignoring the first %d frames\n", skipped);
        for (int f = 1; f <= skipped; ++f) {
            readFrame(rawDataInput(), lists, f, inputs.ignoredCameras.data(), false, &inputs.loop,
                      true);
        }
    }
    if (!trackingOff) std::fprintf(stderr, "%s\n", kTrackingStagesMissing);
    // Taken after the ignored frames, so that the time spent on them does not count towards the
    // pacing.
    const int64_t start = timingNow();

    for (;;) {
        checkTerminationSignal();
        const int k = run.frameCounter;
        if (k >= 1 && tskip >= 2) {
            for (int j = 0; j <= tskip - 2; ++j) {
                // Fills the gap since the last main frame: with a skip of 3, nothing ignored and k
                // = 1, these are frames 2 and 3, and the main frame is 4.
                readAndRecord(lists, (k - 1) * tskip + skipped + 2 + j, inputs, false, true);
            }
        }
        if (s.paceToAcquisitionRate != 0) {
            while (framesSinceStart(s.acquisitionRate, start, timingNow()).whole < k * tskip) {
                ::usleep(1000);
            }
        }
        SnapshotInfo& snapshot = snapshotInfo();
        readAndRecord(lists, inputFrameNumber(k, tskip, skipped), inputs, snapshot.pending,
                      trackingOff);

        DataPendingInputs pending;
        pending.liveHosts = false;  // the frame sources of this run are files
        pending.paced = s.paceToAcquisitionRate != 0;
        pending.trackedFrames = k;
        pending.trackingSkip = tskip;
        pending.framesSinceStart =
            framesSinceStart(s.acquisitionRate, start, timingNow()).whole;
        dataIsPending(pending, reportedFrameNumber(k, tskip, skipped, s.startId, s.reverseIds != 0));
        terminateOnStatusError();

        ++run.frameCounter;
        // The counter has already advanced, so an exit frame of 5 ends the run after five passes,
        // whatever the skip.
        if (!trackingOff && s.exitFrame > 0 && run.frameCounter == s.exitFrame) Terminate(nullptr);
    }
}
