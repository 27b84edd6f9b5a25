#include "solver/band_factor.h"

#include "solver/solver_report.h"

#include <cmath>
#include <sstream>

namespace {

constexpr double kPivotFloor = 1e-12;
constexpr double kFactorTolerance = 1e-10;
constexpr double kKnotTolerance = 1e-9;
// Update vector entries below this are taken as zero.
constexpr double kNegligible = 1e-13;

int lowest(int i, int a) { return i - a + 1 > 0 ? i - a + 1 : 0; }
int bandEnd(int n, int i, int a) { return i + a < n ? i + a : n; }

// L(i, m) of a factor, with the unit diagonal.
double lower(const double* const* factor, int i, int m) { return i == m ? 1.0 : factor[m][i - m]; }

void reportLine(const std::ostringstream& text) { VpReportProblem(text.str().c_str()); }

// One step of the update at row j with current z (z_j = 1) and alpha over the
// given number of offsets; returns the next vector entries at j + 1 .. j + 3
// in next[1..3] and the new alpha.
double updateRow(double* row, const double* z, int offsets, double alpha, double* next) {
  double d = row[0];
  double dn = d + alpha;
  for (int k = 1; k <= 3; ++k) next[k] = 0.0;
  for (int k = 1; k <= offsets; ++k) {
    double old = row[k];
    row[k] = (z[k] * alpha + d * old) / dn;
    next[k] = old - z[k];
  }
  row[0] = dn;
  return d * alpha / dn;
}

// Adds sign D_r L(., r) L(., r)^T to the rows below r through the update,
// started at the first non-zero entry l of the column (exact test), with
// alpha = sign l^2 D_r and z the rest of the column divided by l. Row r itself
// is not touched.
void updateFromColumn(int rowCount, int r, double sign, double* const* factor) {
  const double* column = factor[r];
  for (int k = 1; k <= 3; ++k) {
    double l = column[k];
    if (l == 0.0) continue;
    double z[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = k + 1; i <= 3; ++i) z[i - k] = column[i] / l;
    VpBandUpdate(rowCount, r + k, factor, z, sign * l * l * column[0]);
    return;
  }
}

}  // namespace

void VpBandFactor(int n, int a, const double* const* matrix, double* const* factor) {
  for (int i = 0; i < n; ++i) {
    double d = matrix[i][0];
    for (int m = lowest(i, a); m < i; ++m) d -= factor[m][i - m] * factor[m][i - m] * factor[m][0];
    int end = bandEnd(n, i, a);
    if (std::fabs(d) <= kPivotFloor) {
      factor[i][0] = 0.0;
      for (int j = i + 1; j < end; ++j) factor[i][j - i] = 0.0;
      continue;
    }
    factor[i][0] = d;
    for (int j = i + 1; j < end; ++j) {
      double sum = matrix[i][j - i];
      for (int m = lowest(j, a); m < i; ++m) sum -= factor[m][j - m] * factor[m][i - m] * factor[m][0];
      factor[i][j - i] = sum / d;
    }
  }
}

void VpCheckBandFactor(int n, int a, const double* const* matrix, const double* const* factor) {
  for (int i = 0; i < n; ++i) {
    double diagonal = factor[i][0];
    for (int m = lowest(i, a); m < i; ++m) diagonal += factor[m][i - m] * factor[m][i - m] * factor[m][0];
    if (!(std::fabs(diagonal - matrix[i][0]) <= kFactorTolerance)) {
      std::ostringstream text;
      text << "Diagonal evaluation error, row " << i;
      reportLine(text);
    }
    for (int j = i + 1; j < bandEnd(n, i, a); ++j) {
      double entry = factor[i][j - i] * factor[i][0];
      for (int m = lowest(j, a); m < i; ++m) entry += factor[m][j - m] * factor[m][i - m] * factor[m][0];
      if (!(std::fabs(entry - matrix[i][j - i]) <= kFactorTolerance)) {
        std::ostringstream text;
        text << "Off diagonal evaluation error, row " << i << ", column " << j;
        reportLine(text);
      }
    }
  }
}

