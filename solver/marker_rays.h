#pragma once

#include "solver/image_set.h"

struct VpMarker;
struct VpSysVarDesc;

// Marker-to-ray fitting: the members VpImageSet::Frame::VpUpdateMarkerRays
// and VpImageSet::updateMarkerRays... (declared in solver/image_set.h) copy
// the rays of a marker's linked image points, in camera order, into the
// marker (rays, per-ray weights and per-ray targets, one entry each; a
// marker's lists are resized only when its ray count changes), and set its
// target to the point nearest to two or more rays (one ray keeps the
// target, as does a set of rays without a finite nearest point). Weighted,
// each per-ray weight is the point's weight times the marker's weight over
// the ray count; unweighted, new per-ray weights are 1. Attaching, a marker
// with a clear active flag is attached to its bone before its rays are
// copied; one without rays is attached when it has a partner and detached
// otherwise. Nothing shared: calls on different sets and markers may run on
// different threads.

// Attaches (VpMarker::attachToBone) each of the n markers whose active flag is clear.
void VpAttachMarkers(int n, VpMarker** markers, VpSysVarDesc* variables);
inline void VpAttachMarkers(int n, VpMarker** markers, VpSysVarDesc& variables) {
  VpAttachMarkers(n, markers, &variables);
}
