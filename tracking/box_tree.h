#pragma once

#include "math/point.h"
#include "toolkit/array.h"

// A tree of boxes over 2-D points, for looking up points by area. The frame loop's candidate
// search does not need it: the cost matrices bin globs into a fixed grid instead.

// A point and the caller's index of it.
struct BoxTreePoint
{
    VtPoint2D position = {0.0f, 0.0f};
    int index = 0;
};

// One node: the bounding box of its points, their range in the reordered points and its two
// children (-1 for a leaf).
struct BoxTreeNode
{
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    int first = 0;
    int count = 0;
    int below = -1;  // the points below the middle of the split axis
    int above = -1;
};

// Builds the tree over points into nodes (replaced; the root is nodes[0], none for no
// points) and reorders points so that each node's points are one range. A range of fewer
// than kBoxTreeLeafSize points is a leaf; a larger one is split at the middle of its box
// along x when the box is wider than high, else along y, points below the middle first. A
// range that such a split cannot divide (all points on the middle or beyond it) stays a leaf.
void buildBoxTree(VtDArray<BoxTreePoint>& points, VtDArray<BoxTreeNode>& nodes);

constexpr int kBoxTreeLeafSize = 16;
