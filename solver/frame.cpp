/*
 * Builds, inverts and chains row-vector frames and takes world points into them; invert and
 * composeWith skip the rotation work when hasRotation is 0.
 */
#include "solver/frame.h"

#include <ostream>

VpFrame VpFrame::fromRotation(const VpMatrix3& r) {
  VpFrame f;
  f.rotation = r;
  f.hasRotation = 1;
  return f;
}

VpFrame VpFrame::fromRotationAndPosition(const VpMatrix3& r, const VpPoint& p) {
  VpFrame f = fromRotation(r);
  f.position = p;
  return f;
}

void VpFrame::invert() {
  if (hasRotation) {
    // From w = p R + t follows p = w R^T - t R^T, so the position must be turned before the
    // rotation is transposed.
    position = rotation.transformColumn(position);
    rotation.transpose();
  }
  position = -position;
}

void VpFrame::composeWith(const VpFrame& k) {
  if (k.hasRotation) {
    position = k.position + k.rotation.transformRow(position);
    rotation.postmultiply(k.rotation);
    hasRotation = 1;
  } else {
    position = k.position + position;
  }
}

void VpFrame::toLocal(VpPoint& out, const VpFrame& frame, const VpPoint& w) {
  out = frame.rotation.transformColumn(w - frame.position);
}

void VpFrame::toLocalScaled(VpPoint& out, const VpFrame& frame, const VpPoint& w) {
  VpPoint d = w - frame.position;
  VpPoint r0 = frame.rotation.row(0);
  VpPoint r1 = frame.rotation.row(1);
  VpPoint r2 = frame.rotation.row(2);
  // Dividing by the squared length undoes the axis scale: r0 = (2, 0, 0) and d = (4, 0, 0) give 8
  // / 4 = 2.
  out = {VpDot(d, r0) / VpDot(r0, r0), VpDot(d, r1) / VpDot(r1, r1), VpDot(d, r2) / VpDot(r2, r2)};
}

void VpFrame::print(std::ostream& out) const {
  rotation.print(out);
  out << '\n';
  position.print(out);
}
