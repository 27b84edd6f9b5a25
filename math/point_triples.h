#pragma once

#include "math/point.h"
#include "math/rigid_fit.h"

// Rigid frames from point triples. Row-vector convention: p maps to p R + t.
// Collinear or coincident points give non-finite values; nothing is reported.

// Frame of a triple: origin the centroid; X the unit vector from p0 to p1;
// Z = unit(X x (p2 - p0)); Y = unit(Z x X). The rotation's rows are the axes.
void frameFromThreePoints(RigidTransform& out, const Point& p0, const Point& p1, const Point& p2);

// The pose that carries the source (local) triple onto the target (measured)
// triple: the inverse of the source frame followed by the target frame. For a
// rigidly moved copy of the source it is exactly that motion. Each triple is
// an array of three points.
void transformBetweenPointTriples(RigidTransform& out, const Point* target, const Point* source);
