#pragma once

#include "toolkit/array.h"
#include "toolkit/typed_arrays.h"

#include <cmath>
#include <iosfwd>

// Single-precision points and vectors.
//
// Two families of 3-D point share one layout (three floats x, y, z):
// the toolkit's VtPoint with VtPoint... free functions, and the tracker's
// Point with member operations and point... free functions. Points are
// values: an operation writes only its output, and an output may be an input
// unless the operation says otherwise.

struct VtCoordSystem;

// --- Toolkit family ---------------------------------------------------------

struct VtPoint
{
    float x;
    float y;
    float z;

    // p = p M (row vector, division by w), as VtCoordSystem::transformPoint.
    void transform(const VtCoordSystem& M);
    // p = p M for a row-major 3x3 (p as a row vector).
    void timesMatrix3(const float* M);
    // p = M p for a row-major 3x3 (p as a column vector).
    void matrix3Times(const float* M);
    // p = M (p, 1) as a column vector, divided by its fourth component.
    void transformColumn(const VtCoordSystem& M);
    // True when no component differs from a's by more than 1e-4.
    bool isNear(const VtPoint& a) const;
};

struct VtPoint2D
{
    float x;
    float y;
};

// Writes "[ x  y  z ]" with the stream's current number format.
std::ostream& operator<<(std::ostream& out, const VtPoint& p);

// out = a x b.
inline void VtPointCross(VtPoint& out, const VtPoint& a, const VtPoint& b);
// Unit normal (b - a) x (c - a); the zero vector for a degenerate triangle.
VtPoint VtTriangleNormal(const VtPoint& a, const VtPoint& b, const VtPoint& c);
// out = v x e, not normalised: e is the unit Z axis when |v.x| is largest,
// else the unit X axis when |v.y| is largest, else the unit Y axis (ties go
// to the earlier choice).
void VtPointPerpendicular(VtPoint& out, const VtPoint& v);
// |a|.
inline float VtPointLength(const VtPoint& a);

// Smallest and largest coordinate on each axis. The minima start at the
// largest finite float and the maxima at its negative, so an empty array
// yields those values.
void VtPointArrayMinMax(float& minX, float& maxX, float& minY, float& maxY, float& minZ,
                        float& maxZ, const VtArray<VtPoint>& points);
// out = (sum of w_i p_i) / (sum of w_i), one weight per point. Weights that
// sum to zero (or an empty array) give the zero point.
void VtPointArrayWeightedCentroid(VtPoint& out, const VtArray<VtPoint>& points,
                                  const VtFloatArray& weights);
// Five-point smoothing in place; the first two and last two points are kept,
// and every smoothed point is computed from the unsmoothed neighbours.
void VtPointArraySmooth(VtArray<VtPoint>& points);

// --- Tracker family ---------------------------------------------------------

struct Point;

// Read-only view of three floats: a Point, a VtPoint or any array of three
// floats (a matrix row, say). Only lives for the call it is passed to.
struct ConstPointRef
{
    ConstPointRef(const Point& p);
    ConstPointRef(const VtPoint& p) : v(&p.x) {}
    ConstPointRef(const float* a) : v(a) {}
    float operator[](int i) const { return v[i]; }
    const float* v;
};

// Writable view of three floats, as ConstPointRef.
struct PointRef
{
    PointRef(Point& p);
    PointRef(VtPoint& p) : v(&p.x) {}
    PointRef(float* a) : v(a) {}
    float& operator[](int i) const { return v[i]; }
    float* v;
};

struct Point
{
    float x;
    float y;
    float z;

    void set(float px, float py, float pz)
    {
        x = px;
        y = py;
        z = pz;
    }
    // p = -p.
    void negate() { set(-x, -y, -z); }
    // p = p - a.
    inline void subtract(ConstPointRef a);
    // p = p + a.
    inline void add(ConstPointRef a);
    // p = t p.
    void scale(float t) { set(t * x, t * y, t * z); }
    // |p - a|.
    inline float distanceTo(ConstPointRef a) const;
    // Angle between p and a in [0, pi]; 0 when either has zero length.
    float angleTo(ConstPointRef a) const;
    // Writes "(x,y,z)" (%g) to the standard error stream, no line end.
    void print() const;
};

inline ConstPointRef::ConstPointRef(const Point& p) : v(&p.x) {}

// --- Conversions between the families (the only ones: use these, add no others) ---
// Dlt_t::Float3 of the calibration is VtPoint.

