/*
 * Builds an orthonormal frame from three points and chains two such frames into the motion from
 * one triple to another. Matching points must have the same index in both triples.
 */
#include "math/point_triples.h"

#include "math/coord_system.h"

#include <cmath>

namespace {

Point difference(const Point& a, const Point& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Point unit(const Point& a)
{
    const float l = std::sqrt(pointDot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

}  // namespace

void frameFromThreePoints(RigidTransform& out, const Point& p0, const Point& p1, const Point& p2)
{
    out.t = {(p0.x + p1.x + p2.x) * 0.33333334f, (p0.y + p1.y + p2.y) * 0.33333334f,
             (p0.z + p1.z + p2.z) * 0.33333334f};
    const Point x = unit(difference(p1, p0));
    Point z, y;
    // The cross product drops the part of p2 - p0 along X. For (0, 0, 0), (2, 0, 0), (1, 3, 0) it
    // is (0, 0, 3), so Z = (0, 0, 1) and Y = (0, 1, 0).
    pointCross(z, x, difference(p2, p0));
    z = unit(z);
    pointCross(y, z, x);
    y = unit(y);
    out.R[0] = x.x, out.R[1] = x.y, out.R[2] = x.z;
    out.R[3] = y.x, out.R[4] = y.y, out.R[5] = y.z;
    out.R[6] = z.x, out.R[7] = z.y, out.R[8] = z.z;
}

void transformBetweenPointTriples(RigidTransform& out, const Point* target, const Point* source)
{
    RigidTransform targetFrame, sourceFrame, sourceInverse;
    frameFromThreePoints(targetFrame, target[0], target[1], target[2]);
    frameFromThreePoints(sourceFrame, source[0], source[1], source[2]);
    sourceInverse.setInverse(sourceFrame);
    // The first argument acts first: source points go into the triple's own axes, then out to the
    // target.
    out.compose(sourceInverse, targetFrame);
}
