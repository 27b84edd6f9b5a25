/*
 * Computes how far a pose lies from its markers, guides, reference and limits, and optionally the
 * gradient over the variables. A forward pass places the marked bones and their markers from
 * parent to child; a backward pass then adds the marker terms and carries force and moment sums
 * from child to parent, so one sweep yields the derivative for every joint. The marker part is
 * averaged by weight before the terms on the variables themselves are added. Frames, sums and
 * marker positions are stored in the skeleton, so evaluations of the same skeleton must not
 * overlap.
 */
#include "solver/error_kernels.h"

#include "solver/bone.h"
#include "solver/forward_kinematics.h"
#include "solver/marker.h"
#include "solver/numeric_vector.h"
#include "solver/sys_var_desc.h"
#include "solver/transformation.h"

#include <cmath>

// Saves a second trigonometric call by taking the size from the sine and the sign from the
// quadrant. For v = 2 the quotient is 1.27, q is 1 and the root is negated; for v = 5 it is 3.18,
// q is 3 and the root stays positive.
double VpQuadrantCosine(double v, double s) {
  double c = std::sqrt(1.0 - s * s);
  // An angle whose multiple of pi/2 does not fit the integer (NaN, infinite or huge) has no
  // quadrant to take; it keeps the positive root.
  const double quarterTurns = std::fabs(v) * 0.6366197723675814;
  if (!(quarterTurns < 0x1p63)) return c;
  long long q = static_cast<long long>(quarterTurns);
  return ((q + 1) & 2) != 0 ? -c : c;
}

namespace {

// World position of the marker's local point with the bone's axial
// rotation and stretch, as VpBone::localToGlobal maps it; with derivatives
// the change per unit of each axial variable.
void placePoint(VpMarker& m, const VpBone& b, const VpVector& values, bool derivatives) {
  const VpFrame& f = b.globalFrame;
  const VpPoint& v = m.localCoordinates;
  VpPoint q = v;
  if (b.bodyType & (VpBone::ForeArm | VpBone::Stretch)) {
    const VpPoint& u = b.axialDirection;
    double axial = VpDot(u, v);
    if (b.bodyType & VpBone::ForeArm) {
      // The twist grows linearly along the bone: with a length of 20, a point 5 along the axis
      // turns by a quarter of the variable's value.
      double k = axial / b.foreArmLength;
      q = VpRotateAbout(v, u, k * VpAxialValue(values, b.axialRotationVariable));
      // Turning q about u moves it along u x q, scaled by k because the point takes only that
      // share of the angle.
      if (derivatives) m.axialRotationDerivative = f.rotation.transformRow(k * VpCross(u, q));
    }
    if (b.bodyType & VpBone::Stretch) {
      double k2 = axial / b.stretchLength;
      q += (k2 * VpAxialValue(values, b.axialStretchVariable)) * u;
      if (derivatives) m.axialStretchDerivative = f.rotation.transformRow(k2 * u);
    }
  }
  m.modelPosition = f.position + f.rotation.transformRow(q);
}

// Directions are only rotated, since a position would have no meaning for them. Kinds outside both
// groups keep their modelPosition.
void placeMarker(VpMarker& m, const VpBone& b, const VpVector& values, bool derivatives) {
  if (m.kind == VpMarker::GlobalDirection || m.kind == VpMarker::DirectionPair)
    m.modelPosition = b.globalFrame.rotation.transformRow(m.localCoordinates);
  else if (m.kind >= VpMarker::Real && m.kind <= VpMarker::Generated)
    placePoint(m, b, values, derivatives);
}

// Returns the last bone of the processing order, where the backward pass starts.
VpBone* forwardPass(VpBone* root, const VpVector& values, bool gradient, VpRayRule rule) {
  root->globalFrame = root->baseFrame;
  VpBone* last = root;
  // Parents must come before their children in this order, because each frame is built on the
  // parent's finished frame. Skipped bones keep an old frame, so the parent of a marked bone must
  // be marked too or be the root.
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    last = b;
    if (b->markedCount == 0) continue;
    VpPlaceOnParent(b);
    if (gradient) {
      b->forceSum.setZero();
      b->momentSum.setZero();
    }
    for (VpTransformation* t = b->firstTransformation; t != nullptr; t = t->next) {
      double v = VpTransformationAmount(*t, values);
      double s = std::sin(v);
      VpApplyTransformation(*t, b->globalFrame, v, VpQuadrantCosine(v, s), s);
    }
    b->globalFrame.hasRotation = 1;
    for (VpMarker* m = b->firstActiveMarker; m != nullptr; m = m->nextActiveMarker) {
      placeMarker(*m, *b, values, gradient);
      VpSetMarkerTarget(*m, rule);
    }
  }
  return last;
}

// The generalised force of a bone's transformations from its force and
// moment sums, onto the drivers' gradient entries.
void transformationGradient(const VpBone& b, VpVector& g) {
  for (const VpTransformation* t = b.firstTransformation; t != nullptr; t = t->next) {
    const VpPoint& a = t->axisDirection;
    double q = VpDot(a, b.forceSum);
    // For a rotation, t->moment (joint x axis) shifts the moment sum from the world origin to the
    // joint, so the result is the torque about the axis through that joint.
    if (t->type == VpTransformation::Rotate) q = VpDot(a, b.momentSum) + VpDot(t->moment, b.forceSum);
    if (t->driver >= 1) {
      // A driver of 1 or more is a variable number. One of -2 or less stands for a linear
      // combination of -driver - 1 variables, so -3 spreads q over two of them by their
      // coefficients; 0 and -1 add nothing.
      g[t->driver - 1] += q;
    } else if (t->driver <= -2) {
      for (int k = 1; k <= -t->driver - 1; ++k) g[t->variableIndices[k - 1] - 1] += q * t->coefficients[k];
    }
  }
}