// Any three floats (a VtPoint, a Point, a matrix row) as a Point / as a VtPoint.
inline Point toPoint(ConstPointRef p);
inline VtPoint toVtPoint(ConstPointRef p);
// An array of one family seen as the other (the same floats, in place).
inline VtPoint* asVtPoints(Point* points);
inline Point* asPoints(VtPoint* points);
inline PointRef::PointRef(Point& p) : v(&p.x) {}

// out = a + b.
inline void pointAdd(PointRef out, ConstPointRef a, ConstPointRef b);
// out = (a + b) * 0.5.
inline void pointMidpoint(PointRef out, ConstPointRef a, ConstPointRef b);
// out = base + t * direction.
inline void pointAddScaled(PointRef out, ConstPointRef base, ConstPointRef direction, float t);
// a . b.
inline float pointDot(ConstPointRef a, ConstPointRef b);
// out = a x b; out must not share storage with a or b.
inline void pointCross(PointRef out, ConstPointRef a, ConstPointRef b);
// a turned about X by angle (radians); out must not share storage with a.
void pointRotateX(PointRef out, ConstPointRef a, float angle);
// |a - b|.
inline float pointDistance(ConstPointRef a, ConstPointRef b);
// sqrt(v[i]^2 + v[j]^2).
float componentHypot(const float* v, int i, int j);

// The mesh source below holds a coordinate system by value.
#include "math/coord_system.h"

// --- Triangle meshes ----------------------------------------------------------

// One triangle-mesh piece: vertex positions, then vertex indices.
struct VtTMeshData
{
    VtDArray<VtPoint> vertices;
    VtDArray<int> indices;
};

// A mesh placed in its parent: the mesh in local coordinates and the
// coordinate system that places it. Concrete sources come from the model.
class VtTMeshSource
{
public:
    virtual ~VtTMeshSource() {}
    // The mesh pieces in local coordinates.
    virtual const VtArray<VtTMeshData>& localMesh() const = 0;

    VtCoordSystem coordSystem;
};

// Copies the source's mesh into out with every vertex transformed by the
// source's coordinate system; returns out.
VtArray<VtTMeshData>& VtTMeshDataTransformed(VtArray<VtTMeshData>& out,
                                             const VtTMeshSource& source);

// --- Small operations, inline for the per-frame code --------------------------

inline void VtPointCross(VtPoint& out, const VtPoint& a, const VtPoint& b)
{
    const VtPoint r = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    out = r;
}

inline float VtPointLength(const VtPoint& a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

inline Point toPoint(ConstPointRef p)
{
    return {p[0], p[1], p[2]};
}

inline VtPoint toVtPoint(ConstPointRef p)
{
    return {p[0], p[1], p[2]};
}

static_assert(sizeof(Point) == sizeof(VtPoint) && alignof(Point) == alignof(VtPoint));

inline VtPoint* asVtPoints(Point* points)
{
    return reinterpret_cast<VtPoint*>(points);
}

inline Point* asPoints(VtPoint* points)
{
    return reinterpret_cast<Point*>(points);
}

inline void Point::subtract(ConstPointRef a)
{
    set(x - a[0], y - a[1], z - a[2]);
}

inline void Point::add(ConstPointRef a)
{
    set(x + a[0], y + a[1], z + a[2]);
}

inline float Point::distanceTo(ConstPointRef a) const
{
    return pointDistance(*this, a);
}

inline void pointAdd(PointRef out, ConstPointRef a, ConstPointRef b)
{
    const float rx = a[0] + b[0], ry = a[1] + b[1], rz = a[2] + b[2];
    out[0] = rx;
    out[1] = ry;
    out[2] = rz;
}

inline void pointMidpoint(PointRef out, ConstPointRef a, ConstPointRef b)
{
    const float rx = (a[0] + b[0]) * 0.5f, ry = (a[1] + b[1]) * 0.5f, rz = (a[2] + b[2]) * 0.5f;
    out[0] = rx;
    out[1] = ry;
    out[2] = rz;
}

inline void pointAddScaled(PointRef out, ConstPointRef base, ConstPointRef direction, float t)
{
    const float rx = base[0] + t * direction[0];
    const float ry = base[1] + t * direction[1];
    const float rz = base[2] + t * direction[2];
    out[0] = rx;
    out[1] = ry;
    out[2] = rz;
}

inline float pointDot(ConstPointRef a, ConstPointRef b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void pointCross(PointRef out, ConstPointRef a, ConstPointRef b)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline float pointDistance(ConstPointRef a, ConstPointRef b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
