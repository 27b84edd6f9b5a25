#pragma once

// Hand-made camera rays for the ray-based marker generators: a ray from a camera position
// through a target point, and cameras placed on a ring around the origin.

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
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

// Every glob of the frame as a ray, camera after camera, globs in slot order.
inline GenMarkersRays globRays(const GlobLists& globs, const Dlt_t& calibration)
{
    GenMarkersRays rays;
    for (int c = 0; c < globs.count(); ++c) {
        const VtPoint origin = calibration.position[c];
        for (int g = 0; g < globs[c].count; ++g) {
            const Point& d = globs[c].globs[g].direction;
            rays.append(VtGenMarkersRay{origin, {d.x, d.y, d.z}, c + 1, g});
        }
    }
    return rays;
}

} // namespace test_support
