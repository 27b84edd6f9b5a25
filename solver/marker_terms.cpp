/*
 * Adds up the weighted squared errors of markers and the forces they exert on the bones, in two
 * passes. VpSetMarkerTarget first projects positions onto rays; VpAddMarkerTerm then reads those
 * targets and adds to VpTermSums and to the bones' force and moment sums. Markers that share a
 * measurement signal through the sign of weight: the first one reached makes the other's negative,
 * and the second sees this, restores it and completes the work. Both therefore have to be visited
 * in a pass that uses the signal, otherwise a weight stays negative.
 */
#include "solver/marker_terms.h"

#include "solver/bone.h"
#include "solver/marker.h"
#include "solver/numeric_vector.h"
#include "toolkit/array.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The partner a Real marker shares its measurement with.
VpMarker* pairPartner(const VpMarker& m) {
  return m.partner != nullptr && m.partner->kind == VpMarker::Double ? m.partner : nullptr;
}

// Foot of the perpendicular from x on the ray's line, for a direction of unit length: x (1,2,3) on
// the z axis gives (0,0,3).
VpPoint project(const VpPoint& x, const VpInitWeightImage_t& ray) {
  return ray.origin + VpDot(x - ray.origin, ray.direction) * ray.direction;
}

// Rays usable by the any-rays rule: those with a per-ray weight and target.
int usableRays(const VpMarker& m) {
  return std::min(m.rays.count(), std::min(m.rayWeights.count(), m.rayTargets.count()));
}

void makePositive(VpMarker& m) {
  if (m.weight < 0.0) m.weight = -m.weight;
}

void negate(VpMarker& m) { m.weight = -m.weight; }

// --- Forward pass

// owner's target (one ray) or per-ray targets (any rays) from the position
// p of self; other is the marker self shares the measurement with, if any.
void setRayTarget(VpMarker& owner, const VpPoint& p, VpMarker& self, VpMarker* other, VpRayRule rule) {
  if (rule == VpRayRule::OneRay) {
    VpPoint q = project(p, owner.rays[0]);
    if (other == nullptr) {
      owner.target = q;
    } else if (self.weight > 0.0) {
      owner.target = q;
      negate(*other);
    } else {
      makePositive(self);
      double w = self.weight, wp = other->weight;
      // Mean of both projections: weight 1 at z = 2, then weight 3 at z = 4, gives (2 + 12) / 4 =
      // 3.5. self had to be made positive before its weight was read.
      owner.target = (wp * owner.target + w * q) * (1.0 / (wp + w));
    }
    return;
  }
  int n = usableRays(owner);
  if (other != nullptr && self.weight > 0.0) {
    for (int j = 0; j < n; ++j) owner.rayTargets[j] = project(p, owner.rays[j]);
    // owner.target waits for the second marker, as the per-ray targets still lack its share.
    negate(*other);
    return;
  }
  if (other == nullptr) {
    for (int j = 0; j < n; ++j) owner.rayTargets[j] = project(p, owner.rays[j]);
  } else {
    makePositive(self);
    double w = self.weight, wp = other->weight;
    for (int j = 0; j < n; ++j)
      owner.rayTargets[j] = (wp * owner.rayTargets[j] + w * project(p, owner.rays[j])) * (1.0 / (wp + w));
  }
  // The single target is the mean of the per-ray targets by ray weight: x = 0 with weight 1 and x
  // = 4 with weight 3 give 12 / 4 = 3.
  VpPoint sum;
  double weights = 0.0;
  for (int j = 0; j < n; ++j) {
    sum += owner.rays[j].weight * owner.rayTargets[j];
    weights += owner.rays[j].weight;
  }
  owner.target = sum * (1.0 / weights);
}

bool hasRaysFor(const VpMarker& m, VpRayRule rule) {
  // With two or more rays the one-ray rule must leave the target alone, because it holds the point
  // nearest to the rays.
  return rule == VpRayRule::OneRay ? m.rays.count() == 1 : usableRays(m) > 0;
}

// --- Backward pass

