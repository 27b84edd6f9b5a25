#include "math/rotation.h"

#include <cmath>
#include <strings.h>

namespace {

// The process-wide nearest-triple setting behind VtSetEulerMode. Only the forms without a
// mode argument read it; code that runs per frame takes the mode as an argument.
int gEulerMode = 1;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr double kTwoPiD = 6.283185307179586;
constexpr float kHalfPi = 1.5707964f;
// Beyond this many turns from the reference, whole turns are removed in one
// step before the turn-by-turn loops, which would otherwise take very long
// or (where a turn is below the float spacing) never end.
constexpr float kWrapStepLimit = 64.0f * kTwoPi;

const char* const kOrderNames[6] = {"xyz", "yzx", "zxy", "xzy", "yxz", "zyx"};
const int kOrderAxes[6][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}, {1, 3, 2}, {2, 1, 3}, {3, 2, 1}};

float& at(float* M, int r, int c)
{
    return M[3 * r + c];
}

float at(const float* M, int r, int c)
{
    return M[3 * r + c];
}

void axisRotation(float* out, int axis, float angle)
{
    switch (axis) {
    case 1: rotationMatrixX(out, angle); break;
    case 2: rotationMatrixY(out, angle); break;
    default: rotationMatrixZ(out, angle); break;
    }
}

// The rotation about axis 1, 2 or 3 as a value, so that the turning
// operations read as one product each.
VtMatrix3f axisMatrix(int axis, float angle)
{
    VtMatrix3f R;
    axisRotation(R, axis, angle);
    return R;
}

// Wraps a to within pi of r by whole turns.
float wrapNear(float r, float a)
{
    if (!std::isfinite(a) || !std::isfinite(r)) return a;
    if (std::fabs(a - r) > kWrapStepLimit)
        a = static_cast<float>(r + std::remainder(static_cast<double>(a) - r, kTwoPiD));
    while (a > r + kPi) a -= kTwoPi;
    while (a < r - kPi) a += kTwoPi;
    return a;
}

// +1 when the angle, reduced to [-pi, pi), lies strictly within pi/2 of 0,
// -1 beyond, 0 exactly at the bound.
int cosineSign(float angle)
{
    const double reduced = angle + kTwoPiD * std::floor(-angle / kTwoPiD + 0.5);
    if (reduced > -kHalfPi && reduced < kHalfPi) return 1;
    if (reduced < -kHalfPi || reduced > kHalfPi) return -1;
    return 0;
}

void otherTriple(float* out, const float* t)
{
    out[0] = t[0] + kPi;
    out[1] = kPi - t[1];
    out[2] = t[2] + kPi;
}

void nearestInSequence(int mode, float* out, const float* reference, const float* angles)
{
    if (mode == 0)
        VtEulerNearestByDistance(out, reference, angles);
    else
        VtEulerNearestByCosine(out, reference, angles);
}

// Per-axis form: gathers into sequence order, chooses, scatters back.
void nearestPerAxis(int mode, float* out, const float* reference, const float* angles,
                    const int* axes)
{
    float ref[3], ang[3], res[3];
    for (int n = 0; n < 3; ++n) {
        ref[n] = reference[axes[n] - 1];
        ang[n] = angles[axes[n] - 1];
    }
    nearestInSequence(mode, res, ref, ang);
    for (int n = 0; n < 3; ++n) out[axes[n] - 1] = res[n];
}

void multiply3(float* out, const float* A, const float* B)
{
    VtMatrix3fMultiply(out, A, B);
}

}  // namespace

// --- Rotation orders ------------------------------------------------------------

VtStr VtRotationOrder(int order)
{
    if (order < 0 || order > 5) return VtStr();
    return VtStr(kOrderNames[order]);
}

bool VtParseRotationOrder(int& order, const VtStr& name)
{
    if (name.isNull()) return false;
    for (int n = 0; n < 6; ++n)
        if (strcasecmp(name.c_str(), kOrderNames[n]) == 0) {
            order = n;
            return true;
        }
    return false;
}

void VtRotationOrderAxes(VtIntArray& out, int order)
{
    if (out.count() != 3) out.resize(3);
    for (int n = 0; n < 3; ++n) out[n] = (order >= 0 && order <= 5) ? kOrderAxes[order][n] : 0;
}

