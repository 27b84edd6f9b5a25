/*
 * Tests the rigid frame that carries three source points onto three targets, and the hinge angles
 * that put a turning point at a given distance. Sources are moved by a known motion, so the frame
 * found can be compared with that motion or judged by its misfit. The fitting calls take the
 * targets by reference and may replace them with the images of the sources, so tests copy whatever
 * they need beforehand. Hinge tests use a layout simple enough to solve by hand, then a general
 * one checked by measuring the distance.
 */
#include "solver/point_triples.h"

#include "tests/support/solver_expect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using test_support::expectNear;

// Points are row vectors here: the rotation is applied from the right and the position added last.
VpPoint image(const VpFrame& f, const VpPoint& p) { return f.rotation.transformRow(p) + f.position; }

// A source triangle and a rigid motion of it.
struct Motion {
  VpPoint s1{0.1, 0.2, -0.3}, s2{1.4, 0.1, 0.2}, s3{0.3, 1.1, 0.5};
  VpFrame motion;
  Motion() {
    VpMatrix3 r;
    r.fromRotationVector({0.4, -0.9, 1.3});
    motion = VpFrame::fromRotationAndPosition(r, {2.0, -1.0, 0.5});
  }
};

TEST(VpPointTriplesTest, EveryModeRecoversARigidMotion) {
  Motion m;
  // Mode 7 lies outside the range 0 to 4 used by the other tests and must still recover the
  // motion.
  for (int mode : {0, 1, 2, 3, 4, 7}) {
    VpPoint t1 = image(m.motion, m.s1), t2 = image(m.motion, m.s2), t3 = image(m.motion, m.s3);
    // Kept because the call overwrites its targets. For an exact rigid motion the replacements
    // must agree with the originals.
    VpPoint expected1 = t1, expected2 = t2, expected3 = t3;
    VpFrame f;
    VpFrameFromPointTriples(f, t1, t2, t3, m.s1, m.s2, m.s3, mode);
    std::string what = "mode " + std::to_string(mode);
    EXPECT_EQ(f.hasRotation, 1) << what;
    expectNear(f, m.motion, 1e-14, what);
    expectNear(t1, expected1, 1e-14, what + " T1");
    expectNear(t2, expected2, 1e-14, what + " T2");
    expectNear(t3, expected3, 1e-14, what + " T3");
  }
}

// A target triangle of another shape: 1.2 times the source, turned and moved.
struct Scaled : Motion {
  // These initialisers call scaledImage, which reads motion. That works because the Motion base is
  // fully constructed before the members of Scaled.
  VpPoint t1 = scaledImage(s1), t2 = scaledImage(s2), t3 = scaledImage(s3);
  VpPoint scaledImage(const VpPoint& p) const { return image(motion, p * 1.2); }
};

TEST(VpPointTriplesTest, CentroidModesMatchTheCentroidsAndFirstPointModesTheFirstPoint) {
  for (int mode : {0, 1, 2, 3, 4}) {
    Scaled s;
    // Taken before the call, since the centroid modes rewrite all three targets.
    VpPoint tc = (s.t1 + s.t2 + s.t3) * (1.0 / 3.0);
    VpPoint given1 = s.t1;
    VpFrame f;
    VpFrameFromPointTriples(f, s.t1, s.t2, s.t3, s.s1, s.s2, s.s3, mode);
    std::string what = "mode " + std::to_string(mode);
    if (mode >= 2) {
      expectNear(image(f, (s.s1 + s.s2 + s.s3) * (1.0 / 3.0)), tc, 1e-14, what + " centroid");
      expectNear((s.t1 + s.t2 + s.t3) * (1.0 / 3.0), tc, 1e-14, what + " images keep the centroid");
    } else {
      EXPECT_EQ(s.t1.x, given1.x) << what;  // not rewritten
      expectNear(image(f, s.s1), given1, 1e-14, what + " first point");
    }
    // The replaced targets are the images of the sources.
    expectNear(s.t2, image(f, s.s2), 0, what + " T2");
    // A tolerance of zero requires the replaced target to be computed by the same operations as
    // image, not merely to be close.
    expectNear(s.t3, image(f, s.s3), 0, what + " T3");
  }
}

