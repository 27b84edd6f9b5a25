/*
 * Stores the 2-D observations of cameras per frame and keeps the two-way links between image
 * points and marker slots. The set owns nested malloc'd blocks: frames, their camera images and
 * slots, and below those the points and links. A size change releases or unlinks what falls away
 * before it shrinks a block. Links are numbers, not addresses, so they survive a reallocation. A
 * new frame has no cameras or slots, so setCameraCount and setMarkerCount must run before anything
 * is linked in it. The point setters refresh the ray through updateRay.
 */
#include "solver/image_set.h"

#include "solver/camera.h"

#include <cstdlib>
#include <iostream>
#include <new>

// Does not return, so newList and resizeList yield null only for an empty list and their callers
// need no test.
void VpAllocationFailed(std::size_t bytes) {
  std::cerr << "Out of memory - couldn't allocate another " << bytes << " bytes" << std::endl;
  std::exit(1);
}

void VpReallocationFailed(std::size_t bytes) {
  std::cerr << "Out of memory - couldn't reallocate " << bytes << " bytes" << std::endl;
  std::exit(1);
}

namespace {

const VpImage_t kDefaultRay{1.0, VpPoint(), VpPoint(1.0, 0.0, 0.0)};

// Lists are malloc'd blocks of plain records; an empty list is null.
template <typename T>
T* newList(std::size_t n) {
  if (n == 0) return nullptr;
  std::size_t bytes = n * sizeof(T);
  void* p = std::malloc(bytes);
  if (p == nullptr) VpAllocationFailed(bytes);
  return static_cast<T*>(p);
}

template <typename T>
T* resizeList(T* list, std::size_t n) {
  // Freed explicitly, because what realloc does with size 0 depends on the C library.
  if (n == 0) {
    std::free(list);
    return nullptr;
  }
  if (list == nullptr) return newList<T>(n);
  std::size_t bytes = n * sizeof(T);
  // The records move bytewise and keep the nested blocks they point to; references into the old
  // list must not be used afterwards.
  void* p = std::realloc(static_cast<void*>(list), bytes);
  if (p == nullptr) VpReallocationFailed(bytes);
  return static_cast<T*>(p);
}

constexpr VpImageSet::Frame kEmptyFrame{0, nullptr, 0, 0, nullptr};

void releaseFrame(VpImageSet::Frame& f) {
  // Inner blocks go first, since only the outer ones hold their addresses.
  for (uint32_t j = 0; j < f.cameraCount; ++j) std::free(f.cameraImages[j].points);
  std::free(f.cameraImages);
  for (uint32_t m = 0; m < f.markerCount; ++m) std::free(f.markerSlots[m].links);
  std::free(f.markerSlots);
  f = kEmptyFrame;
}

// Takes image point k (1-based) of camera j (0-based) from its marker.
void unlinkPoint(VpImageSet::Frame& f, uint32_t j, uint32_t k) {
  VpImagePoint& p = f.cameraImages[j].points[k - 1];
  if (p.marker == 0) return;
  VpImageSet::MarkerSlot& slot = f.markerSlots[p.marker - 1];
  // Relies on links[j] naming this very point; a marker field written directly would clear another
  // point's link here.
  slot.links[j] = 0;
  --slot.linkedCameras;
  p.marker = 0;
}

}  // namespace

// --- Image points

VpImagePoint::VpImagePoint(double px, double py) : x(px), y(py), measuredX(px), measuredY(py) {}

VpImagePoint::VpImagePoint(int pixels, double px, double py)
    : pixelCount(static_cast<uint32_t>(pixels)), x(px), y(py), measuredX(px), measuredY(py) {}

// A literal 0 as first argument selects the (int, double, double) constructor instead, so a
// missing camera has to be passed as nullptr.
VpImagePoint::VpImagePoint(const VpCamera* cam, double px, double py) : VpImagePoint(cam, 0, px, py) {}

VpImagePoint::VpImagePoint(const VpCamera* cam, int pixels, double px, double py)
    : pixelCount(static_cast<uint32_t>(pixels)), x(px), y(py), measuredX(px), measuredY(py), camera(cam) {
  updateRay(cam);
}

VpImagePoint::VpImagePoint(const VpCamera* cam, const VpPoint& point) : camera(cam) {
  cam->projectTo(point, &x, &y);
  measuredX = x;
  measuredY = y;
  updateRay(cam);
}

void VpImagePoint::set(const VpCamera* cam, int pixels, double px, double py) {
  pixelCount = static_cast<uint32_t>(pixels);
  x = measuredX = px;
  y = measuredY = py;
  valid = 1;
  camera = cam;
  // Clears only the point's side of the link. A point still linked in an image set must first be
  // taken from its marker, or the slot keeps naming it.
  marker = 0;
  if (cam == nullptr) ray.weight = 1.0;
  updateRay(cam);
}

