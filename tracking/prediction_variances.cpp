/*
 * Turns marker weights, solve errors, speeds and ray counts into prediction variances, and those
 * into the weights that points and single rays carry in a solve. computeSolveWeights runs the
 * whole chain: computePredictionRadii gives the base variances, a gap of two or more frames since
 * the last solve widens them, and finishSolveWeights blends them with the marker weights.
 */
#include "tracking/prediction_variances.h"

#include "tracking/identification_state.h"

#include <algorithm>
#include <cmath>

namespace {

float flooredWeight(float w)
{
    return std::max(w, kMinMarkerWeight);
}

// Speed allowance of a marker: 0.3 s, more when fewer cameras saw it last frame.
float speedAllowance(const Point& velocity, bool valid, int lastRayCount)
{
    // An unknown speed counts as 3. With no ray last frame that allows 0.9 + 1.5 = 2.4, with one
    // ray 1.65, with two 1.275 and with more 0.9.
    const float s = valid ? std::sqrt(pointDot(velocity, velocity)) : 3.0f;
    float d = 0.3f * s;
    if (lastRayCount <= 0) d += 0.5f * s;
    else if (lastRayCount == 1) d += 0.25f * s;
    else if (lastRayCount == 2) d += 0.125f * s;
    return d;
}

}  // namespace

float markerProblemError(int i, const VtDArray<float>& problemErrors,
                         const VtDArray<int>& problemOfMarker)
{
    // A marker without a valid problem index reports 0, which computePredictionRadii treats as
    // having no solve error.
    if (i >= problemOfMarker.count()) return 0.0f;
    const int p = problemOfMarker[i];
    if (p < 0 || p >= problemErrors.count()) return 0.0f;
    return problemErrors[p];
}

float computePredictionRadii(float* variances, int markerCount,
                             const VtDArray<float>& problemErrors,
                             const VtDArray<int>& problemOfMarker, const float* markerWeights,
                             const Point* solvedVelocities, float calibrationError,
                             const bool* solvedVelocityValid, const int* lastRayCounts,
                             const VtNullable<float>& markerRadius)
{
    const float x =
        markerRadius.isNull ? calibrationError : (calibrationError + markerRadius.value) / 2.0f;
    for (int i = 0; i < markerCount; ++i) {
        const float w = flooredWeight(markerWeights[i]);
        const float E = markerProblemError(i, problemErrors, problemOfMarker);
        if (E <= 0.0f) {
            // Without a solve error the variance rests on the weight alone; speed and radius play
            // no part.
            variances[i] = 1.0f / w;
            continue;
        }
        const float d = speedAllowance(solvedVelocities[i], solvedVelocityValid[i],
                                       lastRayCounts[i]);
        const float r = float(double(E / w) + double(x) + double(d));
        // r acts as two standard deviations, hence the division by 4. E / w = 0.5, x = 0.5 and d =
        // 1 give r = 2 and variance 1.
        variances[i] = r * r / 4.0f;
    }
    return x;
}

void finishSolveWeights(float* pointWeights, float* rayWeights, const float* variances,
                        const int* rayCounts, const float* markerWeights, int markerCount,
                        const bool* pointFlags)
{
    for (int i = 0; i < markerCount; ++i) {
        const int n = rayCounts[i];
        // A mean in which the marker weight counts n times and the prediction's weight once. Three
        // rays, weight 1 and variance 1 give (3 + 0.25) / 4 = 0.8125; without rays only the
        // prediction's part remains.
        const float q = (float(n) * markerWeights[i] + 0.5f / (std::sqrt(variances[i]) + 1.0f)) /
                        float(n + 1);
        pointWeights[i] = q;
        // Ray weights are written only for one-ray markers, so other entries keep the caller's
        // values. With a point as well, the two halves still sum to q.
        if (n == 1) {
            if (pointFlags[i]) {
                pointWeights[i] = q / 2.0f;
                rayWeights[i] = q / 2.0f;
            } else {
                pointWeights[i] = 0.0f;
                rayWeights[i] = q;
            }
        } else if (n == 0 && !pointFlags[i]) {
            pointWeights[i] = 0.0f;
        }
    }
}

void computeSolveWeights(float* pointWeights, float* rayWeights,
                         const VtDArray<float>& problemErrors,
                         const VtDArray<int>& problemOfMarker, const Point* markerPoints,
                         const bool* pointFlags, float calibrationError, const int* rayCounts,
                         int framesSinceSolve, const float* markerWeights, int markerCount,
                         const VtNullable<float>& markerRadius,
                         const Point* lastSolvedPositions, const bool* lastSolved,
                         const Point* solvedVelocities, const bool* solvedVelocityValid,
                         const int* lastRayCounts)
{
    float variances[kMaxMarkers];
    // The variances live in a fixed stack buffer, so markers beyond kMaxMarkers get no weights
    // here.
    markerCount = std::min(markerCount, kMaxMarkers);
    computePredictionRadii(variances, markerCount, problemErrors, problemOfMarker, markerWeights,
                           solvedVelocities, calibrationError, solvedVelocityValid, lastRayCounts,
                           markerRadius);
    const int a = framesSinceSolve;
    if (a >= 2) {
        const float fa = float(a);
        for (int i = 0; i < markerCount; ++i) {
            if (!lastSolved[i]) continue;
            Point predicted = lastSolvedPositions[i];
            float motion = 0.0f;
            if (solvedVelocityValid[i]) {
                pointAddScaled(predicted, lastSolvedPositions[i], solvedVelocities[i], fa);
                motion = pointDot(solvedVelocities[i], solvedVelocities[i]) * fa * fa;
            }
            Point offset = markerPoints[i];
            offset.subtract(predicted);
            const float D = pointDot(offset, offset);
            const float n = float(rayCounts[i]);
            const float h = n / (n + 1.0f);
            // h rises with the ray count, shifting the added variance from the distance travelled
            // to the observed miss. One ray gives h = 0.5, so motion 4 and D 4 add 0.25 + 1 =
            // 1.25; no rays give h = 0 and only the motion part.
            variances[i] += 0.25f * motion * (1.0f - h) * (1.0f - h) + h * h * D;
        }
    }
    finishSolveWeights(pointWeights, rayWeights, variances, rayCounts, markerWeights,
                       markerCount, pointFlags);
}
