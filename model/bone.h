#pragma once

#include "math/point.h"
#include "toolkit/array.h"

#include <iosfwd>

// A bone: a segment between two points in its body's coordinate system; version-1 tag "B".
class VaBone
{
public:
    // n points on a ring of the given radius round each end: points 0 .. n-1 round first,
    // n .. 2n-1 round second. A bone shorter than 1e-5 gets rings of 1.5 radius in x-y,
    // moved 1.5 radius below first and above second in z. n >= 1.
    void tubePoints(VtArray<VtPoint>& points, int n, float radius) const;
    // Minimum and maximum x, y, z of tubePoints(n, radius).
    void bounds(int n, float radius, VtPoint& min, VtPoint& max) const;

    // The record after the tag; errors on the default status.
    void read(std::istream& in);
    void write(std::ostream& out) const;

    int bodyId = 0;
    int materialId = 0;
    VtPoint first{0, 0, 0};
    VtPoint second{0, 0, 0};
};