void VpImagePoint::setWeighted(const VpCamera* cam, int pixels, double px, double py, double weight) {
  set(cam, pixels, px, py);
  // Comes after set, which resets the weight to 1 when there is no camera.
  ray.weight = weight;
}

void VpImagePoint::setWeightedInvalid(const VpCamera* cam, int pixels, double px, double py, double weight) {
  setWeighted(cam, pixels, px, py, weight);
  valid = 0;
}

void VpImagePoint::setPosition(double px, double py) {
  x = px;
  y = py;
  updateRay(camera);
}

void VpImagePoint::revertPosition() { setPosition(measuredX, measuredY); }

void VpImagePoint::setCamera(const VpCamera* cam) {
  camera = cam;
  updateRay(cam);
}

void VpImagePoint::updateRay(const VpCamera* cam) {
  // The default ray carries its own weight of 1, so the point's weight is saved here and put back
  // after either branch.
  double weight = ray.weight;
  if (cam != nullptr)
    cam->pixelToRay(ray, x, y);
  else
    ray = kDefaultRay;
  ray.weight = weight;
}

double VpImagePoint::distanceSquared(const VpImagePoint& other) const {
  double dx = x - other.x, dy = y - other.y;
  return dx * dx + dy * dy;
}

void VpImagePoint::print(std::ostream& out) const {
  out << "id: " << marker << "  x: " << x << "  y: " << y << "  num pixels: " << pixelCount
      << "  camera ptr: " << static_cast<const void*>(camera) << std::endl;
}

// --- Image sets

VpImageSet::~VpImageSet() {
  for (uint32_t i = 0; i < frameCount; ++i) releaseFrame(frames[i]);
  std::free(frames);
}

void VpImageSet::resetFrames(int n) {
  for (uint32_t i = 0; i < frameCount; ++i) releaseFrame(frames[i]);
  std::free(frames);
  frameCount = n > 0 ? static_cast<uint32_t>(n) : 0;
  frames = newList<Frame>(frameCount);
  // The block from malloc is uninitialised; without this, a later release would free garbage
  // pointers.
  for (uint32_t i = 0; i < frameCount; ++i) frames[i] = kEmptyFrame;
}

void VpImageSet::setFrameCount(int n) {
  uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  // Both loops need the old frameCount, so it is updated last. Going from 5 to 3 releases indices
  // 3 and 4; going from 3 to 5 fills them.
  for (uint32_t i = count; i < frameCount; ++i) releaseFrame(frames[i]);
  frames = resizeList(frames, count);
  for (uint32_t i = frameCount; i < count; ++i) frames[i] = kEmptyFrame;
  frameCount = count;
}

void VpImageSet::setCameraCount(int n) {
  uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    Frame& f = frames[i];
    for (uint32_t m = 0; m < f.markerCount; ++m) {
      MarkerSlot& slot = f.markerSlots[m];
      // Dropped links must be counted off before the list shrinks: links (4, 0, 7) cut to two
      // cameras lose the 7, and linkedCameras goes from 2 to 1.
      for (uint32_t j = count; j < f.cameraCount; ++j)
        if (slot.links[j] != 0) --slot.linkedCameras;
      slot.links = resizeList(slot.links, count);
      for (uint32_t j = f.cameraCount; j < count; ++j) slot.links[j] = 0;
    }
    for (uint32_t j = count; j < f.cameraCount; ++j) std::free(f.cameraImages[j].points);
    f.cameraImages = resizeList(f.cameraImages, count);
    for (uint32_t j = f.cameraCount; j < count; ++j) f.cameraImages[j] = CameraImage{0, 0, nullptr};
    f.cameraCount = count;
  }
}

void VpImageSet::setMarkerCount(int n) {
  uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    Frame& f = frames[i];
    for (uint32_t m = count; m < f.markerCount; ++m) {
      MarkerSlot& slot = f.markerSlots[m];
      // The links are the only way to find the dropped marker's points, so these are cleared
      // before the list is freed.
      for (uint32_t j = 0; j < f.cameraCount; ++j)
        if (slot.links[j] != 0) f.cameraImages[j].points[slot.links[j] - 1].marker = 0;
      std::free(slot.links);
    }
    f.markerSlots = resizeList(f.markerSlots, count);
    for (uint32_t m = f.markerCount; m < count; ++m) {
      MarkerSlot& slot = f.markerSlots[m];
      slot.linkedCameras = 0;
      // Sized by the frame's current camera count; null without cameras, and setCameraCount
      // extends it later.
      slot.links = newList<int32_t>(f.cameraCount);
      for (uint32_t j = 0; j < f.cameraCount; ++j) slot.links[j] = 0;
      slot.firstPoint = VpPoint();
      slot.secondPoint = VpPoint();
    }
    f.markerCount = count;
  }
}

void VpImageSet::setMarkersInUse(int v) {
  for (uint32_t i = 0; i < frameCount; ++i) frames[i].markersInUse = v;
}

