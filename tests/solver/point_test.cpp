/*
 * Checks that a point starts at zero, normalises in place with a status code, and prints in a
 * format of its own.
 */
#include "solver/point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

TEST(VpPointTest, NewPointIsZero) {
  VpPoint p;
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.z, 0.0);
}

TEST(VpPointTest, NormalizeScalesToUnitLengthOrRefusesDegeneratePoints) {
  VpPoint p(3, 0, 4);
  EXPECT_EQ(VpNormalize(p), 0);
  EXPECT_EQ(p.x, 0.6);
  EXPECT_EQ(p.y, 0.0);
  EXPECT_EQ(p.z, 0.8);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const VpPoint degenerate[] = {{0, 0, 0}, {nan, 1, 0}};
  for (const VpPoint& d : degenerate) {
    VpPoint q = d;
    EXPECT_EQ(VpNormalize(q), -1);
    // NaN compares unequal even to itself, so an unchanged NaN needs the isnan branch. A refused
    // point must come back untouched along with the -1.
    EXPECT_EQ(q.x == d.x || (std::isnan(q.x) && std::isnan(d.x)), true);
    EXPECT_EQ(q.y, d.y);
    EXPECT_EQ(q.z, d.z);
  }
}

TEST(VpPointTest, PrintsSixteenDigitsTwoSpacesApartWithoutLineEnd) {
  std::ostringstream out;
  out.precision(3);  // the point does not use the stream's format
  VpPoint(1.0 / 3.0, -2, 0.5).print(out);
  EXPECT_EQ(out.str(), "0.3333333333333333  -2  0.5");
}

}  // namespace
