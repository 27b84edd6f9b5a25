/*
 * Prices how far a marker's rays lie from its prediction as a Gaussian energy, relative to
 * statsThreshold and weighted by ray count. Two or more rays are compared by point, a single ray
 * by its line.
 */
#include "driver/run/marker_pred_cost.h"

#include "math/ray_distance.h"
#include "tracking/rays_to_point.h"

#include <cmath>

namespace {

float squaredDistance(const Point& a, const Point& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

float gaussianBase(float variance)
{
    const float x = 6.2831855f * variance;
    float r = 1.0f / std::sqrt(x);
    // One Newton step refines r as the inverse square root of x.
    r = r * (1.5f - 0.5f * x * r * r);
    return -std::log(r);
}

float gaussianEnergy(float squaredDistance, float variance, float tolerance, float base)
{
    // The tolerance shrinks small distances most: with tolerance 1, distance 1 counts as 0.5 and
    // distance 9 as 8.1.
    const float d = squaredDistance / (std::sqrt(squaredDistance) + tolerance);
    return 0.5f / variance * d * d + base;
}

VtNullable<float> MarkerPredCostFunction::cost(int m) const
{
    // Null marks a missing prediction, distinct from the 0 of a marker without rays.
    if (predictedValid[m] == 0) return VtNullable<float>();
    const int n = results->rayCounts[m];
    const Point& p = predictedPositions[m];
    const float s2 = variances[m];
    const float t = errorTolerance;
    const float base = gaussianBase(s2);

    float energy = base;
    if (n >= 2) {
        energy = gaussianEnergy(squaredDistance(p, results->points[m]), s2, t, base);
        if (!(energy < statsThreshold)) {
            // The rays may still pass near the prediction while their joint point is far
            // off: take their point nearest to it, on a copy (the table is shared).
            Point nearest = p;
            rayPointNearPrediction(rayTable + static_cast<long>(m) * rayTableStride, nearest,
                                   *calibration, s2, t);
            energy = gaussianEnergy(squaredDistance(p, nearest), s2, t, base);
        }
    } else if (n == 1) {
        const float* ray = results->rayRecords[m];
        energy = gaussianEnergy(pointLineDistanceSquared(p, ray, ray + 3), s2, t, base);
    }
    // The weight is 0 for no rays, 0.4 for one, 0.64 for two and nears 1 with more. An energy
    // below the threshold gives a negative cost.
    const float weight = 1.0f - std::pow(0.6f, static_cast<float>(n));
    return VtNullable<float>((energy - statsThreshold) * weight);
}
