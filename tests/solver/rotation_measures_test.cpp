/*
 * Checks the conversions from rotation matrices to Euler angles, rotation vectors and quaternions,
 * and the distances built on them. Most tests make a matrix from known angles, convert it and
 * either compare the angles or rebuild the matrix. Rebuilding is used where several triples
 * describe the same rotation. The remaining tests cover the edges: gimbal lock, half turns, a
 * quaternion w above one, a bad axis and an empty sample.
 */
#include "solver/rotation_measures.h"

#include "tests/support/solver_expect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

VpMatrix3 axisRotation(int axis, double angle) {
  VpMatrix3 m;
  m.setAxisRotation(axis, angle);
  return m;
}

// A_third(t3) A_second(t2) A_first(t1).
VpMatrix3 eulerRotation(const int axes[3], double t1, double t2, double t3) {
  // Starts with the last turn and multiplies the earlier ones on the right, so the first angle
  // acts first on a column vector.
  VpMatrix3 m = axisRotation(axes[2], t3);
  m.postmultiply(axisRotation(axes[1], t2));
  m.postmultiply(axisRotation(axes[0], t1));
  return m;
}

using test_support::expectNear;

// One Euler order: the axes in the order they are applied, and which range its middle angle is
// returned in.
struct Order {
  const char* name;
  int axes[3];
  bool sameOuter;
  bool negativeMiddle;  // the middle angle lies in [-pi, 0]
};

// Six orders use three different axes and six repeat the outer one. The middle angle is negative
// where the middle axis comes just before the outer one in the cycle x, y, z, as in zyz, yxy and
// xzx.
const Order kOrders[] = {
    {"zyx", {2, 1, 0}, false, false}, {"zxy", {2, 0, 1}, false, false}, {"yzx", {1, 2, 0}, false, false},
    {"yxz", {1, 0, 2}, false, false}, {"xzy", {0, 2, 1}, false, false}, {"xyz", {0, 1, 2}, false, false},
    {"zxz", {2, 0, 2}, true, false},  {"zyz", {2, 1, 2}, true, true},   {"yzy", {1, 2, 1}, true, false},
    {"yxy", {1, 0, 1}, true, true},   {"xyx", {0, 1, 0}, true, false},  {"xzx", {0, 2, 0}, true, true},
};

TEST(VpRotationMeasuresTest, EulerAnglesOfEveryOrderRebuildTheRotation) {
  for (const Order& o : kOrders) {
    VpMatrix3 r = eulerRotation(o.axes, -0.2, 0.7, 0.4);
    double t1 = 9, t2 = 9, t3 = 9;
    VpMatrix3ToEulerAngles(&t1, &t2, &t3, r, o.axes[0], o.axes[1], o.axes[2]);
    // With equal outer axes, (t1 + pi, -t2, t3 - pi) is the same rotation as (t1, t2, t3). So
    // -0.2, 0.7, 0.4 comes back as pi - 0.2, -0.7, 0.4 - pi.
    if (o.negativeMiddle) {
      EXPECT_NEAR(t1, M_PI - 0.2, 1e-14) << o.name;
      EXPECT_NEAR(t2, -0.7, 1e-14) << o.name;
      EXPECT_NEAR(t3, 0.4 - M_PI, 1e-14) << o.name;
    } else {
      EXPECT_NEAR(t1, -0.2, 1e-14) << o.name;
      EXPECT_NEAR(t2, 0.7, 1e-14) << o.name;
      EXPECT_NEAR(t3, 0.4, 1e-14) << o.name;
    }
    expectNear(eulerRotation(o.axes, t1, t2, t3), r, 1e-14, o.name);

    // Larger angles in every quadrant come back through the rebuilt matrix.
    VpMatrix3 big = eulerRotation(o.axes, 2.9, o.sameOuter ? 2.2 : -1.3, -2.5);
    VpMatrix3ToEulerAngles(&t1, &t2, &t3, big, o.axes[0], o.axes[1], o.axes[2]);
    // Only the matrices are compared, since the angles may come back as an equivalent triple, as
    // they do for the orders with a negative middle.
    expectNear(eulerRotation(o.axes, t1, t2, t3), big, 1e-13, std::string(o.name) + " large angles");
  }
}

