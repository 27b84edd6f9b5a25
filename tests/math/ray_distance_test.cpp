/*
 * Checks two squared distances on hand-computed cases: from a point to a line, and between two
 * lines, where the call also hands back the cosine between the directions. A ray is passed as six
 * floats, origin first and then a unit direction, and is treated as an infinite line. The tables
 * cover meeting, skew and parallel lines, including a pair that is very nearly parallel.
 */
#include "math/ray_distance.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PointLineDistanceSquared, SquaredPerpendicularDistance)
{
    struct Case
    {
        const char* name;
        Point p, o, d;
        float expected;
    };
    const float s = std::sqrt(0.5f);
    // For the diagonal case the offset (0, 2, 0) has squared length 4 and runs 2s along the line,
    // so 4 - (2s)^2 = 4 - 2 = 2 is left.
    const Case cases[] = {
        {"on the line", {5, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0.0f},
        {"behind the origin counts too", {-7, 3, 4}, {0, 0, 0}, {1, 0, 0}, 25.0f},
        {"offset origin", {2, 5, -1}, {2, 1, -1}, {0, 0, 1}, 16.0f},
        {"diagonal line", {0, 2, 0}, {0, 0, 0}, {s, s, 0}, 2.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(pointLineDistanceSquared(c.p, c.o, c.d), c.expected, 1e-5f) << c.name;
}

TEST(RayRayDistanceSquared, ClosestPointsOfTwoLines)
{
    struct Case
    {
        const char* name;
        float a[6], b[6];
        float distanceSquared, cosine;
    };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"intersecting", {0, 0, 0, 1, 0, 0}, {3, -4, 0, 0, 1, 0}, 0.0f, 0.0f},
        {"skew, 2 apart in z", {0, 0, 0, 1, 0, 0}, {5, 7, 2, 0, 1, 0}, 4.0f, 0.0f},
        {"skew at 45 degrees", {0, 0, 0, 1, 0, 0}, {1, 1, 3, s, s, 0}, 9.0f, s},
        {"closest points behind both origins", {10, 0, 0, 1, 0, 0}, {0, 10, 1, 0, 1, 0}, 1.0f,
         0.0f},
    };
    for (const Case& c : cases) {
        // Starts outside the range of a cosine, so a call that leaves it unwritten fails the
        // check.
        float cosine = -2.0f;
        EXPECT_NEAR(rayRayDistanceSquared(c.a, c.b, cosine), c.distanceSquared, 1e-4f) << c.name;
        EXPECT_NEAR(cosine, c.cosine, 1e-6f) << c.name;
    }
}

TEST(RayRayDistanceSquared, ParallelLinesGiveTheFiniteLineDistance)
{
    struct Case
    {
        const char* name;
        float a[6], b[6];
        float distanceSquared, cosine;
    };
    const Case cases[] = {
        {"parallel", {0, 0, 0, 1, 0, 0}, {4, 3, 4, 1, 0, 0}, 25.0f, 1.0f},
        {"antiparallel", {0, 0, 0, 1, 0, 0}, {-9, 0, 2, -1, 0, 0}, 4.0f, -1.0f},
        {"same line", {1, 2, 3, 0, 0, 1}, {1, 2, -8, 0, 0, 1}, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        float cosine = 0.0f;
        const float d2 = rayRayDistanceSquared(c.a, c.b, cosine);
        EXPECT_TRUE(std::isfinite(d2)) << c.name;
        EXPECT_NEAR(d2, c.distanceSquared, 1e-5f) << c.name;
        EXPECT_FLOAT_EQ(cosine, c.cosine) << c.name;
    }

    // Just inside the threshold: a direction off parallel by 1e-4 rad still gives the
    // origin's line distance, not a quotient of two rounding errors.
    const float angle = 1e-4f;
    const float a[6] = {0, 0, 0, 1, 0, 0};
    // cos(1e-4) is about 1 - 5e-9, which rounds to 1.0f, so 1 - cosine^2 keeps nothing of the true
    // 1e-8.
    const float b[6] = {100, 0, 3, std::cos(angle), std::sin(angle), 0};
    float cosine = 0.0f;
    EXPECT_NEAR(rayRayDistanceSquared(a, b, cosine), 9.0f, 1e-4f);
    EXPECT_LT(1.0f - cosine * cosine, kParallelRayEpsilon);
}

} // namespace
