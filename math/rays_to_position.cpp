/*
 * Finds the point with the least sum of squared distances to a set of lines. The calculator holds
 * this as nine sums: the upper triangle of a symmetric matrix A and a right-hand side b, with A p
 * = b at the optimum. One elimination template serves both plain floats and dual numbers, the
 * latter giving derivatives as well. The const queries work on copies of the sums, whereas solve()
 * overwrites them, so queries on the original sums must come before it. The weight search builds
 * on those queries to pull the result towards an estimate within an error limit.
 */
#include "math/rays_to_position.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

// A value with its derivative with respect to one parameter.
struct Dual
{
    float v;
    float d;
};

inline Dual operator+(Dual a, Dual b) { return {a.v + b.v, a.d + b.d}; }
inline Dual operator-(Dual a, Dual b) { return {a.v - b.v, a.d - b.d}; }
// Product rule: {3, 1} * {3, 1} gives {9, 6}, the value and slope of x * x at 3.
inline Dual operator*(Dual a, Dual b) { return {a.v * b.v, a.d * b.v + a.v * b.d}; }
inline Dual operator/(Dual a, Dual b) { return {a.v / b.v, (a.d * b.v - a.v * b.d) / (b.v * b.v)}; }

// A constant of the number type.
template <class T>
inline T constant(float x);
template <>
inline float constant<float>(float x) { return x; }
template <>
inline Dual constant<Dual>(float x) { return {x, 0.0f}; }

// The pivot rule: exactly 0 becomes 1e-6 (a constant, so its derivative is 0).
inline float pivot(float x) { return x == 0.0f ? 1e-6f : x; }
// Only the value is tested, so both number types replace a pivot in the same cases.
inline Dual pivot(Dual x) { return x.v == 0.0f ? Dual{1e-6f, 0.0f} : x; }

// The nine sums of a calculator in any number type.
template <class T>
struct Sums
{
    T a00, a01, a02, a11, a12, a22, b0, b1, b2;
};

// Eliminates x, then y, then z, and back-substitutes. s is left holding the eliminated
// values (pivots after the zero rule).
template <class T>
void eliminate(Sums<T>& s, T p[3])
{
    // A zero pivot means the rays leave a direction open. A single ray from (2, 3, 5) along z
    // gives a22 = 0 and b2 = 0; the substitute pivot then yields z = 0 and the point (2, 3, 0)
    // instead of 0 / 0.
    s.a00 = pivot(s.a00);
    // Symmetry lets a01 and a02 stand in for the entries below the diagonal, which are not stored.
    const T f1 = s.a01 / s.a00;
    const T f2 = s.a02 / s.a00;
    s.a11 = s.a11 - f1 * s.a01;
    s.a12 = s.a12 - f1 * s.a02;
    s.a22 = s.a22 - f2 * s.a02;
    s.b1 = s.b1 - f1 * s.b0;
    s.b2 = s.b2 - f2 * s.b0;

    s.a11 = pivot(s.a11);
    const T f3 = s.a12 / s.a11;
    s.a22 = s.a22 - f3 * s.a12;
    s.b2 = s.b2 - f3 * s.b1;

    s.a22 = pivot(s.a22);
    // Back-substitution has to run from z to x, since each line uses the components found before
    // it.
    p[2] = s.b2 / s.a22;
    p[1] = (s.b1 - s.a12 * p[2]) / s.a11;
    p[0] = (s.b0 - s.a01 * p[1] - s.a02 * p[2]) / s.a00;
}

// s plus the ray (o, d) with weight w.
template <class T>
Sums<T> withRay(const VtRaysToPositionCalculator& c, const VtPoint& o, const VtPoint& d, T w)
{
    // For unit d, o - d (d . o) is the part of o perpendicular to the ray, so any origin on the
    // same line adds the same amounts. The matrix part is I - d d^T, which ignores movement along
    // the ray.
    const float dot = d.x * o.x + d.y * o.y + d.z * o.z;
    auto k = [](float x) { return constant<T>(x); };
    Sums<T> s{k(c.a00), k(c.a01), k(c.a02), k(c.a11), k(c.a12),
              k(c.a22), k(c.b0),  k(c.b1),  k(c.b2)};
    s.a00 = s.a00 + w * k(1.0f - d.x * d.x);
    s.a01 = s.a01 - w * k(d.x * d.y);
    s.a02 = s.a02 - w * k(d.x * d.z);
    s.a11 = s.a11 + w * k(1.0f - d.y * d.y);
    s.a12 = s.a12 - w * k(d.y * d.z);
    s.a22 = s.a22 + w * k(1.0f - d.z * d.z);
    s.b0 = s.b0 + w * k(o.x - d.x * dot);
    s.b1 = s.b1 + w * k(o.y - d.y * dot);
    s.b2 = s.b2 + w * k(o.z - d.z * dot);
    return s;
}

// (A + w I) p = rhs, solved by eliminate.
VtPoint solveShifted(const VtRaysToPositionCalculator& c, float w, const VtPoint& rhs)
{
    Sums<float> s{c.a00 + w, c.a01, c.a02, c.a11 + w, c.a12, c.a22 + w, rhs.x, rhs.y, rhs.z};
    float p[3];
    eliminate(s, p);
    return {p[0], p[1], p[2]};
}

VtPoint difference(const VtPoint& a, const VtPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// d^T A d; rounding may leave a tiny negative value, which counts as 0.
float displacementError(const VtMatrix3f& a, const VtPoint& d)
{
    const float e = d.x * (a[0] * d.x + a[1] * d.y + a[2] * d.z) +
                    d.y * (a[3] * d.x + a[4] * d.y + a[5] * d.z) +
                    d.z * (a[6] * d.x + a[7] * d.y + a[8] * d.z);
    return e < 0.0f && e >= -1e-5f ? 0.0f : e;
}

} // namespace

