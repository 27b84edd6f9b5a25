/*
 * Does the out-of-line arithmetic for two point types that share a three-float layout: matrix
 * products, normals, array reductions, smoothing, angles and rotation. The member transforms
 * overwrite the point they are called on, so they either save its components first or pass the
 * point as both input and output. The array functions make one pass over the data, and the mesh
 * function copies a source's local mesh before moving the vertices of the copy. Nothing is kept
 * between calls.
 */
#include "math/point.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ostream>

// --- Toolkit family ---------------------------------------------------------

void VtPoint::transform(const VtCoordSystem& M)
{
    VtCoordSystem::transformPoint(*this, *this, M);
}

void VtPoint::timesMatrix3(const float* M)
{
    // The old components are saved because x is overwritten before y and z are computed from it.
    const float px = x, py = y, pz = z;
    // x takes elements 0, 3, 6, a column of M; matrix3Times takes rows, which amounts to
    // multiplying by the transpose.
    x = px * M[0] + py * M[3] + pz * M[6];
    y = px * M[1] + py * M[4] + pz * M[7];
    z = px * M[2] + py * M[5] + pz * M[8];
}

void VtPoint::matrix3Times(const float* M)
{
    const float px = x, py = y, pz = z;
    x = M[0] * px + M[1] * py + M[2] * pz;
    y = M[3] * px + M[4] * py + M[5] * pz;
    z = M[6] * px + M[7] * py + M[8] * pz;
}

void VtPoint::transformColumn(const VtCoordSystem& M)
{
    VtCoordSystem::transformPointColumn(*this, M, *this);
}

bool VtPoint::isNear(const VtPoint& a) const
{
    // A NaN difference fails its comparison, so a point with a NaN component is near nothing, not
    // even itself.
    return std::fabs(x - a.x) <= 1e-4f && std::fabs(y - a.y) <= 1e-4f &&
           std::fabs(z - a.z) <= 1e-4f;
}

std::ostream& operator<<(std::ostream& out, const VtPoint& p)
{
    return out << "[ " << p.x << "  " << p.y << "  " << p.z << " ]";
}

VtPoint VtTriangleNormal(const VtPoint& a, const VtPoint& b, const VtPoint& c)
{
    const VtPoint ab = {b.x - a.x, b.y - a.y, b.z - a.z};
    const VtPoint ac = {c.x - a.x, c.y - a.y, c.z - a.z};
    VtPoint n;
    VtPointCross(n, ab, ac);
    const float len = VtPointLength(n);
    if (len > 0.0f) {
        n.x /= len;
        n.y /= len;
        n.z /= len;
    }
    return n;
}

void VtPointPerpendicular(VtPoint& out, const VtPoint& v)
{
    const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    VtPoint e = {0.0f, 1.0f, 0.0f};
    // Crossing with an axis other than the dominant one keeps the result from vanishing for
    // nonzero v: (0, 0, 2) picks Y and gives (-2, 0, 0).
    if (ax >= ay && ax >= az)
        e = {0.0f, 0.0f, 1.0f};
    else if (ay >= ax && ay >= az)
        e = {1.0f, 0.0f, 0.0f};
    VtPointCross(out, v, e);
}

void VtPointArrayMinMax(float& minX, float& maxX, float& minY, float& maxY, float& minZ,
                        float& maxZ, const VtArray<VtPoint>& points)
{
    minX = minY = minZ = FLT_MAX;
    maxX = maxY = maxZ = -FLT_MAX;
    for (const VtPoint& p : points) {
        // A NaN coordinate fails both comparisons and leaves the bounds as they were.
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
        if (p.z < minZ) minZ = p.z;
        if (p.z > maxZ) maxZ = p.z;
    }
}

void VtPointArrayWeightedCentroid(VtPoint& out, const VtArray<VtPoint>& points,
                                  const VtFloatArray& weights)
{
    float sx = 0.0f, sy = 0.0f, sz = 0.0f, sw = 0.0f;
    for (int i = 0; i < points.count(); ++i) {
        // The loop runs over the points, so weights must hold at least as many entries.
        const float w = weights[i];
        sx += w * points[i].x;
        sy += w * points[i].y;
        sz += w * points[i].z;
        sw += w;
    }
    if (sw == 0.0f) {
        out = {0.0f, 0.0f, 0.0f};
        return;
    }
    out = {sx / sw, sy / sw, sz / sw};
}

void VtPointArraySmooth(VtArray<VtPoint>& points)
{
    const int n = points.count();
    // Returning here also protects the reads of points[0] and points[1] below.
    if (n < 5) return;
    // A sliding window of the unsmoothed points replaces a full temporary
    // copy: when point i is written, points i + 1 and i + 2 are still unsmoothed,
    // and the two before it are kept here.
    VtPoint before2 = points[0];
    VtPoint before1 = points[1];
    for (int i = 2; i <= n - 3; ++i) {
        // A copy, since points[i] is overwritten below while its old value is still needed as
        // before1.
        const VtPoint cur = points[i];
        const VtPoint& next1 = points[i + 1];
        const VtPoint& next2 = points[i + 2];
        VtPoint q;
        float* qc = &q.x;
        const float* m2 = &before2.x;
        const float* m1 = &before1.x;
        const float* c0 = &cur.x;
        const float* p1 = &next1.x;
        const float* p2 = &next2.x;
        for (int k = 0; k < 3; ++k) {
            // e averages the straight-line extrapolations from either side. The final weights are
            // -1/8, 1/2, 1/4, 1/2, -1/8, which sum to 1: the run 0, 0, 8, 0, 0 gives 2 in the
            // middle, and evenly spaced points on a line stay put.
            const float e = ((2.0f * p1[k] - p2[k]) + (2.0f * m1[k] - m2[k])) * 0.5f;
            const float a = (e + c0[k]) * 0.5f;
            qc[k] = (a + (p1[k] + m1[k]) * 0.5f) * 0.5f;
        }
        points[i] = q;
        before2 = before1;
        before1 = cur;
    }
}

VtArray<VtTMeshData>& VtTMeshDataTransformed(VtArray<VtTMeshData>& out,
                                             const VtTMeshSource& source)
{
    out = source.localMesh();
    for (VtTMeshData& piece : out)
        for (VtPoint& v : piece.vertices)
            VtCoordSystem::transformPoint(v, v, source.coordSystem);
    return out;
}

// --- Tracker family ---------------------------------------------------------

float Point::angleTo(ConstPointRef a) const
{
    const float lengths = std::sqrt(x * x + y * y + z * z) *
                          std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // This tests the product, so two tiny vectors whose product underflows to zero also give 0.
    if (lengths == 0.0f) return 0.0f;
    Point c;
    pointCross(c, *this, a);
    const float sine = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) / lengths;
    const float cosine = pointDot(*this, a) / lengths;
    // The sine is a length and so not negative, which keeps the result in [0, pi]; unlike acos,
    // atan2 needs no clamping and stays accurate near both ends.
    return std::atan2(sine, cosine);
}

void Point::print() const
{
    std::fprintf(stderr, "(%g,%g,%g)", x, y, z);
}

void pointRotateX(PointRef out, ConstPointRef a, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    out[0] = a[0];
    out[1] = a[1] * c - a[2] * s;
    // This reads a[1] after out[1] was written, hence the ban on shared storage. A quarter turn
    // takes (0, 1, 0) to (0, 0, 1).
    out[2] = a[1] * s + a[2] * c;
}

float componentHypot(const float* v, int i, int j)
{
    return std::sqrt(v[i] * v[i] + v[j] * v[j]);
}