TEST(VpPointTriplesTest, PlaneFitSpreadsTheMisfitOverAllThreePoints) {
  // Each fit alters its own targets, so both get separate copies; a third, untouched copy below
  // serves to measure the misfit.
  Scaled exact, fitted;
  VpFrame rigid, plane;
  VpFrameFromPointTriples(rigid, exact.t1, exact.t2, exact.t3, exact.s1, exact.s2, exact.s3, 0);
  VpFrameFromPointTriples(plane, fitted.t1, fitted.t2, fitted.t3, fitted.s1, fitted.s2, fitted.s3, 4);
  Scaled target;
  // Sum of squared distances between the moved sources and the original targets, which is the
  // quantity the two modes are compared by.
  auto misfit = [&](const VpFrame& f) {
    double sum = 0;
    for (const auto& [s, t] : {std::pair{target.s1, target.t1}, {target.s2, target.t2}, {target.s3, target.t3}}) {
      VpPoint d = image(f, s) - t;
      sum += VpDot(d, d);
    }
    return sum;
  };
  EXPECT_LT(misfit(plane), misfit(rigid));
  VpPoint d1 = image(plane, target.s1) - target.t1;
  EXPECT_GT(VpDot(d1, d1), 1e-6);  // mode 0 fits T1 exactly, mode 4 does not
  // No in-plane turn does better than mode 4's.
  for (double turn : {-0.01, 0.01}) {
    VpFrame other = plane;
    VpMatrix3 r;
    // The cross product is normal to the target plane and its length is twice the triangle's area,
    // so the angle is the area times turn, here about 0.012 radians.
    r.fromRotationVector(VpCross(target.t2 - target.t1, target.t3 - target.t1) * (turn / 2.0));
    // With row vectors, postmultiplying applies the extra turn after the fitted rotation, in
    // target space, where the normal was taken.
    other.rotation.postmultiply(r);
    VpPoint tc = (target.t1 + target.t2 + target.t3) * (1.0 / 3.0);
    // The position is chosen again so that the centroids still coincide; otherwise the shift would
    // add misfit and hide the effect of the turn.
    other.position = tc - other.rotation.transformRow((target.s1 + target.s2 + target.s3) * (1.0 / 3.0));
    EXPECT_GT(misfit(other), misfit(plane)) << turn;
  }
}

TEST(VpPointTriplesTest, JointVariantCarriesFlaggedSourcesThroughTheJoint) {
  Motion m;
  VpFrame parent = m.motion;
  const VpPoint axis(0, 0, 2);  // normalised before use
  const double angle = 0.6;
  VpMatrix3 turn;
  turn.fromRotationVector({0, 0, angle});
  // Builds by hand what the call should do with a flagged source: turn about the joint axis first,
  // then apply the parent frame.
  VpFrame joint = VpFrame::fromRotationAndPosition(turn, {});
  joint.composeWith(parent);

  // Flags 0: the plain call.
  for (int mode : {0, 2, 4}) {
    // Both calls rewrite their targets, so each gets its own set. The angle, axis and parent are
    // passed but must have no effect when no source is flagged.
    VpPoint a1(1, 2, 3), a2(2, 2, 3), a3(1, 3, 4), b1 = a1, b2 = a2, b3 = a3;
    VpFrame plain, jointFrame;
    VpFrameFromPointTriples(plain, a1, a2, a3, m.s1, m.s2, m.s3, mode);
    VpFrameFromJointPointTriples(jointFrame, b1, b2, b3, m.s1, m.s2, m.s3, angle, axis, parent, 0, mode);
    std::string what = "flags 0, mode " + std::to_string(mode);
    expectNear(jointFrame, plain, 0, what);
    expectNear(b2, a2, 0, what);
  }

  // Flags 1 and 4: S1 and S3 are local to the joint, S2 is a world point;
  // targets made with the joint give the identity motion.
  VpPoint t1 = image(joint, m.s1), t2 = m.s2, t3 = image(joint, m.s3);
  VpFrame f;
  // Once S1 and S3 are carried through the joint, all three sources already lie on their targets,
  // so the motion left over is the identity.
  VpFrameFromJointPointTriples(f, t1, t2, t3, m.s1, m.s2, m.s3, angle, axis, parent, 1 | 4, 0);
  VpFrame identity = VpFrame::fromRotation(VpFrame().rotation);
  expectNear(f, identity, 1e-14, "flags 5");
}

