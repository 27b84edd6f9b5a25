#pragma once

// Pinhole cameras of the pose solver for tests and benchmarks (no test
// framework needed).

#include "math/lens_distortion.h"
#include "solver/camera.h"
#include "solver/point.h"

namespace test_support {

// L1..L11 of a pinhole camera at centre looking at target (not along the
// line through the origin), focal length focal pixels, in the 10-scaled
// translation model of VpCamera::setup.
inline void lookAtDlt(double l[11], const VpPoint& centre, const VpPoint& target, double focal = 500.0) {
  VpPoint forward = target - centre;
  VpNormalize(forward);
  VpPoint right = VpCross(forward, VpPoint(0.0, 1.0, 0.0));
  if (VpNormalize(right) != 0) right = VpPoint(1.0, 0.0, 0.0);
  VpPoint up = VpCross(right, forward);
  double k = -VpDot(forward, centre);
  VpPoint a = right * (focal / k), b = up * (focal / k), w = forward * (1.0 / k);
  const double values[11] = {a.x, a.y, a.z, -VpDot(a, centre) / 10.0, b.x, b.y, b.z, -VpDot(b, centre) / 10.0,
                             w.x, w.y, w.z};
  for (int i = 0; i < 11; ++i) l[i] = values[i];
}

// The camera of lookAtDlt without lens distortion.
inline VpCamera lookAtCamera(const VpPoint& centre, const VpPoint& target = VpPoint(), double focal = 500.0) {
  double l[11];
  lookAtDlt(l, centre, target, focal);
  VtLensDistortion lens;
  VtLensDistortion::setDefault(lens, 0.0f);
  VpCamera camera;
  camera.setup(l, lens);
  return camera;
}

}  // namespace test_support
