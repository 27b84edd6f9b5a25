#pragma once

// Hand-made camera rays for the ray-based marker generators: a ray from a camera position
// through a target point, and cameras placed on a ring around the origin.

#include "tracking/gen_markers_ray.h"

#include <cmath>

namespace test_support {

// The ray of camera cameraNumber (1-based) from origin through target, as glob glob.
inline VtGenMarkersRay rayThrough(int cameraNumber, const VtPoint& origin, const VtPoint& target,
                                  int glob = 0)
{
    VtPoint d{target.x - origin.x, target.y - origin.y, target.z - origin.z};
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = {d.x / length, d.y / length, d.z / length};
    return VtGenMarkersRay{origin, d, cameraNumber, glob};
}

// Camera k (0-based) of count on a ring of the given radius around the origin, alternately
// above and below the ring's plane by a tenth of the radius.
inline VtPoint ringCamera(int k, int count, float radius = 1000.0f)
{
    const float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(count);
    const float height = (k % 2 == 0 ? 0.1f : -0.1f) * radius;
    return VtPoint{radius * std::cos(angle), height, radius * std::sin(angle)};
}

} // namespace test_support
