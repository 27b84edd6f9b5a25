/*
 * Checks that tracking's frame rate accessor dies until its service is installed, then follows the
 * rate calculator in the shared run state.
 */
#include "driver/tracking_run_state.h"

#include "driver/run_state.h"
#include "tracking/tracking_services.h"

#include <gtest/gtest.h>

namespace {

TEST(TrackingRunStateTest, TrackingSeesTheMeasuredFrameRate)
{
    trackingServices() = TrackingServices();
    EXPECT_DEATH(trackingMeasuredFrameRate(),
                 "^Missing tracking service: measuredFrameRate\\.\n$");

    installTrackingRunStateServices();
    RunState& run = runState();
    run.rates.frames.calculator = VtRateCalculator();
    run.rates.frames.calculator.update(1, 0.0);
    EXPECT_TRUE(trackingMeasuredFrameRate().isNull) << "one update measures nothing";
    // 30 over 0.5 gives 60; the first update's count of 1 is left out, or it would be 62.
    run.rates.frames.calculator.update(30, 0.5);
    const VtNullable<float> rate = trackingMeasuredFrameRate();
    ASSERT_FALSE(rate.isNull);
    EXPECT_FLOAT_EQ(rate.value, 60.0f);

    run.rates.frames.calculator = VtRateCalculator();
    trackingServices() = TrackingServices();
}

}  // namespace
