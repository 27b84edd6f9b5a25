#pragma once

#include "solver/point.h"
#include "solver/quaternion.h"

#include <iosfwd>

// 3 x 3 matrix of doubles kept by rows, used as a rotation (rows are the
// frame's axes: a direction p of the frame is p x M in the enclosing frame)
// and as an inertia tensor. Axes are numbered 0 (x), 1 (y), 2 (z).
struct VpMatrix3 {
  double m00 = 0.0, m01 = 0.0, m02 = 0.0;
  double m10 = 0.0, m11 = 0.0, m12 = 0.0;
  double m20 = 0.0, m21 = 0.0, m22 = 0.0;

  void setIdentity() { setScalar(1.0); }
  void setZero() { setScalar(0.0); }
  // s on the diagonal, 0 elsewhere.
  void setScalar(double s) { setDiagonal(s, s, s); }
  void setDiagonal(double a, double b, double c);
  void setSymmetric(double xx, double xy, double xz, double yy, double yz, double zz);
  void assign(const VpMatrix3& a) { *this = a; }
  void transpose();
  // M = A x M.
  void premultiply(const VpMatrix3& a);
  // M = M x A.
  void postmultiply(const VpMatrix3& a);
  // this = A x B (either may be this matrix).
  void product(const VpMatrix3& a, const VpMatrix3& b);

  // p x M: a direction of the frame expressed in the enclosing frame.
  VpPoint transformRow(const VpPoint& p) const {
    return {p.x * m00 + p.y * m10 + p.z * m20, p.x * m01 + p.y * m11 + p.z * m21,
            p.x * m02 + p.y * m12 + p.z * m22};
  }
  // q = q + p x M.
  void addTransformedRow(const VpPoint& p, VpPoint& q) const;
  // M p (each row dotted with p); for a rotation the inverse of transformRow.
  VpPoint transformColumn(const VpPoint& p) const;
  // Column j (0-based).
  VpPoint column(int j) const;
  // Row i (0-based).
  VpPoint row(int i) const {
    switch (i) {
      case 0:
        return {m00, m01, m02};
      case 1:
        return {m10, m11, m12};
      default:
        return {m20, m21, m22};
    }
  }
  void setRow(int i, const VpPoint& r);

  // Every column c becomes v x c.
  void crossColumns(const VpPoint& v);
  // Every row r becomes v x r.
  void crossRows(const VpPoint& v);
  // M = A x M x transpose(A).
  void rotateTensor(const VpMatrix3& a);
  // Inertia tensor about a point at offset a from the mass centre moved to
  // one at offset b, for mass m: M - m (a.a E - a a^T) + m (b.b E - b b^T).
  void shiftInertia(const VpPoint& a, const VpPoint& b, double m);

  // Positive rotation of row vectors by angle (radians) about axis 0, 1 or 2;
  // any other axis leaves the matrix unchanged.
  void setAxisRotation(int axis, double angle);
  // The rotation of q: p x M is p rotated by q.
  void fromQuaternion(const VpQuaternion& q);
  void fromRotationVector(const VpPoint& v) { fromQuaternion(VpQuaternion::fromRotationVector(v)); }
  // The rotation about the same axis by f times the angle.
  void scaleRotation(double f);

  // The quaternion of rotation r, w >= 0. A half turn (trace + 1 <= 0) gives
  // w = trace + 1 and a unit vector part on the axis r keeps: x when
  // r.m00 > 0.5, else y when r.m11 > 0.5, else z.
  static void toQuaternion(VpQuaternion& q, const VpMatrix3& r);
  // Axis times angle (radians) of rotation r, the inverse of
  // fromRotationVector: zero for the identity, the half-turn axis times pi.
  // w is clamped to [-1, 1], so a near identity never gives NaN.
  static void toRotationVector(VpPoint& out, const VpMatrix3& r);

  // The three rows, two spaces between elements, rows separated by line ends
  // (none after the last), in the stream's number format.
  void print(std::ostream& out) const;
};

// Rows u, v, w of M become a right-handed orthonormal frame: u along primary,
// v in the plane of both on secondary's side, w their normal. A zero or
// parallel secondary takes an auxiliary axis; a zero primary builds the frame
// around secondary; both zero give the identity.
void VpRotationFromTwoDirections(VpMatrix3& m, const VpPoint& primary, const VpPoint& secondary);
