/*
 * Measures how well markers agree with constraints, patterns and predictions, reading ray counts,
 * points and ray records from the result table. The three functions are independent of one another
 * and keep no state between calls.
 */
#include "tracking/marker_fit.h"

#include "math/ray_distance.h"

#include <algorithm>
#include <cmath>

float markerPairDistanceCost(int a, int b, const MarkerResultTable& table, float referenceLength,
                             float weight)
{
    const int raysA = table.rayCounts[a];
    const int raysB = table.rayCounts[b];
    float e = 0.0f;
    if (raysA >= 2 && raysB >= 2) {
        e = pointDistance(table.points[a], table.points[b]);
    } else if (raysA == 1 && raysB >= 2) {
        // The single ray's record is passed as two triples, starting at floats 0 and 3.
        e = std::sqrt(pointLineDistanceSquared(table.points[b], table.rayRecords[a],
                                               table.rayRecords[a] + 3));
    } else if (raysB == 1 && raysA >= 2) {
        e = std::sqrt(pointLineDistanceSquared(table.points[a], table.rayRecords[b],
                                               table.rayRecords[b] + 3));
    } else {
        float cosine = 0.0f;
        e = std::sqrt(rayRayDistanceSquared(table.rayRecords[a], table.rayRecords[b], cosine));
    }
    const float d = e - referenceLength;
    // With length 100 and weight 2, e = 103 costs 18 either way; e = 97 costs 18 between two
    // points but 0 here, as the true distance may still be 100.
    if (raysA < 2 || raysB < 2) return e > referenceLength ? d * d * weight : 0.0f;
    return d * d * weight;
}

bool flagPatternMarkersWithRays(int* flags, const VtDArray<int>& assigned,
                                const MarkerResultTable& table, const VhPointPattern& pattern,
                                int minRays)
{
    bool any = false;
    const int last = pattern.maxPointId();
    // Ids start at 1, so m never goes negative.
    for (int id = std::max(1, pattern.minPointId()); id <= last; ++id) {
        const int m = id - 1;
        // The count test comes first because it guards the read of assigned[m]. Flags are only
        // set, so the caller must initialise them.
        if (m >= assigned.count() || table.rayCounts[m] < minRays || assigned[m] >= 0) continue;
        flags[m] = 1;
        any = true;
    }
    return any;
}

VtDArray<float> problemFitErrors(const Point* finalPositions, const bool* visible,
                                 const Point* predictedPositions, const float* markerWeights,
                                 int problemCount, float k, const VtDArray<int>& problemOfMarker)
{
    VtDArray<float> sums(problemCount, 0.0f);
    VtDArray<int> counts(problemCount, 0);
    for (int i = 0; i < problemOfMarker.count(); ++i) {
        const int p = problemOfMarker[i];
        if (!visible[i] || p < 0 || p >= problemCount) continue;
        const float dx = finalPositions[i].x - predictedPositions[i].x;
        const float dy = finalPositions[i].y - predictedPositions[i].y;
        const float dz = finalPositions[i].z - predictedPositions[i].z;
        // The residual below grows like d^2 / k for small distances and approaches d for large
        // ones: d = 3 with k = 1 gives 9 / 4 = 2.25.
        const float d2 = dx * dx + dy * dy + dz * dz;
        // A marker exactly on its prediction adds 0 (also with k = 0).
        const float r = d2 > 0.0f ? d2 / (std::sqrt(d2) + k) : 0.0f;
        sums[p] += r * r * markerWeights[i];
        ++counts[p];
    }
    VtDArray<float> errors(problemCount, 0.0f);
    for (int p = 0; p < problemCount; ++p) {
        // Divides by the number of markers, not the sum of weights, so lower weights lower the
        // error. Two markers summing to 0.5 give sqrt(0.25) = 0.5.
        if (counts[p] > 0) errors[p] = std::min(1.0f, std::sqrt(sums[p] / counts[p]));
    }
    return errors;
}