// A_axis(angle) for a multiple of pi/2, with exact zeros and ones.
VpMatrix3 exactQuarterTurn(int axis, double angle) {
  VpMatrix3 m = axisRotation(axis, angle);
  double* e[] = {&m.m00, &m.m01, &m.m02, &m.m10, &m.m11, &m.m12, &m.m20, &m.m21, &m.m22};
  // The cosine of M_PI / 2 comes out near 6e-17 rather than 0. Rounding removes that residue, so
  // the matrix sits exactly on the singular position and not beside it.
  for (double* v : e) *v = std::round(*v);
  return m;
}

// When the middle turn lines up the two outer axes, only the sum or the difference of the outer
// angles is determined. The conversion settles this by returning t3 = 0: for zxz with middle 0,
// the turns 0.3 and 0.5 come back as t1 = 0.8.
TEST(VpRotationMeasuresTest, GimbalLockPutsTheWholeOuterTurnOnTheFirstAngle) {
  for (const Order& o : kOrders) {
    // Middle turns that make the element giving t2 exactly +-1.
    const double middles[] = {o.sameOuter ? 0.0 : M_PI / 2, o.sameOuter ? M_PI : -M_PI / 2};
    for (double middle : middles) {
      VpMatrix3 r = axisRotation(o.axes[2], 0.5);
      r.postmultiply(exactQuarterTurn(o.axes[1], middle));
      r.postmultiply(axisRotation(o.axes[0], 0.3));
      double t1 = 9, t2 = 9, t3 = 9;
      VpMatrix3ToEulerAngles(&t1, &t2, &t3, r, o.axes[0], o.axes[1], o.axes[2]);
      std::string what = std::string(o.name) + " middle " + std::to_string(middle);
      EXPECT_EQ(t3, 0.0) << what;
      // Signs are dropped because a middle of pi may be returned as -pi; the rebuilt matrix below
      // still catches a wrong sign at pi / 2.
      EXPECT_NEAR(std::fabs(t2), std::fabs(middle), 1e-15) << what;
      expectNear(eulerRotation(o.axes, t1, t2, 0.0), r, 1e-14, what);
    }
  }
}

TEST(VpRotationMeasuresTest, OutOfRangeFirstAxisWritesNothing) {
  VpMatrix3 r = axisRotation(2, 0.3);
  double t1 = 7, t2 = 8, t3 = 9;
  // Axis 3 does not exist, so the three distinct presets must survive.
  VpMatrix3ToEulerAngles(&t1, &t2, &t3, r, 3, 1, 0);
  EXPECT_EQ(t1, 7);
  EXPECT_EQ(t2, 8);
  EXPECT_EQ(t3, 9);
}

TEST(VpRotationMeasuresTest, UnwrapChoosesTheTripleNearerTheReferences) {
  struct Case {
    const char* name;
    int axes[3];
    double angles[3], references[3], expected[3];
  };
  const Case cases[] = {
      {"equivalent triple is nearer", {0, 1, 2}, {0.1, 0.2, 0.3}, {3.0, 2.9, 3.2}, {0.1 + M_PI, M_PI - 0.2, 0.3 + M_PI}},
      {"whole turn towards the reference", {0, 1, 2}, {6.5, 0.0, 0.0}, {0, 0, 0}, {6.5 - 2 * M_PI, 0, 0}},
      {"equal outer axes negate the middle", {2, 0, 2}, {0.1, 0.2, 0.3}, {3.2, -0.3, 3.4}, {0.1 + M_PI, -0.2, 0.3 + M_PI}},
      {"given triple kept", {2, 1, 0}, {0.1, 0.2, 0.3}, {0.0, 0.0, 0.0}, {0.1, 0.2, 0.3}},
      // pi - a from the reference a is moved into (r - pi, r + pi]: r + pi.
      {"upper end of the window", {0, 1, 2}, {M_PI, 0.0, 0.0}, {0.0, 0.0, 0.0}, {M_PI, 0, 0}},
  };
  for (const Case& c : cases) {
    // The angles are changed in place, so the constant table is copied first.
    double t1 = c.angles[0], t2 = c.angles[1], t3 = c.angles[2];
    VpUnwrapEulerAngles(&t1, &t2, &t3, c.axes[0], c.axes[1], c.axes[2], &c.references[0], &c.references[1],
                        &c.references[2]);
    EXPECT_NEAR(t1, c.expected[0], 1e-14) << c.name;
    EXPECT_NEAR(t2, c.expected[1], 1e-14) << c.name;
    EXPECT_NEAR(t3, c.expected[2], 1e-14) << c.name;
  }
}

