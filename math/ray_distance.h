#pragma once

#include "math/point.h"

// Distances between points and lines given as origin and unit direction. Single precision,
// allocation-free, reentrant.

// |(p - o) x d|^2: the squared distance of p from the line through o along unit d.
inline float pointLineDistanceSquared(ConstPointRef p, ConstPointRef o, ConstPointRef d);

// Squared distance between the closest points of the lines of two rays, each six floats
// (origin x, y, z, then unit direction x, y, z); cosine receives dA . dB. Lines closer to
// parallel than 1 - cosine^2 < kParallelRayEpsilon give the distance of b's origin from
// line a instead, so the result is always finite for finite input.
float rayRayDistanceSquared(const float* rayA, const float* rayB, float& cosine);

// Below this value of 1 - cosine^2 (about 0.06 degrees) two lines count as parallel.
constexpr float kParallelRayEpsilon = 1e-6f;

// ---------------------------------------------------------------------------------------

inline float pointLineDistanceSquared(ConstPointRef p, ConstPointRef o, ConstPointRef d)
{
    const float rx = p[0] - o[0], ry = p[1] - o[1], rz = p[2] - o[2];
    const float cx = ry * d[2] - rz * d[1];
    const float cy = rz * d[0] - rx * d[2];
    const float cz = rx * d[1] - ry * d[0];
    return cx * cx + cy * cy + cz * cz;
}
