/*
 * Measures the turn between two rotations, converts a matrix to Euler angles and picks the
 * equivalent angles nearest to earlier ones. The conversion classes the axis numbers into an
 * order, reads the matrix elements that belong to it, and takes a separate path at gimbal lock.
 * Its angles lie in fixed ranges and can jump between successive poses, which unwrapping against
 * the previous angles evens out. Nothing is kept between calls.
 */
#include "solver/rotation_measures.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// arcsin and arccos of a value that rounding may have put just outside
// [-1, 1] (at gimbal lock, near the identity).
double clampUnit(double v) { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v); }

// a moved by whole turns into (r - pi, r + pi].
double moveNear(double a, double r) { return a + kTwoPi * std::floor((r + kPi - a) / kTwoPi); }

// The twelve orders, named by their axes.
enum class EulerOrder { ZYX, ZXY, YZX, YXZ, XZY, XYZ, ZXZ, ZYZ, YZY, YXY, XYX, XZX, None };

EulerOrder orderOf(int first, int second, int third) {
  // third matters only by whether it equals first: (2, 1, 5) gives ZYX just as (2, 1, 0) does.
  bool same = first == third;
  switch (first) {
    case 2:
      if (second == 1) return same ? EulerOrder::ZYZ : EulerOrder::ZYX;
      return same ? EulerOrder::ZXZ : EulerOrder::ZXY;
    case 1:
      if (second == 0) return same ? EulerOrder::YXY : EulerOrder::YXZ;
      return same ? EulerOrder::YZY : EulerOrder::YZX;
    case 0:
      if (second == 2) return same ? EulerOrder::XZX : EulerOrder::XZY;
      return same ? EulerOrder::XYX : EulerOrder::XYZ;
    default:
      return EulerOrder::None;
  }
}

// The axis numbers of the second rotation of an order.
int secondAxis(EulerOrder order) {
  // Taken from the order, not from the caller's number, because orderOf accepts any value for
  // second: (2, 7, 0) counts as ZXY, whose second axis is 0.
  switch (order) {
    case EulerOrder::ZXY:
    case EulerOrder::YXZ:
    case EulerOrder::ZXZ:
    case EulerOrder::YXY:
      return 0;
    case EulerOrder::ZYX:
    case EulerOrder::XYZ:
    case EulerOrder::ZYZ:
    case EulerOrder::XYX:
      return 1;
    default:
      return 2;
  }
}

// The angle of A_axis(t) = m: with i, j the two other axes in cyclic order,
// m(i, i) = cos t and m(i, j) = sin t.
double axisAngle(const VpMatrix3& m, int axis) {
  // For axis 1 the cyclic pair is z then x, so row 2 is read with the cosine in z and the sine in
  // x.
  VpPoint rowI = m.row((axis + 1) % 3);
  double c = (axis == 2) ? rowI.x : (axis == 0 ? rowI.y : rowI.z);
  double s = (axis == 2) ? rowI.y : (axis == 0 ? rowI.z : rowI.x);
  return std::atan2(s, c);
}

}  // namespace

void VpRelativeRotationVector(const VpMatrix3& a, const VpMatrix3& b, VpPoint& out) {
  VpMatrix3 bt = b;
  bt.transpose();
  VpMatrix3 q;
  // With b transposed on the right, equal rotations give the identity and so a zero vector.
  q.product(a, bt);
  VpMatrix3::toRotationVector(out, q);
}

double VpRotationDistance(const VpMatrix3& a, const VpMatrix3& b) { return std::sqrt(VpRotationDistanceSquared(a, b)); }

double VpRotationDistanceSquared(const VpMatrix3& a, const VpMatrix3& b) {
  VpPoint v;
  VpRelativeRotationVector(a, b, v);
  return VpDot(v, v);
}

