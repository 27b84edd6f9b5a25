/*
 * Feeds event counts with their times into rate estimators and checks what they report. An
 * estimate passes through a three-entry ring and is held at zero while its margin of error is too
 * large; a rate reported by the host replaces the measured one.
 */
#include "driver/run/rate_state.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(RateStateTest, RingGivesTheLatestThenTheMedianOfThree)
{
    EstimatedRate rate;  // threshold 0: every estimate is trusted
    EXPECT_EQ(rate.reported(), 0.0f);
    rate.update(1, 0.0);  // first event: no rate yet
    EXPECT_EQ(rate.reported(), 0.0f);
    struct Step { uint64_t count; double t; float expected; };
    // The calculator's rate is (events - 1) / (last - first).
    const Step steps[] = {
        {10, 1.0, 10.0f},         // ring {10}: the latest
        {30, 2.0, 20.0f},         // ring {10, 20}: the latest
        {5, 2.1, 20.0f},          // ring {10, 20, 21.4}: the median
        {200, 3.0, 45.0f / 2.1f}, // ring {81.7, 20, 21.4}: the median
    };
    // Counts add up over the updates: after 1, 10 and 30 events at 2.0 s the rate is (41 - 1) / 2
    // = 20. The fourth estimate, 245 / 3 = 81.7, overwrites the oldest one, 10.
    for (const Step& step : steps) {
        rate.update(step.count, step.t);
        EXPECT_NEAR(rate.reported(), step.expected, 1e-4f) << "at " << step.t;
    }
    EXPECT_TRUE(rate.ringFull);
}

TEST(RateStateTest, EstimatesAreZeroWhileTheirMarginExceedsTheThreshold)
{
    EstimatedRate steady;
    steady.marginThreshold = 0.005f;
    steady.update(1, 0.0);
    steady.update(60, 1.0);
    EXPECT_EQ(steady.reported(), 0.0f);  // one update is never trusted
    steady.update(60, 2.0);
    EXPECT_FLOAT_EQ(steady.reported(), 60.0f);  // steady: margin 0

    EstimatedRate jittery;
    jittery.marginThreshold = 0.005f;
    const double times[] = {0.0, 0.9, 2.1, 2.9, 4.2};
    for (double t : times) jittery.update(60, t);
    // Confirms that the uneven intervals really exceed the threshold, so the zero below comes from
    // the margin.
    ASSERT_GT(jittery.calculator.marginOfError(), 0.005f);
    EXPECT_EQ(jittery.reported(), 0.0f);
}

TEST(RateStateTest, HostReportedRatesWinAndCountsAreConsumed)
{
    RateState state;
    state.setThresholds(0.005f);
    RateEventCounts counts;
    for (int u = 0; u < 4; ++u) {
        counts.frames = 120;
        counts.timecodeChanges = 30;
        counts.timecodeChanged = true;
        state.update(counts, u * 1.0);
        EXPECT_EQ(counts.frames, 0);
        EXPECT_EQ(counts.timecodeChanges, 0);
    }
    std::ostringstream debug;
    ReportedRates rates = state.reported(&debug);
    // Four updates span 3 seconds, so 120 is 360 / 3: the frames of the first update only start
    // the clock and are not counted.
    EXPECT_FLOAT_EQ(rates.frameRate, 120.0f);
    EXPECT_FLOAT_EQ(rates.timecodeRate, 30.0f);
    EXPECT_EQ(debug.str(), "frameRate 120\nrate 30\n");

    state.hostFrameRate = 119.88f;
    state.hostTimecodeRate = 29.97f;
    rates = state.reported();
    EXPECT_FLOAT_EQ(rates.frameRate, 119.88f);
    EXPECT_FLOAT_EQ(rates.timecodeRate, 29.97f);
}

TEST(RateStateTest, TimecodeChangesWithoutTheChangedFlagWait)
{
    RateState state;
    RateEventCounts counts;
    counts.timecodeChanges = 5;
    state.update(counts, 0.0);
    // The changes stay in the counts for a later update instead of being lost.
    EXPECT_EQ(counts.timecodeChanges, 5);
    EXPECT_EQ(state.timecodes.calculator.eventCount, 0u);
}

}  // namespace