void VpBandUpdate(int rowCount, int s, double* const* factor, double* z, double alpha) {
  int j = s;
  while (j < rowCount) {
    int left = rowCount - j;
    if (left == 1) {
      factor[j][0] += alpha;
      return;
    }
    double next[4];
    alpha = updateRow(factor[j], z, left >= 4 ? 3 : left - 1, alpha, next);
    if (left == 2) {
      if (std::fabs(next[1]) >= kNegligible) factor[j + 1][0] += alpha * next[1] * next[1];
      return;
    }
    if (left == 3) {
      if (std::fabs(next[1]) >= kNegligible) {
        double g = next[1];
        alpha *= g * g;
        z[1] = next[2] / g;
        z[2] = z[3] = 0.0;
        double last[4];
        alpha = updateRow(factor[j + 1], z, 1, alpha, last);
        factor[j + 2][0] += alpha * last[1] * last[1];
      } else {
        factor[j + 2][0] += alpha * next[2] * next[2];
      }
      return;
    }
    // Normalise on the first entry that is not negligible and step there.
    int k = 1;
    while (k <= 3 && std::fabs(next[k]) < kNegligible) ++k;
    if (k > 3) return;
    double g = next[k];
    alpha *= g * g;
    for (int i = 1; i <= 3; ++i) z[i] = (k + i <= 3) ? next[k + i] / g : 0.0;
    j += k;
  }
}

void VpFixKnot(int n, int b, double* const* factor) {
  int r = 2 * b;
  if (b > 0) {
    factor[r - 2][2] = 0.0;
    factor[r - 1][1] = 0.0;
  }
  double* row = factor[r];
  if (b == n - 1) {
    factor[r + 1][0] += row[0] * row[1] * row[1];
    row[0] = 1.0;
    row[1] = 0.0;
    return;
  }
  // Give the rows below back the part of the matrix that row r carried.
  updateFromColumn(2 * n, r, 1.0, factor);
  row[0] = 1.0;
  row[1] = row[2] = row[3] = 0.0;
}

void VpFreeKnot(int n, int b, double* const* factor, const double* const* matrix, const int32_t* flags) {
  int r = 2 * b;
  double* row = factor[r];
  const double* a = matrix[r];
  if (b == 0) {
    row[0] = a[0];
    row[1] = a[1] / row[0];
    if (n == 1) {
      factor[1][0] -= row[0] * row[1] * row[1];
      return;
    }
    if (!flags[1]) row[2] = a[2] / row[0];
    row[3] = a[3] / row[0];
  } else {
    // Row r from A and the two factor rows above it.
    double* up2 = factor[r - 2];
    double* up1 = factor[r - 1];
    if (!flags[b - 1]) up2[2] = matrix[r - 2][2] / up2[0];
    double l1 = (matrix[r - 1][1] - up2[0] * up2[1] * up2[2]) / up1[0];
    if (std::fabs(l1) < kNegligible) l1 = 0.0;
    up1[1] = l1;
    row[0] = a[0] - up2[0] * up2[2] * up2[2] - up1[0] * l1 * l1;
    double below = (a[1] - up2[0] * up2[2] * up2[3] - up1[0] * l1 * up1[2]) / row[0];
    if (std::fabs(below) < kNegligible) below = 0.0;
    row[1] = below;
    if (b == n - 1) {
      factor[r + 1][0] -= row[0] * row[1] * row[1];
      return;
    }
    if (!flags[b + 1]) row[2] = a[2] / row[0];
    row[3] = a[3] / row[0];
  }
  // Take row r's part out of the rows below.
  updateFromColumn(2 * n, r, -1.0, factor);
}

void VpCheckKnotFactor(int rowCount, const int32_t* flags, const double* const* factor, const double* const* matrix) {
  int knots = rowCount / 2;
  for (int r = 0; r < rowCount; ++r) {
    int knot = r / 2;
    bool valueRow = r % 2 == 0;
    bool nextFixed = knot + 1 < knots && flags[knot + 1] != 0;
    for (int k = 0; k <= 3 && r + k < rowCount; ++k) {
      double product = 0.0;
      for (int m = lowest(r + k, 4); m <= r; ++m) product += lower(factor, r, m) * factor[m][0] * lower(factor, r + k, m);
      double expected = matrix[r][k];
      if (valueRow && flags[knot] != 0)
        expected = (k == 0) ? 1.0 : 0.0;
      else if (valueRow && k == 2 && nextFixed)
        expected = 0.0;
      else if (!valueRow && k == 1 && nextFixed)
        expected = 0.0;
      VpReportTooBig(r, k, product - expected);
    }
  }
}

void VpReportTooBig(int row, int offset, double difference) {
  // A difference that is not a number fails as well.
  if (std::fabs(difference) <= kKnotTolerance) return;
  std::ostringstream text;
  text << "\nToo big " << difference << ' ' << row << ' ' << offset;
  reportLine(text);
}
