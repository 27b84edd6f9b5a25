/*
 * Poses a model with known joint angles, generates the markers that pose would show, and checks
 * that the solve finds the same angles again. Scene does this for the openloop setup, while the
 * closedloop test builds its own model, problem and club. Results arrive in an array indexed by
 * variable number minus one and prefilled with a sentinel, so a variable the solve left alone can
 * be told from one it set to zero. The remaining tests feed in swapped, coincident or too few
 * markers.
 */
#include "analysis/human_solve.h"

#include "analysis/human_model.h"
#include "math/coord_system.h"
#include "math/rotation.h"
#include "tests/support/posed_human.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace ph = posed_human;

const bool g_servicesFilled = (test_support::fillTestSystemServices(), true);

// Far outside the angles and positions expected in these tests, so finding it again means that
// nothing was written. It is finite, so isfinite alone does not prove a write.
constexpr float kSentinel = 123.0f;

struct Scene
{
    AnalysisModel model;
    Problem problem;
    std::vector<Point> markers = std::vector<Point>(24, Point{0, 0, 0});
    std::vector<float> values = std::vector<float>(60, kSentinel);

    Scene()
    {
        ph::buildModel(model);
        ph::setupOpenloop(problem);
    }
    // Markers come from the same model and problem the solve uses, so changes to either belong
    // before this call and changes to single markers after it.
    void generate(const ph::Pose& pose) { ph::openloopMarkers(model, problem, pose, markers.data()); }
    void solve() { solveHumanModel(model, problem, markers.data(), values.data()); }
    float var(int id) const { return values[id - 1]; }
};

// A variable and the value the solve should recover for it.
struct Expected
{
    const char* name;
    int variable;
    float value;
};

// Index 0 is the left side and 1 the right. Each joint has different values on the two sides, so
// results written to the wrong side do not pass.
ph::Pose bentPose()
{
    ph::Pose pose;
    pose.hips[0] = 0.1f, pose.hips[1] = 0.25f, pose.hips[2] = -0.15f;
    // The tests expect translations of 1, 1 and 2 for this position: x and z come back as they
    // are, y as the height above 38.
    pose.hipPosition = {1, 39, 2};
    pose.hip[0][0] = 0.3f, pose.hip[0][1] = 0.1f, pose.hip[0][2] = 0.05f;
    pose.hip[1][0] = -0.2f, pose.hip[1][1] = -0.05f, pose.hip[1][2] = -0.1f;
    pose.knee[0] = 0.6f, pose.knee[1] = 0.25f;
    pose.arm[0][0] = 0.4f, pose.arm[0][1] = 0.2f, pose.arm[0][2] = 0.3f;
    pose.arm[1][0] = -0.3f, pose.arm[1][1] = -0.1f, pose.arm[1][2] = -0.2f;
    pose.elbow[0] = -0.7f, pose.elbow[1] = -0.4f;  // elbows bend forward
    return pose;
}

TEST(HumanSolve, RecoversHipKneeAndElbowAnglesFromPosedMarkers)
{
    Scene s;
    const ph::Pose pose = bentPose();
    s.generate(pose);
    s.solve();

    // Joints that bentPose does not set, such as back, feet and head, have to come out as 0
    // although the hips they hang from are turned.
    const Expected expected[] = {
        {"hips x", 43, pose.hips[0]},         {"hips y", 4, pose.hips[1]},
        {"hips z", 5, pose.hips[2]},          {"left hip x", 9, pose.hip[0][0]},
        {"left hip y", 14, pose.hip[0][1]},   {"left hip z", 10, pose.hip[0][2]},
        {"left knee", 13, pose.knee[0]},      {"right hip x", 11, pose.hip[1][0]},
        {"right hip y", 16, pose.hip[1][1]},  {"right hip z", 12, pose.hip[1][2]},
        {"right knee", 15, pose.knee[1]},     {"left arm x", 17, pose.arm[0][0]},
        {"left arm y", 22, pose.arm[0][1]},   {"left arm z", 18, pose.arm[0][2]},
        {"left elbow", 21, pose.elbow[0]},    {"right arm x", 19, pose.arm[1][0]},
        {"right arm y", 24, pose.arm[1][1]},  {"right arm z", 20, pose.arm[1][2]},
        {"right elbow", 23, pose.elbow[1]},   {"back x", 6, 0.0f},
        {"back y", 7, 0.0f},                  {"back z", 8, 0.0f},
        {"left shoulder y", 39, 0.0f},        {"left shoulder z", 40, 0.0f},
        {"left foot pitch", 28, 0.0f},        {"left foot yaw", 37, 0.0f},
        {"head x", 25, 0.0f},                 {"head y", 26, 0.0f},
        {"head z", 27, 0.0f},                 {"translation x", 1, 1.0f},
        {"translation y", 2, 1.0f},           {"translation z", 3, 2.0f},
    };
    for (const Expected& e : expected) EXPECT_NEAR(s.var(e.variable), e.value, 0.01f) << e.name;
    EXPECT_EQ(s.var(49), kSentinel);  // no foot marker positions: no foot z rotation
}

