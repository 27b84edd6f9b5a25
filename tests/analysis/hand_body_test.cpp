#include "analysis/hand_body.h"

#include "math/coord_system.h"
#include "math/rotation.h"
#include "tests/support/test_services.h"
#include "tracking/sparse_assignment_solver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const bool g_servicesFilled = (test_support::fillTestSystemServices(), true);

constexpr float kUnset = -7.0f;

Point carry(const RigidTransform& frame, const Point& local)
{
    Point out;
    multiplyVectorMatrix3(out, local, frame.R);
    out.add(frame.t);
    return out;
}

// A forearm (body 1) and a hand (body 2, turned about x) under the root; the hand's three
// frame markers 1-3 placed by a world motion, fingers 4-7, wrist marker 8; finger variables
// 1-12, pitch 13, yaw 14.
struct HandScene
{
    AnalysisModel model;
    HandBody hand;
    RigidTransform placement;
    std::vector<Point> markers = std::vector<Point>(8);
    std::vector<float> values = std::vector<float>(14, kUnset);
    AssignmentSolver assignment;

    HandScene()
    {
        auto* arm = new AnalysisModel::Node;
        arm->translation = {0, 10, 0};
        auto* palm = new AnalysisModel::Node;
        palm->parent = 1;
        palm->translation = {0, -5, 0};
        rotationMatrixX(palm->rotation, 0.3f);
        model.setNode(1, arm);
        model.setNode(2, palm);

        const VtPoint reference[3] = {{0, 0, 0}, {2, 0, 0}, {1, -2, 0.5f}};
        for (int k = 0; k < 3; ++k) {
            hand.handReferencePoints[k] = reference[k];
            hand.handMarkerIds[k] = k + 1;
        }
        for (int i = 0; i < 4; ++i) hand.fingerMarkerIds[i] = 4 + i;
        for (int c = 0; c < 12; ++c) hand.fingerVariableIds[c] = c + 1;
        hand.wristMarkerId = 8;
        hand.pitchVariableId = 13;
        hand.yawVariableId = 14;
        hand.bodyId = 2;
        hand.ancestorBodyId = 0;

        rotationMatrixAxisAngle(placement.R, Point{0.6f, 0.0f, 0.8f}, 0.7f);
        placement.t = {3, 20, -4};
        for (int k = 0; k < 3; ++k) markers[k] = carry(placement, toPoint(reference[k]));
        const Point fingers[4] = {{-3, -6, 0}, {0, -7, 1}, {3, -6, 0}, {5, -3, 2}};
        for (int i = 0; i < 4; ++i) markers[3 + i] = carry(placement, fingers[i]);
        markers[7] = carry(placement, Point{1, 6, 0.5f});
    }
    void solve() { solveScaledExtraBody(model, hand, markers.data(), values.data(), assignment); }
    float var(int id) const { return values[id - 1]; }
    // The frames the fingers are measured in: the hand transform and, for the second finger,
    // the hand transform composed with the body's.
    RigidTransform handFrame() const { return handTransform(hand, markers.data()); }
    RigidTransform bodyFrame() const
    {
        RigidTransform B, q;
        bodyTransformToAncestor(B, model, 2, 0);
        const RigidTransform T = handFrame();
        q.compose(B, T);
        return q;
    }
    // Puts finger i where its local point is in its own frame.
    void placeFinger(int i, const Point& local)
    {
        markers[3 + i] = carry(i == 1 ? bodyFrame() : handFrame(), local);
    }
};

TEST(HandBody, WritesNothingBeforeScaling)
{
    HandScene s;
    s.solve();
    for (float v : s.values) EXPECT_EQ(v, kUnset);
}

TEST(HandBody, FingersAsAtScalingGiveZeroOffsetsAndWristAngles)
{
    HandScene s;
    scaleExtraBody(s.model, s.hand, s.markers.data());
    EXPECT_EQ(s.hand.scaled, 1);
    // The whole hand moved: the references are in the hand's frame, so nothing changes.
    for (Point& m : s.markers) m = carry(RigidTransform{{0, 1, 0, -1, 0, 0, 0, 0, 1}, {5, 0, 2}}, m);
    s.solve();
    for (int id = 1; id <= 14; ++id) EXPECT_NEAR(s.var(id), 0.0f, 1e-4f) << id;
}

TEST(HandBody, TurningTheWristAboutTheHandYAxisChangesOnlyTheYaw)
{
    HandScene s;
    scaleExtraBody(s.model, s.hand, s.markers.data());
    const RigidTransform q = s.bodyFrame();
    Point wrist;
    RigidTransform::toLocal(wrist, q, s.markers[7]);
    float Y[9];
    rotationMatrixY(Y, 0.1f);
    Point turned;
    multiplyVectorMatrix3(turned, wrist, Y);
    s.markers[7] = carry(q, turned);
    s.solve();
    EXPECT_NEAR(s.var(14), 0.1f, 1e-5f);
    EXPECT_NEAR(s.var(13), 0.0f, 1e-5f);

    s.hand.yawVariableId = 0;  // without a yaw variable the pitch alone is written
    s.values.assign(14, kUnset);
    s.solve();
    EXPECT_EQ(s.var(14), kUnset);
    EXPECT_NEAR(s.var(13), 0.0f, 1e-5f);
}

TEST(HandBody, AFingerFarFromEveryReferenceMatchesNone)
{
    HandScene s;
    scaleExtraBody(s.model, s.hand, s.markers.data());
    const VtPoint* ref = s.hand.fingerReferencePoints;
    s.placeFinger(0, Point{ref[0].x + 0.5f, ref[0].y, ref[0].z});
    s.placeFinger(2, Point{ref[2].x + 1000.0f, ref[2].y, ref[2].z});  // over 900 from all
    s.solve();
    EXPECT_NEAR(s.var(1), 0.5f, 1e-4f);
    // The far finger takes no slot, and its reference keeps offsets of 0.
    for (int c = 1; c < 12; ++c) EXPECT_NEAR(s.var(c + 1), 0.0f, 1e-4f) << c;
}

TEST(HandBody, FingersMatchedInACycleFillTheirSlots)
{
    HandScene s;
    scaleExtraBody(s.model, s.hand, s.markers.data());
    const VtPoint* ref = s.hand.fingerReferencePoints;
    // Measured 0 near reference 1, 1 near 2, 2 near 0, 3 near 3, each off by its own step.
    const int near[4] = {1, 2, 0, 3};
    const Point step[4] = {{0.1f, 0, 0}, {0, 0.2f, 0}, {0, 0, 0.3f}, {0.4f, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        const VtPoint& r = ref[near[i]];
        s.placeFinger(i, Point{r.x + step[i].x, r.y + step[i].y, r.z + step[i].z});
    }
    s.solve();
    for (int i = 0; i < 4; ++i) {
        const int slot = near[i];
        EXPECT_NEAR(s.var(3 * slot + 1), step[i].x, 1e-4f) << i;
        EXPECT_NEAR(s.var(3 * slot + 2), step[i].y, 1e-4f) << i;
        EXPECT_NEAR(s.var(3 * slot + 3), step[i].z, 1e-4f) << i;
    }
}

TEST(HandBody, ThreePointFrameHasItsOriginBetweenTheFirstTwoPoints)
{
    const RigidTransform f = threePointFrame({0, 0, 0}, {4, 0, 0}, {1, 3, 0});
    EXPECT_EQ(f.t.x, 2.0f);
    const float expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(f.R[k], expected[k], 1e-7f) << k;
}

} // namespace
