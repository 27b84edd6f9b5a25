/*
 * Checks event-rate arithmetic by feeding chosen event counts and times to calculators and
 * comparing the results with values worked out by hand. A VtRateCalculator is driven through
 * update with rising times and then asked for its rate, spread and margin. A VtMultiRateCalculator
 * holds several of them in slots, and its tests check which slots are filled and which estimate is
 * returned. Each test builds its own calculators, so no state passes between tests.
 */
#include "toolkit/rate_calculator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>

namespace {

std::string printed(const VtRateCalculator& calculator)
{
    std::ostringstream out;
    calculator.print(out);
    return out.str();
}

// One point in time spans no interval, so the 30 events passed here are dropped and eventCount
// becomes 1.
TEST(RateCalculatorTest, FirstUpdateOnlyRecordsTheTime)
{
    VtRateCalculator calculator;
    calculator.update(30, 2.0);
    EXPECT_EQ(calculator.eventCount, 1u);
    EXPECT_EQ(calculator.updateCount, 0u);
    EXPECT_FALSE(calculator.isValid());
    EXPECT_FALSE(calculator.hasRate());
    EXPECT_EQ(printed(calculator), "RateCalculator: rate=unknown\n");
}

TEST(RateCalculatorTest, RateCountsEventsOverTheWholeSpan)
{
    VtRateCalculator calculator;
    calculator.update(1, 0.0);
    calculator.update(30, 0.5);
    // The first update counts as one event and the second adds 30. The 31 events enclose 30
    // intervals in 0.5 s, which gives the rate of 60 below.
    EXPECT_EQ(calculator.eventCount, 31u);
    ASSERT_TRUE(calculator.hasRate());
    EXPECT_FLOAT_EQ(calculator.rate(), 60.0f);
    // One update: the margin is not known yet.
    EXPECT_EQ(printed(calculator), "RateCalculator: rate=60, margin_of_error=unknown\n");
}

TEST(RateCalculatorTest, SteadyEventsHaveNoSpreadAndNoMargin)
{
    VtRateCalculator calculator;
    for (int i = 0; i <= 4; ++i) calculator.update(10, i * 0.25);
    EXPECT_EQ(calculator.updateCount, 4u);
    // Ten events share each step of 0.25 s evenly, 0.025 s apiece, so the printed rate is 1 /
    // 0.025 = 40.
    EXPECT_FLOAT_EQ(calculator.meanInterval, 0.025f);
    EXPECT_FLOAT_EQ(calculator.m2, 0.0f);
    EXPECT_FLOAT_EQ(calculator.spread(), 0.0f);
    EXPECT_FLOAT_EQ(calculator.marginOfError(), 0.0f);
    EXPECT_EQ(printed(calculator), "RateCalculator: rate=40, margin_of_error=0\n");
}

TEST(RateCalculatorTest, UnevenIntervalsGiveWelfordMomentsAndAPositiveMargin)
{
    VtRateCalculator calculator;
    calculator.update(1, 0.0);
    calculator.update(1, 0.01);  // interval 0.01
    calculator.update(1, 0.04);  // interval 0.03
    calculator.update(1, 0.06);  // interval 0.02
    EXPECT_NEAR(calculator.meanInterval, 0.02f, 1e-7f);
    // The deviations from the mean 0.02 are -0.01, 0.01 and 0, and their squares add up to 2e-4.
    // Divided by 3 - 1 this gives the variance 1e-4 used in the next line.
    EXPECT_NEAR(calculator.m2, 2e-4f, 1e-8f);
    const float spread = 2.0f * std::sqrt(1e-4f) / (3.0f - 1.6f);
    EXPECT_NEAR(calculator.spread(), spread, 1e-6f);
    EXPECT_NEAR(calculator.marginOfError(), 1.0f / 0.02f - 1.0f / (0.02f + spread), 1e-3f);
    EXPECT_GT(calculator.marginOfError(), 0.0f);
}

TEST(RateCalculatorTest, MarginIsNotANumberBelowTwoEvents)
{
    VtRateCalculator calculator;
    // NaN compares unequal even to itself, so it has to be tested with isnan.
    EXPECT_TRUE(std::isnan(calculator.marginOfError()));
}

TEST(MultiRateCalculatorTest, SlotsFollowABinaryCounter)
{
    // Occupied flags after each update, slot 0 first: 1, 01, 11, 001, 101.
    const char* const expected[] = {"1", "01", "11", "001", "101"};
    VtMultiRateCalculator set;
    for (int u = 0; u < 5; ++u) {
        set.updateOne(u * 0.1);
        std::string flags;
        for (int s = 0; s < set.slotCount(); ++s) flags += set.occupied(s) ? '1' : '0';
        EXPECT_EQ(flags, expected[u]) << "after update " << u + 1;
    }
    // The oldest calculator (last slot) has seen every event; the newest only the last.
    EXPECT_EQ(set.calculator(set.slotCount() - 1).eventCount, 5u);
    // Five is 101 in binary: slots 0 and 2 are filled and slot 1 is empty.
    EXPECT_EQ(set.calculator(0).eventCount, 1u);
}

TEST(MultiRateCalculatorTest, BestTrustsOnlyCalculatorsWithElevenEvents)
{
    VtMultiRateCalculator set;
    EXPECT_EQ(set.best().rate, 0.0f);
    EXPECT_EQ(set.best().score, FLT_MAX);
    EXPECT_FALSE(set.newestHasRate());
    // By the binary counter rule 40 is 101000, so slots 0 to 2 are empty here and no calculator
    // with a single event sits in front.
    for (int i = 0; i < 40; ++i) set.updateOne(i / 120.0);
    EXPECT_TRUE(set.newestHasRate());
    const VtMultiRateCalculator::Best best = set.best();
    EXPECT_NEAR(best.rate, 120.0f, 1e-2f);
    EXPECT_LT(best.score, 1.0f);
    EXPECT_EQ(set.bestRate(), best.rate);
    EXPECT_TRUE(std::isnan(VtMultiRateCalculator::noRate()));
}

}  // namespace