void addForce(VpMarker& m, const VpPoint& f, VpTermSums& sums) {
  if (sums.gradient == nullptr) return;
  VpBone* b = m.bone;
  b->forceSum += f;
  b->momentSum += VpCross(m.modelPosition, f);
  VpVector& g = *sums.gradient;
  // The axial variables move the marker within its bone, which the force and moment sums do not
  // express, so the force times the position's derivative goes straight into the gradient.
  // Variable numbers are 1-based; below 1 there is none.
  if ((b->bodyType & VpBone::ForeArm) && b->axialRotationVariable >= 1)
    g[b->axialRotationVariable - 1] += VpDot(f, m.axialRotationDerivative);
  if ((b->bodyType & VpBone::Stretch) && b->axialStretchVariable >= 1)
    g[b->axialStretchVariable - 1] += VpDot(f, m.axialStretchDerivative);
}

void addMoment(VpMarker& m, const VpPoint& moment, VpTermSums& sums) {
  if (sums.gradient != nullptr) m.bone->momentSum += moment;
}

// Weight c, error c |p - t|^2 and force c (p - t) at p.
void pointTerm(VpMarker& m, double c, const VpPoint& t, VpTermSums& sums) {
  // The force is half the derivative of the error: c = 2 at a distance of 3 gives error 18 and
  // force 6.
  VpPoint d = m.modelPosition - t;
  sums.weight += c;
  sums.error += c * VpDot(d, d);
  addForce(m, c * d, sums);
}

// Only the component along componentDirection: weight c / 3.
void componentTerm(VpMarker& m, double c, const VpPoint& t, VpTermSums& sums) {
  const VpPoint& n = m.componentDirection;
  double d = VpDot(m.modelPosition - t, n);
  // One component is a third of a point, so three such terms weigh as much as one full point term.
  sums.weight += c * 0.3333333333333333;
  sums.error += c * d * d;
  addForce(m, (c * d) * n, sums);
}

// Two ray-less markers that share one term: the first reached pulls with
// the pair's weight, the second adds the error once.
void raylessPair(VpMarker& self, VpMarker& other, VpTermSums& sums) {
  const VpPoint& p = self.modelPosition;
  const VpPoint& q = other.modelPosition;
  if (self.weight > 0.0) {
    // Both weights are still positive here. With weights 1 and 1 at distance 3, each marker is
    // pulled with 2 x 3 = 6, and the second one adds weight 2 and error 18 for both.
    addForce(self, (self.weight + other.weight) * (p - q), sums);
    negate(other);
  } else if (self.weight < 0.0) {
    makePositive(self);
    pointTerm(self, other.weight + self.weight, q, sums);
  }
}

// The dependence of the component terms of owner's dependents on owner's
// ray-projected target, as forces on the processed marker. other is the
// marker that shares the measurement with the processed one, if any.
void dependentTerms(const VpMarker& owner, VpMarker& processed, const VpMarker* other, VpRayRule rule,
                    VpTermSums& sums) {
  if (sums.gradient == nullptr) return;
  double w = processed.weight;
  if (rule == VpRayRule::OneRay) {
    const VpInitWeightImage_t& ray = owner.rays[0];
    // Share of the blended target that moves with the processed marker: its weight 3 against 1
    // gives 0.75.
    double phi = other != nullptr ? w / (w + other->weight) : 1.0;
    for (VpMarkerRef* r = owner.dependentMarkers; r != nullptr; r = r->next) {
      const VpMarker& a = *r->marker;
      if (!a.active) continue;
      const VpPoint& n = a.componentDirection;
      // The target slides along the ray as the processed marker moves, which changes the
      // dependent's error; this is the chain rule for it. With n along the ray, a distance of 2
      // and the other factors 1, k is -2, opposite to the pull on the dependent itself.
      double k = -VpDot(a.modelPosition - owner.target, n) * VpDot(ray.direction, n) * a.weight * ray.weight * phi;
      addForce(processed, k * ray.direction, sums);
    }
    return;
  }
  int count = usableRays(owner);
  for (int j = 0; j < count; ++j) {
    const VpInitWeightImage_t& ray = owner.rays[j];
    const VpPoint& rj = ray.direction;
    const VpPoint& qj = owner.rayTargets[j];
    double pw = owner.rayWeights[j];
    for (VpMarkerRef* r = owner.dependentMarkers; r != nullptr; r = r->next) {
      const VpMarker& a = *r->marker;
      if (!a.active) continue;
      const VpPoint& n = a.componentDirection;
      double along = VpDot(rj, n) / VpDot(rj, rj) * VpDot(a.modelPosition - qj, n);
      double k = other == nullptr ? -along * a.weight * ray.weight / w
                                  : -along * (a.weight * pw / w) * (pw / (other->weight / count + pw));
      addForce(processed, k * rj, sums);
    }
  }
}

