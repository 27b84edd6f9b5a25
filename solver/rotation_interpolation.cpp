/*
 * Interpolates rotations over time by scaling rotation angles and multiplying the results. Time
 * becomes scalar weights, the keys or the steps between them are raised to those weights, and the
 * angular velocity follows from the product rule: the leftmost factor's rate stands as it is, and
 * each further rate is carried by the factors to its left. The local operators let each form read
 * like its formula. Nothing is kept between calls, and some forms leave velocity or acceleration
 * as the caller had them.
 */
#include "solver/rotation_interpolation.h"

namespace {

VpMatrix3 rot(const VpPoint& v) {
  VpMatrix3 m;
  m.fromRotationVector(v);
  return m;
}

VpPoint rv(const VpMatrix3& x) {
  VpPoint v;
  VpMatrix3::toRotationVector(v, x);
  return v;
}

// X^w: the same axis, w times the angle.
VpMatrix3 power(const VpMatrix3& x, double w) {
  VpMatrix3 m = x;
  m.scaleRotation(w);
  return m;
}

VpMatrix3 transposed(const VpMatrix3& x) {
  VpMatrix3 m = x;
  m.transpose();
  return m;
}

VpMatrix3 operator*(const VpMatrix3& a, const VpMatrix3& b) {
  VpMatrix3 m;
  m.product(a, b);
  return m;
}

// M v: the rotation vector v carried by M.
VpPoint operator*(const VpMatrix3& m, const VpPoint& v) { return m.transformColumn(v); }

// A quadratic Lagrange weight of key i and its first and second derivatives.
struct Weight {
  double value, first, second;
};

// The weight that is 1 at ti and 0 at ta and tb.
Weight lagrange(double s, double ti, double ta, double tb) {
  // Example: ti = 1, ta = 0, tb = 2 at s = 0.5 gives d = -1, value 0.75, first 1 and second -2.
  // Weights may be negative or exceed 1, and two equal key times make d zero.
  double d = (ti - ta) * (ti - tb);
  return {(s - ta) * (s - tb) / d, (2.0 * s - ta - tb) / d, 2.0 / d};
}

}  // namespace

void VpRotateByAxisAngle(const VpMatrix3& r, const VpPoint& v, const double* a, VpMatrix3& out) {
  // The product is complete before out is assigned, so out may be the same matrix as r.
  out = rot(v * *a) * r;
}

void VpInterpolateAxisAngle(const VpMatrix3& r, const VpPoint& v, const double* t0, const double* t1,
                            const double* t, VpMatrix3& out, VpPoint& velocity) {
  double span = *t1 - *t0;
  // The fraction is not limited to 0..1, so outside the interval the turn goes on at the same
  // rate. With t0 = 2, t1 = 6 and t = 3 it is 0.25, and the velocity is v / 4.
  out = rot(v * ((*t - *t0) / span)) * r;
  velocity = v * (1.0 / span);
}

void VpInterpolateRotation3(unsigned form, const VpMatrix3& key0, const VpMatrix3& key1, const VpMatrix3& key2,
                            const double* keyTime0, const double* keyTime1, const double* keyTime2,
                            const double* time, VpMatrix3& out, VpPoint& velocity, VpPoint& acceleration) {
  // form is unsigned, so a negative argument arrives as a large value and also leaves the outputs
  // untouched.
  if (form > 8) return;
  Weight l0 = lagrange(*time, *keyTime0, *keyTime1, *keyTime2);
  Weight l1 = lagrange(*time, *keyTime1, *keyTime0, *keyTime2);
  Weight l2 = lagrange(*time, *keyTime2, *keyTime0, *keyTime1);
  if (form <= 5) {
    // At keyTime1 the weights are 0, 1, 0, so p0 and p2 are the identity and every order of the
    // factors yields key1; the orders differ only between keys.
    VpMatrix3 p0 = power(key0, l0.value), p1 = power(key1, l1.value), p2 = power(key2, l2.value);
    VpPoint v0 = rv(key0), v1 = rv(key1), v2 = rv(key2);
    switch (form) {
      case 0:
        out = p2 * p1 * p0;
        // A power turns about its key's fixed axis, so its own rate is the weight's derivative
        // times the key's rotation vector.
        velocity = l2.first * v2 + p2 * (l1.first * v1 + p1 * (l0.first * v0));
        acceleration = l2.second * v2 + p2 * (l1.second * v1 + p1 * (l0.second * v0));
        break;
      case 1:
        out = p2 * p0 * p1;
        velocity = l2.first * v2 + p2 * (l0.first * v0 + p0 * (l1.first * v1));
        acceleration = l2.second * v2 + p2 * (l0.second * v0 + p0 * (l1.second * v1));
        break;
      case 2:
        out = p1 * p0 * p2;
        break;
      case 3:
        out = p1 * p2 * p0;
        break;
      case 4:
        out = p0 * p2 * p1;
        break;
      default:
        out = p0 * p1 * p2;
        velocity = l0.first * v0 + p0 * (l1.first * v1) + (p0 * p1) * (l2.first * v2);
        break;
    }
    return;
  }
  switch (form) {
    case 6: {
      VpMatrix3 step2 = key2 * transposed(key1), step1 = key1 * transposed(key0);
      // The exponent is 1 - L0 so that the step to key1 is absent at keyTime0 and complete at the
      // other two keys; its derivative gives the minus sign in the velocity.
      VpMatrix3 d2 = power(step2, l2.value), d1 = power(step1, 1.0 - l0.value);
      out = d2 * d1 * key0;
      velocity = l2.first * rv(step2) - l0.first * ((d2 * d1) * rv(step1));
      break;
    }
    case 7: {
      VpMatrix3 step2 = key2 * transposed(key1), step0 = transposed(key1) * key0;
      VpPoint v2 = rv(step2), v0 = rv(step0);
      VpMatrix3 result = power(step2, l2.value) * key1 * power(step0, l0.value);
      out = result;
      // v0 lies along the axis of the last power, which leaves it unmoved, so carrying it by the
      // whole result equals carrying it by the factors to the left.
      velocity = l2.first * v2 + l0.first * (result * v0);
      acceleration = l2.second * v2 + l0.second * (result * v0);
      break;
    }
    default: {
      VpMatrix3 back2 = transposed(key2) * key1, step0 = transposed(key1) * key0;
      // At keyTime2 f1 and f0 are the identity and key2 remains; at keyTime1 f1 is all of back2,
      // which turns key2 into key1.
      VpMatrix3 f1 = power(back2, 1.0 - l2.value), f0 = power(step0, l0.value);
      out = key2 * f1 * f0;
      velocity = key2 * (f1 * (l0.first * rv(step0)) - l2.first * rv(back2));
      break;
    }
  }
}

