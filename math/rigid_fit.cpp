#include "math/rigid_fit.h"

#include "math/coord_system.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// Threshold of the eigenvector tests: 1e-12 as a float constant widened to double.
constexpr double kTiny = static_cast<double>(1e-12f);
// Threshold of the cubic's discriminant (relative to f^3 for the double root).
constexpr double kCubicTiny = 1e-12;
constexpr double kHalfSqrt3 = 0.86602540378443864676;
// Below this f (a sixth of the summed squared eigenvalue differences of the
// normalised N) the three eigenvalues count as one: there the cubic cannot
// resolve them any better than its rounding.
constexpr double kIsotropic = 1e-11;
// The eigenvalues of N grow with the fourth power of the point spread. A set
// whose smallest one is at most this fraction of the largest (a spread across
// its best plane below about a hundredth of the spread along it) counts as
// flat: there the inverse of the nearly singular H and the cubic's rounding in
// that eigenvalue cost more than single precision, so the rotation comes from
// the two larger axes instead. A set whose middle one is that small lies on a
// line.
constexpr double kFlat = 1e-8;

struct Vec3
{
    double v[3];
    double operator[](int i) const { return v[i]; }
};

Vec3 toVec(const Point& p)
{
    return {{p.x, p.y, p.z}};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

double lengthSquared(const Vec3& a)
{
    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
}

Vec3 unit(const Vec3& a)
{
    const double l = std::sqrt(lengthSquared(a));
    return {{a[0] / l, a[1] / l, a[2] / l}};
}

double determinant3(const double* M)
{
    return M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
           M[2] * (M[3] * M[7] - M[4] * M[6]);
}

// Inverse by cofactors over the determinant; no test for a singular matrix.
void inverse3(double* out, const double* M, double det)
{
    out[0] = (M[4] * M[8] - M[5] * M[7]) / det;
    out[1] = (M[2] * M[7] - M[1] * M[8]) / det;
    out[2] = (M[1] * M[5] - M[2] * M[4]) / det;
    out[3] = (M[5] * M[6] - M[3] * M[8]) / det;
    out[4] = (M[0] * M[8] - M[2] * M[6]) / det;
    out[5] = (M[2] * M[3] - M[0] * M[5]) / det;
    out[6] = (M[3] * M[7] - M[4] * M[6]) / det;
    out[7] = (M[1] * M[6] - M[0] * M[7]) / det;
    out[8] = (M[0] * M[4] - M[1] * M[3]) / det;
}

// Row r of N - l I.
Vec3 shiftedRow(const double* N, double l, int r)
{
    Vec3 row = {{N[3 * r], N[3 * r + 1], N[3 * r + 2]}};
    row.v[r] -= l;
    return row;
}

// Eigenvalues of the symmetric, trace-normalised N from its characteristic
// cubic. Returns false for an isotropic N (all three equal -e).
bool eigenvalues(const double* N, double& l1, double& l2, double& l3)
{
    const double e = -(N[0] + N[4] + N[8]) / 3.0;
    const double c = N[0] * (N[4] + N[8]) + N[4] * N[8] - N[1] * N[1] - N[2] * N[2] - N[5] * N[5];
    // f is a sixth of the sum of the squared eigenvalue differences.
    const double f = (3.0 * e * e - c) / 3.0;
    const double d = ((c - 2.0 * e * e) * e + determinant3(N)) / 2.0;
    const double D = f * f * f - d * d;
    if (f <= kIsotropic) {
        l1 = l2 = l3 = -e;
        return false;
    }
    if (D < -kCubicTiny)
        std::printf("Trouble, roots aren't all real!\n\n");
    if (std::fabs(D) <= kCubicTiny * f * f * f) {
        const double m = std::exp(std::log(std::fabs(d)) / 3.0);
        const double o = d < 0.0 ? -m : m;
        l1 = 2.0 * o - e;
        l2 = l3 = -(o + e);
        return true;
    }
    double cosine = d / (f * std::sqrt(f));
    // A slightly negative D is rounding near a double root: keep the cosine in range.
    if (D >= -kCubicTiny)
        cosine = std::fmax(-1.0, std::fmin(1.0, cosine));
    const double t = std::acos(cosine) / 3.0;
    const double r = 2.0 * std::sqrt(f);
    const double ct = std::cos(t), st = std::sin(t);
    l1 = r * ct - e;
    l2 = r * (kHalfSqrt3 * st - ct / 2.0) - e;
    l3 = -(e + r * (kHalfSqrt3 * st + ct / 2.0));
    return true;
}

// First of rows 0, 1, 2 of N - l I long enough to use (the last one untested).
int firstUsableRow(const double* N, double l)
{
    for (int r = 0; r < 2; ++r) {
        if (lengthSquared(shiftedRow(N, l, r)) >= kTiny)
            return r;
    }
    return 2;
}

// Unit vector of row (r + 1) mod 3 of N - l I, or of row (r + 2) mod 3 when the
// first is too short, with its part along the unit axis u removed (the rows are
// orthogonal to u but for rounding).
Vec3 otherUnitRow(const double* N, double l, int r, const Vec3& u)
{
    Vec3 row = shiftedRow(N, l, (r + 1) % 3);
    if (lengthSquared(row) < kTiny)
        row = shiftedRow(N, l, (r + 2) % 3);
    const double along = row[0] * u[0] + row[1] * u[1] + row[2] * u[2];
    for (int j = 0; j < 3; ++j)
        row.v[j] -= along * u[j];
    return unit(row);
}

// Unit eigenvectors e1, e2, e3 of the trace-normalised N for l1, l2, l3.
void eigenvectors(const double* N, double l1, double l2, double l3, Vec3& e1, Vec3& e2, Vec3& e3)
{
    if (std::fabs(l1 - l2) > kTiny && std::fabs(l1 - l3) > kTiny && std::fabs(l2 - l3) > kTiny) {
        Vec3 c = cross(shiftedRow(N, l1, 0), shiftedRow(N, l1, 1));
        if (lengthSquared(c) < kTiny) {
            c = cross(shiftedRow(N, l1, 0), shiftedRow(N, l1, 2));
            if (lengthSquared(c) < kTiny)
                c = cross(shiftedRow(N, l1, 1), shiftedRow(N, l1, 2));
        }
        e1 = unit(c);
        c = cross(e1, shiftedRow(N, l2, 0));
        if (lengthSquared(c) < kTiny) {
            c = cross(e1, shiftedRow(N, l2, 1));
            if (!(lengthSquared(c) > kTiny))
                c = cross(e1, shiftedRow(N, l2, 2));
        }
        e2 = unit(c);
        e3 = cross(e1, e2);
    } else if (std::fabs(l1 - l2) < kTiny) {
        const int r = firstUsableRow(N, l1);
        e3 = unit(shiftedRow(N, l1, r));
        e2 = otherUnitRow(N, l3, r, e3);
        e1 = cross(e2, e3);
    } else if (std::fabs(l2 - l3) < kTiny) {
        const int r = firstUsableRow(N, l2);
        e1 = unit(shiftedRow(N, l2, r));
        e2 = otherUnitRow(N, l1, r, e1);
        e3 = cross(e1, e2);
    } else {
        // The eigenvalues are not numbers.
        e1 = {{1.0, 0.0, 0.0}};
        e2 = {{0.0, 1.0, 0.0}};
        e3 = {{0.0, 0.0, 1.0}};
    }
}

// Eigenvalues l1, l2, l3 and unit eigenvectors of the symmetric, non-negative N.
// The work is done on N divided by its trace, so that the thresholds above are
// relative to the size of the point set.
void eigenSystem(const double* N, double& l1, double& l2, double& l3, Vec3& e1, Vec3& e2,
                 Vec3& e3)
{
    double scale = N[0] + N[4] + N[8];
    if (!(scale > 0.0) || !std::isfinite(scale))
        scale = 1.0;
    double Nn[9];
    for (int i = 0; i < 9; ++i)
        Nn[i] = N[i] / scale;
    if (eigenvalues(Nn, l1, l2, l3)) {
        eigenvectors(Nn, l1, l2, l3, e1, e2, e3);
    } else {
        // Isotropic: any orthonormal basis diagonalises N.
        e1 = {{1.0, 0.0, 0.0}};
        e2 = {{0.0, 1.0, 0.0}};
        e3 = {{0.0, 0.0, 1.0}};
    }
    l1 *= scale;
    l2 *= scale;
    l3 *= scale;
}

// M += s v v^T.
void addOuter(double* M, double s, const Vec3& v)
{
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k)
            M[3 * j + k] += s * v[j] * v[k];
    }
}

