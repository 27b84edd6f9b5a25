/*
 * Checks the end-of-frame handover of per-camera prediction lists and per-marker ray counts. The
 * recent list moves into the older one, then is rebuilt from the frame's globs, with each glob
 * stored at the index of its marker id. Dormant cameras, those with a nonzero entry in empty, must
 * keep both lists unchanged. One test runs the same handover on one thread and on a pool and
 * compares the results byte for byte.
 */
#include "driver/run/frame_rollover.h"

#include "tests/support/plain_thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
                // The recent entries hold recognisable values and the older ones are all absent,
                // so a copied entry can be told from one left in place.
                recent[c].entries[m] = {float(10 * m), 5, m, 0.5f, 1.25f, 7};
                older[c].entries[m] = {0, 0, -1, -1, 0, -1};
            }
        }
        globs[0].count = 3;
        // Only this glob names one of the three markers; the two after it carry -1 and 9 and must
        // leave no trace in the lists.
        globs[0].globs[0] = {40, 41, 2, 0.25f, {0, 0, 1}};
        globs[0].globs[1] = {50, 51, -1, 0.0f, {0, 0, 1}};
        globs[0].globs[2] = {60, 61, 9, 0.0f, {0, 0, 1}};  // outside the markers
        globs[1].count = 0;
    }

    GlobLists globs;
    PrevGlobLists recent, older;
    // Camera 1 has had 3 empty frames, which makes it dormant.
    const int empty[2] = {0, 3};
};

TEST_F(FrameRolloverTest, RecentBecomesOlderAndTakesTheFramesObservations)
{
    // The older list must take the recent entries before they are overwritten; otherwise it would
    // show this frame's 40 at marker 2 instead of 20.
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
    // Gives the older list a present entry, so clearing has something to remove. The recent
    // entries must not move over either, although all three are present.
    older[0].entries[1].markerId = 1;
    rollOverPredictions(globs, empty, recent, older, 3, true);
    for (int m = 0; m < 3; ++m) EXPECT_EQ(older[0].entries[m].markerId, -1);
    EXPECT_EQ(recent[0].entries[2].markerId, 2);
}

// Enough cameras and markers for the pool: every entry and glob differs, one camera is
// dormant, one has a shorter recent list and one a longer one than the marker count.
TEST(PredictionRolloverOnThePool, GivesTheSameListsAsOneThread)
{
    constexpr int C = 16;
    constexpr int M = 600;
    GlobLists globs(C);
    PrevGlobLists recent(C), older(C);
    int empty[C] = {};
    empty[5] = 3;
    for (int c = 0; c < C; ++c) {
        recent[c].count = c == 7 ? 200 : c == 9 ? M + 40 : M;
        older[c].count = M;
        // Fills the slots beyond the counts too, because the comparison below covers whole lists,
        // unused slots included.
        for (int m = 0; m < kMaxMarkers; ++m) {
            const float v = static_cast<float>(c * kMaxMarkers + m);
            recent[c].entries[m] = {v, -v, (m + c) % 3 == 0 ? -1 : m, 0.5f, 1.25f, v * 0.5f};
            older[c].entries[m] = {-v, v, m, -1, 2.5f, -1};
        }
        globs[c].count = 500;
        for (int g = 0; g < 500; ++g) {
            // Ids run from -20 to 629, so some are negative and some lie past the last marker,
            // 599. As 7 and 650 share no factor, the 500 globs of a camera get different ids, and
            // no two compete for one marker.
            const int id = (g * 7 + c) % (M + 50) - 20;  // some outside the markers
            globs[c].globs[g] = {float(g), float(c), id, 0.01f * g, {0, 0, 1}};
        }
    }
    for (const bool clearOlder : {false, true}) {
        // Both runs start from their own copies of the same lists, since the rollover changes them
        // in place.
        PrevGlobLists serialRecent = recent, serialOlder = older;
        PrevGlobLists pooledRecent = recent, pooledOlder = older;
        int serialUnassigned[C], pooledUnassigned[C];
        // -5 can't be a count, so finding it afterwards shows that the dormant camera's slot was
        // not written.
        std::fill_n(serialUnassigned, C, -5);
        std::fill_n(pooledUnassigned, C, -5);
        rollOverPredictions(globs, empty, serialRecent, serialOlder, M, clearOlder, nullptr,
                            serialUnassigned);
        test_support::PlainThreadPool pool(3);
        rollOverPredictions(globs, empty, pooledRecent, pooledOlder, M, clearOlder, &pool,
                            pooledUnassigned);
        // Without this the comparison could pass with both runs on one thread.
        EXPECT_GT(pool.runs, 0);
        for (int c = 0; c < C; ++c) {
            int unassigned = 0;
            // Only negative ids count as unassigned; an id past the marker count does not.
            for (int g = 0; g < globs[c].count; ++g) unassigned += globs[c].globs[g].markerId < 0;
            const int expected = c == 5 ? -5 : unassigned;  // the dormant camera's stays
            EXPECT_EQ(serialUnassigned[c], expected) << "camera " << c;
            EXPECT_EQ(pooledUnassigned[c], expected) << "camera " << c;
        }
        for (int c = 0; c < C; ++c) {
            EXPECT_EQ(std::memcmp(&serialRecent[c], &pooledRecent[c], sizeof(PrevGlobList_s)), 0)
                << "camera " << c << (clearOlder ? " clearing" : "");
            EXPECT_EQ(std::memcmp(&serialOlder[c], &pooledOlder[c], sizeof(PrevGlobList_s)), 0)
                << "camera " << c << (clearOlder ? " clearing" : "");
        }
        // The longer list is copied whole, the shorter one cleared up to the marker count.
        if (!clearOlder) {
            // The older list takes over the recent list's count, 640 here and 200 for camera 7, in
            // place of its own 600.
            EXPECT_EQ(pooledOlder[9].count, M + 40);
            EXPECT_EQ(pooledOlder[9].entries[M + 30].x, recent[9].entries[M + 30].x);
            EXPECT_EQ(pooledOlder[7].count, 200);
        }
        EXPECT_EQ(pooledRecent[7].count, M);
        int cleared = 0;
        for (int m = 200; m < M; ++m) {
            const PrevGlobEntry& e = pooledRecent[7].entries[m];
            if (e.markerId == m) continue;  // observed this frame
            EXPECT_EQ(e.markerId, -1) << m;
            // The filler entries have ray error 0.5, so an absent one left over from the setup
            // would fail here.
            EXPECT_EQ(e.rayError, -1.0f) << m;
            ++cleared;
        }
        // Guards against a loop that skipped every entry and so checked nothing.
        EXPECT_GT(cleared, 0);
        EXPECT_EQ(pooledRecent[5].count, recent[5].count);  // dormant: untouched
    }
}

TEST(RayCountRollover, LastMovesToEarlierAndTheTableBecomesLast)
{
    auto table = std::make_unique<MarkerResultTable>();
    table->rayCounts[0] = 4;
    table->rayCounts[1] = 0;
    int earlier[2] = {9, 9};
    int last[2] = {2, 1};
    // The order inside matters: if last took the table's counts first, earlier would end up as 4
    // and 0 instead of 2 and 1. A count of 0 is carried over like any other.
    rollOverRayCounts(earlier, last, *table, 2);
    EXPECT_EQ(earlier[0], 2);
    EXPECT_EQ(earlier[1], 1);
    EXPECT_EQ(last[0], 4);
    EXPECT_EQ(last[1], 0);
}

} // namespace
