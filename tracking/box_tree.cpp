/*
 * Builds the tree depth first: each call boxes its range, appends its node ahead of its children,
 * then partitions the range in place, so later splits reorder points only within their own range.
 */
#include "tracking/box_tree.h"

#include <algorithm>

namespace {

// Appends the node of points[first, first + count) and its subtree; returns its index.
int buildNode(VtDArray<BoxTreePoint>& points, VtDArray<BoxTreeNode>& nodes, int first, int count)
{
    BoxTreeNode node;
    node.first = first;
    node.count = count;
    // Needs count of at least 1; the empty checks in buildBoxTree and after the partition ensure
    // it.
    node.minX = node.maxX = points[first].position.x;
    node.minY = node.maxY = points[first].position.y;
    for (int i = first + 1; i < first + count; ++i) {
        node.minX = std::min(node.minX, points[i].position.x);
        node.maxX = std::max(node.maxX, points[i].position.x);
        node.minY = std::min(node.minY, points[i].position.y);
        node.maxY = std::max(node.maxY, points[i].position.y);
    }
    const int self = nodes.count();
    nodes.append(node);
    if (count < kBoxTreeLeafSize) return self;

    const bool alongX = node.maxX - node.minX > node.maxY - node.minY;
    const float middle = alongX ? 0.5f * (node.minX + node.maxX) : 0.5f * (node.minY + node.maxY);
    BoxTreePoint* begin = points.data() + first;
    BoxTreePoint* split = std::partition(begin, begin + count, [&](const BoxTreePoint& p) {
        return (alongX ? p.position.x : p.position.y) < middle;
    });
    const int belowCount = static_cast<int>(split - begin);
    // Twenty coinciding points give a middle equal to their own coordinate and belowCount 0;
    // recursing would repeat the same range forever.
    if (belowCount == 0 || belowCount == count) return self;

    const int below = buildNode(points, nodes, first, belowCount);
    const int above = buildNode(points, nodes, first + belowCount, count - belowCount);
    // Linked by index, since the appends in both calls may have moved the nodes' storage.
    nodes[self].below = below;
    nodes[self].above = above;
    return self;
}

}  // namespace

void buildBoxTree(VtDArray<BoxTreePoint>& points, VtDArray<BoxTreeNode>& nodes)
{
    nodes.resize(0);
    if (points.count() > 0) buildNode(points, nodes, 0, points.count());
}
