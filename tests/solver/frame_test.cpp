/*
 * Checks the frame arithmetic: construction, inversion, composition, mapping into local
 * coordinates, and printing. Frames carry a flag that tells whether they have a rotation, and the
 * tests cover both kinds. The general frame has a rotation about a skew axis, so a swapped row and
 * column would show up in the results.
 */
#include "solver/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

void expectNear(const VpPoint& a, const VpPoint& b, double tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

VpFrame generalFrame() {
  VpMatrix3 r;
  r.fromRotationVector({0.3, -0.8, 0.5});
  return VpFrame::fromRotationAndPosition(r, {1, -2, 3});
}

// The matrix holds a valid identity even when the flag is 0, so code may read the rotation without
// testing the flag first.
TEST(VpFrameTest, ConstructionGivesIdentityRotationWithoutTheFlag) {
  VpFrame f(VpPoint(1, 2, 3));
  EXPECT_EQ(f.hasRotation, 0);
  EXPECT_EQ(f.rotation.m00, 1.0);
  EXPECT_EQ(f.rotation.m11, 1.0);
  EXPECT_EQ(f.rotation.m01, 0.0);
  EXPECT_EQ(f.position.y, 2.0);

  VpFrame r = VpFrame::fromRotation(generalFrame());
  EXPECT_EQ(r.hasRotation, 1);
  EXPECT_EQ(r.position.x, 0.0);
  EXPECT_EQ(r.rotation.m01, generalFrame().rotation.m01);
}

TEST(VpFrameTest, InvertThenComposeWithTheOriginalGivesTheIdentity) {
  VpFrame f = generalFrame();
  VpFrame inverse = f;
  inverse.invert();
  inverse.composeWith(f);
  for (int i = 0; i < 3; ++i) {
    VpPoint unit;
    (i == 0 ? unit.x : i == 1 ? unit.y : unit.z) = 1.0;
    expectNear(inverse.rotation.row(i), unit, 1e-15, "rotation");
  }
  expectNear(inverse.position, {0, 0, 0}, 1e-15, "position");

  // A point mapped out and back through toLocal.
  VpPoint p(0.5, 0.25, -1), local;
  VpFrame::toLocal(local, f, f.position + f.rotation.transformRow(p));
  expectNear(local, p, 1e-15, "toLocal");
}

TEST(VpFrameTest, FramesWithoutRotationOnlyMoveThePosition) {
  VpFrame plain(VpPoint(1, 2, 3));
  plain.invert();
  expectNear(plain.position, {-1, -2, -3}, 0, "invert");

  VpFrame f = generalFrame();
  VpFrame moved = f;
  // The argument has no rotation, so its position is simply added and the rotation must stay bit
  // for bit the same.
  moved.composeWith(VpFrame(VpPoint(10, 0, 0)));
  expectNear(moved.position, f.position + VpPoint(10, 0, 0), 0, "composeWith");
  EXPECT_EQ(moved.hasRotation, 1);
  EXPECT_EQ(moved.rotation.m12, f.rotation.m12);
}

TEST(VpFrameTest, ToLocalScaledDividesByTheSquaredAxisLengths) {
  VpMatrix3 r;
  r.setDiagonal(2, 4, 0.5);
  VpFrame f = VpFrame::fromRotationAndPosition(r, {1, 1, 1});
  VpPoint local;
  // The offset from the position is (2, 4, 1). Its dot products with the rows are (4, 16, 0.5),
  // and dividing by the squared row lengths 4, 16 and 0.25 gives (1, 1, 2).
  VpFrame::toLocalScaled(local, f, {3, 5, 2});
  expectNear(local, {1, 1, 2}, 1e-15, "scaled");
}

TEST(VpFrameTest, PrintsRotationRowsThenPosition) {
  VpFrame f(VpPoint(0.5, 0, -2));
  std::ostringstream out;
  f.print(out);
  EXPECT_EQ(out.str(), "1  0  0\n0  1  0\n0  0  1\n0.5  0  -2");
}

}  // namespace
