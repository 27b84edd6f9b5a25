#pragma once

#include "model/vertex.h"
#include "toolkit/array.h"

#include <iosfwd>

// A polygon whose flexible vertices span its body and a second one; version-1 tag "f".
class VaFlexiblePolygon
{
public:
    VaFlexiblePolygon() = default;
    VaFlexiblePolygon(const VaFlexiblePolygon&) = default;
    VaFlexiblePolygon& operator=(const VaFlexiblePolygon&) = default;

    // The record after the tag; errors on the default status.
    void read(std::istream& in);
    void write(std::ostream& out) const;

    int bodyId = 0;
    int materialId = 0;
    VtDArray<VaFlexibleVertex> vertices;
    int otherBodyId = 0;
};

// Sum over runs of three consecutive vertices a, b, c (no wrap-around) of (c - b) x (a - b),
// normalised. The zero vector for fewer than three vertices or a zero sum.
VtPoint VaFlexiblePolygonNormal(const VtArray<VaFlexibleVertex>& vertices);
