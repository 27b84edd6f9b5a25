#pragma once

#include "toolkit/function.h"

// The run-state entry of the tracking services table that the countdowns' installer does not
// fill: the run loop's measured frame rate, which pattern identification uses to space its
// re-identification attempts. Called once at start-up by fillServiceTables; calling it again
// does no harm.
void installTrackingRunStateServices();

// --- Steps ---

// The rate of the run's frame-rate calculator when it has one, else null.
VtNullable<float> runMeasuredFrameRate();
