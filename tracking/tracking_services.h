#pragma once

#include "toolkit/function.h"

// The services of the run loop that identification asks for, filled once at start-up by
// the driver (fillServiceTables, or installTrackingServices for this table alone) or by a
// test fixture. Calling a service whose entry is empty stops the program with "Missing
// tracking service: <entry>." (abort): nothing falls back silently.
struct TrackingServices
{
    // True while the run's re-initialisation countdown runs, so that the steps that need
    // settled identities are skipped; stepName names the asking step and is not used for the
    // answer.
    bool (*reinitCountdownActive)(const char* stepName) = nullptr;
    // Frames left of the reference-seeding countdown: while not 0 the predictions are seeded
    // from the reference positions every frame.
    int (*predictionReseedFrames)() = nullptr;
    // Frames left of the pipeline-skip countdown: while not 0 the per-camera assignment
    // pipeline is skipped (and, below 2, the solve runs).
    int (*solveHoldFrames)() = nullptr;
    // The run loop's frame counter: 0-based count of the frames processed since the run
    // started.
    int (*frameCount)() = nullptr;
    // The reasonable cost c of the cost matrices (also the cost of leaving a glob unassigned)
    // and the 2-D search margin e that goes with it.
    float (*reasonableCost)() = nullptr;
    float (*searchMargin)() = nullptr;
    // The frame rate the run loop measured from the frames' arrival times (events - 1 over
    // the time they span); null while there is no measurement.
    VtNullable<float> (*measuredFrameRate)() = nullptr;
};

// The process-wide table. Written at start-up only; read from any thread afterwards.
TrackingServices& trackingServices();

// --- Steps ---

// The table's answers; each stops when its entry is empty.
bool trackingReinitCountdownActive(const char* stepName);
int trackingPredictionReseedFrames();
int trackingSolveHoldFrames();
int trackingFrameCount();
float trackingReasonableCost();
float trackingSearchMargin();
VtNullable<float> trackingMeasuredFrameRate();