TEST(VpHingeAngleTest, AnglesPutTheTurningPointAtTheRequiredDistance) {
  VpFrame joint;
  VpPoint j1(0, 0, 0), j2(2, 0, 0);
  double a1 = 0, a2 = 0;
  VpSolveHingeAngle(&a1, &a2, j1, j2, {0, -2, 0}, {0, 1, 0}, joint, {1, 0, 0}, 0);
  // The turning point is 1 from the axis and X is 2, so the squared separation is 1 + 4 - 4
  // cos(phi). Setting it to 2 * 2 = 4 gives cos(phi) = 1/4. At hinge angle 0 the two lie on
  // opposite sides, so the turns are pi - phi either way.
  double phi = std::acos(0.25);
  EXPECT_NEAR(a1, M_PI - phi, 1e-15);
  EXPECT_NEAR(a2, -M_PI + phi, 1e-15);
  expectNear(j2, {2, 0, 0}, 0, "J2 unchanged");

  // Turned joint frame: both angles put the turned point at |J2 - J1| from X.
  VpMatrix3 r;
  r.fromRotationVector({0.3, 0.5, -0.2});
  VpFrame turned = VpFrame::fromRotationAndPosition(r, {1, 1, 1});
  VpPoint axis(0.2, 0.9, 0.1), v(0.5, 0.4, -0.3), x(1.8, 0.2, 1.4);
  VpPoint k1(0, 0, 0), k2(0.7, 0.5, 0);
  VpSolveHingeAngle(&a1, &a2, k1, k2, x, v, turned, axis, 0);
  VpPoint unit = axis;
  VpNormalize(unit);
  for (double angle : {a1, a2}) {
    // The hinge angle turns v by -angle about the axis.
    VpMatrix3 spin;
    spin.fromRotationVector(unit * -angle);
    // The turn takes place in the joint's local frame, so it comes first; the joint rotation and
    // position then lead to world space.
    VpPoint world = r.transformRow(spin.transformRow(v)) + turned.position;
    VpPoint d = world - x;
    EXPECT_NEAR(std::sqrt(VpDot(d, d)), std::sqrt(VpDot(k2 - k1, k2 - k1)), 1e-13) << angle;
  }
}

TEST(VpHingeAngleTest, LimitCasesTakeTheNearestOrFarthestTurnAndMoveThePoints) {
  // Identity joint, axis x, v at distance 1 from it, X at distance 2: the
  // separations 1 (nearest) and 3 (farthest) are the reachable extremes.
  struct Case {
    const char* name;
    double separation;  // |J2 - J1| asked for
    int mode;
    double angle1, angle2, reached;
    VpPoint j1, j2;  // where the points end
  };
  // Angle 0 leaves v opposite X, the farthest position, and a half turn brings it nearest. When
  // 0.5 is asked for but 1 is the minimum, the missing 0.5 is added along the line from J1 to J2:
  // by J2 alone, by J1 alone, or 0.25 by each.
  const Case cases[] = {
      {"too near, J2 moves", 0.5, 0, M_PI, -M_PI, 1.0, {0, 0, 0}, {0, 1.0, 0}},
      {"too near, J1 moves", 0.5, 1, M_PI, -M_PI, 1.0, {0, -0.5, 0}, {0, 0.5, 0}},
      {"too near, both move", 0.5, 2, M_PI, -M_PI, 1.0, {0, -0.25, 0}, {0, 0.75, 0}},
      {"too far, J2 moves", 4.0, 0, 0, 0, 3.0, {0, 0, 0}, {0, 3.0, 0}},
      {"exactly the nearest", 1.0, 0, M_PI, -M_PI, 1.0, {0, 0, 0}, {0, 1.0, 0}},
  };
  for (const Case& c : cases) {
    VpPoint j1(0, 0, 0), j2(0, c.separation, 0);
    double a1 = 0, a2 = 0;
    VpSolveHingeAngle(&a1, &a2, j1, j2, {0, -2, 0}, {0, 1, 0}, VpFrame(), {1, 0, 0}, c.mode);
    EXPECT_NEAR(a1, c.angle1, 1e-15) << c.name;
    EXPECT_NEAR(a2, c.angle2, 1e-15) << c.name;
    VpPoint d = j2 - j1;
    EXPECT_NEAR(std::sqrt(VpDot(d, d)), c.reached, 1e-15) << c.name;
    expectNear(j1, c.j1, 1e-15, std::string(c.name) + " J1");
    expectNear(j2, c.j2, 1e-15, std::string(c.name) + " J2");
  }
}

TEST(VpHingeAngleTest, TargetOnTheAxisGivesNonFiniteAngles) {
  // X lies on the axis, so each turn leaves v at the same distance, sqrt(9 + 1), and no angle can
  // be singled out. Callers have to test the results for finiteness, since the call returns no
  // status.
  VpPoint j1(0, 0, 0), j2(1, 0, 0);
  double a1 = 0, a2 = 0;
  VpSolveHingeAngle(&a1, &a2, j1, j2, {3, 0, 0}, {0, 1, 0}, VpFrame(), {1, 0, 0}, 0);
  EXPECT_FALSE(std::isfinite(a1));
  EXPECT_FALSE(std::isfinite(a2));
}

}  // namespace
