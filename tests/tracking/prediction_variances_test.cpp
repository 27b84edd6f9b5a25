/*
 * Checks the arithmetic that turns a marker's fit error, weight, speed and recent ray count into a
 * radius and variance, and then into the weights for its point and its rays. Scene holds one
 * marker's inputs, so a test overwrites slot 0 and calls radii. The weight tests first give
 * finishSolveWeights a fixed variance, then run computeSolveWeights, which derives the variance
 * itself. Expected values are written out term by term.
 */
#include "tracking/prediction_variances.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One problem of markers; marker 0 gets the case's values.
struct Scene
{
    VtDArray<float> errors{1, 0.0f};
    VtDArray<int> problemOf{1, 0};
    float weights[1] = {1.0f};
    Point velocities[1] = {{0, 0, 0}};
    bool velocityValid[1] = {false};
    int lastRays[1] = {0};

    float radii(float& variance, float e, const VtNullable<float>& radius)
    {
        return computePredictionRadii(&variance, 1, errors, problemOf, weights, velocities, e,
                                      velocityValid, lastRays, radius);
    }
};

TEST(PredictionRadiiTest, VarianceFromProblemErrorSpeedAndLastRays)
{
    struct Case
    {
        const char* name;
        float error;
        float weight;
        Point velocity;
        bool valid;
        int lastRays;
        float e;
        VtNullable<float> radius;
        float x;
        float variance;
    };
    // Each r sums error / w, x, 0.3 times the speed and a term for last frame's rays; the variance
    // is r * r / 4. Without a valid velocity the speed counts as 3, giving 0.9. The ray term is
    // 0.5 for no ray, 0.75 for one, 0.375 for two and nothing for three.
    const float r1 = 2.0f + 1.0f + 0.9f + 0.75f;     // 4.65
    const float r2 = 0.5f / 0.5f + 1.0f + 0.6f;       // speed 2, three rays: 0.3 s only
    const float r3 = 0.5f + 2.0f + 0.3f + 0.5f;       // speed 1, no ray last frame
    const float r4 = 0.5f + 1.5f + 0.3f * 3 + 0.375f; // radius 2: x = 1.5; two rays
    const Case cases[] = {
        {"fit error 0 gives 1 / w whatever the speed", 0.0f, 0.5f, {9, 9, 9}, true, 0, 1.0f, {},
         1.0f, 2.0f},
        {"no valid velocity, one ray last frame", 2.0f, 1.0f, {0, 0, 0}, false, 1, 1.0f, {}, 1.0f,
         5.405625f},
        {"valid velocity, three rays", 0.5f, 0.5f, {0, 2, 0}, true, 3, 1.0f, {}, 1.0f,
         r2 * r2 / 4},
        {"no ray last frame", 0.5f, 1.0f, {1, 0, 0}, true, 0, 2.0f, {}, 2.0f, r3 * r3 / 4},
        {"marker radius", 0.5f, 1.0f, {0, 0, 0}, false, 2, 1.0f, VtNullable<float>(2.0f), 1.5f,
         r4 * r4 / 4},
    };
    // Ties the literal in the table to the formula: 4.65 * 4.65 = 21.6225, and a quarter of that
    // is 5.405625.
    EXPECT_FLOAT_EQ(r1 * r1 / 4, 5.405625f);
    for (const Case& c : cases) {
        Scene scene;
        scene.errors[0] = c.error;
        scene.weights[0] = c.weight;
        scene.velocities[0] = c.velocity;
        scene.velocityValid[0] = c.valid;
        scene.lastRays[0] = c.lastRays;
        float variance = -1.0f;
        EXPECT_FLOAT_EQ(scene.radii(variance, c.e, c.radius), c.x) << c.name;
        EXPECT_NEAR(variance, c.variance, 1e-5f) << c.name;
    }
}

