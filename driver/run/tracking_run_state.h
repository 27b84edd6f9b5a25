#pragma once

#include "driver/run/rate_state.h"
#include "toolkit/function.h"

// The run loop's measured frame rate, which pattern identification uses to space its
// re-identification attempts; the run loop hands it down with every frame.

// The rate of the run's frame-rate calculator when it has one, else null.
VtNullable<float> runMeasuredFrameRate(const RateState& rates);
