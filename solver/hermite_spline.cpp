/*
 * Finds the slopes that give a cubic spline through fixed values the least bending energy, and
 * evaluates segments and the residuals of tridiagonal slope systems. The fit sums the segment
 * energies into a band, splits it into a slope matrix T and a coupling B, factors T in place and
 * has VpSolveTridiagonal solve T m = B y. The band and factors live in the caller's scratch, which
 * VpSplineAllocate must size first.
 */
#include "solver/hermite_spline.h"

#include "toolkit/array.h"
#include "toolkit/check.h"

namespace {

// Rows of a fixed width kept in one block, with the row pointers the
// operations take.
void makeRows(VpSplineScratch::Rows& block, int count, int width) {
  block.values.assign(count * width, 0.0);
  block.rows.resize(count);
  // The pointers refer to the storage of values, so they are set once it has its final size and
  // must be rebuilt if it is reallocated.
  for (int i = 0; i < count; ++i) block.rows[i] = block.values.data() + i * width;
}

void releaseRows(VpSplineScratch::Rows& block) {
  block.values.destroyAll();
  block.rows.destroyAll();
}

// (R s)_i + (Q y)_i of the residual operators.
double tridiagonalTerms(int n, int i, const double* s, const double* y, const double* const* r,
                        const double* const* q) {
  // R stores only its diagonal and right neighbour; by symmetry the left one comes from row i - 1.
  double sum = r[i][0] * s[i] + q[i][1] * y[i];
  if (i > 0) sum += r[i - 1][1] * s[i - 1] + q[i][0] * y[i - 1];
  if (i + 1 < n) sum += r[i][1] * s[i + 1] + q[i][2] * y[i + 1];
  return sum;
}

}  // namespace

// Slopes are per unit of knot distance, hence the factor h: h = 2, t = 0.5 gives h00 = h01 = 0.5,
// h10 = 0.25, h11 = -0.25.
VpHermiteBasis::VpHermiteBasis(double h, double t) {
  double t2 = t * t, t3 = t2 * t;
  h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
  h01 = 3.0 * t2 - 2.0 * t3;
  h10 = h * (t3 - 2.0 * t2 + t);
  h11 = h * (t3 - t2);
}

double VpHermiteBasis::evaluate(double m0, double p0, double p1, double m1) const {
  return h10 * m0 + h11 * m1 + (h00 * p0 + h01 * p1);
}

void VpSplineAllocate(VpSplineScratch& s, int n) {
  VpSplineFree(s, s.knots);
  if (n < 1) return;
  makeRows(s.band, 2 * n, 4);
  makeRows(s.slopeFactor, n, 2);
  makeRows(s.coupling, n, 3);
  s.knots = n;
}

void VpSplineFree(VpSplineScratch& s, int /*n*/) {
  releaseRows(s.band);
  releaseRows(s.slopeFactor);
  releaseRows(s.coupling);
  s.knots = 0;
}

void VpNaturalSplineSlopes(VpSplineScratch& s, int n, const double* t, const double* y,
                           double* out) {
  MOKAR_CHECK(n <= s.knots);  // at most the knot count of VpSplineAllocate
  if (n < 1) return;
  if (n == 1) {
    out[0] = 0.0;
    return;
  }
  double** a = s.band.rows.data();
  for (int r = 0; r < 2 * n; ++r) a[r][0] = a[r][1] = a[r][2] = a[r][3] = 0.0;
  // The bending energy of each segment in its value and slope variables.
  for (int k = 0; k + 1 < n; ++k) {
    // Rows 2k to 2k + 3 stand for value k, slope k, value k + 1 and slope k + 1; entry c of row r
    // is matrix element (r, r + c). Adding lets two segments share a knot.
    double h = t[k + 1] - t[k];
    double h2 = h * h, h3 = h2 * h;
    double* r0 = a[2 * k];
    double* r1 = a[2 * k + 1];
    double* r2 = a[2 * k + 2];
    double* r3 = a[2 * k + 3];
    r0[0] += 12.0 / h3, r0[1] += 6.0 / h2, r0[2] -= 12.0 / h3, r0[3] += 6.0 / h2;
    r1[0] += 4.0 / h, r1[1] -= 6.0 / h2, r1[2] += 2.0 / h;
    r2[0] += 12.0 / h3, r2[1] -= 6.0 / h2;
    r3[0] += 4.0 / h;
  }
  // Slope system T (held in the factor rows, factored in place) and the
  // coupling B of slopes to values.
  double** f = s.slopeFactor.rows.data();
  double** b = s.coupling.rows.data();
  for (int k = 0; k < n; ++k) {
    f[k][0] = a[2 * k + 1][0];
    f[k][1] = (k + 1 < n) ? a[2 * k + 1][2] : 0.0;
    // Setting the energy's slope derivatives to zero moves the value terms to the right-hand side,
    // hence the minus signs.
    b[k][0] = (k > 0) ? -a[2 * k - 2][3] : 0.0;
    b[k][1] = -a[2 * k][1];
    b[k][2] = (k + 1 < n) ? -a[2 * k + 1][1] : 0.0;
  }
  for (int k = 0; k + 1 < n; ++k) {
    // For n = 2, h = 1, y = (0, 1), T has diagonal 4 and off-diagonal 2: l = 0.5, the second pivot
    // is 3, and B y = (6, 6) solves to slopes (1, 1).
    double l = f[k][1] / f[k][0];
    f[k + 1][0] -= l * l * f[k][0];
    f[k][1] = l;
  }
  VpSolveTridiagonal(n, f, y, out, b);
}

void VpSolveTridiagonal(int n, const double* const* factor, const double* x, double* out, const double* const* b) {
  // x[i] is still read after out[i] is written, so out must not overlap x.
  for (int i = 0; i < n; ++i) {
    double sum = b[i][1] * x[i];
    if (i > 0) sum += b[i][0] * x[i - 1];
    if (i + 1 < n) sum += b[i][2] * x[i + 1];
    out[i] = sum;
  }
  for (int i = 0; i + 1 < n; ++i) out[i + 1] -= factor[i][1] * out[i];
  for (int i = 0; i < n; ++i) out[i] /= factor[i][0];
  for (int i = n - 2; i >= 0; --i) out[i] -= factor[i][1] * out[i + 1];
}

void VpSlopeResidual(int n, const int32_t* flags, double* out, const double* shift, const double* slopes,
                     const double* values, double multiplier, const double* const* slopeRows,
                     const double* const* valueRows) {
  // Flagged slopes still enter their neighbours' rows. out must not overlap slopes or values,
  // which later rows read again.
  for (int i = 0; i < n; ++i)
    if (flags[i] == 0) out[i] = tridiagonalTerms(n, i, slopes, values, slopeRows, valueRows) - multiplier * shift[i];
}

double VpSlopeResidualEnergy(int n, double* out, const double* shift, const double* slopes, const double* values,
                             const double* const* slopeRows, double multiplier, const double* const* valueRows) {
  double energy = 0.0, squares = 0.0;
  for (int i = 0; i < n; ++i) {
    double terms = tridiagonalTerms(n, i, slopes, values, slopeRows, valueRows);
    // shift enters out only; the returned sum uses the terms before it is subtracted.
    out[i] = terms - multiplier * shift[i];
    energy += slopes[i] * terms;
    squares += slopes[i] * slopes[i];
  }
  return energy - multiplier * squares;
}