// Writes the eliminated values back into the members, so they no longer represent A and b. A
// second call, or a query afterwards, would eliminate from the wrong system.
VtPoint VtRaysToPositionCalculator::solve()
{
    Sums<float> s{a00, a01, a02, a11, a12, a22, b0, b1, b2};
    float p[3];
    eliminate(s, p);
    a00 = s.a00;
    a01 = s.a01;
    a02 = s.a02;
    a11 = s.a11;
    a12 = s.a12;
    a22 = s.a22;
    b0 = s.b0;
    b1 = s.b1;
    b2 = s.b2;
    return {p[0], p[1], p[2]};
}

// Solves with this ray added at weight 1, then returns the squared distance of that solution from
// the ray's line, for unit d. A ray already in the sums therefore counts twice.
float VtRaysToPositionCalculator::rayResidual(const VtPoint& o, const VtPoint& d) const
{
    Sums<float> s = withRay(*this, o, d, 1.0f);
    float p[3];
    eliminate(s, p);
    const float rx = p[0] - o.x;
    const float ry = p[1] - o.y;
    const float rz = p[2] - o.z;
    const float cx = ry * d.z - rz * d.y;
    const float cy = rz * d.x - rx * d.z;
    const float cz = rx * d.y - ry * d.x;
    return cx * cx + cy * cy + cz * cz;
}

VtPoint VtRaysToPositionCalculator::weightDerivative(const VtPoint& d, const VtPoint& o, float w,
                                                     VtPoint& derivative) const
{
    // The derivative part 1 marks w as the variable; the sums and the ray are constants. Note that
    // this method takes d before o, while withRay takes o first.
    Sums<Dual> s = withRay<Dual>(*this, o, d, Dual{w, 1.0f});
    Dual p[3];
    eliminate(s, p);
    derivative = {p[0].d, p[1].d, p[2].d};
    return {p[0].v, p[1].v, p[2].v};
}

VtPoint VtRaysToPositionCalculator::computeWithEstimate(const VtPoint& estimate, float w) const
{
    // Adds w times the squared distance to the estimate to what is minimised. With no rays in the
    // sums and w > 0, the result is the estimate itself, up to rounding.
    return solveShifted(*this, w, {b0 + w * estimate.x, b1 + w * estimate.y, b2 + w * estimate.z});
}

VtMatrix3f VtRaysToPositionCalculator::fullMatrix() const
{
    return {{a00, a01, a02, a01, a11, a12, a02, a12, a22}};
}

VtPoint tuneEstimateWeight(const VtRaysToPositionCalculator& calculator, const VtPoint& estimate,
                           float maxError, std::ostream& out)
{
    // The tiny weight barely moves a well-determined point, but lets the estimate settle
    // directions the rays leave open.
    const VtPoint raw = calculator.computeWithEstimate(estimate, 1e-4f);
    out << "max_error: " << maxError << '\n';
    out << "raw_pos: " << raw << '\n';
    out << "estimate: " << estimate << '\n';
    const VtPoint adjusted = calculator.computeWithEstimate(estimate, 1.0f);

    const VtMatrix3f a = calculator.fullMatrix();
    const VtPoint towardsEstimate = difference(estimate, raw);
    const VtPoint towardsAdjusted = difference(adjusted, raw);
    const float adjustedError = std::sqrt(displacementError(a, towardsAdjusted));
    out << "estimate distance: " << VtPointLength(towardsEstimate) << '\n';
    out << "adjusted estimate distance: " << VtPointLength(towardsAdjusted) << '\n';
    out << "estimate error: " << displacementError(a, towardsEstimate) << '\n';
    out << "adjusted_estimate_error: " << adjustedError << '\n';
    // The limit never exceeds the error reached at weight 1, which is the upper end of the search.
    const float desired = std::min(adjustedError, maxError);
    out << "  desired_error: " << desired << '\n';

    // The displacement from raw with weight w solves (A + w I) q = w (estimate - raw).
    float low = 0.0f;
    float high = 1.0f;
    VtPoint q{0.0f, 0.0f, 0.0f};
    // Bisection works because the error grows with w. The first w is 0.5; too large an error makes
    // the next 0.25, otherwise 0.75. There is no step count: the loop ends when the float midpoint
    // equals the bound it would replace.
    for (;;) {
        const float w = (low + high) / 2.0f;
        q = solveShifted(calculator, w, {w * towardsEstimate.x, w * towardsEstimate.y, w * towardsEstimate.z});
        const float error = displacementError(a, q);
        out << "weight " << w << ", error = " << std::sqrt(error) << '\n';
        // The error is a squared quantity, hence the comparison with desired squared. The
        // reference selects which end of the interval moves.
        float& bound = error > desired * desired ? high : low;
        if (bound == w) break;
        bound = w;
    }
    return {raw.x + q.x, raw.y + q.y, raw.z + q.z};
}

void projectPointOntoLine(VtPoint& p, const VtPoint& o, const VtPoint& d)
{
    // Dividing by d . d means d need not be a unit vector: p = (1, 2, 3), o = (0, 0, 0), d = (2,
    // 0, 0) gives t = 0.5 and the point (1, 0, 0). A zero d gives non-finite values.
    const float t = ((p.x - o.x) * d.x + (p.y - o.y) * d.y + (p.z - o.z) * d.z) /
                    (d.x * d.x + d.y * d.y + d.z * d.z);
    p = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
}
