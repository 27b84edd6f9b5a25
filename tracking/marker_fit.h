#pragma once

#include "math/point.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"
#include "tracking/marker_result_table.h"

// Small measures over the marker result table and the final marker positions: the cost of a
// distance constraint between two markers, the pattern markers that have rays but no
// assignment, and the per-problem fit error of a frame.

// Squared-error cost of a distance constraint (reference length, weight) between markers a
// and b. The distance is taken by ray counts: two points; a point and a single ray; or two
// single rays. When either marker has fewer than two rays the distance is only a lower
// bound, and the cost is (e - length)^2 weight for e above length, else 0.
float markerPairDistanceCost(int a, int b, const MarkerResultTable& table, float referenceLength,
                             float weight);

// For the pattern's ids from its smallest to its largest (marker = id - 1): a marker below
// assigned.count() with at least minRays rays and a negative assignment gets flags[m] = 1.
// True when some flag was set.
bool flagPatternMarkersWithRays(int* flags, const VtDArray<int>& assigned,
                                const MarkerResultTable& table, const VhPointPattern& pattern,
                                int minRays);

// One fit error per problem: over the visible markers i < problemOfMarker.count(), with d2 the
// squared distance of final from predicted position and r = d2 / (sqrt(d2) + k), the problem
// gets min(1, sqrt(sum of r^2 weight / count)); a problem without visible markers gets 0.
VtDArray<float> problemFitErrors(const Point* finalPositions, const bool* visible,
                                 const Point* predictedPositions, const float* markerWeights,
                                 int problemCount, float k,
                                 const VtDArray<int>& problemOfMarker);
