/*
 * Checks how a rigid body's pose is recovered from its measured markers. Known motions are applied
 * to local marker points, solveObjectBody fits the body to the result, and the variables, the
 * model's pose and the returned z are compared with the motion. Three exact markers are tried with
 * several rotation orders, four noisy ones are rewritten in place, and degenerate ones must leave
 * the earlier pose alone. The last test reads the printed fit errors.
 */
#include "analysis/object_solve.h"

#include "math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kHalfPi = 1.57079633f;

// Body 2 of a model whose slots 1 and 2 exist.
void buildModel(AnalysisModel& model)
{
    // Both slots are filled before the order is computed, and the poses are reset last, so that
    // poses[2] is there for a test to overwrite.
    model.setNode(1, new AnalysisModel::Node);
    model.setNode(2, new AnalysisModel::Node);
    model.computeOrder();
    model.resetPoses();
}

// Object on body 2 with markers 1..n, translation variables 1..3 and rotations 4..6.
ObjectParams_t makeObject(const Point* locals, int n, const int* order)
{
    ObjectParams_t object;
    object.bodyId = 2;
    for (int i = 0; i < n; ++i) {
        object.markerIds.append(i + 1);
        object.pointLocals.append(locals[i]);
    }
    for (int k = 0; k < 3; ++k) {
        // Variable ids count from 1 while the sysVars array counts from 0: ids 1 to 3 land in
        // sysVars[0..2] and ids 4 to 6 in sysVars[3..5].
        object.translationSysVars[k] = 1 + k;
        object.rotationSysVars[k] = 4 + k;
        object.rotationOrder[k] = order[k];
    }
    return object;
}

// The point is a row vector multiplied by R on its right, and the shift is added after the turn.
// The poses in the model follow the same convention.
Point moved(const Point& u, const float* R, const Point& t)
{
    Point p;
    multiplyVectorMatrix3(p, u, R);
    p.add(t);
    return p;
}

TEST(ObjectSolve, ThreeMarkersGiveTheMotionInEveryRotationOrder)
{
    struct Case
    {
        const char* name;
        int order[3];
        bool yIsMiddle;  // the turn is then at the lock, so only the product is checked
    };
    // Angles are stored by axis, not by place in the order: for yzx as for zxy, the y angle is
    // sysVars[4]. With y in the middle, a quarter turn lines up the two outer axes, so many angle
    // pairs give the same matrix and only the rebuilt product can be compared.
    const Case cases[] = {{"xyz", {1, 2, 3}, true},
                          {"yzx", {2, 3, 1}, false},
                          {"zxy", {3, 1, 2}, false},
                          {"zyx", {3, 2, 1}, true},
                          {"xzy", {1, 3, 2}, false}};
    const Point locals[3] = {{1, 0, 0}, {0, 2, 0}, {0.5f, 0, 3}};
    float turn[9];
    rotationMatrixY(turn, kHalfPi);
    const Point shift = {1, 2, 3};
    for (const Case& c : cases) {
        AnalysisModel model;
        buildModel(model);
        const ObjectParams_t object = makeObject(locals, 3, c.order);
        Point markers[3];
        for (int i = 0; i < 3; ++i) markers[i] = moved(locals[i], turn, shift);
        float sysVars[6] = {};
        const float z = solveObjectBody(model, object, markers, sysVars);
        EXPECT_NEAR(z, 3.0f, 1e-5f) << c.name;
        EXPECT_NEAR(sysVars[0], 1.0f, 1e-5f) << c.name;
        EXPECT_NEAR(sysVars[1], 2.0f, 1e-5f) << c.name;
        EXPECT_NEAR(sysVars[2], 3.0f, 1e-5f) << c.name;
        if (!c.yIsMiddle) {
            EXPECT_NEAR(sysVars[3], 0.0f, 1e-5f) << c.name;
            EXPECT_NEAR(sysVars[4], kHalfPi, 1e-5f) << c.name;
            EXPECT_NEAR(sysVars[5], 0.0f, 1e-5f) << c.name;
        }
        float rebuilt[9];
        VtMatrix3fFromEulerAngles(rebuilt, &sysVars[3], c.order);
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(rebuilt[k], turn[k], 1e-5f) << c.name << " element " << k;
            EXPECT_NEAR(model.poses[2].R[k], turn[k], 1e-5f) << c.name << " element " << k;
        }
        EXPECT_NEAR(model.poses[2].t.y, 2.0f, 1e-5f) << c.name;
    }
}

