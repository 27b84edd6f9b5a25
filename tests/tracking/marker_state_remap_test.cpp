/*
 * Checks how the per-marker state of a tracking run is rearranged when the set of markers changes.
 * A map gives, for each new marker, the old slot its state comes from, or -1 for none. RunTables
 * fills four slots with values that tell the slots apart, remapMarkerState rearranges them in
 * place, and the tests read them back to see which old marker each value came from.
 */
#include "tracking/marker_state_remap.h"

#include "tests/support/synthetic_rig.h"
#include "tracking/predictions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using test_support::SyntheticRig;
using test_support::SyntheticRigOptions;

SyntheticRigOptions rigOptions()
{
    SyntheticRigOptions o = test_support::rigOptions(3, 4);
    return o;
}

// The run loop's tables for four markers, slot m holding values named after m.
struct RunTables
{
    // The tables member gets raw pointers into this object's own arrays, so a RunTables has to
    // stay where it was built and outlive the remap.
    explicit RunTables(int cameras)
    {
        for (int t = 0; t < MarkerStateTables::kFlagTables; ++t) flags[t] = std::make_unique<bool[]>(kMaxMarkers);
        for (int t = 0; t < MarkerStateTables::kPointTables; ++t) points[t] = std::make_unique<Point[]>(kMaxMarkers);
        for (int m = 0; m < 4; ++m) {
            // Even slots hold true, so a swap of slots 0 and 1 shows up in each flag table.
            for (auto& f : flags) f[m] = m % 2 == 0;
            for (auto& p : points) p[m] = Point{static_cast<float>(m), 1.0f, 2.0f};
            ints[m] = 10 + m;
            disabled[m] = m == 1 ? 1 : 0;
            positions[m] = Point{0.1f * static_cast<float>(m), 0.2f, 3.0f};
        }
        recent.resize(cameras);
        older.resize(cameras);
        for (int c = 0; c < cameras; ++c) {
            // x encodes camera and marker: camera 2, marker 3 gives 203, so a mixed-up list or
            // slot shows in one number.
            for (PrevGlobLists* lists : {&recent, &older}) {
                (*lists)[c].count = 4;
                for (int m = 0; m < 4; ++m) {
                    (*lists)[c].entries[m] = {100.0f * static_cast<float>(c) + static_cast<float>(m), 5.0f, m, 0.5f, 0.0f, 1.0f};
                }
            }
        }
        for (int t = 0; t < MarkerStateTables::kFlagTables; ++t) tables.flags[t] = flags[t].get();
        for (int t = 0; t < MarkerStateTables::kPointTables; ++t) tables.points[t] = points[t].get();
        tables.ints = ints;
        tables.disabled = disabled;
        tables.predictionPositions = positions;
        tables.count = 4;
    }

    std::unique_ptr<bool[]> flags[MarkerStateTables::kFlagTables];
    std::unique_ptr<Point[]> points[MarkerStateTables::kPointTables];
    int ints[kMaxMarkers] = {};
    int disabled[kMaxMarkers] = {};
    Point positions[kMaxMarkers] = {};
    PrevGlobLists recent;
    PrevGlobLists older;
    MarkerStateTables tables;
};

// The index in the map is the new marker and the value its old slot, so the order of the values
// matters.
VtDArray<int> mapOf(std::initializer_list<int> values)
{
    VtDArray<int> map;
    for (int v : values) map.append(v);
    return map;
}

TEST(MarkerStateRemapTest, IdentityKeepsEveryTable)
{
    const SyntheticRig rig(rigOptions());
    RunTables run(3);
    const int empty[3] = {0, 0, 0};
    // No map entry is -1, so no marker needs a reference position and the list can stay empty.
    VtDArray<VtPoint> reference;
    remapMarkerState(mapOf({0, 1, 2, 3}), run.tables, empty, run.recent, run.older, reference, rig.calibration());
    EXPECT_EQ(run.tables.count, 4);
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(run.ints[m], 10 + m);
        EXPECT_FLOAT_EQ(run.points[4][m].x, static_cast<float>(m));
        EXPECT_EQ(run.recent[1].entries[m].markerId, m);
        EXPECT_FLOAT_EQ(run.older[2].entries[m].x, 200.0f + static_cast<float>(m));
    }
}

