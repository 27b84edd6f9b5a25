#include "math/interpolation.h"

#include "math/point.h"
#include "math/rotation.h"

#include <limits>

namespace {

// out = R(w) A for the rotation vector w.
void rotateByVector(float* out, const VtPoint& w, const float* A)
{
    float D[9];
    VtMatrix3fFromRotationVector(D, w);
    VtMatrix3fMultiply(out, D, A);
}

// Rotation vector of A B^T.
VtPoint relativeRotationVector(const float* A, const float* B)
{
    float Bt[9], D[9];
    VtMatrix3fTranspose(Bt, B);
    VtMatrix3fMultiply(D, A, Bt);
    VtPoint w;
    VtMatrix3fToRotationVector(D, w);
    return w;
}

}  // namespace

float VtQuadraticInterpolate(float t1, float y1, float t2, float y2, float t3, float y3, float t)
{
    // T equals (t1 - t2)(t1 - t3)(t2 - t3).
    const float T = (t2 * t3 - (t2 + t3 - t1) * t1) * (t2 - t3);
    const float constant =
        (t1 * t2 * (t1 - t2) * y3 + y2 * (t3 * t1 * (t3 - t1)) + y1 * ((t2 - t3) * (t2 * t3))) / T;
    const float quadratic = t * t * ((t2 - t3) * y1 + (t3 - t1) * y2 + (t1 - t2) * y3) / T;
    const float linear =
        t * ((t1 * t1 - t3 * t3) * y2 + (t3 * t3 - t2 * t2) * y1 + (t2 * t2 - t1 * t1) * y3) / T;
    return constant + quadratic + linear;
}

float VtFloatArray::sampleLinear(float t) const
{
    const int n = count();
    if (n == 0)
        return std::numeric_limits<float>::quiet_NaN();
    // Held to [0, 1] (a NaN becomes 0) so that i stays inside the array.
    if (!(t >= 0.0f))
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;
    const float x = static_cast<float>(n - 1) * t;
    int i = static_cast<int>(x);
    if (i > n - 1)
        i = n - 1;
    const float f = x - static_cast<float>(i);
    const float a = (*this)[i];
    const float b = i + 1 < n ? (*this)[i + 1] : a;
    return 1.0f - (f * b + (1.0f - f) * a);
}

void VtMatrix3fInterpolate(float* out, const float* A, const float* B, float t)
{
    VtPoint w = relativeRotationVector(B, A);
    w = {w.x * t, w.y * t, w.z * t};
    rotateByVector(out, w, A);
}

VtMatrix3f& VtMatrix3fInterpolate(VtMatrix3f& out, const VtMatrix3f& A, const VtMatrix3f& B,
                                  float t)
{
    VtMatrix3fInterpolate(out.m, A.m, B.m, t);
    return out;
}

void VtMatrix3fInterpolateQuadratic(float* out, const float* R1, const float* R2, const float* R3,
                                    float t1, float t2, float t3, float t)
{
    const VtPoint w1 = relativeRotationVector(R1, R2);
    const VtPoint w3 = relativeRotationVector(R3, R2);
    // Times from the middle sample, whose rotation vector is 0.
    const float d1 = t1 - t2, d3 = t3 - t2, d = t - t2;
    const float o = d1 * d3 * (d3 - d1);
    const float c3 = d1 * d * (d - d1) / o;
    const float c1 = d3 * d * (d3 - d) / o;
    const VtPoint w = {c1 * w1.x + c3 * w3.x, c1 * w1.y + c3 * w3.y, c1 * w1.z + c3 * w3.z};
    rotateByVector(out, w, R2);
}

VtMatrix3f& VtMatrix3fInterpolateQuadratic(VtMatrix3f& out, const VtMatrix3f& R1,
                                           const VtMatrix3f& R2, const VtMatrix3f& R3, float t1,
                                           float t2, float t3, float t)
{
    VtMatrix3fInterpolateQuadratic(out.m, R1.m, R2.m, R3.m, t1, t2, t3, t);
    return out;
}

VtCoordSystem& VtCoordSystem::interpolate(const VtCoordSystem& A, const VtCoordSystem& B, float t)
{
    float RA[9], RB[9], R[9];
    A.getRotation(RA);
    B.getRotation(RB);
    VtMatrix3fInterpolate(R, RA, RB, t);
    const VtPoint ta = A.translation(), tb = B.translation();
    const VtPoint tr = {(tb.x - ta.x) * t + ta.x, (tb.y - ta.y) * t + ta.y,
                        (tb.z - ta.z) * t + ta.z};
    setScalar(1.0f);
    setRotation(R);
    setTranslation(tr);
    return *this;
}

void VtCoordSystem::interpolateQuadratic(const VtCoordSystem& A, const VtCoordSystem& B,
                                         const VtCoordSystem& E, float t1, float t2, float t3,
                                         float t)
{
    float RA[9], RB[9], RE[9], R[9];
    A.getRotation(RA);
    B.getRotation(RB);
    E.getRotation(RE);
    VtMatrix3fInterpolateQuadratic(R, RA, RB, RE, t1, t2, t3, t);
    const VtPoint ta = A.translation(), tb = B.translation(), te = E.translation();
    const VtPoint tr = {VtQuadraticInterpolate(t1, ta.x, t2, tb.x, t3, te.x, t),
                        VtQuadraticInterpolate(t1, ta.y, t2, tb.y, t3, te.y, t),
                        VtQuadraticInterpolate(t1, ta.z, t2, tb.z, t3, te.z, t)};
    setScalar(1.0f);
    setRotation(R);
    setTranslation(tr);
}

VtCoordSystem& VtCoordSystem::interpolateQuadraticResult(const VtCoordSystem& A,
                                                         const VtCoordSystem& B,
                                                         const VtCoordSystem& E, float t1,
                                                         float t2, float t3, float t)
{
    interpolateQuadratic(A, B, E, t1, t2, t3, t);
    return *this;
}
