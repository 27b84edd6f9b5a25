/*
 * Checks that the run's frame rate is null after one calculator update and 60 after the second,
 * which is 30 divided by 0.5.
 */
#include "driver/run/tracking_run_state.h"

#include <gtest/gtest.h>

namespace {

TEST(TrackingRunStateTest, TheMeasuredFrameRateComesFromTheRunsCalculator)
{
    RateState rates;
    rates.frames.calculator.update(1, 0.0);
    EXPECT_TRUE(runMeasuredFrameRate(rates).isNull) << "one update measures nothing";
    rates.frames.calculator.update(30, 0.5);
    const VtNullable<float> rate = runMeasuredFrameRate(rates);
    ASSERT_FALSE(rate.isNull);
    EXPECT_FLOAT_EQ(rate.value, 60.0f);
}

}  // namespace
