#pragma once

#include "math/point.h"
#include "toolkit/array.h"

// Single-linkage clustering of 3-D points: two points are linked when their squared distance
// is below distance^2 (strictly), and a cluster is a connected set of linked points. The
// lowest-numbered point not yet clustered opens the next cluster, so cluster numbers (from 0)
// follow the points' order. clusterIds is sized to the point count (left as it is when it
// already has that count, so a reused array allocates nothing) and holds each point's
// cluster. Returns the number of clusters. O(n^2) distance tests.
int clusterPointsByDistance(const VtDArray<VtPoint>& points, VtDArray<int>& clusterIds,
                            float distance);