// The term of a marker pulled towards the ray target(s) of owner, a Real
// marker with rays (owner may be the marker itself).
void rayTerm(VpMarker& m, VpMarker& owner, const VpMarker* other, VpRayRule rule, VpTermSums& sums) {
  if (rule == VpRayRule::OneRay) {
    // With more rays the target does not follow the marker under this rule, so dependents add
    // nothing and the marker's weight counts alone.
    bool one = owner.rays.count() == 1;
    double c = one ? m.weight * owner.rays[0].weight : m.weight;
    pointTerm(m, c, owner.target, sums);
    if (one) dependentTerms(owner, m, other, rule, sums);
    return;
  }
  int n = usableRays(owner);
  for (int j = 0; j < n; ++j) pointTerm(m, owner.rayWeights[j], owner.rayTargets[j], sums);
  dependentTerms(owner, m, other, rule, sums);
}

void realTerm(VpMarker& m, VpRayRule rule, VpTermSums& sums) {
  VpMarker* p = pairPartner(m);
  if (m.rays.count() > 0) {
    rayTerm(m, m, p, rule, sums);
  } else if (p != nullptr) {
    raylessPair(m, *p, sums);
  } else if (rule == VpRayRule::OneRay) {
    // A Real marker with nothing to aim at still counts in the weight total under the one-ray
    // rule, with no error or force.
    sums.weight += m.weight;
  }
}

// A Double (pairs == true) or Duplicate following source.
void followerTerm(VpMarker& m, VpMarker& source, bool pairs, VpRayRule rule, VpTermSums& sums) {
  // The two kinds differ here only when a Real source has no rays: a Double shares the term and
  // the source is pulled as well, while a Duplicate is pulled alone.
  if (source.kind != VpMarker::Real)
    pointTerm(m, m.weight, source.target, sums);
  else if (source.rays.count() > 0)
    rayTerm(m, source, &source, rule, sums);
  else if (pairs)
    raylessPair(m, source, sums);
  else
    pointTerm(m, m.weight, source.modelPosition, sums);
}

// Empties array; a one-element block goes to spare (when spare has none) instead of being
// freed.
template <typename T>
void emptyKeepingOne(VtDArray<T>& array, VtDArray<T>& spare) {
  if (array.count() == 1 && spare.capacity() == 0)
    spare = std::move(array);
  else
    array.resize(0);
}

// Makes array exactly one element long (fill when new), from spare's block when array is
// empty and spare holds one.
template <typename T>
void makeOneLong(VtDArray<T>& array, VtDArray<T>& spare, const T& fill) {
  if (array.count() == 1) return;
  if (array.count() == 0 && spare.count() == 1) {
    array = std::move(spare);
    array[0] = fill;
    return;
  }
  array.resize(1, fill);
}

void artificialTerm(VpMarker& m, VpMarker& p, VpTermSums& sums) {
  // Here the ray list is the signal instead of the weight's sign. The first marker reached has no
  // rays, adds only its force and gives the partner one element; the second finds that, adds
  // weight, error and its own force, and empties its lists for the next pass.
  if (m.rays.count() > 0) {
    pointTerm(m, m.weight, p.modelPosition, sums);
    emptyKeepingOne(m.rays, m.spareRays);
    emptyKeepingOne(m.rayWeights, m.spareRayWeights);
    emptyKeepingOne(m.rayTargets, m.spareRayTargets);
    return;
  }
  addForce(m, m.weight * (m.modelPosition - p.modelPosition), sums);
  makeOneLong(p.rays, p.spareRays, VpInitWeightImage_t{});
  makeOneLong(p.rayWeights, p.spareRayWeights, 1.0);
  makeOneLong(p.rayTargets, p.spareRayTargets, VpPosVector{});
}