void VpInterpolateRotationHermite(unsigned form, const VpMatrix3& key0, const VpMatrix3& key1,
                                  const VpPoint& keyVelocity0, const VpPoint& keyVelocity1, const double* keyTime0,
                                  const double* keyTime1, const double* time, VpMatrix3& out, VpPoint& velocity,
                                  VpPoint& acceleration) {
  if (form > 1) return;
  double c = *keyTime1 - *keyTime0;
  double u = (*time - *keyTime0) / c;
  double u2 = u * u, u3 = u2 * u;
  // At u = 0 only h00 is 1 and at u = 1 only h01, the rest being 0, so each end reproduces its
  // key. At u = 0.5 they are 0.5, 0.5, 0.125 and -0.125.
  double h00 = 2.0 * u3 - 3.0 * u2 + 1.0, h01 = 3.0 * u2 - 2.0 * u3;
  double h10 = u3 - 2.0 * u2 + u, h11 = u3 - u2;
  // First and second derivatives with respect to time; the tangent terms carry c.
  double d00 = 6.0 * (u2 - u) / c, d01 = 6.0 * (u - u2) / c;
  // The c in c h10 and c h11 cancels the 1 / c of du/dt. At u = 0 d10 is 1 and the other three are
  // 0, so the velocity there is exactly keyVelocity0; at u = 1 d11 does the same for keyVelocity1.
  double d10 = 3.0 * u2 - 4.0 * u + 1.0, d11 = 3.0 * u2 - 2.0 * u;
  double dd00 = (12.0 * u - 6.0) / (c * c), dd01 = (6.0 - 12.0 * u) / (c * c);
  double dd10 = (6.0 * u - 4.0) / c, dd11 = (6.0 * u - 2.0) / c;
  VpMatrix3 q0 = rot(keyVelocity0 * (c * h10)), q1 = rot(keyVelocity1 * (c * h11));
  if (form == 0) {
    VpMatrix3 p1 = power(key1, h01);
    VpPoint v0 = rv(key0), v1 = rv(key1);
    out = q1 * p1 * q0 * power(key0, h00);
    velocity = d11 * keyVelocity1 + q1 * (d01 * v1 + p1 * (d10 * keyVelocity0 + q0 * (d00 * v0)));
    acceleration = dd11 * keyVelocity1 + q1 * (dd01 * v1 + p1 * (dd10 * keyVelocity0 + q0 * (dd00 * v0)));
  } else {
    // Only the step between the keys is scaled here; key0 is a constant rightmost factor and adds
    // nothing to the velocity. With both key velocities zero the path is a turn about one axis.
    VpMatrix3 step = key1 * transposed(key0);
    VpMatrix3 p = power(step, h01);
    VpPoint v = rv(step);
    out = q1 * p * q0 * key0;
    velocity = d11 * keyVelocity1 + q1 * (d01 * v + p * (d10 * keyVelocity0));
    acceleration = dd11 * keyVelocity1 + q1 * (dd01 * v + p * (dd10 * keyVelocity0));
  }
}
