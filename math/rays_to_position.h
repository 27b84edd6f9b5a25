#pragma once

#include "math/coord_system.h"
#include "math/point.h"

#include <iosfwd>

// Least-squares point closest to a set of rays. For a ray with origin o and unit direction
// d the normal matrix A gains I - d d^T and the right-hand side b gains (I - d d^T) o; the
// point p solves A p = b. Nine floats, plain data (kept in growable arrays, one per marker);
// all zero for a calculator without rays.
struct VtRaysToPositionCalculator
{
    // Upper triangle of the symmetric A, then b.
    float a00 = 0.0f;
    float a01 = 0.0f;
    float a02 = 0.0f;
    float a11 = 0.0f;
    float a12 = 0.0f;
    float a22 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;

    // Adds the ray from o along unit d with weight 1.
    void addRay(const VtPoint& o, const VtPoint& d);
    // The point closest to the added rays, by elimination without row exchange; a pivot that
    // is exactly 0 becomes 1e-6 (a NaN pivot stays). Overwrites the calculator with the
    // eliminated values.
    VtPoint solve();
    // Squared distance from the candidate ray (o, unit d) of the point solved with that ray
    // added; the calculator is unchanged.
    float rayResidual(const VtPoint& o, const VtPoint& d) const;
    // The point p(w) solved with the candidate ray (o, unit d) added with weight w, and in
    // derivative its derivative dp/dw. The calculator is unchanged.
    VtPoint weightDerivative(const VtPoint& d, const VtPoint& o, float w, VtPoint& derivative) const;
    // The point pulled towards the prior estimate with weight w: solves
    // (A + w I) p = b + w estimate by the same elimination. The calculator is unchanged.
    VtPoint computeWithEstimate(const VtPoint& estimate, float w) const;
    // The full symmetric 3x3 A.
    VtMatrix3f fullMatrix() const;
};
static_assert(sizeof(VtRaysToPositionCalculator) == 36);

// Inline: the Finish stage adds every identified ray of the frame one by one.
inline void VtRaysToPositionCalculator::addRay(const VtPoint& o, const VtPoint& d)
{
    const float s = d.x * o.x + d.y * o.y + d.z * o.z;
    a00 += 1.0f - d.x * d.x;
    a01 -= d.x * d.y;
    a02 -= d.x * d.z;
    a11 += 1.0f - d.y * d.y;
    a12 -= d.y * d.z;
    a22 += 1.0f - d.z * d.z;
    b0 += o.x - d.x * s;
    b1 += o.y - d.y * s;
    b2 += o.z - d.z * s;
}

// Moves p onto the line through o along d: p = o + ((p - o).d / d.d) d. d must not be zero.
void projectPointOntoLine(VtPoint& p, const VtPoint& o, const VtPoint& d);

// Diagnostic: searches by bisection over [0, 1] the weight of the prior estimate that moves
// the point solved with a negligible weight (1e-4) by an error d^T A d of about the smaller
// of maxError^2 and the error of the weight-1 solution, writing each step to out; returns
// the point of the last step.
VtPoint tuneEstimateWeight(const VtRaysToPositionCalculator& calculator, const VtPoint& estimate,
                           float maxError, std::ostream& out);
