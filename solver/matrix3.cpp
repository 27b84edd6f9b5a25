/*
 * Does the arithmetic behind rotations and inertia tensors. Points multiply from the left as rows,
 * and the sign patterns of setAxisRotation, fromQuaternion and toQuaternion follow from that, so
 * they can only change together. Products go row by row through transformRow, and the quaternion
 * is the bridge between a matrix and a rotation vector.
 */
#include "solver/matrix3.h"

#include <cmath>
#include <ostream>

void VpMatrix3::setDiagonal(double a, double b, double c) {
  m00 = a;
  m01 = 0.0;
  m02 = 0.0;
  m10 = 0.0;
  m11 = b;
  m12 = 0.0;
  m20 = 0.0;
  m21 = 0.0;
  m22 = c;
}

void VpMatrix3::setSymmetric(double xx, double xy, double xz, double yy, double yz, double zz) {
  m00 = xx;
  m01 = xy;
  m02 = xz;
  m10 = xy;
  m11 = yy;
  m12 = yz;
  m20 = xz;
  m21 = yz;
  m22 = zz;
}

void VpMatrix3::transpose() {
  double t = m01;
  m01 = m10;
  m10 = t;
  t = m02;
  m02 = m20;
  m20 = t;
  t = m12;
  m12 = m21;
  m21 = t;
}

// Row i of A x B is row i of A sent through B. The rows gather in r because a or b may be this
// matrix, and writing straight into it would spoil rows still to be read.
void VpMatrix3::product(const VpMatrix3& a, const VpMatrix3& b) {
  VpMatrix3 r;
  r.setRow(0, b.transformRow(a.row(0)));
  r.setRow(1, b.transformRow(a.row(1)));
  r.setRow(2, b.transformRow(a.row(2)));
  *this = r;
}

void VpMatrix3::premultiply(const VpMatrix3& a) { product(a, *this); }

void VpMatrix3::postmultiply(const VpMatrix3& a) { product(*this, a); }

void VpMatrix3::addTransformedRow(const VpPoint& p, VpPoint& q) const { q += transformRow(p); }

VpPoint VpMatrix3::transformColumn(const VpPoint& p) const {
  return {m00 * p.x + m01 * p.y + m02 * p.z, m10 * p.x + m11 * p.y + m12 * p.z,
          m20 * p.x + m21 * p.y + m22 * p.z};
}

VpPoint VpMatrix3::column(int j) const {
  switch (j) {
    case 0:
      return {m00, m10, m20};
    case 1:
      return {m01, m11, m21};
    default:
      return {m02, m12, m22};
  }
}

void VpMatrix3::setRow(int i, const VpPoint& r) {
  switch (i) {
    case 0:
      m00 = r.x, m01 = r.y, m02 = r.z;
      break;
    case 1:
      m10 = r.x, m11 = r.y, m12 = r.z;
      break;
    default:
      m20 = r.x, m21 = r.y, m22 = r.z;
      break;
  }
}

void VpMatrix3::crossColumns(const VpPoint& v) {
  VpPoint c0 = VpCross(v, column(0));
  VpPoint c1 = VpCross(v, column(1));
  VpPoint c2 = VpCross(v, column(2));
  m00 = c0.x, m10 = c0.y, m20 = c0.z;
  m01 = c1.x, m11 = c1.y, m21 = c1.z;
  m02 = c2.x, m12 = c2.y, m22 = c2.z;
}

void VpMatrix3::crossRows(const VpPoint& v) {
  for (int i = 0; i < 3; ++i) setRow(i, VpCross(v, row(i)));
}

void VpMatrix3::rotateTensor(const VpMatrix3& a) {
  // r takes A x M while M is still intact; only the second product overwrites it.
  VpMatrix3 at = a;
  at.transpose();
  VpMatrix3 r;
  r.product(a, *this);
  product(r, at);
}

void VpMatrix3::shiftInertia(const VpPoint& a, const VpPoint& b, double m) {
  // The change is m (b.b - a.a) E - m (b b^T - a a^T).
  double d = m * (VpDot(b, b) - VpDot(a, a));
  // For m = 2, a = (0, 0, 0) and b = (1, 0, 0), d is 2 and the change is diag(0, 2, 2): an offset
  // along x adds nothing about x.
  VpMatrix3 change;
  change.setSymmetric(d - m * (b.x * b.x - a.x * a.x), -m * (b.x * b.y - a.x * a.y), -m * (b.x * b.z - a.x * a.z),
                      d - m * (b.y * b.y - a.y * a.y), -m * (b.y * b.z - a.y * a.z), d - m * (b.z * b.z - a.z * a.z));
  m00 += change.m00;
  m01 += change.m01;
  m02 += change.m02;
  m10 += change.m10;
  m11 += change.m11;
  m12 += change.m12;
  m20 += change.m20;
  m21 += change.m21;
  m22 += change.m22;
}

