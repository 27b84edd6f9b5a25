/*
 * Turns the eleven DLT coefficients into a camera that maps world points to pixels and pixels to
 * world rays. Setup inverts the DLT's 4 x 4 matrix to get the focal point and the three step
 * vectors, then inverts those vectors to get the projection matrix, so both directions rest on the
 * same coefficients. The remaining methods only read these fields, so setup must have returned 0
 * before they are used. Rays pass the pixel through the lens model first, while observed
 * projections apply its inverse last.
 */
#include "solver/camera.h"

#include "solver/invert_matrix.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

namespace {

bool isFinite(const VpPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Inverts the n x n matrix a (rows of n doubles, n <= 4) in place with the
// full-pivot elimination; the temporary rows are freed.
void invertInPlace(double a[4][4], int n) {
  double* rows[4];
  for (int i = 0; i < n; ++i) rows[i] = a[i];
  double** inverse = VpInvertMatrix(rows, n);
  // For n = 3 the fourth row and column of a keep their values.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a[i][j] = inverse[i][j];
    std::free(inverse[i]);
  }
  std::free(inverse);
}

}  // namespace

int VpCamera::setup(const double dlt[11], VtLensDistortion lensModel) {
  // [X Y Z 1] M = [U V W 1].
  double m[4][4] = {
      {dlt[0], dlt[4], dlt[8], 0.0},
      {dlt[1], dlt[5], dlt[9], 0.0},
      {dlt[2], dlt[6], dlt[10], 0.0},
      {10.0 * dlt[3], 10.0 * dlt[7], 1.0, 1.0},
  };
  invertInPlace(m, 4);
  // Since [U V W 1] times the inverse gives [X Y Z 1], each of the first three rows is the world
  // step for one unit of U, V or W, and the last row is the point where all three are 0, the
  // centre of projection.
  xPixelStep = {m[0][0], m[0][1], m[0][2]};
  yPixelStep = {m[1][0], m[1][1], m[1][2]};
  axis = {m[2][0], m[2][1], m[2][2]};
  focalPoint = {m[3][0], m[3][1], m[3][2]};
  imageCenter = focalPoint + axis;

  double t[4][4] = {
      {xPixelStep.x, yPixelStep.x, axis.x, 0.0},
      {xPixelStep.y, yPixelStep.y, axis.y, 0.0},
      {xPixelStep.z, yPixelStep.z, axis.z, 0.0},
  };
  invertInPlace(t, 3);
  bool finite = isFinite(focalPoint) && isFinite(xPixelStep) && isFinite(yPixelStep) && isFinite(axis);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      projection[i][j] = t[i][j];
      finite = finite && std::isfinite(t[i][j]);
    }
  }
  lens = lensModel;
  return finite ? 0 : -1;
}

VpImage_t& VpCamera::pixelToRay(VpImage_t& ray, double x, double y) const {
  VtLensDistortion::distort(x, y, lens);
  ray.weight = 1.0;
  ray.origin = focalPoint;
  // Pixel (266, 260) after the lens step has u = 10 and v = -4, so its ray runs along axis + 10
  // xPixelStep - 4 yPixelStep.
  ray.direction = axis + (x - 256.0) * xPixelStep + (256.0 - y) * yPixelStep;
  VpNormalize(ray.direction);
  return ray;
}

VpPoint VpCamera::projectionOf(const VpPoint& p) const {
  VpPoint d = p - focalPoint;
  return {projection[0][0] * d.x + projection[0][1] * d.y + projection[0][2] * d.z,
          projection[1][0] * d.x + projection[1][1] * d.y + projection[1][2] * d.z,
          projection[2][0] * d.x + projection[2][1] * d.y + projection[2][2] * d.z};
}

void VpCamera::projectIdeal(const VpPoint& p, double* x, double* y) const {
  // Dividing by the depth gives u and v: components (20, 10, 2) land on pixel (266, 251).
  VpPoint abc = projectionOf(p);
  *x = abc.x / abc.z + 256.0;
  *y = 256.0 - abc.y / abc.z;
}

void VpCamera::projectTo(const VpPoint& p, double* x, double* y) const {
  projectIdeal(p, x, y);
  VtLensDistortion::undistort(*x, *y, lens);
}

double* VpCamera::project(const VpPoint& p) const {
  double* pixel = new double[2];
  projectTo(p, &pixel[0], &pixel[1]);
  return pixel;
}

double VpCamera::depth(const VpPoint& p) const { return projectionOf(p).z; }

std::ostream& VpCamera::print(std::ostream& out) const {
  focalPoint.print(out);
  out << "   Focal point\n";
  imageCenter.print(out);
  out << "   Image Center\n";
  xPixelStep.print(out);
  out << "   Per X Pixel Sensitivity\n";
  yPixelStep.print(out);
  out << "   Per Y Pixel Sensitivity\n";
  VpPoint toCenter = imageCenter - focalPoint;
  double distance = std::sqrt(VpDot(toCenter, toCenter));
  out << "A 1 pixel shift in the camera x direction corresponds to a movement\n";
  out << "of " << std::sqrt(VpDot(xPixelStep, xPixelStep)) << " units at a distance of " << distance
      << " units from the camera.\n";
  out << "A 1 pixel shift in the camera y direction corresponds to a movement\n";
  out << "of " << std::sqrt(VpDot(yPixelStep, yPixelStep)) << " units at a distance of " << distance
      << " units from the camera.\n";
  VpPoint xs = xPixelStep;
  VpPoint ys = yPixelStep;
  VpNormalize(xs);
  VpNormalize(ys);
  double c = VpDot(xs, ys);
  // Rounding can push the cosine of two parallel steps just past 1, where acos would give NaN.
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
  out << "Orthogonality Parameter = " << std::acos(c) * 57.29577951308232 << std::endl;
  return out;
}
