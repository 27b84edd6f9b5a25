#pragma once

#include <cstdint>

// Data against a straight line: the test whether they lie within a band of
// their regression line, the normalisation of their residuals from a line
// into -1..1 with flags for the extremes, and the mapping back. Indices are
// 0-based. All x equal or all residuals equal divide by zero and give
// non-finite values. The band test is the cheap check before a spline fit:
// data within the band are represented well enough by their line alone.

// Fits the regression line y = intercept + slope x to the n points and
// returns 1 when every residual lies within [-tolerance, tolerance]; then flags[i] = 0,
// values[i] = the line at x_i and slopes[i] = slope. Returns 0 otherwise (a
// NaN counts as outside) with only intercept and slope written. n < 1 gives a
// NaN intercept and slope and returns 1 when tolerance >= 0, else 0.
int VpFitLineInBand(int n, const double* x, const double* y, int32_t* flags, double* values, double* slopes,
                    double tolerance, double* intercept, double* slope);
// Residuals e_i = y_i - intercept - slope x_i, then with half-range and middle of their
// span and ratio = tolerance / half-range, residuals[i] = (e_i - middle) /
// half-range; above 0.999 the target is that minus ratio and the flag -1,
// below -0.999 plus ratio and +1, otherwise it times (1 - ratio) and 0. A
// single point has half-range 0 and middle e_0 (its residual becomes NaN,
// flag 0); n = 0 writes half-range 0, middle 0 and ratio tolerance / 0 only.
void VpNormalizeResiduals(int n, const double* y, int32_t* flags, double* residuals, double* targets, double* ratio,
                          double tolerance, double intercept, double slope, double* halfRange, double* middle,
                          const double* x);
// The inverse mapping, in place: u_i = scale u_i + (intercept + offset) + slope x_i, v_i likewise,
// slopes_i = scale slopes_i + slope.
void VpDenormalize(int n, double* u, double* v, double* slopes, const double* x, double intercept, double scale,
                   double offset, double slope);
