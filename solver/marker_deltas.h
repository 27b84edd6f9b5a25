#pragma once

#include <iosfwd>

struct VpBone;
struct VpVector;

// Estimation of marker positions on their bones over many frames. Each walk
// visits the active markers of every marked bone after the root, in
// processing order.

// deltaSum += weight x delta and weightSum += weight, delta from
// VpMarker::computeDelta with the bone's globalFrame (kept as it was where
// no target could be formed).
void VpAccumulateMarkerDeltas(VpBone* root, const VpVector& values);
// Moves every point marker by deltaSum / (damping + weightSum) (deltaSum
// itself when that is 0) and turns the direction kinds towards their
// averaged delta, keeping unit length; delta becomes the change made and the
// sums are cleared. Scaling markers are skipped. Verbose: "Marker deltas",
// then "delta  id" per moved marker, on out.
void VpApplyMarkerDeltas(VpBone* root, int verbose, double damping, std::ostream& out);
void VpApplyMarkerDeltas(VpBone* root, int verbose, double damping);
// As VpApplyMarkerDeltas by kind: Real, Fixed, OneGlobalComponent, Duplicate
// and Generated move, GlobalDirection turns, Artificial and DirectionPair
// only clear their sums, Double and Scaling are untouched.
void VpShiftMarkersByKind(VpBone* root, int verbose, double damping, std::ostream& out);
void VpShiftMarkersByKind(VpBone* root, int verbose, double damping);
// localCoordinates -= delta for every active marker.
void VpRevertMarkerDeltas(VpBone* root);
