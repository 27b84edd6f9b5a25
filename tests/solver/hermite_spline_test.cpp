/*
 * Checks cubic Hermite interpolation, the slopes that turn it into a natural spline, and the
 * tridiagonal helpers. Slopes are checked by what they must achieve, such as equal curvature on
 * both sides of a knot, as well as against values worked out by hand. The slope solver works in a
 * scratch that the caller allocates for a number of knots, passes to each call and frees with the
 * same number. The matrix helpers take arrays of row pointers, with only the bands stored.
 */
#include "solver/hermite_spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// The constructor takes the interval length and the fraction along it. The arguments of evaluate
// run start slope, start value, end value, end slope, with slopes per unit of x, so the basis must
// scale them by the length.
TEST(VpHermiteBasisTest, EndsGiveTheEndValuesAndACubicIsReproduced) {
  VpHermiteBasis start(2.0, 0.0), end(2.0, 1.0);
  EXPECT_EQ(start.h00, 1.0);
  EXPECT_EQ(start.h01, 0.0);
  EXPECT_EQ(start.h10, 0.0);
  EXPECT_EQ(start.h11, 0.0);
  EXPECT_EQ(end.h00, 0.0);
  EXPECT_EQ(end.h01, 1.0);
  EXPECT_EQ(end.h10, 0.0);
  EXPECT_EQ(end.h11, 0.0);
  EXPECT_EQ(start.evaluate(5, 1, 27, 7), 1.0);
  EXPECT_EQ(end.evaluate(5, 1, 27, 7), 27.0);
  // x^3 on [1, 3]: values 1 and 27, slopes 3 and 27; at x = 2 it is 8.
  VpHermiteBasis middle(2.0, 0.5);
  EXPECT_DOUBLE_EQ(middle.evaluate(3, 1, 27, 27), 8.0);
  // A quarter of the way along [1, 3] is x = 1.5.
  VpHermiteBasis quarter(2.0, 0.25);
  EXPECT_DOUBLE_EQ(quarter.evaluate(3, 1, 27, 27), 1.5 * 1.5 * 1.5);
}

// Second derivative of the Hermite segment k at its start (end = false) or end.
double curvature(const double* t, const double* y, const double* s, int k, bool end) {
  double h = t[k + 1] - t[k];
  // The value term changes sign between the two ends because the second derivative of a cubic is
  // linear across the segment.
  double dy = 6.0 * (y[k + 1] - y[k]) / (h * h);
  return end ? -dy + (2.0 * s[k] + 4.0 * s[k + 1]) / h : dy - (4.0 * s[k] + 2.0 * s[k + 1]) / h;
}

// One scratch for 8 knots serves calls with fewer knots, since the size is an upper limit.
class VpNaturalSplineSlopesTest : public ::testing::Test {
 protected:
  void SetUp() override { VpSplineAllocate(scratch, 8); }
  void TearDown() override { VpSplineFree(scratch, 8); }
  VpSplineScratch scratch;
};

TEST_F(VpNaturalSplineSlopesTest, SlopesOfSimpleValueSets) {
  const double h = 0.5;
  const double t[] = {1.0, 1.0 + h, 1.0 + 2 * h};
  const double bump[] = {0.0, 1.0, 0.0};
  double s[3];
  VpNaturalSplineSlopes(scratch, 3, t, bump, s);
  // The natural end condition is 2 * s0 + s1 = 3 * (y1 - y0) / h. With s1 = 0 by symmetry, s0 =
  // 1.5 / h = 3.
  EXPECT_NEAR(s[0], 1.5 / h, 1e-13);
  EXPECT_NEAR(s[1], 0.0, 1e-13);
  EXPECT_NEAR(s[2], -1.5 / h, 1e-13);

  const double uneven[] = {-1.0, 0.2, 0.5, 2.0, 2.1};
  double line[5], slopes[5];
  for (int i = 0; i < 5; ++i) line[i] = 0.7 - 1.3 * uneven[i];
  VpNaturalSplineSlopes(scratch, 5, uneven, line, slopes);
  for (double slope : slopes) EXPECT_NEAR(slope, -1.3, 1e-12);

  const double one[] = {3.0};
  // Starts nonzero so that the check proves a lone knot gets a slope of 0 written.
  double single = 9;
  VpNaturalSplineSlopes(scratch, 1, uneven, one, &single);
  EXPECT_EQ(single, 0.0);
}

TEST_F(VpNaturalSplineSlopesTest, SlopesMakeTheCurvatureContinuousAndZeroAtTheEnds) {
  const double t[] = {0.0, 0.4, 1.5, 1.9, 3.0, 4.2};
  const double y[] = {1.0, -0.5, 2.0, 2.2, 0.3, 1.1};
  double s[6];
  VpNaturalSplineSlopes(scratch, 6, t, y, s);
  EXPECT_NEAR(curvature(t, y, s, 0, false), 0.0, 1e-10);
  EXPECT_NEAR(curvature(t, y, s, 4, true), 0.0, 1e-10);
  // Knot k ends segment k - 1 and starts segment k, so both formulas must agree there. Six knots
  // make five segments, which leaves knots 1 to 4 as interior ones.
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(curvature(t, y, s, k - 1, true), curvature(t, y, s, k, false), 1e-10) << k;
}

