/*
 * Builds the world frame of each bone from its parent's frame, its base frame and its chain of
 * transformations, and converts points between bone and world coordinates. The rows of a rotation
 * are the bone's axes in world coordinates, so a joint turns by mixing two rows and moves along
 * one. Bones are handled in processing order, parents first. Each applied transformation also
 * records its world axis, and a rotation its joint and moment, for later gradient work.
 */
#include "solver/forward_kinematics.h"

#include "solver/transformation.h"

#include <cmath>

void VpPlaceOnParent(VpBone* bone) {
  VpFrame& f = bone->globalFrame;
  if (bone->parent != nullptr)
    f = bone->parent->globalFrame;
  else
    f = VpFrame();
  const VpFrame& base = bone->baseFrame;
  // The offset is given in the parent's axes, so it must be mapped before the bone's own base
  // rotation is merged in.
  f.position += f.rotation.transformRow(base.position);
  if (base.hasRotation) {
    f.rotation.premultiply(base.rotation);
    f.hasRotation = 1;
  }
}

namespace {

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

}  // namespace

double VpTransformationAmount(const VpTransformation& t, const VpVector& values) {
  if (t.driver >= 1) return values.values[t.driver - 1];
  if (t.driver == 0) return 0.0;  // a locked degree of freedom
  return t.value(values);
}

// Transformations act in list order, each on the axes the earlier ones left. Rotations use only c
// and s, translations only v; an axis out of range changes nothing.
void VpApplyTransformation(VpTransformation& t, VpFrame& f, double v, double c, double s) {
  if (t.axis < VpTransformation::XAxis || t.axis > VpTransformation::ZAxis) return;
  VpMatrix3& r = f.rotation;
  if (t.type == VpTransformation::Rotate) {
    switch (t.axis) {
      case VpTransformation::XAxis:
        rotateRows(r.m10, r.m11, r.m12, r.m20, r.m21, r.m22, c, s);
        break;
      case VpTransformation::YAxis:
        // Rows go in cyclic order, Z before X, to keep the same sense of rotation as the other
        // axes.
        rotateRows(r.m20, r.m21, r.m22, r.m00, r.m01, r.m02, c, s);
        break;
      default:
        rotateRows(r.m00, r.m01, r.m02, r.m10, r.m11, r.m12, c, s);
        break;
    }
    f.hasRotation = 1;
    // From locals, so that the stores are not read back.
    const VpPoint axis = r.row(t.axis);
    const VpPoint joint = f.position;
    t.axisDirection = axis;
    t.jointPosition = joint;
    t.moment = VpCross(joint, axis);
  } else if (t.type == VpTransformation::Translate) {
    const VpPoint axis = r.row(t.axis);
    t.axisDirection = axis;
    f.position += v * axis;
  }
}

// Covers every bone after root, marked or not; root itself just takes its base frame.
void VpComputeGlobalFrames(VpBone* root, const VpVector& values) {
  root->globalFrame = root->baseFrame;
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    VpPlaceOnParent(b);
    for (VpTransformation* t = b->firstTransformation; t != nullptr; t = t->next) {
      double v = VpTransformationAmount(*t, values);
      VpApplyTransformation(*t, b->globalFrame, v, std::cos(v), std::sin(v));
    }
  }
}

void VpComputeRestFrames(VpBone* root) {
  root->globalFrame = root->baseFrame;
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) VpPlaceOnParent(b);
}

// Rodrigues' formula, which needs d to be of unit length.
VpPoint VpRotateAbout(const VpPoint& p, const VpPoint& d, double theta) {
  double c = std::cos(theta), s = std::sin(theta);
  return c * p + s * VpCross(d, p) + (VpDot(d, p) * (1.0 - c)) * d;
}

double VpAxialValue(const VpVector& values, int32_t variable) {
  return variable >= 1 ? values.values[variable - 1] : 0.0;
}

void VpBone::localToGlobal(VpPoint& out, const VpFrame& frame, const VpBone* bone, const VpVector& values,
                           const VpPoint& p) {
  VpPoint q = p;
  const VpPoint& d = bone->axialDirection;
  // The distance along the axis is taken once, as twisting about d does not change it.
  double axial = VpDot(p, d);
  if (bone->bodyType & ForeArm)
    q = VpRotateAbout(q, d, axial / bone->foreArmLength * VpAxialValue(values, bone->axialRotationVariable));
  if (bone->bodyType & Stretch)
    q += (axial / bone->stretchLength * VpAxialValue(values, bone->axialStretchVariable)) * d;
  out = frame.position + frame.rotation.transformRow(q);
}

// Undoes localToGlobal in reverse order, stretch before twist, because the twist angle depends on
// the unstretched distance along the axis.
void VpBone::globalToLocal(VpPoint& out, const VpFrame& frame, const VpBone* bone, const VpVector& values,
                           const VpPoint& w) {
  VpPoint p = frame.rotation.transformColumn(w - frame.position);
  const VpPoint& d = bone->axialDirection;
  if (bone->bodyType & Stretch) {
    double h = VpAxialValue(values, bone->axialStretchVariable) / bone->stretchLength;
    // Stretching multiplied the axial distance by 1 + h: with h = 0.25, 8 became 10, and
    // subtracting 10 * 0.25 / 1.25 = 2 restores it.
    p -= (VpDot(d, p) * h / (1.0 + h)) * d;
  }
  if (bone->bodyType & ForeArm)
    p = VpRotateAbout(p, d, -(VpDot(p, d) / bone->foreArmLength * VpAxialValue(values, bone->axialRotationVariable)));
  out = p;
}