int VtRotationOrderFromAxes(const int* axes)
{
    for (int order = 0; order < 5; ++order)
        if (axes[0] == kOrderAxes[order][0] && axes[1] == kOrderAxes[order][1] &&
            axes[2] == kOrderAxes[order][2])
            return order;
    return 5;
}

int VtRotationOrderFromAxes(const VtIntArray& axes)
{
    return VtRotationOrderFromAxes(axes.data());
}

// --- Axis rotations -----------------------------------------------------------------

void rotationMatrixX(float* out, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float r[9] = {1.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, -s, c};
    VtMatrix3fCopy(out, r);
}

void rotationMatrixY(float* out, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float r[9] = {c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c};
    VtMatrix3fCopy(out, r);
}

void rotationMatrixZ(float* out, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float r[9] = {c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f};
    VtMatrix3fCopy(out, r);
}

void rotationMatrixAxisAngle(float* out, ConstPointRef axis, float angle)
{
    const float x = axis[0], y = axis[1], z = axis[2];
    const float c = std::cos(angle), s = std::sin(angle), l = 1.0f - c;
    const float r[9] = {x * x * l + c,     x * y * l + z * s, x * z * l - y * s,
                        x * y * l - z * s, y * y * l + c,     y * z * l + x * s,
                        x * z * l + y * s, y * z * l - x * s, z * z * l + c};
    VtMatrix3fCopy(out, r);
}

void rotationMatrixBetweenVectors(float* out, ConstPointRef v, float c)
{
    const float g = (1.0f + c > 0.0f) ? 1.0f / (1.0f + c) : 0.0f;
    const float vx = v[0], vy = v[1], vz = v[2];
    const float r[9] = {c + g * vx * vx,      g * vx * vy + vz,     g * vx * vz - vy,
                        g * vy * vx - vz,     c + g * vy * vy,      g * vy * vz + vx,
                        g * vz * vx + vy,     g * vz * vy - vx,     c + g * vz * vz};
    VtMatrix3fCopy(out, r);
}

void rotateVectorAboutAxis(PointRef out, ConstPointRef p, ConstPointRef axis, float angle)
{
    float R[9];
    rotationMatrixAxisAngle(R, axis, angle);
    const float x = p[0], y = p[1], z = p[2];
    out[0] = x * R[0] + y * R[3] + z * R[6];
    out[1] = x * R[1] + y * R[4] + z * R[7];
    out[2] = x * R[2] + y * R[5] + z * R[8];
}

void VtMatrix3fRotateX(float* M, float angle)
{
    multiply3(M, M, axisMatrix(1, angle));
}

void VtMatrix3fRotateY(float* M, float angle)
{
    multiply3(M, M, axisMatrix(2, angle));
}

void VtMatrix3fRotateZ(float* M, float angle)
{
    multiply3(M, M, axisMatrix(3, angle));
}

void VtMatrix3fRotateLocalX(float* M, float angle)
{
    multiply3(M, axisMatrix(1, angle), M);
}

void VtMatrix3fRotateLocalY(float* M, float angle)
{
    multiply3(M, axisMatrix(2, angle), M);
}

void VtMatrix3fRotateLocalZ(float* M, float angle)
{
    multiply3(M, axisMatrix(3, angle), M);
}

// --- Rotations of coordinate systems ---------------------------------------------------

void VtCoordSystem::rotateLocalX(float angle)
{
    rotateLocalBy(axisMatrix(1, angle));
}

void VtCoordSystem::rotateLocalY(float angle)
{
    rotateLocalBy(axisMatrix(2, angle));
}

void VtCoordSystem::rotateLocalZ(float angle)
{
    rotateLocalBy(axisMatrix(3, angle));
}

void VtCoordSystem::rotateLocal(const VtPoint& axis, float angle)
{
    float R[9];
    rotationMatrixAxisAngle(R, axis, angle);
    float r[12];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = R[3 * i] * m[j] + R[3 * i + 1] * m[4 + j] + R[3 * i + 2] * m[8 + j];
    for (int e = 0; e < 12; ++e) m[e] = r[e];
}

