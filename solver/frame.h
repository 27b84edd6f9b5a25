#pragma once

#include "solver/matrix3.h"
#include "solver/point.h"

#include <cstdint>
#include <iosfwd>

// A rotation with an origin: maps a point p given in the frame to
// p x rotation + position. hasRotation 0 promises an identity rotation, so
// operations may skip it; 1 means any rotation.
struct VpFrame {
  VpMatrix3 rotation;
  VpPoint position;
  int32_t hasRotation = 0;

  // Identity rotation, zero position, hasRotation 0.
  VpFrame() { rotation.setIdentity(); }
  // Identity rotation at the given position, hasRotation 0.
  explicit VpFrame(const VpPoint& p) : position(p) { rotation.setIdentity(); }

  // F's rotation (or the given rotation), zero position, hasRotation 1.
  static VpFrame fromRotation(const VpFrame& f) { return fromRotation(f.rotation); }
  static VpFrame fromRotation(const VpMatrix3& r);
  // F's rotation (or the given rotation) at position p, hasRotation 1.
  static VpFrame fromRotationAndPosition(const VpFrame& f, const VpPoint& p) {
    return fromRotationAndPosition(f.rotation, p);
  }
  static VpFrame fromRotationAndPosition(const VpMatrix3& r, const VpPoint& p);

  void assign(const VpFrame& f) { *this = f; }
  // Becomes the inverse frame, which maps world points back into this frame.
  void invert();
  // Becomes this frame followed by k: this frame re-expressed in k's
  // enclosing frame.
  void composeWith(const VpFrame& k);

  // out = (w - position) x transpose(rotation): world point w in the frame.
  static void toLocal(VpPoint& out, const VpFrame& frame, const VpPoint& w);
  // As toLocal for a frame whose axes need not be unit vectors: coordinate i
  // is (d . row i) / (row i . row i), d = w - position.
  static void toLocalScaled(VpPoint& out, const VpFrame& frame, const VpPoint& w);

  // The rotation as VpMatrix3::print, a line end, then the position as
  // VpPoint::print (no line end).
  void print(std::ostream& out) const;
};
