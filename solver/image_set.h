#pragma once

#include "solver/point.h"
#include "solver/rays.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>

struct VpCamera;
struct VpMarker;
struct VpSysVarDesc;

// One 2-D observation of a camera: its blob size, current and measured image
// position in pixels, its weighted ray through the camera and the marker slot
// of its frame that holds it. A plain record; the camera is not owned.
//
// "Ray through the camera" below: origin and direction of
// VpCamera::pixelToRay at the current position, the point's weight kept;
// without a camera the default ray (origin 0, direction (1, 0, 0)).
struct VpImagePoint {
  uint32_t pixelCount = 0;
  double x = 0.0;
  double y = 0.0;
  double measuredX = 0.0;
  double measuredY = 0.0;
  int32_t valid = 1;  // 0 only after setWeightedInvalid
  VpImage_t ray{1.0, VpPoint(), VpPoint(1.0, 0.0, 0.0)};
  const VpCamera* camera = nullptr;
  uint32_t marker = 0;  // 1-based marker slot, 0 for none

  // Both positions (0, 0), no pixels, valid, weight 1, default ray, no camera, no marker.
  VpImagePoint() = default;
  VpImagePoint(double px, double py);
  VpImagePoint(int pixels, double px, double py);
  // With a camera (may be null) and the ray through it.
  VpImagePoint(const VpCamera* cam, double px, double py);
  VpImagePoint(const VpCamera* cam, int pixels, double px, double py);
  // At the projection of point through cam (required).
  VpImagePoint(const VpCamera* cam, const VpPoint& point);

  // Re-initialises pixels, both positions, valid = 1, camera, marker = 0
  // and the ray; the weight stays with a camera and becomes 1 without one.
  void set(const VpCamera* cam, int pixels, double px, double py);
  // As set, with the given weight (valid 1 / valid 0).
  void setWeighted(const VpCamera* cam, int pixels, double px, double py, double weight);
  void setWeightedInvalid(const VpCamera* cam, int pixels, double px, double py, double weight);
  // The current position (the measured one stays), and the ray.
  void setPosition(double px, double py);
  // Back to the measured position, and the ray.
  void revertPosition();
  // A new camera and the ray through it.
  void setCamera(const VpCamera* cam);
  // The ray through cam; the point's own camera stays.
  void updateRay(const VpCamera* cam);
  // Squared pixel distance of the current positions.
  double distanceSquared(const VpImagePoint& other) const;
  // "id: m  x: x  y: y  num pixels: n  camera ptr: address" and a line end; flushed.
  void print(std::ostream& out) const;
};

// The image points of frames of cameras, and per marker slot the point that
// belongs to it in each camera. All numbers are 1-based (frames, cameras,
// image points, markers); 0 means none. Numbers passed in are not tested
// against the counts. Invariants: every slot's links has one entry per
// camera; image point k of camera j has marker m (m != 0) exactly when entry
// j of slot m's links is k; linkedCameras counts the non-zero links.
// A failed allocation ends the process (VpAllocationFailed,
// VpReallocationFailed). One thread at a time.
struct VpImageSet {
  struct CameraImage {
    uint32_t pointCount;
    int32_t tag;  // the caller's; 0 in a new camera image
    VpImagePoint* points;

    void print(std::ostream& out) const;
  };

  struct MarkerSlot {
    uint32_t linkedCameras;
    int32_t* links;  // one per camera: its image point number, 0 for none
    VpPoint firstPoint;   // the caller's; zero in a new slot
    VpPoint secondPoint;  // the caller's; zero in a new slot
  };

  struct Frame {
    uint32_t cameraCount;
    CameraImage* cameraImages;
    uint32_t markerCount;
    int32_t markersInUse;  // markers the set-level ray updates walk
    MarkerSlot* markerSlots;

    void print(std::ostream& out) const;
    // The marker's rays from the slot named by its id (solver/marker_rays.h):
    // weighted (non-zero) splits the marker's weight over its rays; attach
    // (non-zero, with variables given) attaches the marker to its bone, or
    // detaches one without rays and without partner.
    void VpUpdateMarkerRays(VpMarker* marker, VpSysVarDesc* variables, uint8_t weighted, uint8_t attach);
    void VpUpdateMarkerRays(VpMarker& marker, VpSysVarDesc* variables, uint8_t weighted, uint8_t attach) {
      VpUpdateMarkerRays(&marker, variables, weighted, attach);
    }
  };

  uint32_t frameCount = 0;
  Frame* frames = nullptr;

