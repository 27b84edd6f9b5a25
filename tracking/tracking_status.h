#pragma once

#include "toolkit/array.h"

// The status record of the once-a-second report: what identification and reconstruction saw
// since the last report, and the load and rates the run loop adds. The run loop owns one
// and hands it to the stages that fill it; main thread only.
struct TrackingStatus
{
    // One record per problem: {largest number of markers without rays, largest number with
    // one ray, 255}.
    struct ProblemRecord {
        unsigned char bytes[3] = {0, 0, 255};
    };

    // Sizes the per-camera and per-problem arrays and resets everything.
    TrackingStatus(int cameraCount = 0, int problemCount = 0);

    // Zeroes the per-camera bytes, load, one-ray and rayless counts, the RMS sum and its
    // count, and sets every problem record to {0, 0, 255}. The rates are kept.
    void reset();
    // Adds one squared error to the RMS sum.
    void addSquaredError(float squaredError) { rmsError += squaredError; ++squaredErrorCount; }
    // sqrt(sum / count), 0 without errors.
    float rootMeanSquareError() const;

    VtArray<unsigned char> perCameraBytes;  // largest unassigned glob count per camera
    unsigned char load = 0;                 // percent of real time outside reading, <= 255
    unsigned char oneRayMarkers = 0;
    unsigned char raylessMarkers = 0;
    float rmsError = 0.0f;  // sum of squared errors until the report turns it into the RMS
    float timecodeRate = 0.0f;
    float frameRate = 0.0f;
    VtArray<ProblemRecord> problemRecords;
    int squaredErrorCount = 0;
};
