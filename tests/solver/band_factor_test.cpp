/*
 * Checks the factorization of symmetric band matrices into L D L^T and the routines that alter
 * such a factor in place. Most tests build a small spline matrix, factor it, change the factor,
 * and compare it with a fresh factorization or let the library's own checker rebuild the matrix.
 * The checkers report on stderr, so the tests capture that stream, and empty output means
 * agreement. Matrix and factor share one layout: row i holds the diagonal at offset 0 and the
 * entry for column i + k at offset k.
 */
#include "solver/band_factor.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Band rows with their row pointers.
struct Band {
  std::vector<double> values;
  std::vector<double*> rows;
  Band(int n, int a) : values(static_cast<size_t>(n) * a, 0.0), rows(n) {
    // Row pointers lead into this object's own values. Moving a Band keeps them valid because a
    // moved vector hands over its buffer, but the rows of a copy would still point into the
    // source. Return or move a Band and don't copy it.
    for (int i = 0; i < n; ++i) rows[i] = values.data() + static_cast<size_t>(i) * a;
  }
  double* const* data() { return rows.data(); }
  const double* const* view() const { return rows.data(); }
};

// The spline system of knots t: the bending energy plus a weight on every
// value, which makes it positive definite.
Band splineSystem(const std::vector<double>& t) {
  // Each knot has two unknowns, its value in row 2k and its slope in row 2k + 1. An interval
  // couples the four unknowns of its two knots, hence a band width of 4.
  int n = static_cast<int>(t.size());
  Band a(2 * n, 4);
  for (int k = 0; k + 1 < n; ++k) {
    double h = t[k + 1] - t[k], h2 = h * h, h3 = h2 * h;
    double* r0 = a.rows[2 * k];
    double* r1 = a.rows[2 * k + 1];
    double* r2 = a.rows[2 * k + 2];
    double* r3 = a.rows[2 * k + 3];
    // These are the upper entries of the 4 by 4 energy matrix of one cubic piece of length h. They
    // are added, not assigned, because an inner knot belongs to two intervals.
    r0[0] += 12 / h3, r0[1] += 6 / h2, r0[2] -= 12 / h3, r0[3] += 6 / h2;
    r1[0] += 4 / h, r1[1] -= 6 / h2, r1[2] += 2 / h;
    r2[0] += 12 / h3, r2[1] -= 6 / h2;
    r3[0] += 4 / h;
  }
  // A straight line has no bending energy, so without this term the matrix would be singular. The
  // weights run from 0.7 to 1.2 over the six knots.
  for (int k = 0; k < n; ++k) a.rows[2 * k][0] += 0.7 + 0.1 * k;
  return a;
}

// Uneven spacing makes each interval add different numbers, so mixed-up rows would show.
const std::vector<double> kKnots = {0.0, 0.8, 1.5, 2.7, 3.1, 4.0};
// Two rows per knot; it must change together with kKnots.
constexpr int kRows = 12;

Band factorOf(const Band& a, int n, int width) {
  Band f(n, width);
  VpBandFactor(n, width, a.view(), f.data());
  return f;
}

TEST(VpBandFactorTest, FactorOfAPositiveDefiniteBandPassesTheCheck) {
  Band a = splineSystem(kKnots);
  Band f = factorOf(a, kRows, 4);
  testing::internal::CaptureStderr();
  VpCheckBandFactor(kRows, 4, a.view(), f.view());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A tridiagonal band (two entries per row).
  Band t(5, 2);
  for (int i = 0; i < 5; ++i) t.rows[i][0] = 4.0 + i, t.rows[i][1] = (i < 4) ? 1.0 - 0.3 * i : 0.0;
  Band tf = factorOf(t, 5, 2);
  testing::internal::CaptureStderr();
  VpCheckBandFactor(5, 2, t.view(), tf.view());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // D_1 is A(1,1) - A(0,1)^2 / D_0, which is 5 - 1/4 = 4.75.
  EXPECT_DOUBLE_EQ(tf.rows[1][0], 5.0 - 1.0 / 4.0);
}

