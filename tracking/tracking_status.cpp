/*
 * Keeps squared errors as a running sum and count, and takes the root only when asked.
 */
#include "tracking/tracking_status.h"

#include <cmath>

TrackingStatus::TrackingStatus(int cameraCount, int problemCount)
    : perCameraBytes(cameraCount, 0), problemRecords(problemCount)
{
    reset();
}

void TrackingStatus::reset()
{
    for (unsigned char& byte : perCameraBytes) byte = 0;
    load = 0;
    oneRayMarkers = 0;
    raylessMarkers = 0;
    rmsError = 0.0f;
    squaredErrorCount = 0;
    for (ProblemRecord& record : problemRecords) record = ProblemRecord{};
}

float TrackingStatus::rootMeanSquareError() const
{
    // Squared errors 2 and 6 sum to 8; 8 / 2 is 4, so the result is 2.
    return squaredErrorCount > 0 ? std::sqrt(rmsError / static_cast<float>(squaredErrorCount))
                                 : 0.0f;
}
