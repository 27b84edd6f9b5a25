#pragma once

struct VpMarker;
struct VpVector;

// The per-marker rules of the pose error: the targets ray markers take from
// the current pose (forward pass) and each marker's term (backward pass):
// its counted weight, its error and, when a gradient is gathered, the force
// (or moment) it exerts on its bone.
//
// Two ray rules: OneRay (the standard kernels) uses a Real marker's ray only
// when it has exactly one; AnyRays (the alternative kernels) uses every ray
// with its per-ray weight and per-ray target point.
//
// Where a term belongs to a pair, the first of the two a pass reaches
// negates its partner's weight, and the partner, seeing its weight
// negative, restores it and completes the pair; over a whole pass every
// weight gets its sign back when both markers of the pair take part. A Real
// marker pairs this way only with a Double partner (the one kind that
// completes such a pair); with a partner of another kind it acts as a
// marker without partner.
enum class VpRayRule { OneRay = 0, AnyRays = 1 };

// What the terms of one kernel call add up to.
struct VpTermSums {
  double weight = 0.0;  // counted weights
  double error = 0.0;   // error terms
  // Null in the error kernels. Otherwise forces and moments go to the
  // marker's bone (forceSum, momentSum) and the axial parts to these entries.
  VpVector* gradient = nullptr;
};

// Forward pass: the target a Real marker (or a Double for its Real partner)
// takes from its rays and the marker's modelPosition.
void VpSetMarkerTarget(VpMarker& marker, VpRayRule rule);
// Backward pass: the marker's term added to sums. May resize the ray arrays
// of an Artificial marker and its partner.
void VpAddMarkerTerm(VpMarker& marker, VpRayRule rule, VpTermSums& sums);
