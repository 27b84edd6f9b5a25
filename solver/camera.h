#pragma once

#include "math/lens_distortion.h"
#include "solver/point.h"
#include "solver/rays.h"

#include <iosfwd>

// A camera of the pose solver, built from an 11-coefficient DLT and a lens
// model. Pixels have the image centre at (256, 256); the DLT's coordinates
// are u = x - 256 and v = 256 - y, and its translation coefficients L4 and L8
// enter multiplied by 10. A plain record that owns nothing.
struct VpCamera {
  VpPoint focalPoint;   // centre of projection
  VpPoint imageCenter;  // focalPoint + axis
  VpPoint xPixelStep;   // world displacement of one u unit at unit depth
  VpPoint yPixelStep;   // world displacement of one v unit at unit depth
  VpPoint axis;         // focalPoint to the point seen at the centre, unit depth
  double projection[3][3] = {};  // inverse of the matrix of columns xPixelStep, yPixelStep, axis
  VtLensDistortion lens{};

  // Fills every field from L1..L11 (calibration order) and the lens. Returns
  // 0, or -1 when the DLT is singular (the fields are then not finite).
  int setup(const double dlt[11], VtLensDistortion lensModel);

  // The weighted ray (weight 1.0, from focalPoint) of measured pixel (x, y),
  // after the lens model's forward direction; returns ray.
  VpImage_t& pixelToRay(VpImage_t& ray, double x, double y) const;
  // Observed pixel of p as a new double[2] (x, y); the caller delete[]s it.
  double* project(const VpPoint& p) const;
  // Observed pixel of p (through the lens model's inverse).
  void projectTo(const VpPoint& p, double* x, double* y) const;
  // Ideal pixel of p (no lens model).
  void projectIdeal(const VpPoint& p, double* x, double* y) const;
  // Depth of p along the axis: 1 at imageCenter, 0 in the focal plane.
  double depth(const VpPoint& p) const;
  // The camera report: its points, pixel sensitivities and orthogonality.
  std::ostream& print(std::ostream& out) const;

 private:
  // The projection rows applied to p - focalPoint.
  VpPoint projectionOf(const VpPoint& p) const;
};
