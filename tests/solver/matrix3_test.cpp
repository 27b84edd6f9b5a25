/*
 * Checks the 3 x 3 matrix as a rotation of row vectors, p x M, and as a tensor. Rotations are
 * built from an axis, a rotation vector, a quaternion or two directions and compared with one
 * another or with known vectors. Products, cross operations and tensor changes are compared with
 * their definitions computed through simpler calls. A tolerance of 0 marks results that must be
 * exact, small ones allow for rounding.
 */
#include "solver/matrix3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

void expectNear(const VpPoint& a, const VpPoint& b, double tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Compares row by row through the overload for points and adds the row number to the message.
void expectNear(const VpMatrix3& a, const VpMatrix3& b, double tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) expectNear(a.row(i), b.row(i), tolerance, what + " row " + std::to_string(i));
}

// The vector's direction is the axis and its length is the angle in radians.
VpMatrix3 rotation(const VpPoint& v) {
  VpMatrix3 m;
  m.fromRotationVector(v);
  return m;
}

// With row vectors, a positive quarter turn takes x to y about z, z to x about y and y to z about
// x. The small tolerance is needed because the cosine of M_PI / 2 is not exactly 0 in floating
// point.
TEST(VpMatrix3Test, AxisRotationsTurnRowVectorsPositively) {
  struct Case {
    int axis;
    VpPoint from, to;
  };
  const Case cases[] = {
      {2, {1, 0, 0}, {0, 1, 0}},
      {1, {0, 0, 1}, {1, 0, 0}},
      {0, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    VpMatrix3 m;
    m.setAxisRotation(c.axis, M_PI / 2);
    expectNear(m.transformRow(c.from), c.to, 1e-15, "axis " + std::to_string(c.axis));
    // The same rotation as the quaternion about that axis.
    VpPoint v;
    (c.axis == 0 ? v.x : c.axis == 1 ? v.y : v.z) = M_PI / 2;
    expectNear(m, rotation(v), 1e-15, "quaternion form, axis " + std::to_string(c.axis));
  }
  VpMatrix3 unchanged;
  unchanged.setDiagonal(2, 3, 4);
  // Axis 3 does not exist, and the call must leave the matrix as it was rather than clear it.
  unchanged.setAxisRotation(3, 1.0);
  expectNear(unchanged.row(0), {2, 0, 0}, 0, "axis 3");
}

TEST(VpMatrix3Test, FromQuaternionRotatesRowVectorsLikeTheQuaternion) {
  VpQuaternion q = VpQuaternion::fromRotationVector({0.5, -0.3, 1.2});
  VpMatrix3 m;
  m.fromQuaternion(q);
  VpPoint p(0.7, -1.0, 2.5), rotated;
  VpQuaternion::rotate(rotated, q, p);
  expectNear(m.transformRow(p), rotated, 1e-14, "p x M");
  // transformColumn multiplies from the other side, which amounts to using the transpose. For a
  // rotation that is the inverse, so the point comes back.
  expectNear(m.transformColumn(m.transformRow(p)), p, 1e-14, "transformColumn inverts");
}

// Factor 0 must give the identity and -2 twice the angle in the opposite sense. The vector is
// about 0.75 radians long, so even the doubled angle stays below a half turn and the result is
// unambiguous.
TEST(VpMatrix3Test, ScaleRotationScalesTheAngleAboutTheSameAxis) {
  VpPoint v(0.4, 0.2, -0.6);
  struct Case {
    double factor;
    VpPoint expected;
  };
  const Case cases[] = {{0.0, {0, 0, 0}}, {1.0, v}, {0.5, v * 0.5}, {-2.0, v * -2.0}};
  for (const Case& c : cases) {
    VpMatrix3 m = rotation(v);
    m.scaleRotation(c.factor);
    expectNear(m, rotation(c.expected), 1e-14, "factor " + std::to_string(c.factor));
  }

  // A half turn about x goes through the half-turn branch.
  VpMatrix3 half;
  // This matrix is symmetric, so the differences of opposite entries, which normally give the
  // axis, are all 0. That is why a half turn needs its own branch.
  half.setDiagonal(1, -1, -1);
  half.scaleRotation(0.5);
  VpMatrix3 quarter;
  quarter.setAxisRotation(0, M_PI / 2);
  expectNear(half, quarter, 1e-15, "half turn about x");
}

// u follows the primary direction, v is the part of the secondary at right angles to it, and w = u
// x v. For (2, 0, 0) and (1, 1, 0) that part is (0, 1, 0). With a zero primary the secondary still
// fixes v, and a parallel pair or two zero vectors fall back to the coordinate axes.
TEST(VpMatrix3Test, RotationFromTwoDirectionsBuildsARightHandedFrame) {
  struct Case {
    const char* name;
    VpPoint primary, secondary;
    VpPoint u, v, w;
  };
  const Case cases[] = {
      {"in the plane", {2, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"parallel", {2, 0, 0}, {-3, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"zero primary", {0, 0, 0}, {0, 0, 5}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {"both zero", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    VpMatrix3 m;
    // Filled with 7s so that a row the function fails to write is noticed.
    m.setDiagonal(7, 7, 7);
    VpRotationFromTwoDirections(m, c.primary, c.secondary);
    expectNear(m.row(0), c.u, 0, std::string(c.name) + " u");
    expectNear(m.row(1), c.v, 0, std::string(c.name) + " v");
    expectNear(m.row(2), c.w, 0, std::string(c.name) + " w");
  }

  // A general pair: v on the secondary's side, w = u x v.
  VpMatrix3 m;
  VpRotationFromTwoDirections(m, {1, 2, 3}, {0, 1, 0});
  // Two perpendicular choices of v exist; the one on the secondary's side is required.
  EXPECT_GT(VpDot(m.row(1), {0, 1, 0}), 0.0);
  expectNear(VpCross(m.row(0), m.row(1)), m.row(2), 1e-15, "right-handed");
  EXPECT_NEAR(VpDot(m.row(0), m.row(1)), 0.0, 1e-15);
}

TEST(VpMatrix3Test, ProductsAndCrossOperationsFollowTheirDefinitions) {
  VpMatrix3 a = rotation({0.3, 0.1, -0.2});
  VpMatrix3 b;
  b.setSymmetric(2, 0.5, -1, 3, 0.25, 4);
  VpPoint p(1, -2, 0.5);

  VpMatrix3 ab;
  ab.product(a, b);
  // For row vectors the left factor acts first: p x (A x B) equals (p x A) x B. Swapping the
  // arguments would change the order of the two transformations.
  expectNear(ab.transformRow(p), b.transformRow(a.transformRow(p)), 1e-14, "product");
  VpMatrix3 pre = b;
  // Both calls replace their own matrix by A x B; they differ in which factor the object supplies.
  pre.premultiply(a);
  VpMatrix3 post = a;
  post.postmultiply(b);
  expectNear(pre, ab, 0, "premultiply");
  expectNear(post, ab, 0, "postmultiply");

  VpMatrix3 rows = b;
  rows.crossRows(p);
  VpMatrix3 columns = b;
  columns.crossColumns(p);
  for (int i = 0; i < 3; ++i) {
    // The vector is the left operand of the cross product; exchanging the operands would flip
    // every sign.
    expectNear(rows.row(i), VpCross(p, b.row(i)), 0, "crossRows");
    expectNear(columns.column(i), VpCross(p, b.column(i)), 0, "crossColumns");
  }

  // A x B x A^T, as a change of axes of a tensor.
  VpMatrix3 tensor = b;
  tensor.rotateTensor(a);
  VpMatrix3 at = a;
  at.transpose();
  VpMatrix3 expected;
  expected.product(a, b);
  expected.postmultiply(at);
  expectNear(tensor, expected, 1e-14, "rotateTensor");

  VpPoint q(1, 1, 1);
  // The result is added to q, which therefore needs a value beforehand.
  b.addTransformedRow(p, q);
  expectNear(q, VpPoint(1, 1, 1) + b.transformRow(p), 0, "addTransformedRow");
}

TEST(VpMatrix3Test, ShiftInertiaMovesTheReferencePoint) {
  VpMatrix3 tensor;
  tensor.setSymmetric(4, -0.5, 0.25, 3, 0.1, 5);
  VpMatrix3 same = tensor;
  // With both points equal the two shifts cancel, whatever the mass.
  same.shiftInertia({1, 2, 3}, {1, 2, 3}, 2.0);
  expectNear(same, tensor, 1e-15, "a = b");

  // Parallel axes: from the mass centre to offset (0, 0, 2) for mass 3 adds
  // 3 * 4 to xx and yy.
  VpMatrix3 moved = tensor;
  moved.shiftInertia({0, 0, 0}, {0, 0, 2}, 3.0);
  // The offset adds 3 * 2 * 2 = 12 across its own axis: 4 + 12 = 16 and 3 + 12 = 15. The zz entry
  // stays at 5 because the offset runs along z, and the xy entry is unchanged since x and y are 0.
  EXPECT_DOUBLE_EQ(moved.m00, 16.0);
  EXPECT_DOUBLE_EQ(moved.m11, 15.0);
  EXPECT_DOUBLE_EQ(moved.m22, 5.0);
  EXPECT_DOUBLE_EQ(moved.m01, -0.5);
}

TEST(VpMatrix3Test, PrintsRowsInTheStreamFormatWithoutFinalLineEnd) {
  VpMatrix3 m;
  // The arguments run along the upper triangle, row by row; the lower entries mirror them, as the
  // printed 2, 3 and 5 show.
  m.setSymmetric(1, 2, 3, 4, 5, 6.5);
  std::ostringstream out;
  m.print(out);
  EXPECT_EQ(out.str(), "1  2  3\n2  4  5\n3  5  6.5");
}

}  // namespace
