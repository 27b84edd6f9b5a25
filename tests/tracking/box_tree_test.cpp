/*
 * Builds box trees over small 2D point sets and checks both their shape and their consistency.
 * Each test turns a list into the toolkit array, lets buildBoxTree reorder it in place and fill
 * the nodes, then passes both to expectSoundTree with the input count. The nodes refer to ranges
 * of the reordered array, so points and nodes have to come from the same build. Points are
 * numbered from 0 in input order, which is how a reordering is recognised.
 */
#include "tracking/box_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

VtDArray<BoxTreePoint> points(const std::vector<BoxTreePoint>& list)
{
    VtDArray<BoxTreePoint> out;
    for (const BoxTreePoint& p : list) out.append(p);
    return out;
}

// Every node's box holds exactly its points, children split their parent's range in two,
// small ranges are leaves, and the points are a reordering of the input.
void expectSoundTree(const VtDArray<BoxTreePoint>& pts, const VtDArray<BoxTreeNode>& nodes, int inputCount)
{
    std::vector<int> indices;
    for (const BoxTreePoint& p : pts) indices.push_back(p.index);
    std::sort(indices.begin(), indices.end());
    // After sorting, position i must hold i, so a point lost or duplicated by the reordering shows
    // up as a mismatch.
    for (int i = 0; i < inputCount; ++i) EXPECT_EQ(indices[i], i);
    for (const BoxTreeNode& n : nodes) {
        // Reading the first point before the loop requires every node to have at least one point.
        // Exact comparison works because box limits are copies of point coordinates, not computed
        // values.
        float minX = pts[n.first].position.x, maxX = minX, minY = pts[n.first].position.y, maxY = minY;
        for (int i = n.first; i < n.first + n.count; ++i) {
            minX = std::min(minX, pts[i].position.x), maxX = std::max(maxX, pts[i].position.x);
            minY = std::min(minY, pts[i].position.y), maxY = std::max(maxY, pts[i].position.y);
        }
        EXPECT_EQ(n.minX, minX);
        EXPECT_EQ(n.maxX, maxX);
        EXPECT_EQ(n.minY, minY);
        EXPECT_EQ(n.maxY, maxY);
        // The rule goes one way only: a node of leaf size or more may also stay unsplit, as
        // coincident points do.
        if (n.count < kBoxTreeLeafSize) {
            EXPECT_EQ(n.below, -1);
        }
        // A negative below marks a leaf, so above is read only for nodes that were split.
        if (n.below < 0) continue;
        const BoxTreeNode& below = nodes[n.below];
        const BoxTreeNode& above = nodes[n.above];
        EXPECT_EQ(below.first, n.first);
        EXPECT_EQ(above.first, n.first + below.count);
        EXPECT_EQ(below.count + above.count, n.count);
    }
}

TEST(BoxTreeTest, SplitsWideBoxesAlongXAndTallOnesAlongY)
{
    std::vector<BoxTreePoint> list;
    // Two rows of 20 points, x from 0 to 190 and y 0 or 1, so the middle of the wide side is 95.
    for (int i = 0; i < 40; ++i) list.push_back({{static_cast<float>(i % 20) * 10.0f, static_cast<float>(i / 20)}, i});
    VtDArray<BoxTreePoint> pts = points(list);
    VtDArray<BoxTreeNode> nodes;
    buildBoxTree(pts, nodes);

    ASSERT_GE(nodes.count(), 3);
    const BoxTreeNode& root = nodes[0];
    EXPECT_EQ(root.count, 40);
    // Wider than high: split at x = 95, the 20 points left of it first.
    ASSERT_EQ(nodes[root.below].count, 20);
    for (int i = 0; i < 20; ++i) EXPECT_LT(pts[i].position.x, 95.0f);
    expectSoundTree(pts, nodes, 40);

    // Tall: split along y.
    list.clear();
    // Two columns of 8 points, y from 0 to 70, split at 35 into halves of 8 that are too small to
    // split again, hence exactly three nodes.
    for (int i = 0; i < 16; ++i) list.push_back({{static_cast<float>(i % 2), static_cast<float>(i / 2) * 10.0f}, i});
    pts = points(list);
    buildBoxTree(pts, nodes);
    ASSERT_EQ(nodes.count(), 3);
    for (int i = 0; i < nodes[nodes[0].below].count; ++i) EXPECT_LT(pts[i].position.y, 35.0f);
    expectSoundTree(pts, nodes, 16);
}

TEST(BoxTreeTest, SmallCoincidentAndEmptySetsAreLeavesOrNothing)
{
    struct Case {
        const char* name;
        int count;
        bool coincident;
        int expectedNodes;
    };
    const Case cases[] = {
        {"no points", 0, false, 0},
        {"fewer than a leaf holds", 15, false, 1},
        {"coincident points cannot be split", 30, true, 1},
    };
    for (const Case& c : cases) {
        std::vector<BoxTreePoint> list;
        for (int i = 0; i < c.count; ++i) list.push_back({{c.coincident ? 3.0f : static_cast<float>(i), 2.0f}, i});
        VtDArray<BoxTreePoint> pts = points(list);
        VtDArray<BoxTreeNode> nodes;
        // Without points the count must drop to 0, so this entry shows that old nodes are
        // discarded even when nothing is built.
        nodes.append(BoxTreeNode{});  // replaced
        buildBoxTree(pts, nodes);
        EXPECT_EQ(nodes.count(), c.expectedNodes) << c.name;
        if (c.expectedNodes > 0) {
            EXPECT_EQ(nodes[0].below, -1) << c.name;
        }
        expectSoundTree(pts, nodes, c.count);
    }
}

}  // namespace
