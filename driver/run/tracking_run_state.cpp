/*
 * Maps the frame calculator's has-rate test onto a null or set value.
 */
#include "driver/run/tracking_run_state.h"

VtNullable<float> runMeasuredFrameRate(const RateState& rates)
{
    const VtRateCalculator& frames = rates.frames.calculator;
    if (!frames.hasRate()) return VtNullable<float>();
    return frames.rate();
}
