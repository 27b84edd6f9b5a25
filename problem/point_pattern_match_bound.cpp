#include "problem/point_pattern_match_bound.h"

#include <algorithm>
#include <cmath>

namespace {

template <typename T>
void growArray(VtDArray<T>& array, int count)
{
    if (array.count() < count) array.resize(count);
}

bool finitePoint(const VtPoint& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The constraint's lowest cost over the ascending distances row[0..n-1]. The cost
// (average - d)^2 x weight, weight >= 0, does not fall as d moves away from the average, so
// the distances on either side of the average hold the lowest.
float lowestCost(const VhPointPattern::Constraint& c, const float* row, int n)
{
    const int above = static_cast<int>(std::lower_bound(row, row + n, c.average) - row);
    float lowest = HUGE_VALF;
    if (above < n) lowest = c.cost(row[above]);
    if (above > 0) lowest = std::min(lowest, c.cost(row[above - 1]));
    return lowest;
}

}  // namespace

double patternAssignmentCostBound(const VhPointPattern& pattern,
                                  const VtDArray<VtPoint>& points, float penalty,
                                  double stopAbove, PatternCostBoundScratch& scratch)
{
    if (!(std::isfinite(penalty) && penalty > 0.0f)) return 0.0;
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        if (!(std::isfinite(c.weight) && c.weight >= 0.0f && std::isfinite(c.average)))
            return 0.0;
    }
    const int n = points.count();
    for (const VtPoint& p : points)
        if (!finitePoint(p)) return 0.0;

    // Every point's distances to all points (itself included), ascending. A point never
    // carries two ids, so its distance 0 to itself only lowers the bound.
    growArray(scratch.sortedDistances, n * n);
    float* distances = scratch.sortedDistances.data();
    for (int i = 0; i < n; ++i) {
        float* row = distances + i * n;
        for (int j = 0; j < n; ++j) row[j] = pointDistance(points[i], points[j]);
        std::sort(row, row + n);
    }

    // The constraint ends of every id 1..highest, grouped by id in constraint order; ends at
    // ids below 1 are left out (they would only add to the bound).
    const int highest = pattern.maxPointId();
    if (highest < 1) return 0.0;
    growArray(scratch.endStart, highest + 2);
    growArray(scratch.endFill, highest + 1);
    int* start = scratch.endStart.data();
    for (int id = 0; id <= highest + 1; ++id) start[id] = 0;
    int ends = 0;
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        for (const int id : {c.id1, c.id2}) {
            if (id < 1) continue;
            ++start[id + 1];
            ++ends;
        }
    }
    for (int id = 1; id <= highest + 1; ++id) start[id] += start[id - 1];
    growArray(scratch.endConstraint, ends);
    int* fill = scratch.endFill.data();
    for (int id = 0; id <= highest; ++id) fill[id] = start[id];
    for (int k = 0; k < pattern.constraints.count(); ++k) {
        const VhPointPattern::Constraint& c = pattern.constraints[k];
        for (const int id : {c.id1, c.id2})
            if (id >= 1) scratch.endConstraint[fill[id]++] = k;
    }

    growArray(scratch.pointSums, n);
    double* sums = scratch.pointSums.data();
    double bound = 0.0;
    for (int id = 1; id <= highest; ++id) {
        const int first = start[id];
        const int last = start[id + 1];
        if (first == last) continue;
        // Without a point: the penalty per end and once for the id.
        double least = static_cast<double>(last - first + 1) * penalty;
        for (int i = 0; i < n; ++i) sums[i] = 0.0;
        for (int e = first; e < last; ++e) {
            const VhPointPattern::Constraint& c = pattern.constraints[scratch.endConstraint[e]];
            for (int i = 0; i < n; ++i)
                sums[i] += std::min(penalty, lowestCost(c, distances + i * n, n));
        }
        for (int i = 0; i < n; ++i) least = std::min(least, sums[i]);
        bound += least;
        if (bound > stopAbove) return bound;
    }
    return bound;
}