void VtCoordSystem::rotateX(float angle)
{
    rotateBy(axisMatrix(1, angle));
}

void VtCoordSystem::rotateY(float angle)
{
    rotateBy(axisMatrix(2, angle));
}

void VtCoordSystem::rotateZ(float angle)
{
    rotateBy(axisMatrix(3, angle));
}

void VtCoordSystem::rotate(const VtPoint& axis, float angle)
{
    float R[9];
    rotationMatrixAxisAngle(R, axis, angle);
    rotateBy(R);
}

void VtCoordSystem::rotateBy(const float* R)
{
    for (int i = 0; i < 4; ++i) {
        float* row = m + 4 * i;
        const float x = row[0], y = row[1], z = row[2];
        for (int j = 0; j < 3; ++j) row[j] = x * R[j] + y * R[3 + j] + z * R[6 + j];
    }
}

void VtCoordSystem::rotateLocalBy(const float* R)
{
    float axes[9], r[9];
    getRotation(axes);
    multiply3(r, R, axes);
    setRotation(r);
}

void VtCoordSystem::getEulerAngles(float* angles, const int* axes) const
{
    float R[9];
    getRotation(R);
    VtMatrix3fToEulerAngles(angles, axes, R);
}

VtCoordSystem& VtCoordSystem::orthonormalize()
{
    float R[9];
    getRotation(R);
    VtMatrix3fOrthonormalizeSeries(R);
    setRotation(R);
    return *this;
}

// --- Euler angles -----------------------------------------------------------------

void VtMatrix3fFromEulerAngles(float* out, const float* angles, const int* axes)
{
    float A1[9], A2[9], A3[9], T[9];
    axisRotation(A1, axes[0], angles[axes[0] - 1]);
    axisRotation(A2, axes[1], angles[axes[1] - 1]);
    axisRotation(A3, axes[2], angles[axes[2] - 1]);
    multiply3(T, A3, A2);
    multiply3(out, T, A1);
}

void VtMatrix3fFromEulerArrays(float* out, const VtFloatArray& angles, const VtIntArray& axes)
{
    VtMatrix3fFromEulerAngles(out, angles.data(), axes.data());
}

float* VtMatrix3fFromEulerRecord(float* out, const float* angles, const VtIntArray& axes)
{
    const float copy[3] = {angles[0], angles[1], angles[2]};
    VtMatrix3fFromEulerAngles(out, copy, axes.data());
    return out;
}

void VtMatrix3fToEulerAngles(float* angles, const int* axes, const float* M)
{
    const int a1 = axes[0], a2 = axes[1], a3 = axes[2];
    const int i = a1 - 1, j = a2 - 1, k = a3 - 1;
    const bool cyclic = a2 == (a1 % 3) + 1;
    float t1, t2, t3;
    if (a1 != a3) {
        const float h = std::sqrt(at(M, k, k) * at(M, k, k) + at(M, k, j) * at(M, k, j));
        const float mki = at(M, k, i);
        t2 = std::atan2(mki, h);
        if (static_cast<double>(mki) >= 0.70711) {
            const float s = std::atan2(at(M, i, j) + at(M, j, k), at(M, j, j) - at(M, i, k));
            t1 = (h != 0.0f) ? std::atan2(-at(M, k, j), at(M, k, k)) : s / 2.0f;
            t3 = s - t1;
        } else if (static_cast<double>(mki) <= -0.70711) {
            const float d = std::atan2(at(M, j, k) - at(M, i, j), at(M, j, j) + at(M, i, k));
            t1 = (h != 0.0f) ? std::atan2(-at(M, k, j), at(M, k, k)) : d / 2.0f;
            t3 = t1 - d;
        } else {
            t1 = std::atan2(-at(M, k, j), at(M, k, k));
            t3 = std::atan2(-at(M, j, i), at(M, i, i));
        }
    } else {
        const int u = cyclic ? (a1 + 1) % 3 : a1 % 3;
        const float h = std::sqrt(at(M, i, u) * at(M, i, u) + at(M, i, j) * at(M, i, j));
        const float mii = at(M, i, i);
        t2 = std::atan2(h, mii);
        if (static_cast<double>(mii) >= 0.70711) {
            const float s = std::atan2(at(M, j, u) - at(M, u, j), at(M, j, j) + at(M, u, u));
            t1 = (h != 0.0f) ? std::atan2(at(M, i, j), -at(M, i, u)) : s / 2.0f;
            t3 = s - t1;
        } else if (static_cast<double>(mii) <= -0.70711) {
            const float d = std::atan2(at(M, j, u) + at(M, u, j), at(M, j, j) - at(M, u, u));
            t1 = (h != 0.0f) ? std::atan2(at(M, i, j), -at(M, i, u)) : d / 2.0f;
            t3 = t1 - d;
        } else {
            t1 = std::atan2(at(M, i, j), -at(M, i, u));
            t3 = std::atan2(at(M, j, i), at(M, u, i));
        }
    }
    if (!cyclic) {
        t1 = -t1;
        t2 = -t2;
        t3 = -t3;
    }
    angles[a1 - 1] = t1;
    angles[a2 - 1] = t2;
    angles[a3 - 1] = t3;
}