  VpImageSet() = default;
  VpImageSet(const VpImageSet&) = delete;
  VpImageSet& operator=(const VpImageSet&) = delete;
  // Releases every frame with everything it owns.
  ~VpImageSet();

  // n empty frames (no cameras, no slots, markers in use 0) after releasing all.
  void resetFrames(int n);
  // Keeps frames 1..min(n, old), releases those past n, adds empty ones.
  void setFrameCount(int n);
  // Every frame gets n camera images (new ones empty, tag 0; dropped ones
  // released after their points leave their markers) and every slot n links.
  void setCameraCount(int n);
  // Every frame gets n marker slots (new ones unlinked; the points of dropped
  // ones lose their marker).
  void setMarkerCount(int n);
  // markersInUse = v in every frame.
  void setMarkersInUse(int v);
  // Camera j of frame i holds n points: new ones default, dropped ones first
  // taken from their markers.
  void setImagePointCount(int i, int j, int n);
  // The point count of camera j in frame i becomes n (at most the points
  // held) without resizing; the points past n leave their markers.
  void limitImagePoints(int i, int j, int n);

  Frame& frame(int i) { return frames[i - 1]; }
  const Frame& frame(int i) const { return frames[i - 1]; }
  uint32_t cameraCount(int i) const { return frame(i).cameraCount; }
  uint32_t markerCount(int i) const { return frame(i).markerCount; }
  CameraImage& cameraImage(int i, int j) { return frame(i).cameraImages[j - 1]; }
  const CameraImage& cameraImage(int i, int j) const { return frame(i).cameraImages[j - 1]; }
  uint32_t imagePointCount(int i, int j) const { return cameraImage(i, j).pointCount; }
  int32_t cameraTag(int i, int j) const { return cameraImage(i, j).tag; }
  void setCameraTag(int i, int j, int32_t v) { cameraImage(i, j).tag = v; }
  VpImagePoint& imagePoint(int i, int j, int k) { return cameraImage(i, j).points[k - 1]; }
  const VpImagePoint& imagePoint(int i, int j, int k) const { return cameraImage(i, j).points[k - 1]; }
  // Copies every field into point k; the links are not updated.
  void setImagePoint(int i, int j, int k, const VpImagePoint& point) { imagePoint(i, j, k) = point; }
  // Gives point k of camera j to marker m (m = 0: takes it from its marker).
  void setPointMarker(int i, int j, int k, int m);
  // Gives marker m point k of camera j (k = 0: takes its point of camera j away).
  void setMarkerPoint(int i, int j, int k, int m);
  // A copy of slot m; its links are the set's (valid until the set changes).
  MarkerSlot markerSlot(int i, int m) const { return frame(i).markerSlots[m - 1]; }
  VpPoint markerFirstPoint(int i, int m) const { return frame(i).markerSlots[m - 1].firstPoint; }
  VpPoint markerSecondPoint(int i, int m) const { return frame(i).markerSlots[m - 1].secondPoint; }
  // For frames first..last: the fraction of (slot among the first
  // markersInUse of frame 1, camera) pairs linked to a valid point, into
  // out[f - first] (0 for a frame without cameras or markers in use).
  // Returns the largest, 0 when last < first (nothing written).
  double frameVisibility(int first, int last, double* out) const;
  // Every image point, frames, cameras and points in increasing order.
  void print(std::ostream& out) const;

  // --- Marker-to-ray fitting of the markers in use of frame i
  // (solver/marker_rays.h). markers holds at least markersInUse entries;
  // each is fitted with the slot named by its id. Nothing when markersInUse
  // is 0. Attaching applies when variables is given.
  void updateMarkerRays(int i, VpMarker** markers, VpSysVarDesc* variables, uint8_t weighted);
  void updateMarkerRaysPlain(int i, VpMarker** markers);
  void updateMarkerRaysWeighted(int i, VpMarker** markers);
  void updateMarkerRaysAttach(int i, VpMarker** markers, VpSysVarDesc* variables);
  void updateMarkerRaysAttachWeighted(int i, VpMarker** markers, VpSysVarDesc* variables);
};

// --- Steps ---
// "Out of memory - couldn't allocate another N bytes" (new list) or
// "Out of memory - couldn't reallocate N bytes" (resize) and a line end on
// the error stream, then exit status 1.
[[noreturn]] void VpAllocationFailed(std::size_t bytes);
[[noreturn]] void VpReallocationFailed(std::size_t bytes);
