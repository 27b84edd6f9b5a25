#include "solver/quaternion.h"

#include <cmath>

namespace {

// (w1, u1) * (w2, u2) = (w1 w2 - u1 . u2, w1 u2 + w2 u1 + u1 x u2).
VpQuaternion product(const VpQuaternion& a, const VpQuaternion& b) {
  VpPoint u1(a.x, a.y, a.z);
  VpPoint u2(b.x, b.y, b.z);
  VpPoint v = a.w * u2 + b.w * u1 + VpCross(u1, u2);
  return {a.w * b.w - VpDot(u1, u2), v.x, v.y, v.z};
}

// t = 2 (u x v), out = v + w t + u x t.
void rotateBy(VpPoint& out, double w, const VpPoint& u, const VpPoint& v) {
  VpPoint t = 2.0 * VpCross(u, v);
  out = v + w * t + VpCross(u, t);
}

}  // namespace

void VpQuaternion::premultiply(const VpQuaternion& a) { *this = product(a, *this); }

void VpQuaternion::postmultiply(const VpQuaternion& a) { *this = product(*this, a); }

void VpQuaternion::rotate(VpPoint& out, const VpQuaternion& q, const VpPoint& v) {
  rotateBy(out, q.w, VpPoint(q.x, q.y, q.z), v);
}

void VpQuaternion::rotateInverse(VpPoint& out, const VpQuaternion& q, const VpPoint& v) {
  // Negating w of (w, u) gives -(w, -u): the same rotation as the conjugate.
  rotateBy(out, -q.w, VpPoint(q.x, q.y, q.z), v);
}

VpQuaternion VpQuaternion::fromRotationVector(const VpPoint& v) {
  double s = VpDot(v, v);
  if (s == 0.0) return {1.0, 0.0, 0.0, 0.0};
  double angle = std::sqrt(s);
  double f = std::sin(0.5 * angle) / angle;
  return {std::cos(0.5 * angle), v.x * f, v.y * f, v.z * f};
}

VpPoint VpQuaternion::toRotationVector(const VpQuaternion& q) {
  // A w just outside [-1, 1] through rounding would make the angle NaN.
  double w = q.w > 1.0 ? 1.0 : (q.w < -1.0 ? -1.0 : q.w);
  double angle = std::acos(w);
  double s = q.x * q.x + q.y * q.y + q.z * q.z;
  if (s == 0.0 || std::isnan(s)) return {};
  double f = 2.0 * angle / std::sqrt(s);
  return {q.x * f, q.y * f, q.z * f};
}