void VtMatrix3fGetEulerAngles(const float* M, float* angles, const int* axes)
{
    VtMatrix3fToEulerAngles(angles, axes, M);
}

void matrix3ToEulerAngles(float* angles, const int* axes, const float* M)
{
    const int a1 = axes[0], a2 = axes[1], a3 = axes[2];
    const int i = a1 - 1, j = a2 - 1, k = a3 - 1;
    const bool cyclic = a2 == (a1 % 3) + 1;
    const float p = cyclic ? 1.0f : -1.0f;
    if (a1 != a3) {
        float m = at(M, k, i);
        if (m > 1.0f) m = 1.0f;
        if (m < -1.0f) m = -1.0f;
        const float middle = -std::asin(m);
        const float t2 = cyclic ? -middle : middle;
        const float r = std::cos(middle);
        float t1, t3;
        if (std::fabs(r) > 1e-6f) {
            t1 = std::atan2(-p * at(M, k, j), at(M, k, k));
            t3 = std::atan2(-p * at(M, j, i), at(M, i, i));
        } else if (m > 0.0f) {
            t1 = std::atan2(p * at(M, i, j), -at(M, i, k));
            t3 = 0.0f;
        } else {
            t1 = 0.0f;
            t3 = std::atan2(-p * at(M, j, k), at(M, j, j));
        }
        angles[a1 - 1] = t1;
        angles[a2 - 1] = t2;
        angles[a3 - 1] = t3;
        return;
    }
    const int u = 5 - a1 - a2;
    const float e = at(M, i, j);
    const float hh = p * at(M, i, u);
    const float yy = p * at(M, u, j);
    const float l = p * at(M, u, i);
    const float f = at(M, i, i);
    float t1, t2, t3;
    if (std::fabs(f) > 1.0f) {
        t2 = (f < 0.0f) ? kPi : 0.0f;
        t1 = 0.0f;
        t3 = std::atan2(yy, at(M, j, j));
    } else {
        t2 = std::acos(f);
        const float q = std::sin(t2);
        if (std::fabs(q) > 1e-6f) {
            t3 = std::atan2(at(M, j, i) / q, -l / q);
            t1 = std::atan2(e / q, hh / q);
        } else {
            t3 = std::atan2(yy, at(M, j, j));
            t1 = 0.0f;
        }
    }
    angles[a1 - 1] = t1;
    angles[a2 - 1] = t2;
    angles[u] = t3;
}

// --- Nearest equivalent triple ---------------------------------------------------

void VtSetEulerMode(int mode)
{
    gEulerMode = mode;
}

int VtEulerMode()
{
    return gEulerMode;
}

void VtEulerNearestByDistance(float* out, const float* reference, const float* angles)
{
    float first[3], second[3];
    otherTriple(second, angles);
    float d1 = 0.0f, d2 = 0.0f;
    for (int n = 0; n < 3; ++n) {
        first[n] = wrapNear(reference[n], angles[n]);
        second[n] = wrapNear(reference[n], second[n]);
        d1 += (first[n] - reference[n]) * (first[n] - reference[n]);
        d2 += (second[n] - reference[n]) * (second[n] - reference[n]);
    }
    const float* chosen = (d1 <= d2) ? first : second;
    for (int n = 0; n < 3; ++n) out[n] = chosen[n];
}

