#pragma once

// Fills the tracking services table as the driver's start-up would, for tests that reach it.

#include "tracking/tracking_services.h"

namespace test_support {

// The run-loop answers of a settled run: no re-initialisation countdown, frame 0, no
// measured frame rate.
inline void fillTestTrackingServices()
{
    TrackingServices& services = trackingServices();
    services.reinitCountdownActive = [](const char*) { return false; };
    services.frameCount = [] { return 0; };
    services.measuredFrameRate = [] { return VtNullable<float>(); };
}

} // namespace test_support
