/*
 * Checks recovering a camera's 11 DLT parameters from point pairs, and locating a point from two,
 * three or four image rays. Test cameras and known world points give image points whose rays meet;
 * some tests then shift image points or overwrite ray directions to study errors and failure. The
 * triangulation functions return 0 on success and -1 on failure, whereas VpComputeDlt returns null
 * when it fails.
 */
#include "solver/triangulation.h"

#include "solver/camera.h"
#include "solver/image_set.h"
#include "solver/rays.h"
#include "tests/support/solver_cameras.h"
#include "tests/support/solver_expect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using test_support::expectNear;

const VpPoint kCentres[] = {{0.0, 0.5, -5.0}, {5.0, 0.8, 0.5}, {0.4, 1.2, 5.0}, {-5.0, 0.3, 0.2}};

TEST(TriangulationTest, ExactCorrespondencesGiveTheDltBack) {
  double l[11];
  test_support::lookAtDlt(l, {1.0, 2.0, -6.0}, {0.1, 0.0, 0.2}, 650.0);
  VpCamera camera;
  VtLensDistortion lens;
  ASSERT_EQ(camera.setup(l, VtLensDistortion::setDefault(lens, 0.0f)), 0);
  const VpPoint world[] = {{0.0, 0.0, 0.0}, {0.5, 0.1, 0.2},  {-0.4, 0.3, 0.5}, {0.2, -0.5, -0.3},
                           {0.6, 0.6, -0.2}, {-0.3, -0.2, 0.4}, {0.1, 0.4, -0.6}, {-0.6, 0.2, 0.1}};
  std::vector<VpImagePoint> images;
  for (const VpPoint& p : world) images.emplace_back(&camera, p);
  const VpImagePoint* points[8];
  const VpPoint* positions[8];
  // Addresses are taken only once images is complete, because emplace_back can move the elements.
  for (int i = 0; i < 8; ++i) {
    points[i] = &images[i];
    positions[i] = &world[i];
  }
  double* dlt = VpComputeDlt(8, points, positions);
  ASSERT_NE(dlt, nullptr);
  for (int j = 0; j < 11; ++j) EXPECT_NEAR(dlt[j], l[j], 1e-6 * std::max(1.0, std::fabs(l[j]))) << "L" << j + 1;
  // The caller owns the array and must release it with free, not delete.
  std::free(dlt);
  // Each pair gives two equations, so five give 10 for 11 unknowns; the solve needs at least six.
  EXPECT_EQ(VpComputeDlt(5, points, positions), nullptr);
  // Six copies of one correspondence: a singular system.
  const VpImagePoint* same[6] = {points[1], points[1], points[1], points[1], points[1], points[1]};
  const VpPoint* samePositions[6] = {positions[1], positions[1], positions[1],
                                     positions[1], positions[1], positions[1]};
  EXPECT_EQ(VpComputeDlt(6, same, samePositions), nullptr);
}

struct Views {
  std::vector<VpCamera> cameras;
  std::vector<VpImagePoint> images;
  explicit Views(const VpPoint& p) {
    for (const VpPoint& c : kCentres) cameras.push_back(test_support::lookAtCamera(c));
    // This loop has to come after the one that fills cameras: growing that vector could move the
    // cameras whose addresses are used here.
    for (const VpCamera& c : cameras) images.emplace_back(&c, p);
  }
};

TEST(TriangulationTest, RaysThroughOnePointGiveThatPoint) {
  const VpPoint p{0.2, -0.1, 0.3};
  Views v(p);
  VpPoint out;
  EXPECT_EQ(VpTriangulate2(out, v.images[0], v.images[1]), 0);
  expectNear(out, p, 1e-9, "two");
  EXPECT_EQ(VpTriangulate3(out, v.images[0], v.images[1], v.images[2]), 0);
  expectNear(out, p, 1e-9, "three");
  EXPECT_EQ(VpTriangulate4(out, v.images[0], v.images[1], v.images[2], v.images[3]), 0);
  expectNear(out, p, 1e-9, "four");
}

TEST(TriangulationTest, APixelErrorPullsTheResultTowardsThatCamerasRay) {
  const VpPoint p{0.2, -0.1, 0.3};
  Views v(p);
  v.images[2].setPosition(v.images[2].x + 1.5, v.images[2].y - 1.0);
  VpPoint out, plain;
  ASSERT_EQ(VpTriangulate3(out, v.images[0], v.images[1], v.images[2]), 0);
  VpNearestPointToRays3(plain, v.images[0].ray, v.images[1].ray, v.images[2].ray);
  // The plain point is the nearest to the three rays in space; the triangulation has to come
  // closer than that to the shifted image point, measured in the image.
  EXPECT_LT(VpImageDistanceSquared(v.images[2].ray, out), VpImageDistanceSquared(v.images[2].ray, plain));
  EXPECT_LT(std::sqrt(VpImageDistanceSquared(v.images[2].ray, out)), 0.01);
  ASSERT_EQ(VpTriangulate2(out, v.images[0], v.images[2]), 0);
  EXPECT_TRUE(std::isfinite(out.x));
}

TEST(TriangulationTest, PointOrderChangesNothingBeyondRounding) {
  Views v({-0.3, 0.25, 0.1});
  v.images[1].setPosition(v.images[1].x - 2.0, v.images[1].y + 0.5);
  v.images[3].setPosition(v.images[3].x + 0.7, v.images[3].y + 1.1);
  // next_permutation covers all 24 orders only when it starts from the sorted one.
  std::vector<int> order = {0, 1, 2, 3};
  VpPoint first3, first4;
  ASSERT_EQ(VpTriangulate3(first3, v.images[0], v.images[1], v.images[2]), 0);
  ASSERT_EQ(VpTriangulate4(first4, v.images[0], v.images[1], v.images[2], v.images[3]), 0);
  do {
    VpPoint out;
    const std::vector<VpImagePoint>& im = v.images;
    ASSERT_EQ(VpTriangulate4(out, im[order[0]], im[order[1]], im[order[2]], im[order[3]]), 0);
    expectNear(out, first4, 1e-9, "four");
    // With image 3 last, the first three are an order of 0, 1 and 2, so the result can be compared
    // with first3; this holds for 6 of the 24 orders.
    if (order[3] == 3) {
      ASSERT_EQ(VpTriangulate3(out, im[order[0]], im[order[1]], im[order[2]]), 0);
      expectNear(out, first3, 1e-9, "three");
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(TriangulationTest, ParallelRaysFail) {
  Views v({0.0, 0.0, 0.0});
  for (VpImagePoint& p : v.images) p.ray.direction = {0.0, 0.0, 1.0};
  VpPoint out;
  EXPECT_EQ(VpTriangulate2(out, v.images[0], v.images[1]), -1);
  // At least one coordinate is infinite or NaN after this failure, so callers must look at the
  // return value before using the point.
  EXPECT_FALSE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
  EXPECT_EQ(VpTriangulate3(out, v.images[0], v.images[1], v.images[2]), -1);
  EXPECT_EQ(VpTriangulate4(out, v.images[0], v.images[1], v.images[2], v.images[3]), -1);
}

}  // namespace
