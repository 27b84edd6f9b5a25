/*
 * Gives the tracking services the run's measured frame rate, read afresh at each call and null
 * while none exists.
 */
#include "driver/tracking_run_state.h"

#include "driver/run_state.h"
#include "tracking/tracking_services.h"

VtNullable<float> runMeasuredFrameRate()
{
    const VtRateCalculator& frames = runState().rates.frames.calculator;
    if (!frames.hasRate()) return VtNullable<float>();
    return frames.rate();
}

void installTrackingRunStateServices()
{
    trackingServices().measuredFrameRate = &runMeasuredFrameRate;
}
