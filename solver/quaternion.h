#pragma once

#include "solver/point.h"

// Unit quaternion (w, x, y, z), scalar first; products are Hamilton products.
struct VpQuaternion {
  double w = 0.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  // A new quaternion is (0, 0, 0, 0); the user sets w.
  VpQuaternion() = default;
  VpQuaternion(double qw, double qx, double qy, double qz) : w(qw), x(qx), y(qy), z(qz) {}

  // q = a * q.
  void premultiply(const VpQuaternion& a);
  // q = q * a.
  void postmultiply(const VpQuaternion& a);

  // out = q v q*: v rotated by q (out may be v).
  static void rotate(VpPoint& out, const VpQuaternion& q, const VpPoint& v);
  // The rotation by the conjugate of q (out may be v).
  static void rotateInverse(VpPoint& out, const VpQuaternion& q, const VpPoint& v);

  // The rotation by |v| radians about v; (1, 0, 0, 0) for the zero vector.
  static VpQuaternion fromRotationVector(const VpPoint& v);
  // Axis times angle; the zero vector when the vector part is zero or not a
  // number. w is clamped to [-1, 1] first.
  static VpPoint toRotationVector(const VpQuaternion& q);
};