void VpImageSet::setImagePointCount(int i, int j, int n) {
  Frame& f = frame(i);
  CameraImage& c = f.cameraImages[j - 1];
  uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  for (uint32_t k = count + 1; k <= c.pointCount; ++k) unlinkPoint(f, static_cast<uint32_t>(j - 1), k);
  c.points = resizeList(c.points, count);
  // The grown part is raw memory, so the points are constructed in place.
  for (uint32_t k = c.pointCount; k < count; ++k) new (&c.points[k]) VpImagePoint();
  c.pointCount = count;
}

void VpImageSet::limitImagePoints(int i, int j, int n) {
  Frame& f = frame(i);
  CameraImage& c = f.cameraImages[j - 1];
  uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  for (uint32_t k = count + 1; k <= c.pointCount; ++k) unlinkPoint(f, static_cast<uint32_t>(j - 1), k);
  // The block keeps its size. If setImagePointCount later raises the count, it makes the points
  // past this one default again.
  c.pointCount = count;
}

void VpImageSet::setPointMarker(int i, int j, int k, int m) {
  Frame& f = frame(i);
  uint32_t camera = static_cast<uint32_t>(j - 1);
  // Unlinking first means that a link still found in the new slot belongs to a different point.
  // Replacing that point lowers and then raises linkedCameras, a net change of zero.
  unlinkPoint(f, camera, static_cast<uint32_t>(k));
  if (m == 0) return;
  MarkerSlot& slot = f.markerSlots[m - 1];
  int32_t q = slot.links[camera];
  if (q != 0) {
    f.cameraImages[camera].points[q - 1].marker = 0;
    --slot.linkedCameras;
  }
  slot.links[camera] = k;
  f.cameraImages[camera].points[k - 1].marker = static_cast<uint32_t>(m);
  ++slot.linkedCameras;
}

void VpImageSet::setMarkerPoint(int i, int j, int k, int m) {
  if (m == 0) return;
  Frame& f = frame(i);
  uint32_t camera = static_cast<uint32_t>(j - 1);
  MarkerSlot& slot = f.markerSlots[m - 1];
  int32_t q = slot.links[camera];
  if (q == k) return;
  // linkedCameras changes only between linked and unlinked; swapping one point for another leaves
  // it alone.
  if (q != 0) {
    f.cameraImages[camera].points[q - 1].marker = 0;
    if (k == 0) {
      slot.links[camera] = 0;
      --slot.linkedCameras;
      return;
    }
  } else {
    if (k == 0) return;
    ++slot.linkedCameras;
  }
  VpImagePoint& p = f.cameraImages[camera].points[k - 1];
  // Point k may belong to another marker, which then loses it. If marker 1 holds point 3 and
  // marker 2 point 5, giving 5 to marker 1 frees point 3 and leaves marker 2 without a link in
  // this camera.
  if (p.marker != 0 && p.marker != static_cast<uint32_t>(m)) {
    MarkerSlot& other = f.markerSlots[p.marker - 1];
    other.links[camera] = 0;
    --other.linkedCameras;
  }
  p.marker = static_cast<uint32_t>(m);
  slot.links[camera] = k;
}

double VpImageSet::frameVisibility(int first, int last, double* out) const {
  double best = 0.0;
  if (last < first) return best;
  // Frame 1 sets the number for the whole range, so the set needs at least one frame here.
  int32_t used = frames[0].markersInUse;
  for (int i = first; i <= last; ++i) {
    const Frame& f = frame(i);
    uint32_t slots = used > 0 ? static_cast<uint32_t>(used) : 0;
    if (slots > f.markerCount) slots = f.markerCount;
    int seen = 0;
    for (uint32_t m = 0; m < slots; ++m)
      for (uint32_t j = 0; j < f.cameraCount; ++j) {
        int32_t k = f.markerSlots[m].links[j];
        if (k != 0 && f.cameraImages[j].points[k - 1].valid != 0) ++seen;
      }
    // Divides by the number in use, not the clamped slot count, so absent slots count as unseen: 4
    // in use, 2 slots and 3 cameras, all linked to valid points, give 6 / 12 = 0.5.
    double pairs = static_cast<double>(used) * static_cast<double>(f.cameraCount);
    double fraction = pairs > 0.0 ? seen / pairs : 0.0;
    out[i - first] = fraction;
    if (fraction > best) best = fraction;
  }
  return best;
}

// No frame or camera heading is printed, so lines can be assigned only by their order and the
// camera address in them.
void VpImageSet::CameraImage::print(std::ostream& out) const {
  for (uint32_t k = 0; k < pointCount; ++k) points[k].print(out);
}

void VpImageSet::Frame::print(std::ostream& out) const {
  for (uint32_t j = 0; j < cameraCount; ++j) cameraImages[j].print(out);
}

void VpImageSet::print(std::ostream& out) const {
  for (uint32_t i = 0; i < frameCount; ++i) frames[i].print(out);
}
