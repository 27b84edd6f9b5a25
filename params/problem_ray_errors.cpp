/*
 * Measures how far each glob's ray passes from its assigned marker, stores a damped error on the
 * glob and forms a weighted root mean square for each problem. One pass gathers squared errors and
 * counts, and a last loop turns them into results, with 0 for a problem without globs.
 */
#include "params/problem_ray_errors.h"

#include "math/ray_distance.h"
#include "params/problem.h"
#include "toolkit/check.h"

#include <cmath>

void globRayErrorsByProblem(VtDArray<float>& errors, GlobLists& globLists,
                            const VtDArray<VtPoint>& markerPoints,
                            const VtDArray<int>& markerProblemMap,
                            const RayErrorSettings& settings)
{
    const int problemCount = settings.problemCount;
    // Keeps p inside the fixed counts array below.
    MOKAR_CHECK(problemCount >= 0 && problemCount <= kMaxProblems);
    MOKAR_CHECK(settings.cameraPositions.count() >= globLists.count());
    MOKAR_CHECK(settings.normalisedWeights.count() >= markerProblemMap.count());

    // The sums collect in errors; the counts need no heap.
    if (errors.count() != problemCount) errors.resize(problemCount);
    int counts[kMaxProblems] = {};
    for (float& sum : errors) sum = 0.0f;

    const float tolerance = settings.errorTolerance;
    for (int c = 0; c < globLists.count(); ++c) {
        GlobList_t& list = globLists[c];
        const VtPoint& origin = settings.cameraPositions[c];
        for (int g = 0; g < list.count; ++g) {
            Glob_t& glob = list.globs[g];
            const int m = glob.markerId;
            // Real errors are never negative, so -1 marks a glob without a usable marker.
            if (m < 0 || m >= markerPoints.count()) {
                glob.rayError = -1.0f;
                continue;
            }
            const float d2 = pointLineDistanceSquared(markerPoints[m], origin, glob.direction);
            // Damps small distances: with tolerance 1, a distance of 3 gives 9 / 4 = 2.25. The
            // zero case avoids 0 / 0 when the tolerance is 0.
            const float error = d2 > 0.0f ? d2 / (std::sqrt(d2) + tolerance) : 0.0f;
            glob.rayError = error;
            const int p = m < markerProblemMap.count() ? markerProblemMap[m] : -1;
            if (p < 0 || p >= problemCount) continue;
            // The mean divides by the glob count, not the weights' sum.
            errors[p] += error * error * settings.normalisedWeights[m];
            ++counts[p];
        }
    }
    for (int p = 0; p < problemCount; ++p)
        errors[p] = counts[p] > 0 ? std::sqrt(errors[p] / static_cast<float>(counts[p])) : 0.0f;
}

VtDArray<float> globRayErrorsByProblem(GlobLists& globLists,
                                       const VtDArray<VtPoint>& markerPoints,
                                       const VtDArray<int>& markerProblemMap,
                                       const RayErrorSettings& settings)
{
    VtDArray<float> errors;
    globRayErrorsByProblem(errors, globLists, markerPoints, markerProblemMap, settings);
    return errors;
}
