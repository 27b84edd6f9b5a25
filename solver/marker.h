#pragma once

#include "solver/point.h"
#include "solver/rays.h"
#include "toolkit/array.h"

#include <cstdint>
#include <iosfwd>

struct VpBone;
struct VpMarker;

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
};