double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// v less its part along the unit vector u.
Vec3 withoutPartAlong(Vec3 v, const Vec3& u)
{
    const double along = dot(v, u);
    for (int j = 0; j < 3; ++j)
        v.v[j] -= along * u[j];
    return v;
}

// M v (H maps a vector of the fixed set's space to the moving set's).
Vec3 multiplied(const double* H, const Vec3& v)
{
    Vec3 out;
    multiplyMatrix3dVector(out.v, H, v.v);
    return out;
}

// The unit eigenvector of the symmetric N for its second largest eigenvalue,
// given the unit eigenvector e1 for the largest: the major axis of N restricted
// to the plane normal to e1. The 2x2 problem there is solved in closed form, so
// the result is as good as e1 however small the two lower eigenvalues are.
Vec3 secondAxis(const double* N, const Vec3& e1)
{
    int least = 0;
    for (int j = 1; j < 3; ++j) {
        if (std::fabs(e1[j]) < std::fabs(e1[least]))
            least = j;
    }
    Vec3 axis = {{0.0, 0.0, 0.0}};
    axis.v[least] = 1.0;
    const Vec3 p = unit(cross(e1, axis));
    const Vec3 q = cross(e1, p);
    const Vec3 Np = multiplied(N, p), Nq = multiplied(N, q);
    const double a = dot(p, Np), b = dot(p, Nq), c = dot(q, Nq);
    const double angle = 0.5 * std::atan2(2.0 * b, a - c);
    const double ca = std::cos(angle), sa = std::sin(angle);
    return {{ca * p[0] + sa * q[0], ca * p[1] + sa * q[1], ca * p[2] + sa * q[2]}};
}