void VpMatrix3::setAxisRotation(int axis, double angle) {
  // A quarter turn about axis 2 has c = 0 and s = 1, so row 0 is (0, 1, 0): x turns to y.
  double c = std::cos(angle);
  double s = std::sin(angle);
  switch (axis) {
    case 0:
      setRow(0, {1.0, 0.0, 0.0});
      setRow(1, {0.0, c, s});
      setRow(2, {0.0, -s, c});
      break;
    case 1:
      setRow(0, {c, 0.0, -s});
      setRow(1, {0.0, 1.0, 0.0});
      setRow(2, {s, 0.0, c});
      break;
    case 2:
      setRow(0, {c, s, 0.0});
      setRow(1, {-s, c, 0.0});
      setRow(2, {0.0, 0.0, 1.0});
      break;
    default:
      break;
  }
}

void VpMatrix3::fromQuaternion(const VpQuaternion& q) {
  // The result is orthonormal only for a unit q; nothing is normalised here.
  double w = q.w, x = q.x, y = q.y, z = q.z;
  setRow(0, {1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y + w * z), 2.0 * (x * z - w * y)});
  setRow(1, {2.0 * (x * y - w * z), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z + w * x)});
  setRow(2, {2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y)});
}

void VpMatrix3::scaleRotation(double f) {
  VpQuaternion q;
  toQuaternion(q, *this);
  VpPoint v = VpQuaternion::toRotationVector(q) * f;
  fromRotationVector(v);
}

void VpMatrix3::toQuaternion(VpQuaternion& q, const VpMatrix3& r) {
  // For a rotation c equals 4 w w and g is 1 / (4 w), which turns m01 - m10 = 4 w z into z. A
  // quarter turn about z has c = 2, w = 0.7071, g = 0.3536 and z = 2 g = 0.7071.
  double c = 1.0 + r.m00 + r.m11 + r.m22;
  if (c > 0.0) {
    double g = 0.5 / std::sqrt(c);
    q = {0.5 * std::sqrt(c), (r.m12 - r.m21) * g, (r.m20 - r.m02) * g, (r.m01 - r.m10) * g};
  } else if (r.m00 > 0.5) {
    // A half turn: the axis is the one the rotation keeps.
    q = {c, 1.0, 0.0, 0.0};
  } else if (r.m11 > 0.5) {
    q = {c, 0.0, 1.0, 0.0};
  } else {
    q = {c, 0.0, 0.0, 1.0};
  }
}

void VpMatrix3::toRotationVector(VpPoint& out, const VpMatrix3& r) {
  VpQuaternion q;
  toQuaternion(q, r);
  out = VpQuaternion::toRotationVector(q);
}

void VpMatrix3::print(std::ostream& out) const {
  out << m00 << "  " << m01 << "  " << m02 << '\n';
  out << m10 << "  " << m11 << "  " << m12 << '\n';
  out << m20 << "  " << m21 << "  " << m22;
}

namespace {

// (0, 1, 0) for a non-zero x component, else (0, 0, 1) for a non-zero y
// component, else (1, 0, 0).
VpPoint auxiliaryAxis(const VpPoint& u) {
  // The axis returned is not parallel to a non-zero u, so its cross product with u does not
  // vanish.
  if (u.x != 0.0) return {0.0, 1.0, 0.0};
  if (u.y != 0.0) return {0.0, 0.0, 1.0};
  return {1.0, 0.0, 0.0};
}

}  // namespace

void VpRotationFromTwoDirections(VpMatrix3& m, const VpPoint& primary, const VpPoint& secondary) {
  VpPoint u = primary;
  VpPoint v = secondary;
  VpPoint w;
  if (VpNormalize(u) == 0) {
    w = VpCross(u, secondary);
    if (VpNormalize(w) != 0) {
      w = VpCross(u, auxiliaryAxis(u));
      VpNormalize(w);
    }
    // w and u are perpendicular unit vectors here, so v needs no normalising, and the order w x u
    // makes u x v equal w. Primary (2, 0, 0) with secondary (1, 1, 0) gives u = x, w = z and v =
    // y.
    v = VpCross(w, u);
  } else if (VpNormalize(v) == 0) {
    u = VpCross(v, auxiliaryAxis(v));
    VpNormalize(u);
    w = VpCross(u, v);
  } else {
    m.setIdentity();
    return;
  }
  m.setRow(0, u);
  m.setRow(1, v);
  m.setRow(2, w);
}
