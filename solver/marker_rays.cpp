/*
 * Brings a frame's measured rays into the markers and derives from them the point a marker aims
 * at. The public members choose whether to weight and whether to attach; updateMarker does the
 * work for one marker at a time. It finds the slot by the marker's id, follows the slot's camera
 * links to the image points and hands the copied rays to the nearest-point operations.
 */
#include "solver/marker_rays.h"

#include "solver/marker.h"
#include "solver/rays.h"

namespace {

// The rays of the marker's slot in frame f. The marker's own ray list is the
// input of the nearest-point operations, so no scratch storage is shared.
void updateMarker(VpImageSet::Frame& f, VpMarker* marker, VpSysVarDesc* variables, bool weighted, bool attach) {
  // Ids are 1-based, so marker 1 uses slot 0.
  const VpImageSet::MarkerSlot& slot = f.markerSlots[marker->id - 1];
  int n = static_cast<int>(slot.linkedCameras);
  if (marker->rays.count() != n) marker->rays.resize(n, VpInitWeightImage_t{});
  if (marker->rayWeights.count() != n) marker->rayWeights.resize(n, 1.0);
  if (marker->rayTargets.count() != n) marker->rayTargets.resize(n, VpPosVector{});
  bool attaching = attach && variables != nullptr;
  if (n == 0) {
    if (!attaching) return;
    // A marker without rays can still be held by its partner, so only an unpaired one is detached.
    if (marker->partner != nullptr) {
      if (!marker->active) marker->attachToBone(*variables);
    } else if (marker->active) {
      marker->detachFromBone(*variables);
    }
    return;
  }
  // A marker weight of 2 over 4 rays gives 0.5, so a ray of weight 0.8 gets 0.4; the division
  // keeps the marker's total from growing with the number of cameras.
  double factor = weighted ? marker->weight / n : 1.0;
  if (attaching && !marker->active) marker->attachToBone(*variables);
  int r = 0;
  for (uint32_t j = 0; j < f.cameraCount && r < n; ++j) {
    // Links are 1-based too; 0 means that the camera has no point for this marker.
    int32_t k = slot.links[j];
    if (k == 0) continue;
    const VpImage_t& ray = f.cameraImages[j].points[k - 1].ray;
    marker->rays[r] = ray;
    if (weighted) marker->rayWeights[r] = ray.weight * factor;
    ++r;
  }
  // Every point of a single ray is equally near to it, so there is no one point to compute.
  if (n == 1) return;
  const VpImage_t* rays = &marker->rays[0];
  VpPoint target;
  int status;
  switch (n) {
    case 2:
      status = VpNearestPointToRays2(target, rays[0], rays[1]);
      break;
    case 3:
      status = VpNearestPointToRays3(target, rays[0], rays[1], rays[2]);
      break;
    case 4:
      status = VpNearestPointToRays4(target, rays[0], rays[1], rays[2], rays[3]);
      break;
    default:
      status = VpNearestPointToRays(target, rays, n);
      break;
  }
  // No finite nearest point: the previous target stays, as with one ray.
  if (status == 0) marker->target = target;
}

void updateFrame(VpImageSet& set, int i, VpMarker** markers, VpSysVarDesc* variables, bool weighted,
                 bool attach) {
  VpImageSet::Frame& f = set.frame(i);
  for (int32_t e = 0; e < f.markersInUse; ++e) updateMarker(f, markers[e], variables, weighted, attach);
}

}  // namespace

void VpImageSet::Frame::VpUpdateMarkerRays(VpMarker* marker, VpSysVarDesc* variables, uint8_t weighted,
                                           uint8_t attach) {
  updateMarker(*this, marker, variables, weighted != 0, attach != 0);
}

void VpImageSet::updateMarkerRays(int i, VpMarker** markers, VpSysVarDesc* variables, uint8_t weighted) {
  // With null variables attaching is off in spite of the true passed here.
  updateFrame(*this, i, markers, variables, weighted != 0, true);
}

void VpImageSet::updateMarkerRaysPlain(int i, VpMarker** markers) {
  updateFrame(*this, i, markers, nullptr, false, false);
}

void VpImageSet::updateMarkerRaysWeighted(int i, VpMarker** markers) {
  updateFrame(*this, i, markers, nullptr, true, false);
}

void VpImageSet::updateMarkerRaysAttach(int i, VpMarker** markers, VpSysVarDesc* variables) {
  updateFrame(*this, i, markers, variables, false, true);
}

void VpImageSet::updateMarkerRaysAttachWeighted(int i, VpMarker** markers, VpSysVarDesc* variables) {
  updateFrame(*this, i, markers, variables, true, true);
}

void VpAttachMarkers(int n, VpMarker** markers, VpSysVarDesc* variables) {
  // attachToBone also sets the partner's flag, so a partner later in the array is skipped.
  for (int e = 0; e < n; ++e)
    if (!markers[e]->active) markers[e]->attachToBone(*variables);
}
