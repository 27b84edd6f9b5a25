/*
 * Checks a line fit that accepts or rejects data by a band around the line, the scaling of
 * residuals to the range -1 to 1, and the mapping of scaled values back. Inputs are small enough
 * to work out by hand, and output variables often start with odd values so that a missing or
 * unwanted write shows up. Empty input is passed with null arrays, which must then not be read.
 */
#include "solver/line_band.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(VpFitLineInBandTest, AcceptsDataWithinTheBandOfTheirLine) {
  const double x[] = {0, 1, 2, 3};
  const double line[] = {1, 3, 5, 7};
  // The 5s are markers: acceptance must overwrite them with 0, and a rejection must leave them
  // alone.
  int32_t flags[4] = {5, 5, 5, 5};
  double values[4], slopes[4], b = 0, c = 0;
  // The data lie exactly on 1 + 2x, so even a band of 0 accepts them. b receives the intercept and
  // c the slope.
  EXPECT_EQ(VpFitLineInBand(4, x, line, flags, values, slopes, 0.0, &b, &c), 1);
  EXPECT_EQ(b, 1.0);
  EXPECT_EQ(c, 2.0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(flags[i], 0);
    EXPECT_EQ(values[i], line[i]);
    EXPECT_EQ(slopes[i], 2.0);
  }

  // Regression line 1.2 + 1.95 x, residuals -0.2, 0.35, -0.1, -0.05.
  const double bent[] = {1, 3.5, 5, 7};
  // Set again because the accepted fit above has cleared it.
  flags[0] = 5;
  EXPECT_EQ(VpFitLineInBand(4, x, bent, flags, values, slopes, 0.0, &b, &c), 0);
  EXPECT_EQ(flags[0], 5);  // nothing written but the line
  EXPECT_DOUBLE_EQ(c, 1.95);
  EXPECT_DOUBLE_EQ(b, 1.2);
  // The largest residual is 0.35, so a band of 0.3 rejects and 0.4 accepts.
  EXPECT_EQ(VpFitLineInBand(4, x, bent, flags, values, slopes, 0.3, &b, &c), 0);
  EXPECT_EQ(VpFitLineInBand(4, x, bent, flags, values, slopes, 0.4, &b, &c), 1);
  // An accepted fit stores the line's value at the point, 3.15, and not the data value 3.5.
  EXPECT_DOUBLE_EQ(values[1], 1.2 + 1.95);

  // A NaN value is outside any band.
  const double broken[] = {1, NAN, 5, 7};
  EXPECT_EQ(VpFitLineInBand(4, x, broken, flags, values, slopes, 1e9, &b, &c), 0);
}

// With no points the line is undefined, yet no residual can leave the band, so a band of 0 accepts
// and only the negative band is refused. A caller must not take a result of 1 as proof of a usable
// line.
TEST(VpFitLineInBandTest, NoPointsGiveANaNLine) {
  double b = 0, c = 0;
  EXPECT_EQ(VpFitLineInBand(0, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0, &b, &c), 1);
  EXPECT_TRUE(std::isnan(b) && std::isnan(c));
  EXPECT_EQ(VpFitLineInBand(0, nullptr, nullptr, nullptr, nullptr, nullptr, -1.0, &b, &c), 0);
}

TEST(VpNormalizeResidualsTest, MapsResidualsIntoTheUnitRangeAndFlagsTheExtremes) {
  // Residuals from y = 1 + x: 2, -2, 0, 1, -1; half-range 2, middle 0.
  const double x[] = {0, 1, 2, 3, 4};
  const double y[] = {3, 0, 3, 5, 4};
  int32_t flags[5];
  double residuals[5], targets[5], ratio = 0, half = 0, middle = 0;
  // The 0.5 is divided by the half-range 2 to give the ratio 0.25. The targets equal the scaled
  // residuals times 1 - 0.25, for example 0.5 * 0.75 = 0.375.
  VpNormalizeResiduals(5, y, flags, residuals, targets, &ratio, 0.5, 1.0, 1.0, &half, &middle, x);
  EXPECT_EQ(half, 2.0);
  EXPECT_EQ(middle, 0.0);
  EXPECT_EQ(ratio, 0.25);
  const double v[] = {1, -1, 0, 0.5, -0.5};
  // The largest residual is flagged -1 and the smallest 1, opposite to their own signs; points in
  // between get 0.
  const int32_t f[] = {-1, 1, 0, 0, 0};
  const double t[] = {0.75, -0.75, 0, 0.375, -0.375};
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(residuals[i], v[i]) << i;
    EXPECT_EQ(flags[i], f[i]) << i;
    EXPECT_DOUBLE_EQ(targets[i], t[i]) << i;
  }
}

// A single point has the residual 7 - (1 + 2) = 4, which is also the middle, and a half-range of
// 0. The ratio is then 0.5 / 0, infinite, and the scaled residual 0 / 0, NaN, while the flag is
// still cleared.
TEST(VpNormalizeResidualsTest, FewerThanTwoPointsHaveNoRange) {
  const double x[] = {2}, y[] = {7};
  int32_t flags[1] = {4};
  double residuals[1], targets[1], ratio = 0, half = 9, middle = 9;
  VpNormalizeResiduals(1, y, flags, residuals, targets, &ratio, 0.5, 1.0, 1.0, &half, &middle, x);
  EXPECT_EQ(half, 0.0);
  EXPECT_EQ(middle, 4.0);
  EXPECT_TRUE(std::isinf(ratio));
  EXPECT_TRUE(std::isnan(residuals[0]));
  EXPECT_EQ(flags[0], 0);

  VpNormalizeResiduals(0, nullptr, nullptr, nullptr, nullptr, &ratio, 0.5, 1.0, 1.0, &half, &middle, nullptr);
  EXPECT_EQ(half, 0.0);
  EXPECT_EQ(middle, 0.0);
}

TEST(VpDenormalizeTest, MapsValuesAndSlopesBack) {
  const double x[] = {1, 2};
  double u[] = {0.5, -1}, v[] = {1, 0}, s[] = {2, -0.5};
  // Works in place with b = 1, c = 4, d = 0.5 and e = 3. For the first point u becomes 4 * 0.5 +
  // 1.5 + 3 * 1 = 6.5, and its slope 4 * 2 + 3 = 11, since constant offsets do not affect a slope.
  VpDenormalize(2, u, v, s, x, 1.0, 4.0, 0.5, 3.0);
  // c u + (b + d) + e x and c s + e.
  EXPECT_EQ(u[0], 2 + 1.5 + 3);
  EXPECT_EQ(u[1], -4 + 1.5 + 6);
  EXPECT_EQ(v[0], 4 + 1.5 + 3);
  EXPECT_EQ(v[1], 0 + 1.5 + 6);
  EXPECT_EQ(s[0], 8 + 3);
  EXPECT_EQ(s[1], -2 + 3);
}

}  // namespace
