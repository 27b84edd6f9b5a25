#include "driver/run/frame_rollover.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Two cameras, three markers; camera 1 is dormant.
class FrameRolloverTest : public ::testing::Test
{
protected:
    FrameRolloverTest() : globs(2), recent(2), older(2)
    {
        for (int c = 0; c < 2; ++c) {
            recent[c].count = 3;
            older[c].count = 3;
            for (int m = 0; m < 3; ++m) {
                recent[c].entries[m] = {float(10 * m), 5, m, 0.5f, 1.25f, 7};
                older[c].entries[m] = {0, 0, -1, -1, 0, -1};
            }
        }
        globs[0].count = 3;
        globs[0].globs[0] = {40, 41, 2, 0.25f, {0, 0, 1}};
        globs[0].globs[1] = {50, 51, -1, 0.0f, {0, 0, 1}};
        globs[0].globs[2] = {60, 61, 9, 0.0f, {0, 0, 1}};  // outside the markers
        globs[1].count = 0;
    }

    GlobLists globs;
    PrevGlobLists recent, older;
    const int empty[2] = {0, 3};
};

TEST_F(FrameRolloverTest, RecentBecomesOlderAndTakesTheFramesObservations)
{
    rollOverPredictions(globs, empty, recent, older, 3, false);
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(older[0].entries[m].markerId, m);
        EXPECT_EQ(older[0].entries[m].x, 10.0f * m);
        EXPECT_EQ(older[0].entries[m].weight, 1.25f);
    }
    EXPECT_EQ(recent[0].count, 3);
    EXPECT_EQ(recent[0].entries[0].markerId, -1);
    EXPECT_EQ(recent[0].entries[0].rayError, -1.0f);
    EXPECT_EQ(recent[0].entries[1].markerId, -1);
    const PrevGlobEntry& seen = recent[0].entries[2];
    EXPECT_EQ(seen.markerId, 2);
    EXPECT_EQ(seen.x, 40.0f);
    EXPECT_EQ(seen.y, 41.0f);
    EXPECT_EQ(seen.rayError, 0.25f);
    EXPECT_EQ(seen.weight, 0.0f);
    // The dormant camera is left as it was.
    EXPECT_EQ(recent[1].entries[1].markerId, 1);
    EXPECT_EQ(older[1].entries[1].markerId, -1);
}

TEST_F(FrameRolloverTest, ClearingMakesEveryOlderEntryAbsent)
{
    older[0].entries[1].markerId = 1;
    rollOverPredictions(globs, empty, recent, older, 3, true);
    for (int m = 0; m < 3; ++m) EXPECT_EQ(older[0].entries[m].markerId, -1);
    EXPECT_EQ(recent[0].entries[2].markerId, 2);
}

TEST(RayCountRollover, LastMovesToEarlierAndTheTableBecomesLast)
{
    auto table = std::make_unique<MarkerResultTable>();
    table->rayCounts[0] = 4;
    table->rayCounts[1] = 0;
    int earlier[2] = {9, 9};
    int last[2] = {2, 1};
    rollOverRayCounts(earlier, last, *table, 2);
    EXPECT_EQ(earlier[0], 2);
    EXPECT_EQ(earlier[1], 1);
    EXPECT_EQ(last[0], 4);
    EXPECT_EQ(last[1], 0);
}

} // namespace
