/*
 * Tests finding the point closest to several weighted lines, each given by an origin and a unit
 * direction, together with the remaining error. The fixed forms for two, three and four rays are
 * compared with the general routine, and both with a plain sum of weighted squared distances
 * computed here. Parallel or too few rays have no unique answer, and for them the tests expect -1
 * and non-finite coordinates.
 */
#include "solver/rays.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The direction is taken by value so it can be normalised here, which lets callers write any
// convenient length.
VpImage_t ray(const VpPoint& origin, VpPoint direction, double weight = 1.0) {
  VpNormalize(direction);
  VpImage_t r;
  r.weight = weight;
  r.origin = origin;
  r.direction = direction;
  return r;
}

bool isFinite(const VpPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void expectNear(const VpPoint& a, const VpPoint& b, double tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Exact comparison, for results that must come from identical arithmetic and not just agree within
// a tolerance.
void expectSame(const VpPoint& a, const VpPoint& b, const char* what) {
  EXPECT_EQ(a.x, b.x) << what;
  EXPECT_EQ(a.y, b.y) << what;
  EXPECT_EQ(a.z, b.z) << what;
}

// Independent measure of a candidate point: each ray's squared distance times its weight, the sum
// that the fits are meant to minimise.
double weightedError(const VpImage_t* rays, int n, const VpPoint& p) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += rays[i].weight * VpImageDistanceSquared(rays[i], p);
  return sum;
}

// Four skew rays of different weights around (1, 2, 3).
const VpImage_t kSkew[] = {
    ray({-5, 2.1, 3}, {1, 0, 0.05}, 1.0),
    ray({1, -4, 2.9}, {0.02, 1, 0}, 2.0),
    ray({1.1, 2, -6}, {0, 0.1, 1}, 0.5),
    ray({-3, -2, -1}, {1, 1, 1}, 3.0),
};

TEST(RaysTest, IntersectingRaysMeetAtTheirCommonPoint) {
  VpPoint p(1, 2, 3);
  VpImage_t a = ray(p - VpPoint(4, 0, 0), {1, 0, 0});
  VpImage_t b = ray(p + VpPoint(0, 3, 3), {0, -1, -1}, 5.0);
  // This ray and the next start past p and point away from it, so the common point is found only
  // if rays count as full lines.
  VpImage_t c = ray(p + VpPoint(1, 1, 1), {1, 1, 1});
  VpImage_t d = ray(p + VpPoint(0, 0, 2), {0, 0, 1}, 0.5);
  VpPoint out;
  EXPECT_EQ(VpNearestPointToRays2(out, a, b), 0);
  expectNear(out, p, 1e-14, "two");
  // Residuals are squared distances, so 1e-26 corresponds to a distance of 1e-13.
  EXPECT_NEAR(VpRaysResidual2(a, b), 0.0, 1e-26);
  EXPECT_NEAR(VpLineDistanceSquared(a, b), 0.0, 1e-26);
  EXPECT_EQ(VpNearestPointToRays3(out, a, b, c), 0);
  expectNear(out, p, 1e-14, "three");
  EXPECT_EQ(VpNearestPointToRays4(out, a, b, c, d), 0);
  expectNear(out, p, 1e-14, "four");
}

TEST(RaysTest, WeightsThreeAndOnePutThePointAQuarterOfTheWay) {
  // The common perpendicular runs from (0, 0, 0) on the first line to (0, 0, 2).
  VpImage_t a = ray({5, 0, 0}, {1, 0, 0}, 3.0);
  VpImage_t b = ray({0, 7, 2}, {0, 1, 0}, 1.0);
  VpPointError fit;
  EXPECT_EQ(VpFitPointToRays2(fit, a, b), 0);
  // Minimising 3 z^2 + (2 - z)^2 gives z = 2 / 4 = 0.5, nearer the heavier line. The error is 3 *
  // 0.25 + 2.25 = 3.
  expectNear(fit.point, {0, 0, 0.5}, 1e-15, "point");
  EXPECT_DOUBLE_EQ(fit.error, 3.0);
  const VpImage_t both[] = {a, b};
  EXPECT_DOUBLE_EQ(weightedError(both, 2, fit.point), 3.0);
  EXPECT_DOUBLE_EQ(VpRaysResidual2(a, b), 3.0);
  // The distance between the lines ignores the weights: 2 * 2 = 4.
  EXPECT_DOUBLE_EQ(VpLineDistanceSquared(a, b), 4.0);
}

TEST(RaysTest, GeneralSolutionMinimisesTheWeightedErrorAndMatchesTheUnrolledForms) {
  for (int n = 3; n <= 4; ++n) {
    VpPoint general, unrolled;
    EXPECT_EQ(VpNearestPointToRays(general, kSkew, n), 0);
    if (n == 3)
      VpNearestPointToRays3(unrolled, kSkew[0], kSkew[1], kSkew[2]);
    else
      VpNearestPointToRays4(unrolled, kSkew[0], kSkew[1], kSkew[2], kSkew[3]);
    expectSame(general, unrolled, n == 3 ? "three rays" : "four rays");

    double best = weightedError(kSkew, n, general);
    // The error is quadratic in the point, so a small step either way along each axis must
    // increase it if the point is the minimum.
    const VpPoint steps[] = {{1e-4, 0, 0}, {0, 1e-4, 0}, {0, 0, 1e-4}};
    for (const VpPoint& s : steps) {
      EXPECT_GT(weightedError(kSkew, n, general + s), best);
      EXPECT_GT(weightedError(kSkew, n, general - s), best);
    }
    VpPointError fit;
    if (n == 3) {
      EXPECT_EQ(VpFitPointToRays3(fit, kSkew[0], kSkew[1], kSkew[2]), 0);
      // The residual alone has to equal the error of the full fit exactly, so the two routines can
      // stand in for each other.
      EXPECT_EQ(VpRaysResidual3(kSkew[0], kSkew[1], kSkew[2]), fit.error);
    } else {
      EXPECT_EQ(VpFitPointToRays4(fit, kSkew[0], kSkew[1], kSkew[2], kSkew[3]), 0);
      EXPECT_EQ(VpRaysResidual4(kSkew[0], kSkew[1], kSkew[2], kSkew[3]), fit.error);
    }
    expectSame(fit.point, general, "fit point");
    EXPECT_DOUBLE_EQ(fit.error, best);
  }

  VpPoint viaCount, pair;
  // A count of two must give the same bits as the dedicated form for two rays.
  VpNearestPointToRays(viaCount, kSkew, 2);
  VpNearestPointToRays2(pair, kSkew[0], kSkew[1]);
  expectSame(viaCount, pair, "two rays");
}

TEST(RaysTest, DegenerateRaySetsGiveNonFiniteResultsAndMinusOne) {
  VpImage_t a = ray({0, 0, 0}, {1, 0, 0});
  VpImage_t b = ray({0, 1, 0}, {1, 0, 0});
  // Reversing the direction leaves the line parallel to the others, so the third ray adds no
  // information along x.
  VpImage_t c = ray({0, 0, 1}, {-1, 0, 0});
  VpPoint out;
  EXPECT_EQ(VpNearestPointToRays2(out, a, b), -1);
  EXPECT_FALSE(isFinite(out));
  VpPointError fit;
  EXPECT_EQ(VpFitPointToRays2(fit, a, b), -1);
  EXPECT_FALSE(std::isfinite(VpRaysResidual2(a, b)));
  EXPECT_EQ(VpNearestPointToRays3(out, a, b, c), -1);
  EXPECT_FALSE(isFinite(out));
  EXPECT_EQ(VpFitPointToRays3(fit, a, b, c), -1);

  // With a single ray, each point on its line is equally near, so no single answer exists. With
  // none, all three coordinates are NaN.
  EXPECT_EQ(VpNearestPointToRays(out, &a, 1), -1);
  EXPECT_FALSE(isFinite(out));
  EXPECT_EQ(VpNearestPointToRays(out, &a, 0), -1);
  EXPECT_TRUE(std::isnan(out.x) && std::isnan(out.y) && std::isnan(out.z));
}

TEST(RaysTest, PointAndRayTreatTheRayAsAFullLine) {
  VpImage_t r = ray({1, 1, 1}, {1, 0, 0});
  struct Case {
    VpPoint q, foot;
    double distanceSquared;
  };
  // The second point lies behind the ray's origin at x = 1, and its foot is still at x = -2, not
  // held at the origin. Its squared distance is 3 * 3 = 9.
  const Case cases[] = {{{4, 3, 1}, {4, 1, 1}, 4.0}, {{-2, 1, 4}, {-2, 1, 1}, 9.0}};
  for (const Case& c : cases) {
    VpPoint foot;
    VpNearestPointOnRay(foot, r, c.q);
    expectNear(foot, c.foot, 0, "foot");
    VpPointError withError;
    VpNearestPointOnRayWithError(withError, r, c.q);
    expectNear(withError.point, c.foot, 0, "foot with error");
    EXPECT_EQ(withError.error, c.distanceSquared);
    EXPECT_EQ(VpImageDistanceSquared(r, c.q), c.distanceSquared);
  }
  VpImage_t fresh;
  EXPECT_EQ(fresh.weight, 1.0);
  // Seven doubles without padding: one weight, three for the origin and three for the direction, 7
  // * 8 = 56 bytes.
  EXPECT_EQ(sizeof(VpImage_t), 56u);
}

}  // namespace