// The rotation Q (column vectors, A ~ Q B) from N = H^T H and its largest
// axis e1, without the inverse of H. With H = U diag(s) V^T the best rotation
// is V diag(1, 1, d) U^T, d making it proper, which is e1 u1^T + e2 u2^T +
// (e1 x e2)(u1 x u2)^T with u_i = H e_i / |H e_i|: the third axes, lost in a
// flat set, are not needed.
void rotationFromTwoAxes(double* Q, const double* H, const double* N, const Vec3& e1)
{
    const Vec3 e2 = secondAxis(N, e1);
    const Vec3 u1 = unit(multiplied(H, e1));
    const Vec3 u2 = unit(withoutPartAlong(multiplied(H, e2), u1));
    const Vec3 e3 = cross(e1, e2), u3 = cross(u1, u2);
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k)
            Q[3 * j + k] = e1[j] * u1[k] + e2[j] * u2[k] + e3[j] * u3[k];
    }
}

// An eigenvalue of N and its unit eigenvector.
struct Axis
{
    double value;
    Vec3 direction;
};

// Orders three axes by decreasing value.
void sortDecreasing(Axis* axes)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 2 - pass; ++i) {
            if (axes[i].value < axes[i + 1].value)
                std::swap(axes[i], axes[i + 1]);
        }
    }
}

// Square root of an eigenvalue; rounding may leave a zero one slightly negative.
double rootOf(double l)
{
    return l > 0.0 ? std::sqrt(l) : (l == l ? 0.0 : l);
}

}  // namespace

// --- RigidTransform -------------------------------------------------------------

void RigidTransform::setIdentity()
{
    identityMatrix3(R);
    t.set(0.0f, 0.0f, 0.0f);
}

void RigidTransform::copy(const RigidTransform& src)
{
    copyMatrix3(R, src.R);
    t = src.t;
}

void RigidTransform::setInverse(const RigidTransform& T)
{
    float Rt[9];
    transposeMatrix3(Rt, T.R);
    Point nt;
    multiplyVectorMatrix3(nt, T.t, Rt);
    copyMatrix3(R, Rt);
    t.set(-nt.x, -nt.y, -nt.z);
}

void RigidTransform::compose(const RigidTransform& A, const RigidTransform& B)
{
    multiplyMatrix3(R, A.R, B.R);
    multiplyVectorMatrix3(t, A.t, B.R);
    t.add(B.t);
}

void RigidTransform::toLocal(PointRef out, const RigidTransform& T, ConstPointRef p)
{
    const Point d = {p[0] - T.t.x, p[1] - T.t.y, p[2] - T.t.z};
    // d R^T: element j is row j of R dotted with d.
    multiplyMatrix3Vector(out, T.R, d);
}

void RigidTransform::toLocal(PointRef out, ConstPointRef p, const RigidTransform& T)
{
    toLocal(out, T, p);
}

// --- Double-precision helpers -------------------------------------------------------

void multiplyMatrix3d(double* out, const double* A, const double* B)
{
    double r[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
    }
    for (int i = 0; i < 9; ++i)
        out[i] = r[i];
}

