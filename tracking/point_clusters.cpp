#include "tracking/point_clusters.h"

namespace {

// Labels during the walk: -1 not yet clustered; a point waiting to be expanded holds the
// next waiting point as -3 - next (-2 for the end of the stack), so the stack of waiting
// points lives in the label array itself and the walk needs no scratch.
constexpr int kUnclustered = -1;
constexpr int kStackEnd = -1;

int waitingLabel(int next)
{
    return -3 - next;
}

int nextWaiting(int label)
{
    return -3 - label;
}

float squaredDistance(const VtPoint& a, const VtPoint& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

int clusterPointsByDistance(const VtDArray<VtPoint>& points, VtDArray<int>& clusterIds,
                            float distance)
{
    const int n = points.count();
    if (clusterIds.count() != n) clusterIds.setCount(n);
    for (int i = 0; i < n; ++i) clusterIds[i] = kUnclustered;
    const float limit = distance * distance;

    int clusterCount = 0;
    for (int seed = 0; seed < n; ++seed) {
        if (clusterIds[seed] != kUnclustered) continue;
        const int cluster = clusterCount++;
        int top = seed;
        clusterIds[seed] = waitingLabel(kStackEnd);
        while (top != kStackEnd) {
            const int i = top;
            top = nextWaiting(clusterIds[i]);
            clusterIds[i] = cluster;
            for (int j = seed + 1; j < n; ++j) {
                if (clusterIds[j] != kUnclustered) continue;
                if (squaredDistance(points[i], points[j]) < limit) {
                    clusterIds[j] = waitingLabel(top);
                    top = j;
                }
            }
        }
    }
    return clusterCount;
}
