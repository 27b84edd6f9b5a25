#pragma once

#include "toolkit/array.h"

#include <cstdint>

// Cubic Hermite splines over knots t_0 < ... < t_(n-1), each with a value and
// a slope: the segment basis, the slopes of the natural spline through given
// values, and the residuals of tridiagonal slope systems. Rows are passed as
// arrays of row pointers; indices are 0-based. Coincident knots or a zero
// pivot give non-finite values. The natural-spline slopes work in a scratch
// the caller owns (VpSplineScratch), so repeated fits allocate nothing and
// threads with their own scratch do not interfere.

// The Hermite basis at parameter t (0..1) of a segment of length h:
// h00 = 2t^3 - 3t^2 + 1, h01 = 3t^2 - 2t^3 and the tangent weights already
// times h, h10 = h (t^3 - 2t^2 + t), h11 = h (t^3 - t^2).
struct VpHermiteBasis {
  double h00, h01, h10, h11;

  VpHermiteBasis(double h, double t);
  // The segment at t from start value p0 and slope m0 to end value p1 and
  // slope m1: h10 m0 + h11 m1 + (h00 p0 + h01 p1).
  double evaluate(double m0, double p0, double p1, double m1) const;
};

// The scratch of the natural-spline slopes, owned by its caller (one thread
// at a time): the band of the spline system (2n rows of 4), the factor of the
// slope system (n rows of 2) and the coupling of slopes to values (n rows of
// 3), each a block of values with its row pointers.
struct VpSplineScratch {
  struct Rows {
    VtArray<double> values;
    VtArray<double*> rows;
  };
  int knots = 0;
  Rows band, slopeFactor, coupling;
};

// Slopes out[n] of the natural cubic spline (least bending energy) through
// values y[n] at knots t[n], computed in scratch, which VpSplineAllocate must
// have made for at least n knots (checked: the process aborts otherwise). A
// single knot gets slope 0; n < 1 writes nothing.
void VpNaturalSplineSlopes(VpSplineScratch& scratch, int n, const double* t, const double* y,
                           double* out);
// Makes scratch for n knots (any earlier one is released); a failed
// allocation ends the process.
void VpSplineAllocate(VpSplineScratch& scratch, int n);
// Releases scratch; n is the count it was made for.
void VpSplineFree(VpSplineScratch& scratch, int n);

// out = T^-1 (B x) for the LDL^T factor of a symmetric tridiagonal T, rows
// (D_i, L(i+1, i)), and a tridiagonal B, rows (B(i, i-1), B(i, i), B(i, i+1)).
// n = 1 gives out_0 = B(0, 0) x_0 / D_0.
void VpSolveTridiagonal(int n, const double* const* factor, const double* x, double* out, const double* const* b);

// With the slope rows R (symmetric tridiagonal, rows (R(i, i), R(i, i+1))) and
// the value rows Q (tridiagonal, rows (Q(i, i-1), Q(i, i), Q(i, i+1))):
// out_i = (R slopes)_i + (Q values)_i - multiplier shift_i for every row whose
// flag is 0; flagged rows keep their value.
void VpSlopeResidual(int n, const int32_t* flags, double* out, const double* shift, const double* slopes,
                     const double* values, double multiplier, const double* const* slopeRows,
                     const double* const* valueRows);
// The same residual on every row; returns
// sum slopes_i ((R slopes)_i + (Q values)_i) - multiplier sum slopes_i^2.
double VpSlopeResidualEnergy(int n, double* out, const double* shift, const double* slopes, const double* values,
                             const double* const* slopeRows, double multiplier, const double* const* valueRows);
