#pragma once

#include "math/point.h"
#include "toolkit/array.h"

// One camera ray of a glob, as the ray-based marker generators take it. The origin and
// direction are laid out as a six-float ray record (origin x, y, z, direction x, y, z).
struct VtGenMarkersRay
{
    VtPoint origin;     // the camera's position
    VtPoint direction;  // unit direction of the glob's ray
    int camera;         // camera number, 1-based
    int glob;           // index of the glob in that camera's list (0-based)
};
static_assert(sizeof(VtGenMarkersRay) == 8 * sizeof(float));

// The rays of a frame; a ray is named by its index.
using GenMarkersRays = VtDArray<VtGenMarkersRay>;
