#include "math/rays_to_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

VtPoint unit(float x, float y, float z)
{
    const float n = std::sqrt(x * x + y * y + z * z);
    return {x / n, y / n, z / n};
}

void expectNear(const VtPoint& p, float x, float y, float z, float tolerance)
{
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
    EXPECT_NEAR(p.z, z, tolerance);
}

TEST(RaysToPositionTest, SolvesThePointNearestToTheRays)
{
    // Three rays through (1, 2, 3) from different origins meet there.
    VtRaysToPositionCalculator meeting;
    const VtPoint target{1.0f, 2.0f, 3.0f};
    const VtPoint origins[3] = {{10.0f, 0.0f, 0.0f}, {0.0f, -8.0f, 1.0f}, {-3.0f, 4.0f, 20.0f}};
    for (const VtPoint& o : origins) {
        meeting.addRay(o, unit(target.x - o.x, target.y - o.y, target.z - o.z));
    }
    expectNear(meeting.solve(), 1.0f, 2.0f, 3.0f, 1e-4f);

    // Two skew rays: the midpoint of their common perpendicular.
    VtRaysToPositionCalculator skew;
    skew.addRay({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    skew.addRay({0.0f, 0.0f, 2.0f}, {0.0f, 1.0f, 0.0f});
    expectNear(skew.solve(), 0.0f, 0.0f, 1.0f, 1e-6f);
}

TEST(RaysToPositionTest, ResidualOfACandidateRay)
{
    // One ray through (0, 5, 0); a candidate through the same point meets it.
    VtRaysToPositionCalculator c;
    c.addRay({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    const VtRaysToPositionCalculator before = c;
    EXPECT_NEAR(c.rayResidual({4.0f, 5.0f, 0.0f}, unit(-1.0f, 0.0f, 0.0f)), 0.0f, 1e-10f);
    // A parallel candidate 2 away: the solved point lies midway, 1 from the candidate.
    EXPECT_NEAR(c.rayResidual({2.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}), 1.0f, 1e-4f);
    // The calculator itself is unchanged.
    EXPECT_EQ(c.a00, before.a00);
    EXPECT_EQ(c.a11, before.a11);
    EXPECT_EQ(c.b2, before.b2);

    // No rays and a candidate along x through the origin: the zero pivot becomes 1e-6.
    const VtRaysToPositionCalculator empty;
    const float r = empty.rayResidual({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_NEAR(r, 0.0f, 1e-10f);
}

TEST(RaysToPositionTest, WeightDerivativeMatchesFiniteDifferences)
{
    VtRaysToPositionCalculator c;
    c.addRay({0.0f, 0.0f, 0.0f}, unit(1.0f, 0.2f, 0.1f));
    c.addRay({0.0f, 5.0f, 0.0f}, unit(1.0f, -0.9f, 0.3f));
    const VtPoint o{3.0f, -2.0f, 4.0f};
    const VtPoint d = unit(0.1f, 0.5f, -0.8f);

    VtPoint derivative{};
    const VtPoint p = c.weightDerivative(d, o, 0.5f, derivative);

    // The point equals the plain solve with the candidate added at weight 0.5.
    auto solvedAt = [&](float w) {
        VtRaysToPositionCalculator copy = c;
        const float s = d.x * o.x + d.y * o.y + d.z * o.z;
        copy.a00 += w * (1.0f - d.x * d.x);
        copy.a01 -= w * d.x * d.y;
        copy.a02 -= w * d.x * d.z;
        copy.a11 += w * (1.0f - d.y * d.y);
        copy.a12 -= w * d.y * d.z;
        copy.a22 += w * (1.0f - d.z * d.z);
        copy.b0 += w * (o.x - d.x * s);
        copy.b1 += w * (o.y - d.y * s);
        copy.b2 += w * (o.z - d.z * s);
        return copy.solve();
    };
    const VtPoint atHalf = solvedAt(0.5f);
    expectNear(p, atHalf.x, atHalf.y, atHalf.z, 1e-4f);

    const float h = 1e-2f;
    const VtPoint up = solvedAt(0.5f + h);
    const VtPoint down = solvedAt(0.5f - h);
    expectNear(derivative, (up.x - down.x) / (2 * h), (up.y - down.y) / (2 * h),
               (up.z - down.z) / (2 * h), 2e-3f);
    EXPECT_GT(std::fabs(derivative.x) + std::fabs(derivative.y) + std::fabs(derivative.z), 0.1f);
}

TEST(RaysToPositionTest, ProjectsAPointOntoALine)
{
    VtPoint p{1.0f, 2.0f, 3.0f};
    projectPointOntoLine(p, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f});
    expectNear(p, 0.0f, 0.0f, 3.0f, 0.0f);

    VtPoint q{3.0f, 1.0f, 0.0f};
    projectPointOntoLine(q, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.0f});
    expectNear(q, 2.0f, 2.0f, 1.0f, 1e-6f);
}

// Two rays through the origin along x and along y: A = diag(1, 1, 2), b = 0.
VtRaysToPositionCalculator crossingRays()
{
    VtRaysToPositionCalculator c;
    c.addRay({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    c.addRay({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    return c;
}

TEST(RaysToPositionTest, AnEstimatePullsThePointWithItsWeight)
{
    // One ray along y: the estimate alone fixes the position along the ray.
    VtRaysToPositionCalculator c;
    c.addRay({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    const VtPoint e{3.0f, 4.0f, 5.0f};
    expectNear(c.computeWithEstimate(e, 1.0f), 1.5f, 4.0f, 2.5f, 1e-6f);
    expectNear(c.computeWithEstimate(e, 1e-4f), 3e-4f, 4.0f, 5e-4f, 1e-6f);
    // No rays and weight 0: every pivot is 0 and becomes 1e-6.
    const VtRaysToPositionCalculator empty;
    expectNear(empty.computeWithEstimate(e, 0.0f), 0.0f, 0.0f, 0.0f, 0.0f);

    const VtMatrix3f m = crossingRays().fullMatrix();
    const float expected[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], expected[i]) << i;
    VtRaysToPositionCalculator skew;
    skew.addRay({0.0f, 0.0f, 0.0f}, unit(1.0f, 2.0f, 3.0f));
    const VtMatrix3f s = skew.fullMatrix();
    EXPECT_EQ(s[1], s[3]);
    EXPECT_EQ(s[2], s[6]);
    EXPECT_EQ(s[5], s[7]);
    EXPECT_EQ(s[5], skew.a12);
}

TEST(RaysToPositionTest, TuningTheEstimateWeightBisectsToTheDesiredError)
{
    // An estimate 3 off the crossing along z, where the error of a displacement d is 2 d.z^2.
    const VtRaysToPositionCalculator c = crossingRays();
    const VtPoint e{0.0f, 0.0f, 3.0f};
    const VtPoint raw = c.computeWithEstimate(e, 1e-4f);
    struct Case
    {
        const char* name;
        float maxError;
        float expectedZ;  // displacement along z from raw: (3 - raw.z) w / (2 + w)
        const char* firstLine;
        const char* desiredLine;  // its beginning
    };
    // With maxError 0.5 the weight solves sqrt(2) 3 w / (2 + w) = 0.5 (raw is near 0); a large
    // maxError gives way to the error of the weight-1 solution (z = 1), which is then reached.
    const float w = 1.0f / (3.0f * std::sqrt(2.0f) - 0.5f);
    const Case cases[] = {
        {"the largest allowed error", 0.5f, (3.0f - raw.z) * w / (2.0f + w), "max_error: 0.5",
         "  desired_error: 0.5"},
        {"the weight-1 error", 10.0f, 1.0f - raw.z, "max_error: 10", "  desired_error: 1.41"},
    };
    for (const Case& k : cases) {
        std::ostringstream out;
        const VtPoint p = tuneEstimateWeight(c, e, k.maxError, out);
        expectNear(p, raw.x, raw.y, raw.z + k.expectedZ, 1e-4f);

        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_GT(lines.size(), 20u) << k.name;
        EXPECT_EQ(lines[0], k.firstLine) << k.name;
        EXPECT_EQ(lines[1].rfind("raw_pos: [", 0), 0u) << k.name;
        EXPECT_EQ(lines[2], "estimate: [ 0  0  3 ]") << k.name;
        EXPECT_EQ(lines[3].rfind("estimate distance: ", 0), 0u) << k.name;
        EXPECT_EQ(lines[4].rfind("adjusted estimate distance: ", 0), 0u) << k.name;
        EXPECT_EQ(lines[5].rfind("estimate error: 17.99", 0), 0u) << lines[5];  // about 2 x 3^2, not rooted
        EXPECT_EQ(lines[6].rfind("adjusted_estimate_error: 1.41", 0), 0u) << k.name;
        EXPECT_EQ(lines[7].rfind(k.desiredLine, 0), 0u) << lines[7];
        EXPECT_EQ(lines[8].rfind("weight 0.5, error = ", 0), 0u) << k.name;
    }
}

} // namespace
