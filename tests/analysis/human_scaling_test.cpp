/*
 * Fits a model to a subject of other proportions, frame by frame, and checks which segments are
 * scaled, when, and to what length. ScalingScene places markers on the subject, solves the model
 * from them and then runs one scaling step, so lengths reach the model through marker positions
 * alone. Progress is kept in the model's own flags, which is why a test has to run several frames
 * on one scene.
 */
#include "analysis/human_scaling.h"

#include "analysis/human_solve.h"
#include "tests/support/posed_human.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace ph = posed_human;

// The comma expression runs the fill during static initialisation, before a test body starts; the
// constant only gives it a place to run.
const bool g_servicesFilled = (test_support::fillTestSystemServices(), true);

float length(const Point& p)
{
    return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

// The model being scaled and a subject with longer shins, upper arms and forearms, whose
// markers the frames carry; every marker seen by two cameras unless a test says otherwise.
struct ScalingScene
{
    AnalysisModel model, subject;
    Problem problem;
    std::vector<Point> markers = std::vector<Point>(24, Point{0, 0, 0});
    std::vector<float> values = std::vector<float>(60, 0.0f);
    std::vector<int> rayCounts = std::vector<int>(24, 2);
    ph::Pose pose;

    ScalingScene()
    {
        ph::buildModel(model);
        ph::buildModel(subject);
        ph::setupOpenloop(problem);
        problem.kneeYOffset = 0.0f;
        problem.torsoReferenceLength = 28.0f;  // hips to the head markers' midpoint
        const int longer[] = {ph::LeftFoot, ph::RightFoot, ph::LeftLowerArm, ph::RightLowerArm};
        // A node's translation is its offset from the parent, so the segment is stretched at its
        // far end: the foot node lengthens the shin, the lower arm node the upper arm, and the
        // hand node the forearm.
        for (const int id : longer) subject.nodes[id]->translation.scale(1.2f);
        subject.nodes[ph::LeftHand]->translation.scale(1.1f);
        subject.nodes[ph::RightHand]->translation.scale(1.1f);
        pose.knee[0] = pose.knee[1] = 0.4f;
        pose.elbow[0] = pose.elbow[1] = -0.5f;
    }
    // The solve of the frame, then one scaling step; returns whether scaling finished.
    bool frame()
    {
        ph::openloopMarkers(subject, problem, pose, markers.data());
        solveHumanModel(model, problem, markers.data(), values.data());
        scaleHumanModel(model, problem, markers.data(), rayCounts.data());
        return model.scalingFinished != 0;
    }
    float rest(int id) const { return length(model.nodes[id]->translation); }
    float subjectRest(int id) const { return length(subject.nodes[id]->translation); }
};

TEST(AnalysisModelScaling, ChainTakesTheTargetLengthInProportion)
{
    AnalysisModel model;
    auto* a = new AnalysisModel::Node;
    a->translation = {0, 3, 0};
    auto* b = new AnalysisModel::Node;
    b->parent = 1;
    b->translation = {0, 0, -1};
    model.setNode(1, a);
    model.setNode(2, b);

    testing::internal::CaptureStderr();
    // The chain from body 2 up to body 0 measures 1 + 3 = 4, so a target of 8 gives the factor 2
    // for both nodes, logged from the far end inwards.
    EXPECT_TRUE(model.scaleChain(2, 0, 8.0f));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Scaling body 2 by 2\nScaling body 1 by 2\n");
    EXPECT_EQ(model.nodes[1]->translation.y, 6.0f);
    EXPECT_EQ(model.nodes[2]->translation.z, -2.0f);
    EXPECT_EQ(model.nodes[1]->scaled, 1);
    EXPECT_EQ(model.nodes[2]->scaled, 1);

    EXPECT_FALSE(model.scaleChain(2, 2, 5.0f));  // an empty chain
    // The chain from 2 to 1 holds body 2 alone, now of length 0. A factor of 5 / 0 would turn the
    // translation into NaN, which the comparison with 0 would catch.
    model.nodes[2]->translation = {0, 0, 0};
    EXPECT_FALSE(model.scaleChain(2, 1, 5.0f));  // a chain without length
    EXPECT_EQ(model.nodes[2]->translation.z, 0.0f);
}

TEST(HumanScaling, ScalesEachSegmentOnceFromTheTorsoOutwards)
{
    ScalingScene s;
    int finishedAt = 0;
    testing::internal::CaptureStderr();
    // The bound of 8 lets a scaling that never finishes fail the check below instead of looping
    // forever.
    for (int frame = 1; frame <= 8 && finishedAt == 0; ++frame)
        if (s.frame()) finishedAt = frame;
    const std::string log = testing::internal::GetCapturedStderr();
    // Torso and legs, then shoulders, upper arms, forearms: one frame each.
    EXPECT_EQ(finishedAt, 4);
    const int measured[] = {ph::LeftFoot,     ph::RightFoot,     ph::LeftLowerLeg,
                            ph::RightLowerLeg, ph::LeftLowerArm, ph::RightLowerArm,
                            ph::LeftHand,     ph::RightHand,     ph::LeftUpperArm};
    for (const int id : measured) {
        EXPECT_NEAR(s.rest(id), s.subjectRest(id), 0.01f) << id;
        EXPECT_EQ(s.model.nodes[id]->scaled, 1) << id;
    }
    EXPECT_EQ(s.model.nodes[ph::Back]->scaled, 1);
    EXPECT_NE(log.find("Scaling body 2 by 1\n"), std::string::npos);
    EXPECT_NE(log.find("Torso scale factor = 1\n"), std::string::npos);
    EXPECT_NE(log.find("upper arm length = 13.2\n"), std::string::npos);

    // Scaled segments are not touched again.
    const float shin = s.rest(ph::LeftFoot);
    // Only the subject grows, so a second measurement of the shin would show up both in the log
    // and in the length.
    s.subject.nodes[ph::LeftFoot]->translation.scale(1.5f);
    testing::internal::CaptureStderr();
    s.frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.rest(ph::LeftFoot), shin);
}