TEST(PredictionRadiiTest, ZeroWeightAndMarkersOutsideProblemsStayFinite)
{
    Scene scene;
    scene.weights[0] = 0.0f;
    float variance = 0.0f;
    scene.radii(variance, 1.0f, {});
    EXPECT_TRUE(std::isfinite(variance));
    EXPECT_FLOAT_EQ(variance, 1.0f / kMinMarkerWeight);
    // An error above 0 is divided by the weight as well, so the lower limit on the weight has to
    // hold on this path too.
    scene.errors[0] = 0.5f;
    scene.radii(variance, 1.0f, {});
    EXPECT_TRUE(std::isfinite(variance));

    // The error in slot 0 is still 0.5, so 4 = 1 / 0.25 comes out only if this marker does not use
    // it.
    scene.problemOf[0] = 3;  // no such problem: error 0
    scene.weights[0] = 0.25f;
    scene.radii(variance, 1.0f, {});
    EXPECT_FLOAT_EQ(variance, 4.0f);
}

TEST(SolveWeightsTest, PointAndRayWeightsByRayCountAndPoint)
{
    struct Case
    {
        const char* name;
        int rays;
        bool point;
        float pointFactor;  // of q
        float rayFactor;    // of q; -1: not written
    };
    const Case cases[] = {
        {"one ray, no point", 1, false, 0.0f, 1.0f},
        {"one ray with a point", 1, true, 0.5f, 0.5f},
        {"no ray, no point", 0, false, 0.0f, -1.0f},
        {"no ray with a point", 0, true, 1.0f, -1.0f},
        {"three rays", 3, false, 1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        const float variance = 4.0f, w = 1.5f;
        const int rays[1] = {c.rays};
        const float weights[1] = {w};
        const bool point[1] = {c.point};
        // No case computes -7, so it tells a weight left alone from one written as 0.
        float pointWeight = -7.0f, rayWeight = -7.0f;
        finishSolveWeights(&pointWeight, &rayWeight, &variance, rays, weights, 1, point);
        // The variance of 4 has a root of 2, hence 0.5 / (2 + 1). One ray gives q = (1.5 + 0.1667)
        // / 2 = 0.8333, halved between point and ray when the marker has both.
        const float q = (c.rays * w + 0.5f / 3.0f) / (c.rays + 1);
        EXPECT_FLOAT_EQ(pointWeight, c.pointFactor * q) << c.name;
        EXPECT_FLOAT_EQ(rayWeight, c.rayFactor < 0 ? -7.0f : c.rayFactor * q) << c.name;
    }
}

TEST(SolveWeightsTest, OlderSolvesWidenTheVarianceBySpreadAboutTheExtrapolation)
{
    VtDArray<float> errors(1, 0.0f);  // sigma^2 = 1 / w = 1
    VtDArray<int> problemOf(1, 0);
    const float weights[1] = {1.0f};
    const Point points[1] = {{3, 4, 0}};
    const bool pointFlags[1] = {true};
    const int rays[1] = {1};
    const Point lastSolved[1] = {{0, 0, 0}};
    const bool solved[1] = {true};
    const Point velocities[1] = {{0, 1, 0}};
    const bool velocityValid[1] = {true};
    const int lastRays[1] = {2};

    float pointWeight = 0.0f, rayWeight = 0.0f;
    computeSolveWeights(&pointWeight, &rayWeight, errors, problemOf, points, pointFlags, 1.0f,
                        rays, 1, weights, 1, {}, lastSolved, solved, velocities, velocityValid,
                        lastRays);
    // This is (1 + 0.25) / 2 = 0.625; with one ray and a point, each weight is half of it, 0.3125.
    const float plain = (1.0f + 0.5f / (1.0f + 1.0f)) / 2.0f;
    EXPECT_FLOAT_EQ(pointWeight, plain / 2) << "a = 1 adds nothing";

    computeSolveWeights(&pointWeight, &rayWeight, errors, problemOf, points, pointFlags, 1.0f,
                        rays, 2, weights, 1, {}, lastSolved, solved, velocities, velocityValid,
                        lastRays);
    // P = (0, 2, 0): D = 9 + 4 = 13; M = 1 x 4; h = 1/2.
    const float V = 1.0f + 0.25f * 4.0f * 0.25f + 0.25f * 13.0f;
    // V is 1 + 0.25 + 3.25 = 4.5, so q falls from 0.625 to about 0.580: a wider variance lowers
    // both weights.
    const float q = (1.0f + 0.5f / (std::sqrt(V) + 1.0f)) / 2.0f;
    EXPECT_FLOAT_EQ(pointWeight, q / 2);
    EXPECT_FLOAT_EQ(rayWeight, q / 2);
}

}  // namespace
