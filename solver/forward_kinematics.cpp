#include "solver/forward_kinematics.h"

#include "solver/transformation.h"

#include <cmath>

namespace {

// The starting frame of a bone after the root: its parent's world frame
// followed by its base frame.
void placeOnParent(VpBone* bone) {
  VpFrame& f = bone->globalFrame;
  if (bone->parent != nullptr)
    f = bone->parent->globalFrame;
  else
    f = VpFrame();
  const VpFrame& base = bone->baseFrame;
  f.position += f.rotation.transformRow(base.position);
  if (base.hasRotation) {
    f.rotation.premultiply(base.rotation);
    f.hasRotation = 1;
  }
}

// Rows a and b of a rotation about the remaining axis: a = c a + s b and
// b = c b - s a, both from the old rows.
void rotateRows(double& a0, double& a1, double& a2, double& b0, double& b1, double& b2, double c, double s) {
  double n0 = c * a0 + s * b0, n1 = c * a1 + s * b1, n2 = c * a2 + s * b2;
  b0 = c * b0 - s * a0;
  b1 = c * b1 - s * a1;
  b2 = c * b2 - s * a2;
  a0 = n0;
  a1 = n1;
  a2 = n2;
}

double amount(const VpTransformation& t, const VpVector& values) {
  if (t.driver >= 1) return values.values[t.driver - 1];
  if (t.driver == 0) return 0.0;  // a locked degree of freedom
  return t.value(values);
}

void apply(VpTransformation& t, VpFrame& f, const VpVector& values) {
  if (t.axis < VpTransformation::XAxis || t.axis > VpTransformation::ZAxis) return;
  VpMatrix3& r = f.rotation;
  if (t.type == VpTransformation::Rotate) {
    double v = amount(t, values);
    double c = std::cos(v), s = std::sin(v);
    switch (t.axis) {
      case VpTransformation::XAxis:
        rotateRows(r.m10, r.m11, r.m12, r.m20, r.m21, r.m22, c, s);
        break;
      case VpTransformation::YAxis:
        rotateRows(r.m20, r.m21, r.m22, r.m00, r.m01, r.m02, c, s);
        break;
      default:
        rotateRows(r.m00, r.m01, r.m02, r.m10, r.m11, r.m12, c, s);
        break;
    }
    f.hasRotation = 1;
    t.axisDirection = r.row(t.axis);
    t.jointPosition = f.position;
    t.moment = VpCross(f.position, t.axisDirection);
  } else if (t.type == VpTransformation::Translate) {
    double v = amount(t, values);
    t.axisDirection = r.row(t.axis);
    f.position += v * t.axisDirection;
  }
}

}  // namespace

void VpComputeGlobalFrames(VpBone* root, const VpVector& values) {
  root->globalFrame = root->baseFrame;
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    placeOnParent(b);
    for (VpTransformation* t = b->firstTransformation; t != nullptr; t = t->next) apply(*t, b->globalFrame, values);
  }
}

void VpComputeRestFrames(VpBone* root) {
  root->globalFrame = root->baseFrame;
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) placeOnParent(b);
}

namespace {

// p rotated by theta about the unit direction d.
VpPoint rotateAbout(const VpPoint& p, const VpPoint& d, double theta) {
  double c = std::cos(theta), s = std::sin(theta);
  return c * p + s * VpCross(d, p) + (VpDot(d, p) * (1.0 - c)) * d;
}

}  // namespace

void VpBone::localToGlobal(VpPoint& out, const VpFrame& frame, const VpBone* bone, const VpVector& values,
                           const VpPoint& p) {
  VpPoint q = p;
  const VpPoint& d = bone->axialDirection;
  double axial = VpDot(p, d);
  if (bone->bodyType & ForeArm)
    q = rotateAbout(q, d, axial / bone->foreArmLength * values.values[bone->axialRotationVariable - 1]);
  if (bone->bodyType & Stretch)
    q += (axial / bone->stretchLength * values.values[bone->axialStretchVariable - 1]) * d;
  out = frame.position + frame.rotation.transformRow(q);
}

void VpBone::globalToLocal(VpPoint& out, const VpFrame& frame, const VpBone* bone, const VpVector& values,
                           const VpPoint& w) {
  VpPoint p = frame.rotation.transformColumn(w - frame.position);
  const VpPoint& d = bone->axialDirection;
  if (bone->bodyType & Stretch) {
    double h = values.values[bone->axialStretchVariable - 1] / bone->stretchLength;
    p -= (VpDot(d, p) * h / (1.0 + h)) * d;
  }
  if (bone->bodyType & ForeArm)
    p = rotateAbout(p, d, -(VpDot(p, d) / bone->foreArmLength * values.values[bone->axialRotationVariable - 1]));
  out = p;
}
