/*
 * Writes a point's coordinates as text and scales a point to unit length, with the length taken
 * before any component changes.
 */
#include "solver/point.h"

#include "toolkit/streams.h"

#include <cmath>
#include <ostream>

void VpPoint::print(std::ostream& out) const {
  VtWriteDouble(out, x);
  out << "  ";
  VtWriteDouble(out, y);
  out << "  ";
  VtWriteDouble(out, z);
}

int VpNormalize(VpPoint& p) {
  double s = VpDot(p, p);
  if (s == 0.0 || std::isnan(s)) return -1;
  double length = std::sqrt(s);
  p.x /= length;
  p.y /= length;
  p.z /= length;
  return 0;
}
