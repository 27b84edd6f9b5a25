#pragma once

// Fills the tracking services table as the driver's start-up would, for tests that reach it.

#include "tracking/tracking_services.h"

namespace test_support {

// The run-loop answers of a settled run: no re-initialisation countdown.
inline void fillTestTrackingServices()
{
    trackingServices().reinitCountdownActive = [](const char*) { return false; };
}

} // namespace test_support