void VtEulerNearestByCosine(float* out, const float* reference, const float* angles)
{
    float candidate[3] = {angles[0], angles[1], angles[2]};
    if (cosineSign(reference[1]) + cosineSign(angles[1]) == 0) otherTriple(candidate, angles);
    for (int n = 0; n < 3; ++n) {
        const double x = candidate[n];
        out[n] = static_cast<float>(x + kTwoPiD * std::floor((reference[n] - x) / kTwoPiD + 0.5));
    }
}

void VtEulerAnglesNearest(float* out, const float* reference, const float* angles, const int* axes)
{
    VtEulerAnglesNearestMode(gEulerMode, out, reference, angles, axes);
}

void VtEulerAnglesNearestMode(int mode, float* out, const float* reference, const float* angles,
                              const int* axes)
{
    nearestPerAxis(mode, out, reference, angles, axes);
}

void VtEulerAnglesNearestArrays(VtFloatArray& out, const VtFloatArray& reference,
                                const VtFloatArray& angles, const VtIntArray& axes)
{
    VtEulerAnglesNearestArrays(gEulerMode, out, reference, angles, axes);
}

void VtEulerAnglesNearestArrays(int mode, VtFloatArray& out, const VtFloatArray& reference,
                                const VtFloatArray& angles, const VtIntArray& axes)
{
    float result[3];
    nearestPerAxis(mode, result, reference.data(), angles.data(), axes.data());
    if (out.count() != 3) out.resize(3);
    for (int n = 0; n < 3; ++n) out[n] = result[n];
}

void nearestEulerAngles(float* out, const float* reference, const float* angles, const int* axes)
{
    nearestPerAxis(0, out, reference, angles, axes);
}

void VtMatrix3fSingleAxisPart(float* M, int axis)
{
    static const int kKeptFirst[3][3] = {{1, 3, 2}, {2, 1, 3}, {3, 2, 1}};
    if (axis < 0 || axis > 2) return;
    const int* axes = kKeptFirst[axis];
    float angles[3];
    VtMatrix3fToEulerAngles(angles, axes, M);
    const float t = angles[axis];
    float ref1[3] = {0.0f, 0.0f, 0.0f}, ref2[3] = {0.0f, 0.0f, 0.0f};
    ref1[axis] = t;
    ref2[axis] = t + kPi;
    float near1[3], near2[3];
    VtEulerAnglesNearest(near1, ref1, angles, axes);
    VtEulerAnglesNearest(near2, ref2, angles, axes);
    const int o1 = axes[1] - 1, o2 = axes[2] - 1;
    const float sum1 = std::fabs(near1[o1]) + std::fabs(near1[o2]);
    const float sum2 = std::fabs(near2[o1]) + std::fabs(near2[o2]);
    float* kept = (sum1 < sum2) ? near1 : near2;
    kept[o1] = 0.0f;
    kept[o2] = 0.0f;
    VtMatrix3fFromEulerAngles(M, kept, axes);
}

// --- Quaternions and rotation vectors ---------------------------------------------

void VtMatrix3fFromQuaternion(float* out, const VtQuaternion& q)
{
    const float w = q.w, x = q.v.x, y = q.v.y, z = q.v.z;
    const float r[9] = {1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * (x * y + w * z),
                        2.0f * (x * z - w * y),             2.0f * (x * y - w * z),
                        1.0f - 2.0f * z * z - 2.0f * x * x, 2.0f * (y * z + w * x),
                        2.0f * (x * z + w * y),             2.0f * (y * z - w * x),
                        1.0f - 2.0f * x * x - 2.0f * y * y};
    VtMatrix3fCopy(out, r);
}