TEST(MarkerStateRemapTest, StateFollowsTheMarkersAndNewOnesStartFromTheReference)
{
    const SyntheticRig rig(rigOptions());
    RunTables run(3);
    const int empty[3] = {0, 2, 3};  // camera 2 is dormant
    VtDArray<VtPoint> reference;
    // The y values 0, 0.25 and 0.5 differ for new marker 2 from the 0.2 of the old positions, so
    // line by line the source of a position can be told.
    for (int m = 0; m < 3; ++m) reference.append(VtPoint{0.5f, 0.25f * static_cast<float>(m), 4.0f});

    // Old markers 0 and 1 swap places, old 2 and 3 are dropped, new marker 2 has no past.
    remapMarkerState(mapOf({1, 0, -1}), run.tables, empty, run.recent, run.older, reference, rig.calibration());
    EXPECT_EQ(run.tables.count, 3);
    EXPECT_FALSE(run.flags[0][0]);
    EXPECT_TRUE(run.flags[3][1]);
    // Old slot 2 held true here, so false proves that a marker without a past is cleared and does
    // not inherit the slot's earlier owner.
    EXPECT_FALSE(run.flags[2][2]);
    EXPECT_EQ(run.ints[0], 11);
    EXPECT_EQ(run.ints[2], 0);
    EXPECT_EQ(run.disabled[0], 1);
    EXPECT_EQ(run.disabled[2], 0);
    EXPECT_FLOAT_EQ(run.points[1][1].x, 0.0f);
    EXPECT_FLOAT_EQ(run.points[1][2].y, 0.0f);
    EXPECT_FLOAT_EQ(run.positions[0].x, 0.1f);
    EXPECT_FLOAT_EQ(run.positions[2].y, 0.5f);

    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(run.recent[c].count, 3);
        EXPECT_FLOAT_EQ(run.recent[c].entries[0].x, 100.0f * static_cast<float>(c) + 1.0f);
        // The entry moved from old marker 1, but its id is renumbered to the new slot.
        EXPECT_EQ(run.recent[c].entries[0].markerId, 0);
        EXPECT_EQ(run.recent[c].entries[1].markerId, 1);
        // The new marker is projected from its reference position.
        PrevGlobLists expected(3);
        // Has to come after the remap, because run.positions[2] holds the reference position only
        // from then on.
        predictMarkerInCamera(expected, c, 2, run.positions, rig.calibration());
        EXPECT_FLOAT_EQ(run.recent[c].entries[2].x, expected[c].entries[2].x);
        EXPECT_FLOAT_EQ(run.recent[c].entries[2].y, expected[c].entries[2].y);
        EXPECT_EQ(run.recent[c].entries[2].markerId, 2);
        EXPECT_FLOAT_EQ(run.recent[c].entries[2].weight, 2.5f);
        EXPECT_EQ(run.older[c].count, 3);
        EXPECT_FLOAT_EQ(run.older[c].entries[1].x, 100.0f * static_cast<float>(c));
        // Only the recent list gets a projection for the new marker; the older one marks the entry
        // with id -1.
        EXPECT_EQ(run.older[c].entries[2].markerId, -1);
    }
    // The dormant camera keeps its lists untouched.
    EXPECT_EQ(run.recent[2].count, 4);
    // A remap would have put old marker 1 here, giving 201.
    EXPECT_FLOAT_EQ(run.recent[2].entries[0].x, 200.0f);
    EXPECT_EQ(run.older[2].entries[3].markerId, 3);
}

}  // namespace
