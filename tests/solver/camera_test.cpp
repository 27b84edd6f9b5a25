/*
 * Checks the camera against a pinhole whose geometry is known in advance. Pinhole turns that
 * geometry into eleven DLT coefficients, setup recovers focal point, axis and pixel steps from
 * them, and the tests then project points to pixels and turn pixels back into rays. The lens
 * distortion is neutral except in the round trip test, where it has to be applied and undone.
 */
#include "solver/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

void expectNear(const VpPoint& a, const VpPoint& b, double tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// DLT of a pinhole camera at c looking along the unit axis forward, with
// image u along right and v along up, focal length f in pixels:
// u = f right.(P - c) / forward.(P - c), normalised by k = -forward.c (10
// here), so unit depth W = 1 lies k along forward.
struct Pinhole {
  VpPoint c{0.5, -1.0, -10.0};
  VpPoint right{1, 0, 0};
  VpPoint up{0, 1, 0};
  VpPoint forward{0, 0, 1};
  double f = 400.0;
  double k() const { return -VpDot(forward, c); }

  // Dividing numerator and denominator by k makes the constant of the denominator 1. Here f / k =
  // 40, so a.c = 20 and b.c = -40, which gives l[3] = -2 and l[7] = 4. Those two are stored at a
  // tenth of their size because setup takes them times ten.
  void dlt(double l[11]) const {
    double k = -VpDot(forward, c);
    VpPoint a = right * (f / k), b = up * (f / k), w = forward * (1.0 / k);
    l[0] = a.x, l[1] = a.y, l[2] = a.z, l[3] = -VpDot(a, c) / 10.0;
    l[4] = b.x, l[5] = b.y, l[6] = b.z, l[7] = -VpDot(b, c) / 10.0;
    l[8] = w.x, l[9] = w.y, l[10] = w.z;
  }
};

VtLensDistortion plainLens() {
  VtLensDistortion lens;
  return VtLensDistortion::setDefault(lens, 0.0f);
}

VpCamera pinholeCamera(VtLensDistortion lens = plainLens()) {
  double l[11];
  Pinhole().dlt(l);
  VpCamera camera;
  // An ASSERT cannot be used in a function that returns a value, so a failed setup is reported and
  // the camera is still returned.
  EXPECT_EQ(camera.setup(l, lens), 0);
  return camera;
}

// axis is not a unit vector: its length is k = 10, so focal point plus axis is the image centre
// (0.5, -1, 0). The pixel steps are measured at that depth, 10 / 400 = 0.025 units per pixel.
TEST(VpCameraTest, SetupRecoversTheCameraGeometry) {
  VpCamera camera = pinholeCamera();
  Pinhole p;
  expectNear(camera.focalPoint, p.c, 1e-12, "focal point");
  expectNear(camera.axis, p.forward * p.k(), 1e-12, "axis");
  expectNear(camera.imageCenter, p.c + p.forward * p.k(), 1e-12, "image centre");
  expectNear(camera.xPixelStep, p.right * (p.k() / p.f), 1e-15, "x step");
  expectNear(camera.yPixelStep, p.up * (p.k() / p.f), 1e-15, "y step");
}

TEST(VpCameraTest, ImageCentreAndPixelRaysFollowTheAxis) {
  VpCamera camera = pinholeCamera();
  VpImage_t ray;
  // A weight other than 1 shows that pixelToRay overwrites it.
  ray.weight = 7.0;
  VpImage_t& same = camera.pixelToRay(ray, 256, 256);
  EXPECT_EQ(&same, &ray);
  EXPECT_EQ(ray.weight, 1.0);
  expectNear(ray.origin, camera.focalPoint, 0, "origin");
  VpPoint axis = camera.axis;
  VpNormalize(axis);
  expectNear(ray.direction, axis, 1e-15, "direction");

  double x = 0, y = 0;
  camera.projectIdeal(camera.imageCenter, &x, &y);
  EXPECT_NEAR(x, 256.0, 1e-9);
  EXPECT_NEAR(y, 256.0, 1e-9);
  EXPECT_NEAR(camera.depth(camera.imageCenter), 1.0, 1e-12);
  // The offset (3, -2, 0) is perpendicular to the viewing direction, so the point stays in the
  // plane of the focal point, where the depth is 0.
  EXPECT_NEAR(camera.depth(camera.focalPoint + VpPoint(3, -2, 0)), 0.0, 1e-12);

  // Image y grows opposite to v: a point above the axis has a smaller y
  // (0.1 at depth 10 and focal length 400 is 4 pixels).
  camera.projectIdeal(camera.imageCenter + VpPoint(0, 0.1, 0), &x, &y);
  EXPECT_NEAR(x, 256.0, 1e-9);
  EXPECT_NEAR(y, 256.0 - 4.0, 1e-9);
}

TEST(VpCameraTest, TranslationCoefficientL4EntersTimesTen) {
  double l[11];
  Pinhole().dlt(l);
  VpCamera base, shifted;
  base.setup(l, plainLens());
  l[3] += 1.0;
  shifted.setup(l, plainLens());
  VpPoint p(1.0, 2.0, 5.0);
  // For this point w = 0.1 * 5 + 1 = 1.5, so adding 1 to l[3] moves x by 10 / 1.5, about 6.67
  // pixels, and leaves y alone.
  double w = l[8] * p.x + l[9] * p.y + l[10] * p.z + 1.0;
  double x0, y0, x1, y1;
  base.projectIdeal(p, &x0, &y0);
  shifted.projectIdeal(p, &x1, &y1);
  EXPECT_NEAR(x1 - x0, 10.0 / w, 1e-9);
  EXPECT_NEAR(y1, y0, 1e-9);
}

TEST(VpCameraTest, ProjectedPixelTurnsBackIntoARayThroughThePoint) {
  VtLensDistortion lens = plainLens();
  lens.k1 = 2e-7f;
  lens.p1 = 1e-5f;
  VpCamera camera = pinholeCamera(lens);
  const VpPoint points[] = {{1, 2, 5}, {-3, 0.5, 12}, {2.5, -1, 0}};
  for (const VpPoint& p : points) {
    // project returns a new array of two doubles that the caller has to release with delete[];
    // projectTo writes the same values into the caller's variables.
    double* pixel = camera.project(p);
    double ideal[2];
    camera.projectIdeal(p, &ideal[0], &ideal[1]);
    EXPECT_GT(std::fabs(pixel[0] - ideal[0]) + std::fabs(pixel[1] - ideal[1]), 1e-3);  // the lens acts
    double tx, ty;
    camera.projectTo(p, &tx, &ty);
    EXPECT_EQ(tx, pixel[0]);
    EXPECT_EQ(ty, pixel[1]);
    VpImage_t ray;
    camera.pixelToRay(ray, pixel[0], pixel[1]);
    EXPECT_LT(std::sqrt(VpImageDistanceSquared(ray, p)), 1e-6);
    delete[] pixel;
  }
}

TEST(VpCameraTest, SingularCalibrationIsReported) {
  const double zeros[11] = {};
  VpCamera camera;
  EXPECT_EQ(camera.setup(zeros, plainLens()), -1);
  // After a return of -1 the geometry must not be used: at least one of the two x values checked
  // here is infinite or NaN.
  EXPECT_FALSE(std::isfinite(camera.focalPoint.x) && std::isfinite(camera.axis.x));
}

TEST(VpCameraTest, PrintsTheCameraReport) {
  VpCamera camera = pinholeCamera();
  std::ostringstream out;
  EXPECT_EQ(&camera.print(out), &out);
  std::string text = out.str();
  std::istringstream lines(text);
  std::string line;
  const char* const endings[] = {"   Focal point", "   Image Center", "   Per X Pixel Sensitivity",
                                 "   Per Y Pixel Sensitivity"};
  for (const char* ending : endings) {
    std::getline(lines, line);
    // Without this guard a line shorter than the ending would make the start position passed to
    // substr wrap round to a huge number.
    ASSERT_GE(line.size(), std::string(ending).size());
    EXPECT_EQ(line.substr(line.size() - std::string(ending).size()), ending);
  }
  std::getline(lines, line);
  EXPECT_EQ(line, "A 1 pixel shift in the camera x direction corresponds to a movement");
  std::getline(lines, line);
  EXPECT_EQ(line, "of 0.025 units at a distance of 10 units from the camera.");
  std::getline(lines, line);
  EXPECT_EQ(line, "A 1 pixel shift in the camera y direction corresponds to a movement");
  std::getline(lines, line);
  EXPECT_EQ(line, "of 0.025 units at a distance of 10 units from the camera.");
  std::getline(lines, line);
  EXPECT_EQ(line, "Orthogonality Parameter = 90");
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