void backwardPass(VpBone* root, VpBone* last, VpTermSums& sums, VpRayRule rule) {
  // Reverse order makes a bone's sums complete, with all its descendants included, before its
  // transformations use them and they pass on to the parent.
  for (VpBone* b = last; b != nullptr && b != root; b = b->previousInOrder) {
    if (b->markedCount == 0) continue;
    for (VpMarker* m = b->firstActiveMarker; m != nullptr; m = m->nextActiveMarker) VpAddMarkerTerm(*m, rule, sums);
    if (sums.gradient == nullptr) continue;
    transformationGradient(*b, *sums.gradient);
    if (b->parent != nullptr) {
      b->parent->forceSum += b->forceSum;
      b->parent->momentSum += b->momentSum;
    }
  }
}

// error += weight d^2, gradient += weight d.
void charge(double& error, VpVector* gradient, uint32_t i, double weight, double d) {
  error += weight * d * d;
  if (gradient != nullptr) (*gradient)[i] += weight * d;
}

// A weight of 0 is a valid choice that switches the limit off; a negative one asks for the
// fallback.
double limitWeightOf(double own, double fallback) { return own >= 0.0 ? own : fallback; }

double variableTerms(const VpVector& values, VpSysVarDesc& s, VpVector* gradient, const VpVector* reference,
                     double limitWeight, double referenceWeight) {
  double error = 0.0;
  if (reference != nullptr) {
    for (int k = 0; k < s.activeCount; ++k) {
      uint32_t i = s.activeList[k];
      charge(error, gradient, i, referenceWeight * s.referenceWeight[i], values[i] - (*reference)[i]);
    }
  }
  // The guide list is rebuilt only when marked dirty, and must be current before the loop reads
  // it.
  if (s.guidesDirty) s.updateSelectedGuides();
  for (const VpSysVarDesc::SelectedGuide& guide : s.selectedGuides) {
    uint32_t i = static_cast<uint32_t>(guide.variable - 1);
    charge(error, gradient, i, guide.weight, values[i] - guide.value);
  }
  for (int k = 0; k < s.activeCount; ++k) {
    uint32_t i = s.activeList[k];
    double x = values[i];
    int type = s.limitType[i];
    // With a lower limit of -10, x = -12 and weight 0.5, the error grows by 2 and the gradient
    // entry by -1.
    if ((type == -1 || type == 2) && x < s.lowerBound[i])
      charge(error, gradient, i, limitWeightOf(s.lowerWeight[i], limitWeight), x - s.lowerBound[i]);
    if ((type == 1 || type == 2) && x > s.upperBound[i])
      charge(error, gradient, i, limitWeightOf(s.upperWeight[i], limitWeight), x - s.upperBound[i]);
  }
  return error;
}

}  // namespace

double VpPoseError(VpBone* root, const VpVector& values, VpSysVarDesc& variables, VpVector* gradient,
                   const VpVector* reference, double limitWeight, double referenceWeight, VpRayRule rule) {
  if (gradient != nullptr)
    for (uint32_t i = 0; i < gradient->count; ++i) (*gradient)[i] = 0.0;
  VpBone* last = forwardPass(root, values, gradient != nullptr, rule);
  VpTermSums sums;
  sums.gradient = gradient;
  backwardPass(root, last, sums, rule);
  double error = sums.error;
  // Scaling comes before variableTerms so that those terms are not divided by the marker weight.
  // With no counted weight the division is skipped.
  if (sums.weight != 0.0) {
    error = sums.error / sums.weight;
    if (gradient != nullptr) gradient->scale(1.0 / sums.weight);
  }
  error += variableTerms(values, variables, gradient, reference, limitWeight, referenceWeight);
  // Markers and guides may have written to entries of inactive variables, so these are cleared
  // last.
  if (gradient != nullptr)
    for (uint32_t i = 0; i < gradient->count; ++i)
      if (!variables.active[i]) (*gradient)[i] = 0.0;
  return error;
}

double VpErrorAndGradient(VpBone* root, const VpVector& values, VpSysVarDesc& variables, VpVector& gradient,
                          const VpVector* reference, double limitWeight, double referenceWeight) {
  return VpPoseError(root, values, variables, &gradient, reference, limitWeight, referenceWeight, VpRayRule::OneRay);
}

double VpErrorAndGradientAlt(VpBone* root, const VpVector& values, VpSysVarDesc& variables, VpVector& gradient,
                             const VpVector* reference, double limitWeight, double referenceWeight) {
  return VpPoseError(root, values, variables, &gradient, reference, limitWeight, referenceWeight,
                     VpRayRule::AnyRays);
}

// The null gradient skips the derivatives, the clearing of the sums and their transfer to parents,
// which makes this cheaper than the gradient kernel.
double VpLineSearchError(VpBone* root, const VpVector& values, VpSysVarDesc& variables, const VpVector* reference,
                         double limitWeight, double referenceWeight) {
  return VpPoseError(root, values, variables, nullptr, reference, limitWeight, referenceWeight, VpRayRule::OneRay);
}

double VpLineSearchErrorAlt(VpBone* root, const VpVector& values, VpSysVarDesc& variables,
                            const VpVector* reference, double limitWeight, double referenceWeight) {
  return VpPoseError(root, values, variables, nullptr, reference, limitWeight, referenceWeight,
                     VpRayRule::AnyRays);
}
