/*
 * Answers geometric questions about polygons, segments, triangles, rays and boxes, in single
 * precision apart from the quadratic of the cylinder test. Private helpers carry the shared steps:
 * newellNormal gives a unit normal for vertices supplied by a callback, and projectByNormal
 * flattens 3-D points so that contains2D can tell inside from outside. Triangulation clips corners
 * one by one, judging them against the Newell normal, while the closest-point query fans the
 * polygon around vertex 0 and measures each triangle. No state is held between calls.
 */
#include "math/point_geometry.h"

#include <cfloat>
#include <cmath>

namespace {

VtPoint sub(const VtPoint& a, const VtPoint& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float dot(const VtPoint& a, const VtPoint& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Newell's normal of count vertices, vertex(i) giving the i-th in order.
template <typename VertexAt>
VtPoint newellNormal(int count, VertexAt vertex)
{
    VtPoint n = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; ++i) {
        // Vertex 0 is paired with the last one, so the closing edge is counted exactly once.
        const VtPoint& a = vertex(i == 0 ? count - 1 : i - 1);
        const VtPoint& b = vertex(i);
        // Each component sums to twice the area projected along that axis, so concave and slightly
        // bent polygons work too. The unit square (0,0), (1,0), (1,1), (0,1) gives n.z = 2,
        // pointing to +Z for counter-clockwise order.
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    const float l = VtPointLength(n);
    // Empty, collinear or self-cancelling outlines have no direction; the zero vector avoids
    // dividing by zero.
    if (l == 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return {n.x / l, n.y / l, n.z / l};
}

// Crossing-number test over count vertices.
bool contains2D(const VtPoint2D* v, int count, float x, float y)
{
    bool inside = false;
    // j trails i by one vertex and starts at the last, which closes the outline; with no vertices
    // the loop never runs and the answer is false.
    for (int i = 0, j = count - 1; i < count; j = i++) {
        const VtPoint2D& a = v[j];
        const VtPoint2D& b = v[i];
        // The two y tests must differ, which skips horizontal edges, so the division is never by
        // zero, and counts a vertex shared by two edges consistently. In the square from (0,0) to
        // (2,2), point (1,1) is left of the edge x = 2 only: one toggle, inside.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// The two coordinates kept when the normal's dominant axis is dropped: X
// dominant keeps (y, z), else Y dominant over Z keeps (x, z), else (x, y).
VtPoint2D projectByNormal(const VtPoint& p, const VtPoint& n)
{
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Dropping the dominant axis keeps the flattened shape from collapsing to a line. Ties fall
    // through: normal (1, 1, 0) keeps (x, z).
    if (ax > ay && ax > az)
        return {p.y, p.z};
    if (ay > az)
        return {p.x, p.z};
    return {p.x, p.y};
}

}  // namespace

VtPoint VtPolygonNormal(const VtArray<VtPoint>& polygon)
{
    return newellNormal(polygon.count(), [&](int i) -> const VtPoint& { return polygon[i]; });
}

void VtPointArrayBounds(float& minX, float& maxX, float& minY, float& maxY, float& minZ,
                        float& maxZ, const VtArray<VtPoint>& polygon)
{
    // An empty array gives zeros here, whereas VtPointArrayMinMax leaves its inverted limits.
    if (polygon.isEmpty()) {
        minX = maxX = minY = maxY = minZ = maxZ = 0.0f;
        return;
    }
    minX = maxX = polygon[0].x;
    minY = maxY = polygon[0].y;
    minZ = maxZ = polygon[0].z;
    for (const VtPoint& p : polygon) {
        // fmin and fmax prefer a number to a NaN, so even a NaN in the first point is replaced by
        // later values.
        minX = std::fmin(minX, p.x);
        maxX = std::fmax(maxX, p.x);
        minY = std::fmin(minY, p.y);
        maxY = std::fmax(maxY, p.y);
        minZ = std::fmin(minZ, p.z);
        maxZ = std::fmax(maxZ, p.z);
    }
}

void VtBoxCorners(VtPoint* corners, float xmin, float ymin, float zmin, float xmax, float ymax,
                  float zmax)
{
    // Bits 0, 1 and 2 of k choose the upper X, Y and Z, so corner 5 is (xmax, ymin, zmax). The
    // caller provides room for eight points.
    for (int k = 0; k < 8; ++k)
        corners[k] = {(k & 1) ? xmax : xmin, (k & 2) ? ymax : ymin, (k & 4) ? zmax : zmin};
}

void VtBoxCorners(VtArray<VtPoint>& corners, float xmin, float ymin, float zmin, float xmax,
                  float ymax, float zmax)
{
    // The array is not resized, so it must already hold eight points.
    VtBoxCorners(corners.data(), xmin, ymin, zmin, xmax, ymax, zmax);
}

bool VtPolygonFirstTriangleValid(const VtArray<VtPoint>& polygon)
{
    if (polygon.count() < 3)
        return false;
    VtPoint n;
    // The cross product has zero length when the first three vertices are collinear or coincide;
    // later vertices are not looked at.
    VtPointCross(n, sub(polygon[1], polygon[0]), sub(polygon[2], polygon[0]));
    return VtPointLength(n) > 0.0f;
}

VtPoint VtClosestPointOnSegment(const VtPoint& a, const VtPoint& b, const VtPoint& p)
{
    const VtPoint d = sub(b, a);
    const float dd = dot(d, d);
    if (dd == 0.0f)
        return a;
    // s is the position along the segment, 0 at a and 1 at b. With a = (0,0,0), b = (4,0,0) and p
    // = (1,3,0), s = 4 / 16 = 0.25, giving (1,0,0). Values outside [0, 1] return the end point
    // itself.
    const float s = dot(sub(p, a), d) / dd;
    if (s < 0.0f)
        return a;
    if (s > 1.0f)
        return b;
    return {a.x + s * d.x, a.y + s * d.y, a.z + s * d.z};
}

VtPoint2D VtClosestPointOnSegment2D(const VtPoint2D& a, const VtPoint2D& b, const VtPoint2D& p)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float dd = dx * dx + dy * dy;
    if (dd == 0.0f)
        return a;
    const float s = ((p.x - a.x) * dx + (p.y - a.y) * dy) / dd;
    if (s < 0.0f)
        return a;
    if (s > 1.0f)
        return b;
    return {a.x + s * dx, a.y + s * dy};
}

bool VtPolygon2DContains(const VtArray<VtPoint2D>& polygon, float x, float y)
{
    return contains2D(polygon.data(), polygon.count(), x, y);
}

bool VtPolygon2DContains(const VtArray<VtPoint2D>& polygon, const VtPoint2D& p)
{
    return contains2D(polygon.data(), polygon.count(), p.x, p.y);
}

void VtBarycentricCoordinates(VtPoint& out, const VtPoint& p, const VtPoint& c0,
                              const VtPoint& c1, const VtPoint& c2)
{
    const VtPoint n = VtTriangleNormal(c0, c1, c2);
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // u, w: the two coordinates kept.
    float pu, pw, c0u, c0w, c1u, c1w, c2u, c2w;
    // The dominant axis of the normal is dropped so that the projected triangle keeps as much area
    // as possible.
    if (az > ax && az > ay) {
        pu = p.x, pw = p.y, c0u = c0.x, c0w = c0.y, c1u = c1.x, c1w = c1.y, c2u = c2.x, c2w = c2.y;
    } else if (ay > ax) {
        pu = p.z, pw = p.x, c0u = c0.z, c0w = c0.x, c1u = c1.z, c1w = c1.x, c2u = c2.z, c2w = c2.x;
    } else {
        pu = p.y, pw = p.z, c0u = c0.y, c0w = c0.z, c1u = c1.y, c1w = c1.z, c2u = c2.y, c2w = c2.z;
    }
    // T is twice the signed projected area and divides both weights, so the triangle must have
    // area. For (0,0), (1,0), (0,1) and p = (0.25, 0.25), T = 1 and the weights are 0.5, 0.25,
    // 0.25.
    const float T = (c1u - c2u) * (c2w - c0w) - (c2u - c0u) * (c1w - c2w);
    const float l0 = ((c1w - c2w) * (pu - c2u) - (c1u - c2u) * (pw - c2w)) / T;
    const float l1 = ((c2w - c0w) * (pu - c2u) - (c2u - c0u) * (pw - c2w)) / T;
    // The third weight is the remainder, which makes the sum 1. A point beyond an edge gets a
    // negative weight.
    out = {l0, l1, 1.0f - (l0 + l1)};
}

void VtBarycentricCoordinates(VtPoint& out, const VtPoint& p, const VtPoint* triangle)
{
    VtBarycentricCoordinates(out, p, triangle[0], triangle[1], triangle[2]);
}

bool VtRayPlaneIntersection(float& t, const VtPoint& o, const VtPoint& d, const VtPoint& q,
                            const VtPoint& n)
{
    const float dn = dot(d, n);
    // A ray parallel to the plane returns false with t untouched, even when it lies in the plane.
    if (dn == 0.0f)
        return false;
    // t counts in lengths of d and may be negative, meaning the plane lies behind o. From (0,0,5)
    // along (0,0,-1) to the plane z = 0, t = 5.
    t = -(dot(o, n) - dot(q, n)) / dn;
    return true;
}

bool VtRayCylinderIntersection(float& t, const VtPoint& o, const VtPoint& d, const VtPoint& a,
                               const VtPoint& b, float r)
{
    // Frame of the axis: u along it, p and q across it.
    const VtPoint e = sub(b, a);
    // g serves twice, to normalise the axis and as the cylinder's length in the final check; a and
    // b must differ.
    const float g = VtPointLength(e);
    const VtPoint u = {e.x / g, e.y / g, e.z / g};
    VtPoint p0;
    VtPointPerpendicular(p0, u);
    const float pl = VtPointLength(p0);
    const VtPoint p = {p0.x / pl, p0.y / pl, p0.z / pl};
    VtPoint q;
    VtPointCross(q, u, p);

    const VtPoint oa = sub(o, a);
    const float dx = dot(u, d), dy = dot(p, d), dz = dot(q, d);
    const float ox = dot(u, oa), oy = dot(p, oa), oz = dot(q, oa);

    // Distance from the axis in the plane across it: J s^2 + I s + (|o'|^2 - r^2).
    const double J = static_cast<double>(dy) * dy + static_cast<double>(dz) * dz;
    const double I = 2.0 * (static_cast<double>(dy) * oy + static_cast<double>(dz) * oz);
    const float L = static_cast<float>(
        I * I - 4.0 * J * (static_cast<double>(oy) * oy + static_cast<double>(oz) * oz -
                           static_cast<double>(r) * r));
    // L is the discriminant. A ray parallel to the axis has J = I = 0 and so L = 0, which means
    // this exit also guards the divisions by J; grazing rays and NaN leave here too.
    if (!(L > 0.0f))
        return false;
    const double root = std::sqrt(static_cast<double>(L));
    // J is positive, so this is the nearer root; the farther one is tried only when this one is
    // not in front of the origin. Starting 3 from the axis and heading straight at it with r = 1:
    // J = 1, I = -6, L = 4, hit = 2.
    double hit = (-I - root) / (2.0 * J);
    if (!(hit > 0.0)) {
        hit = (root - I) / (2.0 * J);
        if (!(hit > 0.0))
            return false;
    }
    const float s = static_cast<float>(hit);
    const float axial = dx * s + ox;
    // axial runs from 0 at a to g at b. Hits on or past the end planes are refused, and the end
    // discs are not tested.
    if (!(axial > 0.0f && axial < g))
        return false;
    t = s;
    return true;
}

bool VtPolygonTriangulate(const VtArray<VtPoint>& polygon, VtArray<VtDArray<int>>& triangles)
{
    const int n = polygon.count();
    triangles.resize(0);
    if (n < 3)
        return true;
    triangles.resize(n - 2);
    for (VtDArray<int>& tri : triangles)
        tri.resize(3);

    // The remaining vertices form a linked ring, so clipping one is a single write and the indices
    // keep referring to the original polygon.
    VtDArray<int> next(n);
    for (int i = 0; i < n; ++i)
        next[i] = i + 1 < n ? i + 1 : 0;
    VtPoint N = VtPolygonNormal(polygon);
    int remaining = n;
    int start = 0;
    int made = 0;
    // A walk that finds no convex corner recomputes the normal once; a second
    // such walk in a row means no corner will ever qualify.
    bool recomputed = false;
    while (remaining > 2) {
        int best = -1;
        float bestDiagonal = 0.0f;
        int i = start;
        for (int step = 0; step < remaining; ++step, i = next[i]) {
            const int j = next[i], k = next[j];
            const VtPoint corner = VtTriangleNormal(polygon[i], polygon[j], polygon[k]);
            // A corner qualifies only if it turns the same way as the whole outline; flat corners
            // have a zero normal and are passed over.
            if (!(dot(corner, N) > 0.0f))
                continue;
            const float diagonal = VtPointLength(sub(polygon[i], polygon[k]));
            // The shortest cut wins, the first found on a tie. best is the vertex before the
            // corner's tip, not the tip.
            if (best < 0 || diagonal < bestDiagonal) {
                best = i;
                bestDiagonal = diagonal;
            }
        }
        if (best < 0) {
            if (recomputed) {
                // Emptied so that a failed call does not leave partly filled triangles behind.
                triangles.resize(0);
                return false;
            }
            // The remaining vertices in ring order from the start vertex.
            VtDArray<int> order(remaining);
            for (int m = 0, v = start; m < remaining; ++m, v = next[v])
                order[m] = v;
            // Clipping has changed the outline, so the normal of what is left may accept corners
            // the old one refused.
            N = newellNormal(remaining,
                             [&](int m) -> const VtPoint& { return polygon[order[m]]; });
            recomputed = true;
            continue;
        }
        // Progress was made, so a later stall is again allowed one recomputation.
        recomputed = false;
        const int j = next[best];
        VtDArray<int>& tri = triangles[made++];
        tri[0] = best;
        tri[1] = j;
        tri[2] = next[j];
        // Unlinks the tip j. A unit square first yields (0, 1, 2), leaving the ring 0, 2, 3, then
        // (0, 2, 3).
        next[best] = next[j];
        --remaining;
        // start must remain in the ring, since both walks begin there.
        if (start == j)
            start = next[best];
    }
    return true;
}

VtPoint VtPolygonClosestPoint(const VtArray<VtPoint>& polygon, const VtPoint& p,
                              float* signedDistance, int* triangle)
{
    float bestDistance = FLT_MAX;
    VtPoint best = p;
    bool found = false;
    float bestSigned = 0.0f;
    int bestFan = 0;
    for (int f = 2; f < polygon.count(); ++f) {
        const VtPoint c[3] = {polygon[0], polygon[f - 1], polygon[f]};
        VtPoint area;
        VtPointCross(area, sub(c[1], c[0]), sub(c[2], c[0]));
        // Fan triangles without area have no normal to project along and are skipped.
        if (!(VtPointLength(area) > 0.0f))
            continue;
        const VtPoint N = newellNormal(3, [&](int m) -> const VtPoint& { return c[m]; });
        // h is the signed height of p above the triangle's plane; moving back by h along N gives
        // the foot of the perpendicular.
        const float h = dot(sub(p, c[0]), N);
        const VtPoint foot = {p.x - h * N.x, p.y - h * N.y, p.z - h * N.z};

        const VtPoint2D flat[3] = {projectByNormal(c[0], N), projectByNormal(c[1], N),
                                   projectByNormal(c[2], N)};
        const VtPoint2D footFlat = projectByNormal(foot, N);
        VtPoint candidate;
        // If the foot lies inside the triangle it is the closest point; otherwise the closest
        // point is on an edge, so the three edges are compared.
        if (contains2D(flat, 3, footFlat.x, footFlat.y)) {
            candidate = foot;
        } else {
            candidate = c[2];
            float nearest = pointDistance(candidate, p);
            const int edges[3][2] = {{2, 0}, {0, 1}, {1, 2}};
            for (const auto& edge : edges) {
                const VtPoint q = VtClosestPointOnSegment(c[edge[0]], c[edge[1]], p);
                const float distance = pointDistance(q, p);
                if (distance < nearest) {
                    nearest = distance;
                    candidate = q;
                }
            }
        }
        const float distance = pointDistance(candidate, p);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
            // This is the offset's component along N, positive on the side N points to. It matches
            // the full distance in size when the foot is inside; for an edge point, offset (2, 0,
            // 1) with N = (0, 0, 1) gives 1.
            bestSigned = dot(sub(p, candidate), N);
            bestFan = f;
            found = true;
        }
    }
    // With no usable triangle, p itself is returned and the optional outputs stay unwritten.
    if (found) {
        if (signedDistance != nullptr)
            *signedDistance = bestSigned;
        if (triangle != nullptr) {
            triangle[0] = 0;
            triangle[1] = bestFan - 1;
            triangle[2] = bestFan;
        }
    }
    return best;
}
