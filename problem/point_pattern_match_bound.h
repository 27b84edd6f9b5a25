#pragma once

#include "math/point.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"

// A cheap lower bound of what any assignment of a pattern's ids to a set of points can cost,
// so that a caller can skip the exact matcher on points that cannot fit the pattern well
// enough. Every constraint's cost term is split between its two ends: an id without a point
// pays the penalty for each constraint end and once for itself; an id on point i pays, per
// constraint end, at least the smaller of the penalty and the constraint's lowest cost over
// the distances from i to the points. The bound sums, over the ids, the least of these.

// Scratch of the bound, grown only when a call needs more.
struct PatternCostBoundScratch
{
    VtDArray<float> sortedDistances;  // n x n: per point its distances to all points, ascending
    VtDArray<int> endStart;           // per id (0..highest) + 1: its constraint ends
    VtDArray<int> endConstraint;      // the constraint of each end, grouped by id
    VtDArray<int> endFill;            // scratch while grouping
    VtDArray<double> pointSums;       // per point: the current id's cost on it
};

// A lower bound of pattern.assignmentCost(points, assignment, penalty) over every assignment
// (ids below 1, unknown ids and several points on one id included). Ids are summed in
// ascending order and the sum returned as soon as it exceeds stopAbove (pass infinity for the
// whole bound). 0 when the bound is not valid: penalty not finite and above 0, a constraint
// weight or average not finite or a weight below 0, or a point not finite.
double patternAssignmentCostBound(const VhPointPattern& pattern,
                                  const VtDArray<VtPoint>& points, float penalty,
                                  double stopAbove, PatternCostBoundScratch& scratch);