void VpMatrix3ToEulerAngles(double* t1, double* t2, double* t3, const VpMatrix3& r, int first, int second,
                            int third) {
  EulerOrder order = orderOf(first, second, third);
  // e is the element that gives t2; a and b the atan2 arguments of t1 and t3.
  double e = 0.0, a1 = 0.0, b1 = 0.0, a3 = 0.0, b3 = 0.0;
  // Each pair a, b is the sine and cosine of its angle times a common factor: cos t2 for three
  // different axes, the size of sin t2 for a repeated one. The range chosen for t2 below keeps
  // that factor from being negative, so atan2 needs no division; the signs here and the sign of
  // acos must change together.
  switch (order) {
    case EulerOrder::ZYX: e = -r.m02, a1 = r.m01, b1 = r.m00, a3 = r.m12, b3 = r.m22; break;
    case EulerOrder::ZXY: e = r.m12, a1 = -r.m10, b1 = r.m11, a3 = -r.m02, b3 = r.m22; break;
    case EulerOrder::YZX: e = r.m01, a1 = -r.m02, b1 = r.m00, a3 = -r.m21, b3 = r.m11; break;
    case EulerOrder::YXZ: e = -r.m21, a1 = r.m20, b1 = r.m22, a3 = r.m01, b3 = r.m11; break;
    case EulerOrder::XZY: e = -r.m10, a1 = r.m12, b1 = r.m11, a3 = r.m20, b3 = r.m00; break;
    case EulerOrder::XYZ: e = r.m20, a1 = -r.m21, b1 = r.m22, a3 = -r.m10, b3 = r.m00; break;
    case EulerOrder::ZXZ: e = r.m22, a1 = r.m20, b1 = -r.m21, a3 = r.m02, b3 = r.m12; break;
    case EulerOrder::ZYZ: e = r.m22, a1 = -r.m21, b1 = -r.m20, a3 = -r.m12, b3 = r.m02; break;
    case EulerOrder::YZY: e = r.m11, a1 = r.m12, b1 = -r.m10, a3 = r.m21, b3 = r.m01; break;
    case EulerOrder::YXY: e = r.m11, a1 = -r.m10, b1 = -r.m12, a3 = -r.m01, b3 = r.m21; break;
    case EulerOrder::XYX: e = r.m00, a1 = r.m01, b1 = -r.m02, a3 = r.m10, b3 = r.m20; break;
    case EulerOrder::XZX: e = r.m00, a1 = -r.m02, b1 = -r.m01, a3 = -r.m20, b3 = r.m10; break;
    case EulerOrder::None: return;
  }
  double middle;
  switch (order) {
    case EulerOrder::ZXZ:
    case EulerOrder::YZY:
    case EulerOrder::XYX:
      middle = std::acos(clampUnit(e));
      break;
    case EulerOrder::ZYZ:
    case EulerOrder::YXY:
    case EulerOrder::XZX:
      middle = -std::acos(clampUnit(e));
      break;
    default:
      middle = std::asin(clampUnit(e));
      break;
  }
  *t2 = middle;
  // Here the common factor is 0 and the first and third axes fall on one line, so r fixes only a
  // combination of t1 and t3, not each of them.
  if (e * e == 1.0) {
    // Gimbal lock: with t3 = 0, A_first(t1) = transpose(A_second(t2)) r.
    VpMatrix3 unturned;
    // A turn by -middle is the transpose of the turn by middle, so multiplying r after it leaves
    // the first-axis turn alone.
    unturned.setAxisRotation(secondAxis(order), -middle);
    unturned.postmultiply(r);
    *t1 = axisAngle(unturned, first);
    *t3 = 0.0;
    return;
  }
  *t1 = std::atan2(a1, b1);
  *t3 = std::atan2(a3, b3);
}

void VpUnwrapEulerAngles(double* angle1, double* angle2, double* angle3, int first, int /*second*/, int third,
                         const double* previous1, const double* previous2, const double* previous3) {
  const double given[3] = {*angle1, *angle2, *angle3};
  // Both triples describe the same rotation. With three different axes, (3.0, 0.1, 3.0) also reads
  // (6.14, 3.04, 6.14); against previous angles (-0.1, 3.0, -0.1) the outer two move to -0.14 and
  // this triple wins.
  const double equivalent[3] = {*angle1 + kPi, first == third ? -*angle2 : kPi - *angle2, *angle3 + kPi};
  const double reference[3] = {*previous1, *previous2, *previous3};
  double movedGiven[3], movedEquivalent[3];
  double givenDistance = 0.0, equivalentDistance = 0.0;
  for (int k = 0; k < 3; ++k) {
    // Moving by whole turns comes before measuring: -3.1 against a previous 3.0 becomes 3.18, a
    // distance of 0.18 instead of 6.1.
    movedGiven[k] = moveNear(given[k], reference[k]);
    movedEquivalent[k] = moveNear(equivalent[k], reference[k]);
    givenDistance += (movedGiven[k] - reference[k]) * (movedGiven[k] - reference[k]);
    equivalentDistance += (movedEquivalent[k] - reference[k]) * (movedEquivalent[k] - reference[k]);
  }
  const double* chosen = givenDistance > equivalentDistance ? movedEquivalent : movedGiven;
  *angle1 = chosen[0];
  *angle2 = chosen[1];
  *angle3 = chosen[2];
}

double VpRootMeanSquare(unsigned n, const double* v) {
  double sum = 0.0;
  // The squares are summed without scaling, so an element beyond about 1.3e154 makes the result
  // infinite.
  for (unsigned i = 0; i < n; ++i) sum += v[i] * v[i];
  return std::sqrt(sum / static_cast<double>(n));
}
