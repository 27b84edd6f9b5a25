/*
 * Checks rotation interpolation between three keys, between two keys with given angular
 * velocities, and along one axis-angle step. Expected values come from hand-worked turns about z,
 * from the keys themselves, or from numericVelocity, which differentiates the returned rotation
 * and so tests the velocity output against the rotation output. Outputs are often preset to values
 * no correct result would give, so that a form which must not write one is caught. Times go in by
 * address, which is why the tests keep them in named variables.
 */
#include "solver/rotation_interpolation.h"

#include "tests/support/solver_expect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using test_support::expectNear;

VpMatrix3 rot(const VpPoint& v) {
  VpMatrix3 m;
  m.fromRotationVector(v);
  return m;
}

VpMatrix3 aboutZ(double angle) {
  VpMatrix3 m;
  m.setAxisRotation(2, angle);
  return m;
}

// The angular velocity of R(s) by central differences: dR/ds R^T is the
// derivative of Rot(h w) at h = 0, whose (0, 1) element is w.z, (1, 2) w.x
// and (2, 0) w.y.
template <typename Curve>
VpPoint numericVelocity(Curve curve, double s) {
  // At this step the truncation error (about h squared, 1e-12) and the rounding error (about 1e-16
  // / h, 1e-10) both stay well under the 1e-7 the callers allow.
  const double h = 1e-6;
  VpMatrix3 ahead = curve(s + h), behind = curve(s - h), at = curve(s);
  VpMatrix3 d;
  d.setRow(0, (ahead.row(0) - behind.row(0)) * (1 / (2 * h)));
  d.setRow(1, (ahead.row(1) - behind.row(1)) * (1 / (2 * h)));
  d.setRow(2, (ahead.row(2) - behind.row(2)) * (1 / (2 * h)));
  VpMatrix3 atT = at;
  atT.transpose();
  // The transpose goes on the right, giving dR/ds R^T; on the left it would give the velocity in
  // the other frame.
  d.postmultiply(atT);
  return {d.m12, d.m20, d.m01};
}

