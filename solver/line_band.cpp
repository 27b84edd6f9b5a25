/*
 * Least-squares line fitting with a tolerance test, and a change of scale in which residuals from
 * a line span -1 to 1. VpDenormalize undoes VpNormalizeResiduals when given its half-range as
 * scale and its middle as offset, with the same x, intercept and slope. No state is kept between
 * calls.
 */
#include "solver/line_band.h"

#include <limits>

int VpFitLineInBand(int n, const double* x, const double* y, int32_t* flags, double* values, double* slopes,
                    double tolerance, double* intercept, double* slope) {
  if (n < 1) {
    *intercept = std::numeric_limits<double>::quiet_NaN();
    *slope = std::numeric_limits<double>::quiet_NaN();
    return tolerance >= 0.0 ? 1 : 0;
  }
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (int i = 0; i < n; ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  // A single point makes q zero, so the line is NaN and the band test fails.
  double q = n * sxx - sx * sx;
  double b = (sxx * sy - sxy * sx) / q;
  double c = (n * sxy - sy * sx) / q;
  *intercept = b;
  *slope = c;
  double hi = 0.0, lo = 0.0;
  bool notANumber = false;
  for (int i = 0; i < n; ++i) {
    double e = y[i] - b - x[i] * c;
    // Comparisons with NaN are false, so hi and lo would pass over such a residual.
    if (e != e) notANumber = true;
    if (e > hi) hi = e;
    if (e < lo) lo = e;
  }
  if (notANumber || !(hi <= tolerance) || !(lo >= -tolerance)) return 0;
  for (int i = 0; i < n; ++i) {
    flags[i] = 0;
    values[i] = c * x[i] + b;
    slopes[i] = c;
  }
  return 1;
}

void VpNormalizeResiduals(int n, const double* y, int32_t* flags, double* residuals, double* targets, double* ratio,
                          double tolerance, double intercept, double slope, double* halfRange, double* middle,
                          const double* x) {
  for (int i = 0; i < n; ++i) residuals[i] = y[i] - intercept - x[i] * slope;
  double half = 0.0, mid = n > 0 ? residuals[0] : 0.0;
  if (n >= 2) {
    double hi = residuals[0], lo = residuals[0];
    for (int i = 1; i < n; ++i) {
      if (residuals[i] > hi) hi = residuals[i];
      if (residuals[i] < lo) lo = residuals[i];
    }
    half = (hi - lo) * 0.5;
    mid = (hi + lo) * 0.5;
  }
  double r = tolerance / half;
  *halfRange = half;
  *middle = mid;
  *ratio = r;
  for (int i = 0; i < n; ++i) {
    double v = (residuals[i] - mid) / half;
    residuals[i] = v;
    // Pulls the extremes inwards by the tolerance. Residuals -1, 0 and 3 have half-range 2 and
    // middle 1 and become -1, -0.5 and 1; tolerance 0.5 gives r = 0.25 and targets -0.75, -0.375
    // and 0.75.
    if (v > 0.999) {
      targets[i] = v - r;
      flags[i] = -1;
    } else if (v < -0.999) {
      targets[i] = v + r;
      flags[i] = 1;
    } else {
      targets[i] = v * (1.0 - r);
      flags[i] = 0;
    }
  }
}

void VpDenormalize(int n, double* u, double* v, double* slopes, const double* x, double intercept, double scale,
                   double offset, double slope) {
  double shifted = intercept + offset;
  for (int i = 0; i < n; ++i) {
    u[i] = scale * u[i] + shifted + slope * x[i];
    v[i] = scale * v[i] + shifted + slope * x[i];
    // The constant shift drops out of a derivative.
    slopes[i] = scale * slopes[i] + slope;
  }
}