void globalDirectionTerm(VpMarker& m, VpTermSums& sums) {
  const VpPoint& t = m.target;
  VpPoint h = (m.weight * 0.5) * m.modelPosition;
  sums.weight += m.weight;
  // For unit vectors this is weight x (1 - cosine) + 0.0002: weight 1 at a right angle gives
  // 1.0002.
  sums.error += 2.0 * (0.0001 + std::sqrt(VpDot(t, t)) * std::sqrt(VpDot(h, h)) - VpDot(t, h));
  // Shifting the bone does not turn a direction, so there is a moment but no force.
  addMoment(m, VpCross(t, h), sums);
}

void directionPairTerm(VpMarker& m, VpMarker& p, VpTermSums& sums) {
  if (m.weight > 0.0) {
    double mean = (m.weight + p.weight) * 0.5;
    VpPoint h = (mean * 0.5) * m.modelPosition;
    sums.weight += mean;
    // Subtracts mean x cosine for unit directions: with mean 1, aligned ones give -1 and
    // perpendicular ones 0, so the error sum can become negative.
    sums.error -= 2.0 * VpDot(h, p.modelPosition);
    addMoment(m, VpCross(p.modelPosition, h), sums);
    negate(p);
  } else {
    makePositive(m);
    // The first marker has added the error already, unlike in raylessPair, so only the moment is
    // left; 0.25 x the sum of the weights equals the first one's mean x 0.5.
    VpPoint h = ((p.weight + m.weight) * 0.25) * m.modelPosition;
    addMoment(m, VpCross(p.modelPosition, h), sums);
  }
}

void oneComponentTerm(VpMarker& m, VpRayRule rule, VpTermSums& sums) {
  VpMarker* r = m.referenceMarker;
  if (rule == VpRayRule::OneRay) {
    // Under this rule a missing reference yields no term, whereas below the marker's own target is
    // used.
    if (r == nullptr || !(r->kind == VpMarker::Fixed || r->rays.count() > 0)) return;
    bool one = r->kind == VpMarker::Real && r->rays.count() == 1;
    componentTerm(m, one ? m.weight * r->rays[0].weight : m.weight, r->target, sums);
    return;
  }
  if (r == nullptr) {
    componentTerm(m, m.weight, m.target, sums);
  } else if (r->kind != VpMarker::Real) {
    componentTerm(m, m.weight, r->target, sums);
  } else {
    int n = usableRays(*r);
    // Needs a non-zero reference weight and the per-ray targets that the forward pass left in the
    // reference.
    for (int j = 0; j < n; ++j) componentTerm(m, r->rays[j].weight * m.weight / r->weight, r->rayTargets[j], sums);
  }
}

}  // namespace

void VpSetMarkerTarget(VpMarker& m, VpRayRule rule) {
  if (m.kind == VpMarker::Real) {
    if (hasRaysFor(m, rule)) setRayTarget(m, m.modelPosition, m, pairPartner(m), rule);
  } else if (m.kind == VpMarker::Double) {
    VpMarker* s = m.partner;
    // A Double works on its partner's rays and target and passes itself as the moved marker, so
    // either of the two may come first.
    if (s != nullptr && s->kind == VpMarker::Real && hasRaysFor(*s, rule))
      setRayTarget(*s, m.modelPosition, m, s, rule);
  }
}

void VpAddMarkerTerm(VpMarker& m, VpRayRule rule, VpTermSums& sums) {
  switch (m.kind) {
    case VpMarker::Real:
      realTerm(m, rule, sums);
      break;
    case VpMarker::Fixed:
      pointTerm(m, m.weight, m.target, sums);
      break;
    case VpMarker::Double:
      if (m.partner != nullptr) followerTerm(m, *m.partner, true, rule, sums);
      break;
    case VpMarker::Artificial:
      if (m.partner != nullptr) artificialTerm(m, *m.partner, sums);
      break;
    case VpMarker::GlobalDirection:
      globalDirectionTerm(m, sums);
      break;
    case VpMarker::DirectionPair:
      if (m.partner != nullptr) directionPairTerm(m, *m.partner, sums);
      break;
    case VpMarker::OneGlobalComponent:
      oneComponentTerm(m, rule, sums);
      break;
    case VpMarker::Duplicate:
      if (m.partner != nullptr) followerTerm(m, *m.partner, false, rule, sums);
      break;
    case VpMarker::Generated:
      if (m.partner != nullptr) pointTerm(m, m.weight, m.partner->modelPosition, sums);
      break;
    // Scaling markers end up here and add nothing.
    default:
      break;
  }
}