TEST(VpRotationMeasuresTest, RotationVectorInvertsFromRotationVector) {
  struct Case {
    const char* name;
    VpMatrix3 r;
    VpPoint expected;
  };
  VpMatrix3 identity;
  identity.setIdentity();
  // A half turn about v equals one about -v; the table pins the positive axis.
  const Case cases[] = {
      {"identity", identity, {0, 0, 0}},
      {"about z", axisRotation(2, 0.5), {0, 0, 0.5}},
      {"half turn about x", axisRotation(0, M_PI), {M_PI, 0, 0}},
      {"half turn about y", axisRotation(1, M_PI), {0, M_PI, 0}},
      {"half turn about z", axisRotation(2, M_PI), {0, 0, M_PI}},
  };
  for (const Case& c : cases) {
    VpPoint v(9, 9, 9);
    VpMatrix3::toRotationVector(v, c.r);
    expectNear(v, c.expected, 1e-15, c.name);
  }
  VpMatrix3 general;
  // This vector is about 1.36 long, below pi, so it is the shortest one for its rotation and must
  // come back itself.
  general.fromRotationVector({0.4, -1.1, 0.7});
  VpPoint v;
  VpMatrix3::toRotationVector(v, general);
  expectNear(v, {0.4, -1.1, 0.7}, 1e-14, "general");
  VpQuaternion q;
  VpMatrix3::toQuaternion(q, general);
  VpQuaternion expected = VpQuaternion::fromRotationVector({0.4, -1.1, 0.7});
  // q and -q are the same rotation, so comparing components also fixes the sign.
  EXPECT_NEAR(q.w, expected.w, 1e-15);
  EXPECT_NEAR(q.x, expected.x, 1e-15);
  EXPECT_NEAR(q.y, expected.y, 1e-15);
  EXPECT_NEAR(q.z, expected.z, 1e-15);
}

TEST(VpRotationMeasuresTest, NearIdentityWithWAboveOneGivesAFiniteVector) {
  VpMatrix3 r;
  double d = 1.0 + 4e-16;
  r.setDiagonal(d, d, d);
  r.m12 = 1e-9;
  r.m21 = -1e-9;
  VpQuaternion q;
  VpMatrix3::toQuaternion(q, r);
  // Without w above one the test would never reach the clamp; an unclamped arccos would return NaN
  // here.
  ASSERT_GT(q.w, 1.0);
  VpPoint v;
  VpMatrix3::toRotationVector(v, r);
  EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  EXPECT_EQ(v.x, 0.0);  // the clamped w gives angle 0
}

TEST(VpRotationMeasuresTest, DistancesMeasureTheTurnBetweenRotations) {
  VpMatrix3 a;
  a.fromRotationVector({0.3, 1.2, -0.5});
  EXPECT_EQ(VpRotationDistance(a, a), 0.0);
  // Putting the extra turn on the left makes turned times the transpose of a equal to that turn
  // alone: 0.3 about y, whatever a is.
  VpMatrix3 turned = axisRotation(1, 0.3);
  turned.postmultiply(a);
  EXPECT_NEAR(VpRotationDistance(turned, a), 0.3, 1e-14);
  EXPECT_NEAR(VpRotationDistanceSquared(turned, a), 0.09, 1e-14);
  VpPoint v;
  VpRelativeRotationVector(turned, a, v);
  expectNear(v, {0, 0.3, 0}, 1e-14, "relative rotation vector");
  // A near-identity relative rotation never gives NaN.
  EXPECT_TRUE(std::isfinite(VpRotationDistance(a, a)));
}

TEST(VpRotationMeasuresTest, RootMeanSquare) {
  const double v[] = {3, 4};
  // (9 + 16) / 2 = 12.5 under the root; a count of 0 leaves no mean and gives NaN.
  EXPECT_DOUBLE_EQ(VpRootMeanSquare(2, v), std::sqrt(12.5));
  EXPECT_TRUE(std::isnan(VpRootMeanSquare(0, v)));
}

}  // namespace
