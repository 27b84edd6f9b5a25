/*
 * Checks conversion between rotation vectors and quaternions, and the turning and composing of
 * rotations. A rotation vector points along the axis and its length is the angle in radians.
 * Expectations come from quarter turns that can be followed by hand, or from undoing an operation.
 */
#include "solver/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectNear(const VpPoint& a, const VpPoint& b, double tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(VpQuaternionTest, RotationVectorRoundTripsBelowAFullTurn) {
  // The lengths stay below 2 pi, beyond which the same rotation has a shorter vector. The 1e-5
  // entry covers angles whose half-angle sine is almost zero.
  const VpPoint vectors[] = {{0.3, -0.2, 0.1}, {0, 0, 3.0}, {-2.0, 1.5, 0.5}, {1e-5, 0, 0}};
  for (const VpPoint& v : vectors) {
    VpPoint back = VpQuaternion::toRotationVector(VpQuaternion::fromRotationVector(v));
    expectNear(back, v, 1e-12, "round trip");
  }
}

TEST(VpQuaternionTest, ZeroRotationVectorAndIdentityQuaternionCorrespond) {
  VpQuaternion q = VpQuaternion::fromRotationVector(VpPoint());
  EXPECT_EQ(q.w, 1.0);
  EXPECT_EQ(q.x, 0.0);
  EXPECT_EQ(q.y, 0.0);
  EXPECT_EQ(q.z, 0.0);
  // The identity has no axis, so a plain division by the sine of the half angle would be 0 / 0;
  // the result must be exactly zero.
  VpPoint v = VpQuaternion::toRotationVector({1, 0, 0, 0});
  EXPECT_EQ(v.x, 0.0);
  EXPECT_EQ(v.y, 0.0);
  EXPECT_EQ(v.z, 0.0);
}

TEST(VpQuaternionTest, ScalarJustAboveOneStillGivesAFiniteRotationVector) {
  // Rounding in products can push w slightly past 1, where acos by itself returns NaN.
  VpPoint v = VpQuaternion::toRotationVector({1.0 + 1e-15, 1e-9, 0, 0});
  EXPECT_TRUE(std::isfinite(v.x));
  EXPECT_EQ(v.x, 0.0);  // acos clamped to 0
}

TEST(VpQuaternionTest, RotateFollowsTheRightHandAndRotateInverseUndoesIt) {
  VpQuaternion q = VpQuaternion::fromRotationVector({0, 0, M_PI / 2});
  VpPoint out;
  VpQuaternion::rotate(out, q, {1, 0, 0});
  expectNear(out, {0, 1, 0}, 1e-15, "quarter turn about z");

  VpQuaternion general = VpQuaternion::fromRotationVector({0.4, -1.1, 0.7});
  VpPoint v(0.3, 2.0, -1.0);
  VpPoint there, back;
  VpQuaternion::rotate(there, general, v);
  VpQuaternion::rotateInverse(back, general, there);
  expectNear(back, v, 1e-14, "inverse");
}

TEST(VpQuaternionTest, ProductsComposeRotations) {
  // a * b rotates by b first, then by a.
  VpQuaternion a = VpQuaternion::fromRotationVector({0, 0, M_PI / 2});
  VpQuaternion b = VpQuaternion::fromRotationVector({M_PI / 2, 0, 0});
  VpQuaternion ab = b;
  ab.premultiply(a);
  VpQuaternion ab2 = a;
  ab2.postmultiply(b);
  VpPoint viaProduct, viaProduct2, step, viaSteps;
  VpQuaternion::rotate(viaProduct, ab, {0, 1, 0});
  VpQuaternion::rotate(viaProduct2, ab2, {0, 1, 0});
  // b turns y to z, and a, about z, leaves it there. In the opposite order a would turn y to -x
  // and b would keep it, so a swapped product cannot pass.
  VpQuaternion::rotate(step, b, {0, 1, 0});
  VpQuaternion::rotate(viaSteps, a, step);
  expectNear(viaProduct, viaSteps, 1e-15, "premultiply");
  expectNear(viaProduct2, viaSteps, 1e-15, "postmultiply");
}

}  // namespace