TEST(VpNaturalSplineSlopesDeathTest, MoreKnotsThanTheScratchAbort) {
  const double t[] = {0, 1, 2}, y[] = {0, 1, 0};
  double s[3];
  VpSplineScratch scratch;
  EXPECT_DEATH(
      {
        VpSplineAllocate(scratch, 2);
        VpNaturalSplineSlopes(scratch, 3, t, y, s);
      },
      "hermite_spline\\.cpp:[0-9]+: check failed: n <= s\\.knots");
}

TEST(VpNaturalSplineSlopesThreadTest, TwoThreadsComputeSlopesAtOnce) {
  // Each thread has its own scratch: different sizes and data at the same time.
  auto run = [](int n, double scale, int* failures) {
    VpSplineScratch scratch;
    VpSplineAllocate(scratch, n);
    std::vector<double> t(n), y(n), s(n);
    for (int i = 0; i < n; ++i) t[i] = i * 0.5, y[i] = scale * t[i] + 2.0;
    for (int round = 0; round < 2000; ++round) {
      VpNaturalSplineSlopes(scratch, n, t.data(), y.data(), s.data());
      // The data lie on a straight line, so each slope must equal scale; data leaking in from the
      // other thread would break that.
      for (double slope : s)
        if (std::fabs(slope - scale) > 1e-10) ++*failures;
    }
    VpSplineFree(scratch, n);
  };
  int failuresA = 0, failuresB = 0;
  std::thread a(run, 7, 1.5, &failuresA), b(run, 12, -4.0, &failuresB);
  // The counters are plain ints, each written by one thread, so they may be read only after the
  // joins.
  a.join();
  b.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
}

// Row-pointer views of fixed-width rows.
template <int W>
std::vector<const double*> rowsOf(const double (*rows)[W], int n) {
  // The pointers refer to the caller's array, which must outlive the vector. A temporary vector
  // lasts until the end of the call it is passed to.
  std::vector<const double*> p(n);
  for (int i = 0; i < n; ++i) p[i] = rows[i];
  return p;
}

TEST(VpTridiagonalTest, SolveAppliesBThenTheInverseOfT) {
  // T = [[4, 1, 0], [1, 5, 2], [0, 2, 6]] as its LDL^T factor.
  double d0 = 4, l0 = 1 / d0, d1 = 5 - l0 * l0 * d0, l1 = 2 / d1, d2 = 6 - l1 * l1 * d1;
  // Each row holds a pivot and the multiplier that links it to the next row; the last row has no
  // next one, so its multiplier is 0.
  const double factor[3][2] = {{d0, l0}, {d1, l1}, {d2, 0}};
  // Rows hold the entries left of, on and right of the diagonal, so the first entry of the first
  // row and the last of the last row lie outside the matrix.
  const double b[3][3] = {{0, 1, 2}, {-1, 3, 1}, {2, 1, 0}};
  const double x[] = {1, -2, 0.5};
  double out[3];
  VpSolveTridiagonal(3, rowsOf(factor, 3).data(), x, out, rowsOf(b, 3).data());
  // B x = (1 - 4, -1 - 6 + 0.5, -4 + 0.5) = (-3, -6.5, -3.5); T out must equal it.
  EXPECT_NEAR(4 * out[0] + out[1], -3, 1e-14);
  EXPECT_NEAR(out[0] + 5 * out[1] + 2 * out[2], -6.5, 1e-14);
  EXPECT_NEAR(2 * out[1] + 6 * out[2], -3.5, 1e-14);

  const double single[1][2] = {{2, 0}};
  const double bSingle[1][3] = {{0, 3, 0}};
  const double x0 = 4;
  VpSolveTridiagonal(1, rowsOf(single, 1).data(), &x0, out, rowsOf(bSingle, 1).data());
  EXPECT_EQ(out[0], 6.0);
}

TEST(VpSlopeResidualTest, ResidualsOfTheTridiagonalSystem) {
  const double r[3][2] = {{2, 1}, {3, -1}, {4, 0}};
  const double q[3][3] = {{0, 1, 2}, {1, 1, 1}, {3, -2, 0}};
  const double s[] = {1, 2, 3}, y[] = {1, 0, -1}, w[] = {1, 1, 2};
  const double lambda = 0.5;
  // R s = (2 + 2, 1 + 6 - 3, -2 + 12) = (4, 4, 10); Q y = (1, 0, 2).
  const double expected[] = {5 - 0.5, 4 - 0.5, 12 - 1};
  const int32_t flags[] = {0, 1, 0};
  double out[3] = {7, 7, 7};
  VpSlopeResidual(3, flags, out, w, s, y, lambda, rowsOf(r, 3).data(), rowsOf(q, 3).data());
  EXPECT_DOUBLE_EQ(out[0], expected[0]);
  EXPECT_EQ(out[1], 7.0);  // flagged row kept
  EXPECT_DOUBLE_EQ(out[2], expected[2]);

  // This call takes no flags, so it also fills row 1, which the call above left at 7.
  double energy = VpSlopeResidualEnergy(3, out, w, s, y, rowsOf(r, 3).data(), lambda, rowsOf(q, 3).data());
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]) << i;
  EXPECT_DOUBLE_EQ(energy, 1 * 5 + 2 * 4 + 3 * 12 - lambda * 14);
}

}  // namespace