TEST(HumanSolve, ClosedloopRecoversHipKneeElbowAndTheClubFromPosedMarkers)
{
    AnalysisModel model;
    ph::buildModel(model, true);
    Problem problem;
    ph::setupClosedloop(problem);
    const ph::Pose pose = bentPose();
    // The club is fitted to the posed hands before the markers are generated, since the markers
    // have to show the club where the hands hold it.
    ph::fitClubToHands(model, pose, problem);
    std::vector<Point> markers(22);
    ph::closedloopMarkers(model, problem, pose, markers.data());
    std::vector<float> values(55, kSentinel);
    solveHumanModel(model, problem, markers.data(), values.data());

    // One element more than the number of bodies, because the array is indexed directly by body
    // number.
    RigidTransform poses[ph::BodyCount + 1];
    ph::bodyPoses(model, pose, poses);
    // The club's translation is expected at the left hand's origin in world space.
    const Point grip = poses[ph::LeftHand].t;
    const Expected expected[] = {
        {"hips x", 36, pose.hips[0]},        {"hips y", 4, pose.hips[1]},
        {"hips z", 5, pose.hips[2]},         {"left hip x", 9, pose.hip[0][0]},
        {"left hip y", 14, pose.hip[0][1]},  {"left knee", 13, pose.knee[0]},
        {"right hip z", 12, pose.hip[1][2]}, {"right knee", 15, pose.knee[1]},
        {"left foot pitch", 28, 0.0f},       {"left foot z", 49, 0.0f},
        {"back x", 6, 0.0f},                 {"back z", 8, 0.0f},
        {"mid torso x", 53, 0.0f},           {"mid torso y", 54, 0.0f},
        {"left arm x", 17, pose.arm[0][0]},  {"left arm z", 18, pose.arm[0][2]},
        {"left elbow", 21, pose.elbow[0]},   {"right arm y", 24, pose.arm[1][1]},
        {"right elbow", 23, pose.elbow[1]},  {"left slide", 51, 0.0f},
        {"right slide", 52, 0.0f},           {"club x", 43, grip.x},
        {"club y", 44, grip.y},              {"club z", 45, grip.z},
        {"left hand x", 32, 0.0f},           {"right hand z", 31, 0.0f},
        {"head x", 25, 0.0f},                {"translation y", 2, 1.0f},
    };
    for (const Expected& e : expected) EXPECT_NEAR(values[e.variable - 1], e.value, 0.01f) << e.name;
    for (int id = 1; id <= 55; ++id) EXPECT_TRUE(std::isfinite(values[id - 1])) << id;
}

TEST(HumanSolve, HipTranslationScaleZeroGivesZeroTranslation)
{
    Scene s;
    for (float& scale : s.problem.hipTranslationScale) scale = 0.0f;
    s.generate(bentPose());
    s.solve();
    // An exact 0 instead of the sentinel shows that the translation is still written. Unscaled,
    // this pose would give 1, 1 and 2.
    EXPECT_EQ(s.var(1), 0.0f);
    EXPECT_EQ(s.var(2), 0.0f);
    EXPECT_EQ(s.var(3), 0.0f);
}

TEST(HumanSolve, KneeAngleAbovePiReportsZero)
{
    // With the ankle behind the knee's line, an over-straightened knee comes out above pi.
    Scene s;
    s.model.nodes[ph::LeftFoot]->translation.z = -3.0f;
    ph::Pose pose = bentPose();
    pose.knee[0] = -0.3f;
    s.generate(pose);
    s.solve();
    // The out-of-range angle is replaced by 0; it is neither passed on nor skipped, as the
    // sentinel would otherwise remain. The right knee is solved as usual.
    EXPECT_EQ(s.var(13), 0.0f);
    EXPECT_NEAR(s.var(15), pose.knee[1], 0.01f);

    pose.knee[0] = 0.5f;  // the same model bent forward is recovered
    s.generate(pose);
    s.solve();
    EXPECT_NEAR(s.var(13), 0.5f, 0.01f);
}

TEST(HumanSolve, SwappedWristAndHandMarkersAreSwappedBack)
{
    Scene straight, swapped;
    const ph::Pose pose = bentPose();
    straight.generate(pose);
    swapped.generate(pose);
    std::swap(swapped.markers[10], swapped.markers[16]);  // left wrist and hand
    std::swap(swapped.markers[11], swapped.markers[17]);  // right wrist and hand
    straight.solve();
    swapped.solve();
    // Exact equality holds because the markers are put back before anything is computed from them.
    // Two untouched variables would also compare equal, hence the sentinel check that follows.
    for (int id = 1; id <= 43; ++id) EXPECT_EQ(swapped.var(id), straight.var(id)) << id;
    EXPECT_NE(straight.var(32), kSentinel);  // the hand solve wrote the left hand

    swapped.problem.useHands = 0;  // without hands nothing is checked
    swapped.solve();
    // The wrong elbow angle also shows that the first solve left the caller's array swapped; had
    // it been corrected in place, this solve would match the straight one.
    EXPECT_GT(std::fabs(swapped.var(21) - straight.var(21)), 0.05f);
}

