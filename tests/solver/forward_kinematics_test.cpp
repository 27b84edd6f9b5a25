/*
 * Checks how joint values become global bone frames, and how points map through those frames and
 * back. The skeleton tests share one path: add bones by name under a root, append transformations,
 * build the hierarchy, then compute frames from a value vector. The hierarchy must come first,
 * since bones name their parent by a string. Points are row vectors, so row i of a rotation is
 * where local axis i ends up. The last test needs no skeleton and passes a frame straight to the
 * point mappings.
 */
#include "solver/forward_kinematics.h"

#include "solver/bone_hierarchy.h"
#include "solver/transformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

void expectNear(const VpPoint& a, const VpPoint& b, double tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// The destructor hands only the root to VpDeleteBones, so tests must not delete a bone themselves
// or use one after this goes out of scope.
struct Skeleton {
  VpBone* root = new VpBone(VpBone::kRootName, VpBone::kRootName, VpFrame(), nullptr, 0);
  ~Skeleton() { VpDeleteBones(root); }
  VpBone* add(const char* name, const char* parent, const VpFrame& base) {
    return new VpBone(name, parent, base, root, 0);
  }
};

// The list dies on return, while tests go on reading the transformation. Repeated calls add at the
// end, which sets the order in which transformations act.
void append(VpBone* bone, VpTransformation* t) {
  VtDoubleLinkedList list;
  list.append(t);
  bone->appendTransformations(list);
}

// Variable numbers start at 1, so entry 0 of the result is the value of variable 1.
VpVector valuesOf(std::initializer_list<double> entries) {
  VpVector v(static_cast<uint32_t>(entries.size()));
  v.setFromArray(std::data(entries));
  return v;
}

TEST(ForwardKinematicsTest, BaseFrameAloneMovesTheChildByItsPosition) {
  Skeleton s;
  VpMatrix3 turn;
  turn.setAxisRotation(2, M_PI / 2);
  VpBone* body = s.add("body", VpBone::kRootName, VpFrame::fromRotationAndPosition(turn, {1, 2, 3}));
  VpBone* arm = s.add("arm", "body", VpFrame(VpPoint(1, 0, 0)));
  VpBuildHierarchy(s.root);
  VpComputeGlobalFrames(s.root, VpVector());
  // The arm's offset runs along the body's rotated x axis.
  expectNear(arm->globalFrame.position, {1, 3, 3}, 1e-15, "arm");
  expectNear(arm->globalFrame.rotation.row(0), {0, 1, 0}, 1e-15, "arm axis");
  EXPECT_EQ(arm->globalFrame.hasRotation, 1);
  expectNear(body->globalFrame.position, {1, 2, 3}, 0, "body");
}

TEST(ForwardKinematicsTest, RotationTurnsTheFrameAndALaterTranslationFollowsIt) {
  Skeleton s;
  VpBone* b = s.add("b", VpBone::kRootName, VpFrame(VpPoint(0, 0, 1)));
  auto* rotate = new VpTransformation(VpTransformation::Rotate, VpTransformation::ZAxis, 1);
  auto* translate = new VpTransformation(VpTransformation::Translate, VpTransformation::YAxis, 2);
  append(b, rotate);
  append(b, translate);
  VpBuildHierarchy(s.root);
  // The quarter turn about z carries the frame's y axis to (-1, 0, 0). Moving 3 along that turned
  // axis takes the base position (0, 0, 1) to (-3, 0, 1). In the opposite order the result would
  // be (0, 3, 1).
  VpComputeGlobalFrames(s.root, valuesOf({M_PI / 2, 3.0}));
  const VpFrame& f = b->globalFrame;
  expectNear(f.rotation.row(0), {0, 1, 0}, 1e-15, "row 0");
  expectNear(f.rotation.row(1), {-1, 0, 0}, 1e-15, "row 1");
  expectNear(f.position, {-3, 0, 1}, 1e-15, "position");
  VpPoint world;
  VpBone::localToGlobal(world, f, b, VpVector(), {1, 0, 0});
  expectNear(world, {-3, 1, 1}, 1e-15, "local x");
  expectNear(rotate->jointPosition, {0, 0, 1}, 0, "joint");
  expectNear(rotate->axisDirection, {0, 0, 1}, 0, "rotation axis");
  expectNear(translate->axisDirection, {-1, 0, 0}, 1e-15, "translation axis");

  VpComputeRestFrames(s.root);
  expectNear(f.position, {0, 0, 1}, 0, "rest");
  expectNear(f.rotation.row(0), {1, 0, 0}, 0, "rest rotation");
}

// The third constructor argument picks the source of the amount. A positive number names a
// variable, so 2 reads 9.0. A negative one gives the count of coefficients: the first is a
// constant, and later ones multiply the variables listed in indices. So -3 gives 0.5 + 2.0 * 1.5 -
// 1.0 * 0.25 = 3.25, and -1 needs no indices.
TEST(ForwardKinematicsTest, DriversGiveVariableConstantExpressionOrNothing) {
  const int32_t indices[] = {4, 1};
  const double coefficients[] = {0.5, 2.0, -1.0};
  VpVector values = valuesOf({0.25, 9.0, 9.0, 1.5});
  struct Case {
    const char* name;
    VpTransformation* t;
    double expected;
  };
  const Case cases[] = {
      {"variable", new VpTransformation(VpTransformation::Translate, VpTransformation::XAxis, 2), 9.0},
      {"constant", new VpTransformation(VpTransformation::Translate, VpTransformation::XAxis, -1, nullptr, coefficients),
       0.5},
      {"expression",
       new VpTransformation(VpTransformation::Translate, VpTransformation::XAxis, -3, indices, coefficients),
       0.5 + 2.0 * 1.5 - 0.25},
      {"none", new VpTransformation(), 0.0},
  };
  for (const Case& c : cases) {
    Skeleton s;
    VpBone* b = s.add("b", VpBone::kRootName, VpFrame());
    append(b, c.t);
    VpBuildHierarchy(s.root);
    VpComputeGlobalFrames(s.root, values);
    expectNear(b->globalFrame.position, {c.expected, 0, 0}, 1e-15, c.name);
  }
}

// For a rotation about axis a through joint j, point p changes at the rate a x (p - j) = a x p + j
// x a. The last term does not depend on p, which is why it can be recorded with the transformation
// as its moment.
TEST(ForwardKinematicsTest, RotationDerivativeIsAxisCrossPointPlusMoment) {
  // A chain of two bones with rotations about all three axes.
  Skeleton s;
  VpMatrix3 tilt;
  tilt.fromRotationVector({0.2, -0.4, 0.3});
  VpBone* upper = s.add("upper", VpBone::kRootName, VpFrame::fromRotationAndPosition(tilt, {0.5, 1, -2}));
  VpBone* lower = s.add("lower", "upper", VpFrame(VpPoint(0, -3, 0.5)));
  append(upper, new VpTransformation(VpTransformation::Rotate, VpTransformation::XAxis, 1));
  append(upper, new VpTransformation(VpTransformation::Translate, VpTransformation::ZAxis, 2));
  append(lower, new VpTransformation(VpTransformation::Rotate, VpTransformation::YAxis, 3));
  append(lower, new VpTransformation(VpTransformation::Rotate, VpTransformation::ZAxis, 4));
  VpBuildHierarchy(s.root);

  const VpPoint local(0.3, -1.2, 0.8);
  VpVector x = valuesOf({0.3, 0.7, -0.5, 1.1});
  VpComputeGlobalFrames(s.root, x);
  VpPoint p;
  VpBone::localToGlobal(p, lower->globalFrame, lower, x, local);

  // Paired by position with rotations. Variable 2 is left out because it drives a translation,
  // where this formula does not apply.
  const int rotationVariables[] = {1, 3, 4};
  const VpTransformation* rotations[] = {upper->firstTransformation, lower->firstTransformation,
                                         lower->firstTransformation->next};
  // The frames are recomputed below, so keep the recorded axis data first.
  VpPoint predicted[3];
  for (int k = 0; k < 3; ++k) {
    const VpTransformation* t = rotations[k];
    expectNear(t->moment, VpCross(t->jointPosition, t->axisDirection), 0, "moment");
    predicted[k] = VpCross(t->axisDirection, p) + t->moment;
  }
  // A smaller step would magnify rounding in the positions by 1/h; a larger one raises the h
  // squared error of the central difference.
  const double h = 1e-6;
  for (int k = 0; k < 3; ++k) {
    VpVector plus(x), minus(x);
    plus[rotationVariables[k] - 1] += h;
    minus[rotationVariables[k] - 1] -= h;
    VpPoint pPlus, pMinus;
    VpComputeGlobalFrames(s.root, plus);
    VpBone::localToGlobal(pPlus, lower->globalFrame, lower, plus, local);
    VpComputeGlobalFrames(s.root, minus);
    VpBone::localToGlobal(pMinus, lower->globalFrame, lower, minus, local);
    expectNear((pPlus - pMinus) * (0.5 / h), predicted[k], 1e-8, "variable " + std::to_string(rotationVariables[k]));
  }
}

TEST(ForwardKinematicsTest, GlobalToLocalInvertsLocalToGlobalForAxialBones) {
  VpBone bone("forearm", "arm", VpFrame(), nullptr, 0);
  bone.axialRotationVariable = 1;
  bone.axialStretchVariable = 2;
  bone.foreArmLength = 10.0;
  bone.stretchLength = 8.0;
  bone.axialDirection = {0.6, 0, 0.8};
  VpMatrix3 r;
  r.fromRotationVector({0.4, 0.9, -0.2});
  VpFrame frame = VpFrame::fromRotationAndPosition(r, {1, -2, 3});
  VpVector x = valuesOf({0.7, 1.5});
  const int types[] = {VpBone::Rigid, VpBone::ForeArm, VpBone::Stretch, VpBone::ForeArm | VpBone::Stretch};
  // Their coordinates along the axis (0.6, 0, 0.8) are 5.2, -1 and 0, so the round trip covers
  // both sides of the joint and the joint itself.
  const VpPoint points[] = {{2, 1, 5}, {-3, 0.5, 1}, {0, 0, 0}};
  for (int type : types) {
    bone.bodyType = type;
    for (const VpPoint& p : points) {
      VpPoint world, back;
      VpBone::localToGlobal(world, frame, &bone, x, p);
      VpBone::globalToLocal(back, frame, &bone, x, world);
      expectNear(back, p, 1e-13, "type " + std::to_string(type));
    }
  }

  // A point on the axis is not turned by the axial rotation; with both bits
  // the amounts come from the undeformed axial coordinate.
  VpPoint onAxis = bone.axialDirection * 5.0;
  VpPoint world;
  bone.bodyType = VpBone::ForeArm;
  VpBone::localToGlobal(world, VpFrame(), &bone, x, onAxis);
  expectNear(world, onAxis, 1e-14, "on the axis");
  bone.bodyType = VpBone::ForeArm | VpBone::Stretch;
  VpBone::localToGlobal(world, VpFrame(), &bone, x, onAxis);
  // The stretch grows with the axial coordinate: at 5 it adds 5 * 1.5 / 8 = 0.9375, so the point
  // lands at 5.9375.
  expectNear(world, onAxis * (1.0 + 1.5 / 8.0), 1e-14, "stretched");
  VpPoint off(0, 1, 0);
  VpBone::localToGlobal(world, VpFrame(), &bone, x, off);
  expectNear(world, off, 1e-15, "axial coordinate 0: no turn, no stretch");
}

}  // namespace