const unsigned kAllForms[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
// Forms 2, 3 and 4 are left out because they give no velocity; the quadratic test checks that they
// leave it untouched.
const unsigned kVelocityForms[] = {0, 1, 5, 6, 7, 8};

// Three keys about unrelated axes, so their turns do not commute, at uneven times: the intervals
// are 0.75 and 1.25, which exposes a form that takes equal spacing for granted.
struct Keys {
  VpMatrix3 r0 = rot({0.3, -0.2, 0.5}), r1 = rot({0.6, 0.4, -0.1}), r2 = rot({-0.2, 0.9, 0.3});
  double t0 = 0.5, t1 = 1.25, t2 = 2.5;
};

TEST(VpInterpolateRotation3Test, EveryFormPassesThroughTheKeys) {
  Keys k;
  for (unsigned form : kAllForms) {
    // Passing the key's own time as the sample time makes the two bit-identical, so no rounding of
    // s enters the comparison.
    const double* times[] = {&k.t0, &k.t1, &k.t2};
    const VpMatrix3* keys[] = {&k.r0, &k.r1, &k.r2};
    for (int i = 0; i < 3; ++i) {
      VpMatrix3 out;
      VpPoint velocity, acceleration;
      VpInterpolateRotation3(form, k.r0, k.r1, k.r2, &k.t0, &k.t1, &k.t2, times[i], out, velocity, acceleration);
      expectNear(out, *keys[i], 1e-14, "form " + std::to_string(form) + " key " + std::to_string(i));
    }
  }
}

// Through 0, 0.1 and 0.4 at times 0, 1 and 2 the quadratic is 0.1 s^2. At s = 1.5 that gives the
// angle 0.225, the velocity 0.2 s = 0.3 and the constant acceleration 0.2.
TEST(VpInterpolateRotation3Test, KeysAboutOneAxisInterpolateTheAngleQuadratically) {
  VpMatrix3 r0 = aboutZ(0), r1 = aboutZ(0.1), r2 = aboutZ(0.4);
  double t0 = 0, t1 = 1, t2 = 2, s = 1.5;
  for (unsigned form : kVelocityForms) {
    VpMatrix3 out;
    VpPoint velocity(9, 9, 9), acceleration(9, 9, 9);
    VpInterpolateRotation3(form, r0, r1, r2, &t0, &t1, &t2, &s, out, velocity, acceleration);
    std::string what = "form " + std::to_string(form);
    expectNear(out, aboutZ(0.225), 1e-14, what);
    expectNear(velocity, {0, 0, 0.3}, 1e-14, what + " velocity");
    // Of the forms with a velocity only these three also write an acceleration; 5, 6 and 8 must
    // leave the preset 9s.
    if (form == 0 || form == 1 || form == 7)
      expectNear(acceleration, {0, 0, 0.2}, 1e-14, what + " acceleration");
    else
      expectNear(acceleration, {9, 9, 9}, 0, what + " acceleration not written");
  }
  // Forms without a velocity, and an unknown form, leave the outputs alone.
  for (unsigned form : {2u, 3u, 4u, 9u}) {
    // The preset turn of 2.0 tells a rotation that was written (0.225) from one left alone, as
    // form 9 must leave it.
    VpMatrix3 out = aboutZ(2.0);
    VpPoint velocity(9, 9, 9), acceleration(9, 9, 9);
    VpInterpolateRotation3(form, r0, r1, r2, &t0, &t1, &t2, &s, out, velocity, acceleration);
    std::string what = "form " + std::to_string(form);
    expectNear(velocity, {9, 9, 9}, 0, what);
    expectNear(acceleration, {9, 9, 9}, 0, what);
    expectNear(out, form == 9 ? aboutZ(2.0) : aboutZ(0.225), 1e-14, what + " rotation");
  }
}

TEST(VpInterpolateRotation3Test, VelocityIsTheDerivativeOfTheRotation) {
  Keys k;
  for (unsigned form : kVelocityForms) {
    // Wraps the call as a function of time alone, so that numericVelocity can sample it on both
    // sides of s.
    auto curve = [&](double s) {
      VpMatrix3 out;
      VpPoint velocity, acceleration;
      VpInterpolateRotation3(form, k.r0, k.r1, k.r2, &k.t0, &k.t1, &k.t2, &s, out, velocity, acceleration);
      return out;
    };
    // One time lies in the first key interval and two in the second, so both sides of the middle
    // key are covered.
    for (double s : {0.8, 1.7, 2.2}) {
      VpMatrix3 out;
      VpPoint velocity, acceleration;
      VpInterpolateRotation3(form, k.r0, k.r1, k.r2, &k.t0, &k.t1, &k.t2, &s, out, velocity, acceleration);
      expectNear(velocity, numericVelocity(curve, s), 1e-7,
                 "form " + std::to_string(form) + " at " + std::to_string(s));
    }
  }
}

TEST(VpInterpolateRotationHermiteTest, BothFormsMeetTheKeysAndFollowTheirVelocity) {
  Keys k;
  VpPoint w0(0.2, -0.4, 0.1), w1(-0.3, 0.2, 0.5);
  for (unsigned form : {0u, 1u}) {
    std::string what = "form " + std::to_string(form);
    // Either output pointer may be null when the caller wants only the rotation.
    auto at = [&](double s, VpPoint* velocity, VpPoint* acceleration) {
      VpMatrix3 out;
      VpPoint v, a;
      VpInterpolateRotationHermite(form, k.r0, k.r1, w0, w1, &k.t0, &k.t1, &s, out, v, a);
      if (velocity) *velocity = v;
      if (acceleration) *acceleration = a;
      return out;
    };
    VpPoint velocity;
    expectNear(at(k.t0, &velocity, nullptr), k.r0, 1e-14, what + " start");
    expectNear(velocity, w0, 1e-14, what + " start velocity");
    expectNear(at(k.t1, &velocity, nullptr), k.r1, 1e-14, what + " end");
    expectNear(velocity, w1, 1e-14, what + " end velocity");
    for (double s : {0.7, 1.0}) {
      at(s, &velocity, nullptr);
      // The inner calls pass null so that they cannot overwrite velocity while it is being
      // compared in the same expression.
      expectNear(velocity, numericVelocity([&](double x) { return at(x, nullptr, nullptr); }, s), 1e-7,
                 what + " derivative at " + std::to_string(s));
    }

    // Identity keys at rest stay at rest.
    VpMatrix3 identity;
    identity.setIdentity();
    VpMatrix3 out;
    VpPoint v(9, 9, 9), a(9, 9, 9);
    double s = 0.9;
    // Tolerance 0 here: with no turn and no velocity the result has to be exact, without a
    // division by a zero angle turning it into NaN.
    VpInterpolateRotationHermite(form, identity, identity, {}, {}, &k.t0, &k.t1, &s, out, v, a);
    expectNear(out, identity, 0, what + " identity");
    expectNear(v, {}, 0, what + " identity velocity");
    expectNear(a, {}, 0, what + " identity acceleration");
  }
  // Another form writes nothing.
  VpMatrix3 out = aboutZ(1.0);
  VpPoint v(9, 9, 9), a(9, 9, 9);
  double s = 0.9;
  VpInterpolateRotationHermite(2, k.r0, k.r1, w0, w1, &k.t0, &k.t1, &s, out, v, a);
  expectNear(out, aboutZ(1.0), 0, "form 2");
  expectNear(v, {9, 9, 9}, 0, "form 2");
}

TEST(VpAxisAngleTest, TurnsAndInterpolatesByAnAxisAngleStep) {
  VpMatrix3 r = rot({0.1, 0.2, 0.3});
  VpPoint v(0, 0.5, 0);
  double a = 2, t0 = 1, t1 = 3;
  VpMatrix3 out;
  // The factor 2 times the vector of length 0.5 makes a turn of 1 about y, applied after r and
  // therefore standing on its left.
  VpRotateByAxisAngle(r, v, &a, out);
  VpMatrix3 expected = rot({0, 1, 0});
  expected.postmultiply(r);
  expectNear(out, expected, 1e-15, "turn by a |v|");

  VpPoint velocity;
  VpInterpolateAxisAngle(r, v, &t0, &t1, &t0, out, velocity);
  expectNear(out, r, 1e-15, "at t0");
  // The velocity is v / (t1 - t0) = 0.5 / 2 = 0.25, which binary floating point holds exactly,
  // hence tolerance 0.
  expectNear(velocity, {0, 0.25, 0}, 0, "velocity");
  VpInterpolateAxisAngle(r, v, &t0, &t1, &t1, out, velocity);
  expected = rot(v);
  expected.postmultiply(r);
  expectNear(out, expected, 1e-15, "at t1");
}

}  // namespace