TEST(HumanSolve, LeftHandMarkersWriteTheirOwnVariables)
{
    Scene s;
    Problem& p = s.problem;
    const int markerIds[3] = {19, 20, 21};
    const int sysVars[3] = {44, 45, 46};
    const VtPoint locals[3] = {{1, -2, 0}, {-1, -2, 0}, {0, -5, 1}};
    for (int k = 0; k < 3; ++k) {
        p.leftHandMarkers[k] = markerIds[k];
        p.leftHandSysVars[k] = sysVars[k];
        p.leftHandLocals[k] = locals[k];
    }
    // Both counts have to cover the highest numbers assigned above, marker 21 and variable 46.
    p.markerCount = 21;
    p.sysVarCount = 46;
    ph::Pose pose = bentPose();
    pose.hand[0][0] = 0.1f, pose.hand[0][1] = 0.2f, pose.hand[0][2] = -0.15f;
    s.generate(pose);
    for (int k = 0; k < 3; ++k)
        s.markers[markerIds[k] - 1] = ph::worldPoint(s.model, pose, ph::LeftHand, toPoint(locals[k]));
    s.solve();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.var(sysVars[k]), pose.hand[0][k], 0.01f) << k;
    // With its own markers the left hand no longer writes 30, 32 and 34, the variables it
    // otherwise takes from the hand solve.
    EXPECT_EQ(s.var(30), kSentinel);
    EXPECT_EQ(s.var(32), kSentinel);
    EXPECT_EQ(s.var(34), kSentinel);
    EXPECT_NE(s.var(33), kSentinel);  // the right hand still takes the hand solve
    EXPECT_NEAR(s.var(21), pose.elbow[0], 0.01f);
}

TEST(HumanSolve, CoincidentMarkersLeaveNoNonFiniteValue)
{
    Scene s;
    s.values.assign(s.values.size(), 0.0f);
    // With all markers in one point every direction between them has length zero, so normalising
    // one would divide 0 by 0.
    for (Point& m : s.markers) m = {3, 40, 1};
    s.solve();
    for (int id = 1; id <= 43; ++id) EXPECT_TRUE(std::isfinite(s.var(id))) << id;

    // A finite frame, then a degenerate one: the earlier values stay.
    s.generate(bentPose());
    s.solve();
    // A copy is needed because the solve overwrites the array in place.
    const std::vector<float> before = s.values;
    for (Point& m : s.markers) m = {3, 40, 1};
    s.solve();
    for (int id = 1; id <= 43; ++id) EXPECT_TRUE(std::isfinite(s.var(id))) << id;
    // A result that is not finite is dropped and the variable keeps its value from the last good
    // frame.
    EXPECT_EQ(s.var(13), before[12]);  // the knee angle of a zero-length leg is not finite
}

TEST(HumanSolve, FootMarkerPositionsNeedTheLongerLayout)
{
    AnalysisModel model;
    ph::buildModel(model);
    Problem p;
    ph::setupOpenloop(p);
    p.useHands = 0;
    p.feetLocalsGiven = 1;
    // The failing call runs in a child process, so p is unchanged when the test goes on.
    EXPECT_EXIT(checkHumanModelBodies(&model, p), testing::ExitedWithCode(1),
                "An openloop problem with foot marker positions needs 19 markers and 50 "
                "system variables.");

    p.extraMarkers = 3;  // 19 markers
    // Assigning variable 50 raises the system variables to the required number, as the three extra
    // markers do for the markers. The next call is made directly, so an exit there would end the
    // whole test program.
    p.leftHandSysVars[0] = 50;
    checkHumanModelBodies(&model, p);
    EXPECT_EQ(p.footMarkers[2], 18);
    EXPECT_EQ(p.footMarkers[5], 19);
}

TEST(HumanSolve, PlaneAnglesOfANormalisedPair)
{
    // The values agree with atan2(first, second), and with the arguments exchanged for the swapped
    // form: (1, -1) gives three quarters of pi in one and minus a quarter in the other. The pair
    // (2, 2) shows that its length does not matter.
    EXPECT_FLOAT_EQ(planeAngle(2.0f, 2.0f), 0.25f * 3.14159265f);
    EXPECT_FLOAT_EQ(planeAngle(1.0f, -1.0f), 0.75f * 3.14159265f);
    EXPECT_FLOAT_EQ(planeAngleSwapped(1.0f, -1.0f), -0.25f * 3.14159265f);
}

} // namespace
