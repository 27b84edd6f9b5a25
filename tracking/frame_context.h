#pragma once

#include "toolkit/function.h"

// The run's per-frame values that identification and its steps read, handed down by the run
// loop every frame: nothing in tracking/ asks a process-wide table for them.

// The run loop's three re-initialisation countdowns, in frames. The run loop sets them at a
// re-initialisation frame and lowers them once per later frame; the tracking stages may clear
// them within a frame (a glob id mapping, a pattern reset).
struct ReinitCountdowns
{
    int reinit = 0;            // while not 0 the steps that need settled identities are skipped
    int predictionReseed = 0;  // while not 0 the predictions come from the reference positions
    int solveHold = 0;         // while not 0 no per-camera pipeline; below 2 the solve runs

    void clear() { reinit = predictionReseed = solveHold = 0; }
};

// What one frame hands down. countdowns is the run's record (not owned, never null once the
// run built its stages), read live so that a clear within the frame reaches the later steps.
struct TrackingFrameContext
{
    int frameCounter = 0;                 // 0-based count of the frames processed in this run
    float reasonableCost = 0.0f;          // c: also the cost of leaving a glob unassigned
    float searchMargin = 0.0f;            // e: the 2-D search margin that goes with c
    VtNullable<float> measuredFrameRate;  // null while the run measured none
    const ReinitCountdowns* countdowns = nullptr;

    // True while the re-initialisation countdown runs; stepName names the asking step and is
    // not used for the answer.
    bool reinitCountdownActive(const char* stepName) const
    {
        (void)stepName;
        return countdowns->reinit != 0;
    }
    int predictionReseedFrames() const { return countdowns->predictionReseed; }
    int solveHoldFrames() const { return countdowns->solveHold; }
};
