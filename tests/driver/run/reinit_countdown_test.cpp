/*
 * Follows the countdowns that a re-initialisation frame starts, as later steps read them through
 * the frame context, and the cost level with the search margin derived from it. The countdowns are
 * advanced once per frame and belong to one run; the cost keeps its last level so that an
 * unchanged level needs no new search.
 */
#include "driver/run/reinit_countdown.h"

#include "driver/run/reasonable_cost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(ReinitCountdownTest, CountdownsStartAtTheReinitFrameAndRunDown)
{
    struct Case
    {
        const char* name;
        bool referenceRead;
        ReinitCountdowns start;
        int activeFrames;
    };
    const Case cases[] = {
        {"with reference positions", true, {20, 15, 10}, 20},
        {"without", false, {0, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        ReinitCountdowns countdowns;
        TrackingFrameContext context;
        // The context only points at the countdowns, so it sees each advance without being set
        // again.
        context.countdowns = &countdowns;
        const int reinitFrame = 0;
        for (int k = 0; k < 30; ++k) {
            advanceReinitCountdowns(countdowns, k, reinitFrame, c.referenceRead);
            if (k == reinitFrame) {
                EXPECT_EQ(countdowns.reinit, c.start.reinit) << c.name;
                EXPECT_EQ(countdowns.predictionReseed, c.start.predictionReseed) << c.name;
                EXPECT_EQ(countdowns.solveHold, c.start.solveHold) << c.name;
            }
            // The arming frame itself does not count down: 20 is set at frame 0 and frame k sees
            // 20 - k, so the step is active in frames 0 to 19.
            EXPECT_EQ(context.reinitCountdownActive("Combine"), k < c.activeFrames)
                << c.name << " frame " << k;
            EXPECT_EQ(context.predictionReseedFrames(), std::max(0, c.start.predictionReseed - k))
                << c.name << " frame " << k;
            EXPECT_EQ(context.solveHoldFrames(), std::max(0, c.start.solveHold - k))
                << c.name << " frame " << k;
        }
        // A later re-initialisation frame re-arms them; clearing zeroes all three.
        advanceReinitCountdowns(countdowns, 40, 40, true);
        EXPECT_EQ(countdowns.reinit, 20) << c.name;
        EXPECT_TRUE(context.reinitCountdownActive(nullptr)) << "the step name is not used";
        countdowns.clear();
        EXPECT_EQ(countdowns.reinit, 0) << c.name;
        EXPECT_EQ(countdowns.predictionReseed, 0) << c.name;
        EXPECT_EQ(countdowns.solveHold, 0) << c.name;
    }
}

TEST(ReinitCountdownTest, TwoRunsCountDownApart)
{
    ReinitCountdowns first, second;
    advanceReinitCountdowns(first, 0, 0, true);
    // The second run's re-initialisation frame is 5, so its frame 0 arms nothing.
    advanceReinitCountdowns(second, 0, 5, true);
    advanceReinitCountdowns(first, 1, 0, true);
    EXPECT_EQ(first.reinit, 19);
    EXPECT_EQ(second.reinit, 0) << "one run's re-initialisation does not reach the other";
}

TEST(ReasonableCostTest, SeedingCostIsFortyElseFromTheWeightWithItsSearchMargin)
{
    PredictionStats stats;
    VtStr error;
    ASSERT_TRUE(readStatsFile(VtStr(MOKAR_TEST_DATA_DIR "/default_stats.dat"), stats, error))
        << error.c_str();
    ReasonableCost cost;
    updateReasonableCost(cost, 0.0f, true, stats);
    EXPECT_EQ(cost.cost, 40.0f);
    EXPECT_NEAR(cost.searchMargin, 19.43359f, 1e-4f);

    updateReasonableCost(cost, 0.0f, false, stats);
    EXPECT_EQ(cost.cost, 20.0f);
    // Halving the cost from 40 to 20 narrows the margin only by a factor of about 1.41, so the two
    // do not scale together.
    EXPECT_NEAR(cost.searchMargin, 13.76953f, 1e-4f);
    EXPECT_EQ(reasonableCostLevel(false, 1.5f), 50.0f);

    // The bisection runs only when the level changes.
    EXPECT_FALSE(setReasonableCost(cost, 20.0f, stats.tables[0]));
    // The cost still held level 20 from the update above, which is why asking for 20 again
    // returned false and 40 returns true.
    EXPECT_TRUE(setReasonableCost(cost, 40.0f, stats.tables[0]));
}

}  // namespace
