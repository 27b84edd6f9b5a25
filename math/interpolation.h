#pragma once

#include "math/coord_system.h"
#include "toolkit/typed_arrays.h"

// Values between samples: quadratic interpolation of scalars, and rotations
// blended through rotation vectors relative to a reference rotation, so that a
// blend turns about one fixed axis at a constant rate. Row-vector convention;
// rotations are nine floats, row-major. Outputs may be inputs.
//
// The coordinate-system blends are VtCoordSystem::interpolate,
// interpolateQuadratic and interpolateQuadraticResult (math/coord_system.h),
// defined with this code; VtFloatArray::sampleLinear (toolkit/typed_arrays.h,
// defined here) returns ONE MINUS the linearly interpolated sample.
// The quadratic blends divide by zero when two of the times are equal.

// Value at t of the quadratic through (t1, y1), (t2, y2), (t3, y3).
float VtQuadraticInterpolate(float t1, float y1, float t2, float y2, float t3, float y3,
                             float t);

// The rotation a fraction t of the way from A to B: R(t w) A, w the rotation
// vector of B A^T. The second form returns out.
void VtMatrix3fInterpolate(float* out, const float* A, const float* B, float t);
VtMatrix3f& VtMatrix3fInterpolate(VtMatrix3f& out, const VtMatrix3f& A, const VtMatrix3f& B,
                                  float t);

// The rotation at time t of the smooth blend through R1, R2, R3 given at the
// times t1, t2, t3 (Lagrange weights on the rotation vectors of R1 R2^T and
// R3 R2^T). The second form returns out.
void VtMatrix3fInterpolateQuadratic(float* out, const float* R1, const float* R2, const float* R3,
                                    float t1, float t2, float t3, float t);
VtMatrix3f& VtMatrix3fInterpolateQuadratic(VtMatrix3f& out, const VtMatrix3f& R1,
                                           const VtMatrix3f& R2, const VtMatrix3f& R3, float t1,
                                           float t2, float t3, float t);