TEST(HumanScaling, AMarkerSeenByOneCameraWaitsForALaterFrame)
{
    ScalingScene s;
    // Ray counts are indexed by marker number minus one. Thigh and shin both end at the knee, so
    // one weak marker holds back both segments of the left leg, while the right leg goes ahead.
    s.rayCounts[2] = 1;  // left knee
    testing::internal::CaptureStderr();
    s.frame();
    EXPECT_EQ(s.model.nodes[ph::LeftFoot]->scaled, 0);
    EXPECT_EQ(s.model.nodes[ph::LeftLowerLeg]->scaled, 0);
    EXPECT_EQ(s.model.nodes[ph::RightFoot]->scaled, 1);
    s.rayCounts[2] = 2;
    s.frame();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.model.nodes[ph::LeftFoot]->scaled, 1);
    EXPECT_NEAR(s.rest(ph::LeftLowerLeg), s.subjectRest(ph::LeftLowerLeg), 0.01f);
}

TEST(HumanScaling, WithoutTorsoReferenceLengthScalingNeverFinishes)
{
    for (const float reference : {0.0f, -1.0f}) {
        ScalingScene s;
        s.problem.torsoReferenceLength = reference;
        testing::internal::CaptureStderr();
        // Ten frames are well beyond the four a full scaling takes in this scene. The torso never
        // gets its factor, and the arm segments that follow it stay unscaled.
        for (int frame = 0; frame < 10; ++frame) {
            EXPECT_FALSE(s.frame()) << reference;
            EXPECT_EQ(scaleHumanModel(s.model, s.problem, s.markers.data(), s.rayCounts.data()),
                      reference);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.model.nodes[ph::Back]->scaled, 0) << reference;
        EXPECT_EQ(s.model.nodes[ph::LeftUpperArm]->scaled, 0) << reference;
        EXPECT_EQ(s.model.nodes[ph::LeftHand]->scaled, 0) << reference;
        EXPECT_EQ(s.model.nodes[ph::LeftFoot]->scaled, 1) << reference;  // legs do not wait
    }
    ScalingScene scaled;  // with a reference length the step returns 0
    testing::internal::CaptureStderr();
    scaled.frame();
    // A return of 0 is ambiguous: a usable reference length gives it, and so does a reference
    // length of 0, which the step hands back unchanged.
    EXPECT_EQ(scaleHumanModel(scaled.model, scaled.problem, scaled.markers.data(),
                              scaled.rayCounts.data()),
              0.0f);
    testing::internal::GetCapturedStderr();
}

TEST(HumanScaling, ShoulderOffsetsBeyondTheMeasuredDistanceEndTheRun)
{
    ScalingScene s;
    s.problem.leftShoulderLocals = {0, 5, 0};
    // The block runs in a child process, so the exit does not end the test program. Two frames are
    // needed because the shoulders are scaled in the frame after the torso.
    EXPECT_EXIT(
        {
            s.frame();
            s.frame();
        },
        testing::ExitedWithCode(1), "The shoulder offsets are too large");
}

} // namespace