TEST(ObjectSolve, FourNoisyMarkersAreFittedAndSnappedOntoTheBody)
{
    AnalysisModel model;
    buildModel(model);
    const Point locals[4] = {{0, 0, 0}, {10, 0, 0}, {0, 8, 0}, {1, 2, 6}};
    const int order[3] = {1, 2, 3};
    const ObjectParams_t object = makeObject(locals, 4, order);
    // The middle angle of -0.2 is far from the quarter-turn lock, so here the angles can be
    // compared one by one.
    const float angles[3] = {0.3f, -0.2f, 0.7f};
    float R[9];
    VtMatrix3fFromEulerAngles(R, angles, order);
    const Point t = {-4, 5, 12};
    const Point noise[4] = {{0.01f, 0, -0.01f}, {0, -0.01f, 0.01f}, {-0.01f, 0.01f, 0}, {0, 0, 0.01f}};
    Point markers[4];
    for (int i = 0; i < 4; ++i) {
        markers[i] = moved(locals[i], R, t);
        markers[i].add(noise[i]);
    }
    // The solve overwrites markers, so the measurements are copied first.
    const Point noisy[4] = {markers[0], markers[1], markers[2], markers[3]};
    float sysVars[6] = {};
    solveObjectBody(model, object, markers, sysVars);

    EXPECT_NEAR(sysVars[0], t.x, 0.02f);
    EXPECT_NEAR(sysVars[1], t.y, 0.02f);
    EXPECT_NEAR(sysVars[2], t.z, 0.02f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sysVars[3 + k], angles[k], 0.005f) << k;
    const RigidTransform& pose = model.poses[2];
    for (int i = 0; i < 4; ++i) {
        const Point onBody = moved(locals[i], pose.R, pose.t);
        EXPECT_LT(markers[i].distanceTo(onBody), 1e-4f) << i;
        EXPECT_GT(markers[i].distanceTo(noisy[i]), 0.0f) << i;  // moved off the measurement
        EXPECT_LT(markers[i].distanceTo(noisy[i]), 0.03f) << i;
    }
    // Points 0 and 1 are 10 apart on the body, and snapping restores that length despite the
    // noise.
    EXPECT_NEAR(markers[0].distanceTo(markers[1]), 10.0f, 1e-4f);
}

TEST(ObjectSolve, CollinearOrCoincidentMarkersKeepThePreviousPose)
{
    const int order[3] = {1, 2, 3};
    const Point threeLocals[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Point fourLocals[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case
    {
        const char* name;
        const Point* locals;
        int n;
        Point markers[4];
    };
    // Only the measured markers are degenerate; the local points are well spread. Measured points
    // on one line leave the turn about that line open, and coincident ones leave the whole turn
    // open.
    const Case cases[] = {
        {"three collinear", threeLocals, 3, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
        {"three coincident", threeLocals, 3, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}},
        {"four coincident", fourLocals, 4, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}}},
    };
    for (const Case& c : cases) {
        AnalysisModel model;
        buildModel(model);
        rotationMatrixZ(model.poses[2].R, 0.4f);
        model.poses[2].t = {1, 2, 9};
        const RigidTransform before = model.poses[2];
        const ObjectParams_t object = makeObject(c.locals, c.n, order);
        Point markers[4] = {c.markers[0], c.markers[1], c.markers[2], c.markers[3]};
        // The 7s reveal a write to any of the variables. The expected return of 9 is the z of the
        // pose set above, which no marker in the table has.
        float sysVars[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_EQ(solveObjectBody(model, object, markers, sysVars), 9.0f) << c.name;
        for (float v : sysVars) EXPECT_EQ(v, 7.0f) << c.name;
        for (int k = 0; k < 9; ++k) EXPECT_EQ(model.poses[2].R[k], before.R[k]) << c.name;
        EXPECT_EQ(model.poses[2].t.z, 9.0f) << c.name;
        for (int i = 0; i < c.n; ++i) EXPECT_EQ(markers[i].x, c.markers[i].x) << c.name;
    }
}

TEST(ObjectSolve, PrintsTheTripleFitErrors)
{
    RigidTransform pose;
    pose.setIdentity();
    pose.t = {1, 0, 0};
    const Point local[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Point measured[3] = {{4, 0, 0}, {2, 4, 0}, {1, 1, 0}};
    testing::internal::CaptureStdout();
    // The pose shifts the local points to (1,0,0), (2,0,0) and (1,1,0). The measured points lie 3,
    // 4 and 0 away, and the total is the root of the summed squares: sqrt(9 + 16 + 0) = 5.
    printTripleFitErrors(pose, measured, local);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "errors = 3,4,0 = 5\n");
}

} // namespace
