#pragma once

#include "solver/point.h"
#include "solver/rays.h"
#include "toolkit/array.h"

#include <cstdint>
#include <iosfwd>

struct VpBone;
struct VpFrame;
struct VpMarker;
struct VpSysVarDesc;
struct VpVector;

// Node of a marker's list of dependent markers (activated and deactivated
// with it). The marker owns the nodes (allocated with new), not the markers.
struct VpMarkerRef {
  VpMarker* marker = nullptr;
  VpMarkerRef* next = nullptr;
};

// A point (for the two direction kinds a direction) fixed in the frame of a
// bone, compared with a target in every solve. A plain record owned by its
// bone; partner, reference and dependent links do not own.
struct VpMarker {
  enum Kind {
    Real = 0,
    Fixed = 1,
    Double = 2,
    Artificial = 3,
    Scaling = 4,
    GlobalDirection = 5,
    DirectionPair = 6,
    OneGlobalComponent = 7,
    Duplicate = 8,
    Generated = 9,
  };
  // The problem analysis takes a pointer whose first word holds this as a marker.
  static constexpr uint64_t kMagic = 0xF1E2D3;

  uint64_t magic = kMagic;
  int32_t id = 0;
  int32_t kind = Real;
  VpPoint localCoordinates;       // in the bone's frame
  VpPoint savedLocalCoordinates;  // copy taken at construction and solve preparation
  VpPoint delta;
  VpPoint deltaSum;
  double weightSum = 0.0;
  VpBone* bone = nullptr;  // may be null outside a skeleton
  VpBone* savedBone = nullptr;
  double weight = 1.0;
  VpMarker* partner = nullptr;
  VpMarker* referenceMarker = nullptr;  // OneGlobalComponent only
  VpMarkerRef* dependentMarkers = nullptr;
  VpPoint target;
  VpPoint modelPosition;
  VpPoint componentDirection;
  VtDArray<VpInitWeightImage_t> rays;
  VtDArray<double> rayWeights;
  VtDArray<VpPosVector> rayTargets;
  // One-element blocks for the three arrays above, kept while an Artificial pair's term has
  // emptied them, so that the next kernel call refills them without allocating.
  VtDArray<VpInitWeightImage_t> spareRays;
  VtDArray<double> spareRayWeights;
  VtDArray<VpPosVector> spareRayTargets;
  VpPoint axialRotationDerivative;
  VpPoint axialStretchDerivative;
  uint8_t active = 1;
  VpMarker* nextMarker = nullptr;
  VpMarker* nextActiveMarker = nullptr;

  // With a bone, the marker joins the end of its chain of all markers and
  // its markerList; the bone then owns it.
  VpMarker(int32_t id, int32_t kind, const VpPoint& local, VpBone* bone);
  // The same, and the two markers become each other's partner (partner required).
  VpMarker(int32_t id, int32_t kind, const VpPoint& local, VpBone* bone, VpMarker* partner);
  VpMarker(const VpMarker&) = delete;
  VpMarker& operator=(const VpMarker&) = delete;
  // Clears the partner's link back and frees the dependents list; does not
  // unlink the marker from its bone (markers go with their bone).
  ~VpMarker();

  // Id, kind name, local coordinates, bone name, weight and any partner, at
  // precision 14 (put back afterwards). The marker must have a bone.
  void print(std::ostream& out) const;

  // Activates the marker and its partner for solving: each joins the head
  // of its bone's active chain; a bone's first active marker raises the
  // markedCount of the bone and its ancestors (the depth-0 root excluded),
  // and a bone whose count leaves 0 joins the dependent-bone lists of the
  // allowed variables driving it or an ancestor, which become active in
  // variables. Then the dependents are activated. A marker already in its
  // bone's active chain is left as it is (attaching twice changes nothing).
  // The marker must have a bone.
  void attachToBone(VpSysVarDesc& variables);
  // The reverse: leaves the active chains; a bone whose count falls to 0
  // leaves the dependent-bone lists, and a variable whose list becomes empty
  // is deactivated. A marker not in its bone's active chain is left as it is.
  void detachFromBone(VpSysVarDesc& variables);
  // Sets (clears) the active flag of the marker and its partner, then of
  // every dependent, recursively. Touch neither chains nor variables.
  void activateWithDependents();
  void deactivateWithDependents();
  // 1 when the marker is in its bone's active chain.
  int inActiveChain() const;

  // A companion is a marker of no bone's marker list that its owner lends to this marker for
  // a while. linkCompanion puts it on this marker's bone, directly behind this marker in the
  // bone's active chain, so that every solve evaluates it together with this marker; false,
  // and nothing changed, when this marker is not in its bone's active chain. unlinkCompanion
  // takes it out again (this marker takes over its link) and leaves it without bone; nothing
  // when companion does not directly follow this marker.
  bool linkCompanion(VpMarker& companion);
  void unlinkCompanion(VpMarker& companion);

  // delta = the marker's target in its bone's frame (through frame, with the
  // axial deformations undone) minus localCoordinates; for the direction
  // kinds the target direction in the frame's axes minus localCoordinates.
  // Leaves delta unchanged where the kind has no target to offer.
  void computeDelta(const VpFrame& frame, const VpVector& values);
  // VpBone::globalToLocal with the marker's bone.
  static void globalToLocal(VpPoint& out, const VpMarker* marker, const VpFrame& frame, const VpVector& values,
                            const VpPoint& world);
};

// activateWithDependents (deactivateWithDependents) for every marker of a
// dependents list.
void VpActivateMarkerList(VpMarkerRef* list);
void VpDeactivateMarkerList(VpMarkerRef* list);
