#pragma once

// Fills the tracking services table as the driver's start-up would, for tests that reach it.

#include "tracking/tracking_services.h"

namespace test_support {

// The run-loop answers the table gives. The defaults are those of a settled run: no
// countdown running, frame 0, the reasonable cost of a frame without seeding (20) with the
// search margin the default prediction statistics give for it, no measured frame rate.
struct TestTrackingServiceValues
{
    bool reinitCountdownActive = false;
    int predictionReseedFrames = 0;
    int solveHoldFrames = 0;
    int frameCount = 0;
    float reasonableCost = 20.0f;
    float searchMargin = 13.76953f;
    VtNullable<float> measuredFrameRate;
};

// The values the filled table answers with; a test may change them after filling.
inline TestTrackingServiceValues& testTrackingServiceValues()
{
    static TestTrackingServiceValues values;
    return values;
}

// Fills every entry of the table to answer with values.
inline void fillTestTrackingServices(const TestTrackingServiceValues& values = {})
{
    testTrackingServiceValues() = values;
    TrackingServices& services = trackingServices();
    services.reinitCountdownActive = [](const char*) {
        return testTrackingServiceValues().reinitCountdownActive;
    };
    services.predictionReseedFrames = [] { return testTrackingServiceValues().predictionReseedFrames; };
    services.solveHoldFrames = [] { return testTrackingServiceValues().solveHoldFrames; };
    services.frameCount = [] { return testTrackingServiceValues().frameCount; };
    services.reasonableCost = [] { return testTrackingServiceValues().reasonableCost; };
    services.searchMargin = [] { return testTrackingServiceValues().searchMargin; };
    services.measuredFrameRate = [] { return testTrackingServiceValues().measuredFrameRate; };
}

} // namespace test_support