void multiplyMatrix3dVector(double* out, const double* M, const double* v)
{
    const double x = M[0] * v[0] + M[1] * v[1] + M[2] * v[2];
    const double y = M[3] * v[0] + M[4] * v[1] + M[5] * v[2];
    const double z = M[6] * v[0] + M[7] * v[1] + M[8] * v[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

bool nearlyEqual(double a, double b)
{
    return std::fabs(a - b) <= 1e-8;
}

// --- The fit ----------------------------------------------------------------------------

// The inputs are read as doubles where they are used instead of being copied
// into double arrays, so that the per-frame fit allocates nothing.
float fitRigidTransform(int n, const float* weights, const Point* A, const Point* B, float* R,
                        PointRef t, Point* fitted)
{
    if (n <= 0)
        return std::numeric_limits<float>::quiet_NaN();

    // Weighted centroids.
    double W = 0.0, a[3] = {0.0, 0.0, 0.0}, b[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        const double w = weights[i];
        const Vec3 ai = toVec(A[i]), bi = toVec(B[i]);
        W += w;
        for (int j = 0; j < 3; ++j) {
            a[j] += w * ai[j];
            b[j] += w * bi[j];
        }
    }
    for (int j = 0; j < 3; ++j) {
        a[j] /= W;
        b[j] /= W;
    }

    // Cross-covariance H[j][k] = sum w (B - b)_j (A - a)_k.
    double H[9] = {};
    for (int i = 0; i < n; ++i) {
        const double w = weights[i];
        const Vec3 ai = toVec(A[i]), bi = toVec(B[i]);
        for (int j = 0; j < 3; ++j) {
            const double db = w * (bi[j] - b[j]);
            for (int k = 0; k < 3; ++k)
                H[3 * j + k] += db * (ai[k] - a[k]);
        }
    }
    // The eigensystem of N = H^T H: its square roots are the singular values of H.
    double N[9];
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k)
            N[3 * j + k] = H[j] * H[k] + H[3 + j] * H[3 + k] + H[6 + j] * H[6 + k];
    }
    double l1, l2, l3;
    Vec3 e1, e2, e3;
    eigenSystem(N, l1, l2, l3, e1, e2, e3);

    // The axes by decreasing eigenvalue: the cubic's double root lists the single
    // one first whether it is the largest or the smallest.
    Axis axes[3] = {{l1, e1}, {l2, e2}, {l3, e3}};
    sortDecreasing(axes);

    // Q maps column vectors: A_i ~ Q B_i + tq.
    double Q[9];
    if (axes[1].value <= kFlat * axes[0].value) {
        // Points on one line (or all in one place): the rotation about the line
        // is not determined.
        for (double& q : Q)
            q = std::numeric_limits<double>::quiet_NaN();
    } else if (axes[2].value <= kFlat * axes[0].value) {
        rotationFromTwoAxes(Q, H, N, axes[0].direction);
    } else {
        // Q = S H^-1 with S the square root of N, its smallest axis flipped when
        // the best orthogonal map would be a reflection.
        const double detH = determinant3(H);
        double Hinv[9];
        inverse3(Hinv, H, detH);
        const double s = static_cast<float>(detH) < 0.0f ? -1.0 : 1.0;
        double S[9] = {};
        addOuter(S, rootOf(l1), e1);
        addOuter(S, rootOf(l2), e2);
        addOuter(S, s * rootOf(l3), e3);
        multiplyMatrix3d(Q, S, Hinv);
    }
    double tq[3];
    multiplyMatrix3dVector(tq, Q, b);
    for (int j = 0; j < 3; ++j)
        tq[j] = a[j] - tq[j];

    double E = 0.0;
    for (int i = 0; i < n; ++i) {
        const Vec3 ai = toVec(A[i]), bi = toVec(B[i]);
        double z[3];
        multiplyMatrix3dVector(z, Q, bi.v);
        double d2 = 0.0;
        for (int j = 0; j < 3; ++j) {
            z[j] += tq[j];
            d2 += (ai[j] - z[j]) * (ai[j] - z[j]);
        }
        E += weights[i] * d2;
        if (fitted != nullptr)
            fitted[i].set(static_cast<float>(z[0]), static_cast<float>(z[1]),
                          static_cast<float>(z[2]));
    }
    E /= W;

    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k)
            R[3 * j + k] = static_cast<float>(Q[3 * k + j]);
        t[j] = static_cast<float>(tq[j]);
    }
    return static_cast<float>(std::sqrt(E));
}
