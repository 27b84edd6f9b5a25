#pragma once

#include "solver/matrix3.h"
#include "solver/point.h"

// Fit of a parametric rotation curve to sample rotations. A curve of n + 1
// terms keeps three doubles per term j in one array: the angle coefficient
// alpha_j (element 3j), the axis's polar angle theta_j from z (3j + 1) and its
// azimuth phi_j from x towards y (3j + 2). With the axis
// a_j = (sin theta cos phi, sin theta sin phi, cos theta), the curve at p is
// G(p) = R_n(p) ... R_1(p) R_0(p), R_j(p) = Rot(alpha_j p^j a_j). The error
// comes with its gradient so that a descent method can fit the parameters.

// The mean over the m samples of the squared angle between T_s and G(p_s).
// work holds n + 1 points. m = 0 gives NaN.
double VpRotationCurveError(unsigned n, int m, const double* p, const VpMatrix3* t, const double* parameters,
                            VpPoint* work);
// The same mean; fills gradient[3(n + 1)] with the sum over the samples of
// the residual rotation vector rv(G(p_s) T_s^T) dotted with its sensitivity
// to each parameter (half the derivative of the summed squared angles near a
// fit, neither divided by m nor doubled). work holds 6(n + 1) points.
double VpRotationCurveErrorGradient(unsigned n, int m, const double* p, const VpMatrix3* t,
                                    const double* parameters, double* gradient, VpPoint* work);
