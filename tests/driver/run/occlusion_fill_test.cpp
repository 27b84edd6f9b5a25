/*
 * Turns a table of marker, camera and frame-range entries into one marker list per camera for a
 * given frame, and checks the frame id used for that lookup. The lists are reused between frames,
 * so every fill must start by emptying them.
 */
#include "driver/run/occlusion_fill.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> listed(const OcclusionList_t& list)
{
    return std::vector<int>(list.markers, list.markers + list.count);
}

TEST(OcclusionFillTest, ListsMarkersWhoseRangeHoldsTheFrame)
{
    // Marker id 3 (internal 2) in camera 2 for 100-200 and 300; marker without index; camera 1.
    const OcclusionMapEntry entries[] = {
        {3, 2, 100, 200}, {3, 2, 300, 300}, {0, 2, 0, 1000}, {5, 1, 150, 150}, {3, 2, 150, 160}};
    Occlusions lists;
    lists.resize(3);
    lists[2].count = 7; // stale contents are emptied

    struct Case
    {
        int frameId;
        std::vector<int> camera1;
        std::vector<int> camera2;
    };
    const Case cases[] = {
        {99, {}, {}},     {100, {}, {2}},  {150, {4}, {2}}, {200, {}, {2}},
        {201, {}, {}},    {300, {}, {2}},  {301, {}, {}},
    };
    for (const Case& c : cases) {
        // Ids and cameras in the entries count from 1 and the lists from 0, so marker 3 in camera
        // 2 appears as 2 in lists[1]. Both range ends are inclusive.
        fillOcclusionLists(lists, entries, 5, c.frameId);
        EXPECT_EQ(listed(lists[0]), c.camera1) << c.frameId;
        EXPECT_EQ(listed(lists[1]), c.camera2) << c.frameId; // listed once though two entries cover 150
        EXPECT_EQ(lists[2].count, 0);
    }
}

TEST(OcclusionFillTest, NeverPassesTheListCapacity)
{
    std::vector<OcclusionMapEntry> entries;
    for (int m = 1; m <= 1800; ++m)
        entries.push_back({m, 1, 0, 10});
    Occlusions lists;
    lists.resize(1);
    fillOcclusionLists(lists, entries.data(), static_cast<int>(entries.size()), 5);
    EXPECT_EQ(lists[0].count, OcclusionList_t::kCapacity);
    // Slot 1699 holds marker id 1700, so the entries kept are the first ones in table order.
    EXPECT_EQ(lists[0].markers[1699], 1699);
}

TEST(OcclusionFillTest, FrameIdFollowsTheRunNumbering)
{
    EXPECT_EQ(occlusionFrameId(100, 2, 3, 2, false), 108);
    EXPECT_EQ(occlusionFrameId(100, 2, 3, 2, true), 92);
}

} // namespace