void VtMatrix3fToQuaternion(const float* M, VtQuaternion& q)
{
    static const int kXyz[3] = {1, 2, 3};
    float t[3];
    VtMatrix3fToEulerAngles(t, kXyz, M);
    const VtQuaternion qx = {std::cos(t[0] / 2.0f), {std::sin(t[0] / 2.0f), 0.0f, 0.0f}};
    const VtQuaternion qy = {std::cos(t[1] / 2.0f), {0.0f, std::sin(t[1] / 2.0f), 0.0f}};
    const VtQuaternion qz = {std::cos(t[2] / 2.0f), {0.0f, 0.0f, std::sin(t[2] / 2.0f)}};
    VtQuaternion xy;
    VtQuaternionMultiply(xy, qx, qy);
    VtQuaternionMultiply(q, xy, qz);
}

void VtMatrix3fToRotationVector(const float* M, VtPoint& out)
{
    VtQuaternion q;
    VtMatrix3fToQuaternion(M, q);
    const float n = std::sqrt(q.v.x * q.v.x + q.v.y * q.v.y + q.v.z * q.v.z);
    float angle = 2.0f * std::atan2(n, q.w);
    if (angle > kPi)
        angle -= kTwoPi;
    else if (angle < -kPi)
        angle += kTwoPi;
    const float f = (n > 0.001f) ? angle / n : 2.0f;
    out = {q.v.x * f, q.v.y * f, q.v.z * f};
}

void VtMatrix3fFromRotationVector(float* out, const VtPoint& v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(len > 0.0f)) {
        VtMatrix3fSetScalar(out, 1.0f);
        return;
    }
    const VtPoint axis = {v.x / len, v.y / len, v.z / len};
    rotationMatrixAxisAngle(out, axis, len);
}

// --- Re-orthonormalisation ----------------------------------------------------------

void VtMatrix3fOrthonormalize(float* M)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = 0; r < 3; ++r) {
            const float l = std::sqrt(at(M, r, 0) * at(M, r, 0) + at(M, r, 1) * at(M, r, 1) +
                                      at(M, r, 2) * at(M, r, 2));
            for (int c = 0; c < 3; ++c) at(M, r, c) /= l;
        }
        for (int c = 0; c < 3; ++c) {
            const float l = std::sqrt(at(M, 0, c) * at(M, 0, c) + at(M, 1, c) * at(M, 1, c) +
                                      at(M, 2, c) * at(M, 2, c));
            for (int r = 0; r < 3; ++r) at(M, r, c) /= l;
        }
        float avg[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
                // The cyclic minor already carries the sign (-1)^(r+c).
                const float cof = at(M, r1, c1) * at(M, r2, c2) - at(M, r1, c2) * at(M, r2, c1);
                avg[3 * r + c] = (at(M, r, c) + cof) * 0.5f;
            }
        VtMatrix3fCopy(M, avg);
    }
}

void VtMatrix3fOrthonormalizeSeries(float* M)
{
    static const float kCoeff[9] = {-1.0f / 2.0f,          3.0f / 8.0f,        -5.0f / 16.0f,
                                    35.0f / 128.0f,        -63.0f / 256.0f,    231.0f / 1024.0f,
                                    -429.0f / 2048.0f,     6435.0f / 32768.0f, -12155.0f / 65536.0f};
    float Mt[9], E[9], P[9], S[9];
    VtMatrix3fTranspose(Mt, M);
    multiply3(E, Mt, M);
    E[0] -= 1.0f;
    E[4] -= 1.0f;
    E[8] -= 1.0f;
    VtMatrix3fSetScalar(S, 1.0f);
    VtMatrix3fCopy(P, E);
    for (int k = 0; k < 9; ++k) {
        for (int e = 0; e < 9; ++e) S[e] += kCoeff[k] * P[e];
        multiply3(P, P, E);
    }
    multiply3(M, M, S);
}

// --- Angle helpers --------------------------------------------------------------------

float VtAngleFromSine(float sine, float cosine)
{
    if (sine > 1.0f) sine = 1.0f;
    if (sine < -1.0f) sine = -1.0f;
    const float a = std::asin(sine);
    return (cosine < 0.0f) ? kPi - a : a;
}

float VtAtan2(float& out, float y, float x)
{
    out = std::atan2(y, x);
    return out;
}

float VtWrapAngleNear(float r, float a)
{
    return wrapNear(r, a);
}