TEST(VpBandFactorTest, TinyPivotGivesAZeroColumn) {
  Band a(3, 3);
  // The pivot 1e-12 is treated as zero. Dividing 0.5 by it would give a huge factor entry; instead
  // the column is zeroed and the later rows carry on as if row 0 were absent: D_1 stays 2 and L(2,
  // 1) is 0.3 / 2 = 0.15.
  a.rows[0][0] = 1e-12, a.rows[0][1] = 0.5, a.rows[0][2] = 0.25;
  a.rows[1][0] = 2, a.rows[1][1] = 0.3;
  a.rows[2][0] = 3;
  Band f = factorOf(a, 3, 3);
  EXPECT_EQ(f.rows[0][0], 0.0);
  EXPECT_EQ(f.rows[0][1], 0.0);
  EXPECT_EQ(f.rows[0][2], 0.0);
  EXPECT_EQ(f.rows[1][0], 2.0);
  EXPECT_DOUBLE_EQ(f.rows[1][1], 0.15);
}

TEST(VpBandFactorTest, CheckPrintsWholeLinesForWrongEntries) {
  Band a = splineSystem(kKnots);
  Band f = factorOf(a, kRows, 4);
  f.rows[3][0] += 1e-6;  // D_3: the diagonal of row 3 and the entries L(j, 3) D_3
  f.rows[1][1] += 1e-3;  // L(2, 1)
  testing::internal::CaptureStderr();
  VpCheckBandFactor(kRows, 4, a.view(), f.view());
  std::string out = testing::internal::GetCapturedStderr();
  // L(2, 1) enters the rebuilt entries (1, 2) and (2, 2), and D_3 enters (3, 3). Row 0 is built
  // from column 0 of the factor alone, so it must not be reported.
  EXPECT_NE(out.find("Off diagonal evaluation error, row 1, column 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Diagonal evaluation error, row 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Diagonal evaluation error, row 3\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("row 0"), std::string::npos) << out;

  // A factor entry that is not a number fails the check too.
  Band broken = factorOf(a, kRows, 4);
  // Ordered comparisons with NaN are false, so a test of the form "difference > limit" would let
  // this entry through.
  broken.rows[5][0] = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStderr();
  VpCheckBandFactor(kRows, 4, a.view(), broken.view());
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Diagonal evaluation error, row 5\n"), std::string::npos) << out;
}

TEST(VpBandUpdateTest, UpdatedFactorIsTheFactorOfTheUpdatedMatrix) {
  struct Case {
    const char* name;
    int start;
    double z1, z2, z3, alpha;
  };
  // Starts 9 to 11 leave fewer than four rows, and the entries of z beyond the matrix are zero
  // there. The negative alpha is small enough to keep the matrix positive definite.
  const Case cases[] = {
      {"inside", 2, 0.5, -0.3, 0.2, 0.8},
      {"downdate", 4, -0.4, 0.6, 0.1, -0.05},
      {"zero next entry", 1, 0.0, 0.7, -0.2, 0.4},
      {"three rows left", 9, 0.3, -0.6, 0.0, 0.5},
      {"two rows left", 10, 0.9, 0.0, 0.0, 0.3},
      {"last row", 11, 0.0, 0.0, 0.0, 0.6},
  };
  for (const Case& c : cases) {
    Band a = splineSystem(kKnots);
    Band f = factorOf(a, kRows, 4);
    // The first entry of z is taken as 1 whatever is stored: 0 is passed here, while the expected
    // matrix below uses 1.
    double z[4] = {0.0, c.z1, c.z2, c.z3};
    VpBandUpdate(kRows, c.start, f.data(), z, c.alpha);
    const double entries[4] = {1.0, c.z1, c.z2, c.z3};
    // Adds alpha z z^T to the upper band, cut off at the last row. In the first case A(2,3) grows
    // by 0.8 * 1 * 0.5 = 0.4 and A(3,4) changes by 0.8 * 0.5 * -0.3 = -0.12.
    for (int i = 0; i < 4 && c.start + i < kRows; ++i)
      for (int k = 0; i + k < 4 && c.start + i + k < kRows; ++k)
        a.rows[c.start + i][k] += c.alpha * entries[i] * entries[i + k];
    Band expected = factorOf(a, kRows, 4);
    for (int r = 0; r < kRows; ++r)
      for (int k = 0; k < 4 && r + k < kRows; ++k)
        EXPECT_NEAR(f.rows[r][k], expected.rows[r][k], 1e-12) << c.name << " row " << r << " offset " << k;
  }
}

// Flags hold one entry per knot, 1 for fixed, while the size passed on counts rows.
std::string knotCheck(const Band& f, const Band& a, const std::vector<int32_t>& flags) {
  testing::internal::CaptureStderr();
  VpCheckKnotFactor(kRows, flags.data(), f.view(), a.view());
  return testing::internal::GetCapturedStderr();
}

TEST(VpKnotTest, FixingAndFreeingKnotsKeepsTheFactorRight) {
  const int n = static_cast<int>(kKnots.size());
  Band a = splineSystem(kKnots);
  for (int b = 0; b < n; ++b) {
    Band f = factorOf(a, kRows, 4);
    std::vector<int32_t> flags(n, 0);
    VpFixKnot(n, b, f.data());
    flags[b] = 1;
    EXPECT_EQ(knotCheck(f, a, flags), "") << "fixed knot " << b;
    // Checked as if no knot were fixed, the same factor must fail. This proves that fixing changed
    // it and that the empty output above means something.
    EXPECT_NE(knotCheck(f, a, std::vector<int32_t>(n, 0)), "") << "fixed knot " << b << " against A";
    // The flag is cleared before the call, so VpFreeKnot sees the state that is to hold
    // afterwards.
    flags[b] = 0;
    VpFreeKnot(n, b, f.data(), a.view(), flags.data());
    EXPECT_EQ(knotCheck(f, a, flags), "") << "freed knot " << b;
  }
  // Neighbours fixed together, then one freed while the other stays fixed.
  for (int b = 0; b + 1 < n; ++b) {
    Band f = factorOf(a, kRows, 4);
    std::vector<int32_t> flags(n, 0);
    VpFixKnot(n, b, f.data());
    VpFixKnot(n, b + 1, f.data());
    flags[b] = flags[b + 1] = 1;
    EXPECT_EQ(knotCheck(f, a, flags), "") << "fixed knots " << b << ", " << b + 1;
    // Only b is released; the flags still mark b + 1 as fixed while the factor is rebuilt.
    flags[b] = 0;
    VpFreeKnot(n, b, f.data(), a.view(), flags.data());
    EXPECT_EQ(knotCheck(f, a, flags), "") << "freed knot " << b << ", " << b + 1 << " fixed";
  }
}

TEST(VpKnotTest, SingleKnotIsRebuiltFromTheMatrix) {
  Band a(2, 4);
  a.rows[0][0] = 2, a.rows[0][1] = 1, a.rows[1][0] = 3;
  Band f = factorOf(a, 2, 4);
  // The knot routines take the number of knots, here 1, for a matrix of two rows. Freeing must
  // restore D_0 = 2, L(1, 0) = 1/2 and D_1 = 3 - 1/2 = 2.5.
  VpFixKnot(1, 0, f.data());
  std::vector<int32_t> flags = {0};
  VpFreeKnot(1, 0, f.data(), a.view(), flags.data());
  EXPECT_EQ(f.rows[0][0], 2.0);
  EXPECT_EQ(f.rows[0][1], 0.5);
  EXPECT_DOUBLE_EQ(f.rows[1][0], 2.5);
}

TEST(VpKnotTest, TooBigLinesShowDifferenceRowAndOffset) {
  testing::internal::CaptureStderr();
  VpReportTooBig(3, 2, 0.25);
  // A difference this small prints nothing, whereas NaN in the next call counts as too big.
  VpReportTooBig(4, 1, 1e-10);
  VpReportTooBig(5, 0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nToo big 0.25 3 2\n\nToo big nan 5 0\n");
}

}  // namespace
