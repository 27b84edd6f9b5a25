/*
 * Checks how the frames of a motion pose a body model, and how a range of frames is retimed into a
 * new motion. The retiming tests use motions in which value 0 equals the frame id, so a value in
 * the output tells directly which source position it was interpolated from. Frames before the
 * range are kept, those inside are rebuilt, and those after it are renumbered. A failed retiming
 * returns false and leaves the frames made so far in the output.
 */
#include "poses/animated_model.h"

#include "poses/body_coord_systems.h"
#include "tests/poses/pose_chain.h"
#include "tests/poses/pose_expect.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Frames with the given ids; value 0 of frame n is n, value 1 is 10 n.
VaMotion numberedMotion(const std::vector<int>& ids)
{
    VaMotion motion;
    for (int id : ids) {
        VaFrame frame(id, 2);
        frame[0] = VaVar(static_cast<float>(id));
        frame[1] = VaVar(10.0f * static_cast<float>(id));
        motion.insertFrame(frame);
    }
    return motion;
}

// Both ends are included, so range(1, 30) gives 30 ids and id n sits at index n - 1.
std::vector<int> range(int first, int last)
{
    std::vector<int> ids;
    for (int i = first; i <= last; ++i) ids.push_back(i);
    return ids;
}

struct Output
{
    int id;
    float value;
};

void expectFrames(const VaMotion& out, const std::vector<Output>& expected, const char* what)
{
    // Must stop here on a mismatch, because the loop indexes expected by the output's frame count.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(out.frameCount(), static_cast<int>(expected.size())) << what;
    for (int i = 0; i < out.frameCount(); ++i) {
        EXPECT_EQ(out.frameAt(i)->frameId(), expected[i].id) << what << " frame " << i;
        EXPECT_NEAR((*out.frameAt(i))[0].value, expected[i].value, 1e-4f) << what << " frame " << i;
    }
}

// The model stays empty, since retiming works on frame values and these tests pass no mapping.
// VtDefaultStatus is shared between tests and is cleared on both sides, so that a message belongs
// to the test that reads it.
class Retiming : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
    VaGraphicModel model;
};

TEST(AnimatedModel, FramesOfTheMotionPoseTheModelAndAMissingFrameGivesIdentity)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "hip", turnedAboutZ(0.5f, VtPoint{0, 0, 30}));
    model.linkBodies();
    VaGraphicMapping mapping;
    const int order[3] = {3, 2, 1};
    const int t[3] = {1, 2, 3}, r[3] = {0, 0, 0};
    mapping.addBodyMap(sixDofBodyMap(1, t, order, r));
    VaMotion motion;
    VaFrame frame(4, 3);
    frame[0] = VaVar(2.0f);
    motion.insertFrame(frame);
    // The same values go in again under id 9, leaving a gap at 5 to 8. The missing-frame check
    // uses 5, and nextFrameId must jump from 4 to 9.
    frame.setFrameId(9);
    motion.insertFrame(frame);

    VtCoordSystem rest, posed, cs;
    getBodyGlobalCoordSystem(rest, *model.bodies[1]);
    // The expected pose is computed directly from the frame's values, so the comparison covers the
    // lookup of the frame by id.
    getBodyScaledGlobalCoordSystemForFrame(posed, frame.values(), mapping, *model.bodies[1]);
    const VaAnimatedModel animated(&model, &mapping, &motion);
    animated.globalCoordSystem(cs, 1, 4);
    expectNear(cs, posed, "frame 4");
    animated.globalCoordSystem(cs, 1, 5);
    expectNear(cs, identity(), "missing frame");
    animated.globalCoordSystem(cs, 7, 4);
    expectNear(cs, identity(), "no such body");
    // With no motion at all the body keeps its rest pose, unlike a missing frame or body, which
    // gives identity.
    const VaAnimatedModel unposed(&model, &mapping, nullptr);
    unposed.globalCoordSystem(cs, 1, 4);
    expectNear(cs, rest, "no motion");

    EXPECT_EQ(animated.firstFrameId(), 4);
    EXPECT_EQ(animated.lastFrameId(), 9);
    EXPECT_EQ(animated.nextFrameId(4), 9);
    EXPECT_EQ(animated.nextFrameId(9), -1);
    EXPECT_EQ(unposed.firstFrameId(), -1);
    EXPECT_EQ(unposed.nextFrameId(0), -1);
}

TEST_F(Retiming, ResampleRangeRebuildsTheRangeAndRenumbersTheFramesAfterIt)
{
    const VaMotion motion = numberedMotion(range(1, 30));
    const VaAnimatedModel animated(&model, nullptr, &motion);
    struct Case
    {
        const char* name;
        int count;
        // The new frames are spread evenly with both ends included: five frames over 10 to 20 are
        // 2.5 apart, at 10, 12.5, 15, 17.5 and 20. A single frame takes the middle, 15. With none,
        // source frame 21 moves up to id 10.
        std::vector<Output> around; // output frames 9 onwards, up to four of them
    } cases[] = {
        {"two frames", 2, {{9, 9}, {10, 10}, {11, 20}, {12, 21}}},
        {"three frames", 3, {{9, 9}, {10, 10}, {11, 15}, {12, 20}}},
        {"five frames", 5, {{10, 10}, {11, 12.5f}, {12, 15}, {13, 17.5f}}},
        {"one frame", 1, {{9, 9}, {10, 15}, {11, 21}, {12, 22}}},
        {"no frame", 0, {{8, 8}, {9, 9}, {10, 21}, {11, 22}}},
    };
    // The range holds 11 source frames, so later ids move by count - 11, and the last one, 30,
    // becomes 19 + count.
    for (const Case& c : cases) {
        VaMotion out;
        EXPECT_TRUE(animated.resampleRange(10, 20, c.count, out, nullptr, nullptr, nullptr)) << c.name;
        VaMotion window;
        for (int i = 0; i < out.frameCount(); ++i)
            if (out.frameAt(i)->frameId() >= c.around.front().id && window.frameCount() < 4)
                window.addFrame(*out.frameAt(i));
        expectFrames(window, c.around, c.name);
        // Every source frame after the range is still there, shifted.
        EXPECT_EQ(out.frameAt(out.frameCount() - 1)->frameId(), 19 + c.count)
            << c.name;
    }
}

TEST_F(Retiming, StretchRangeSpreadsTheRangeOverTheLengthAndKeepsGapsAfterIt)
{
    const VaMotion motion = numberedMotion({1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 25});
    const VaAnimatedModel animated(&model, nullptr, &motion);
    VaMotion out;
    std::vector<float> steps;
    const VaStretchProgress record = [](const VaAnimatedModel&, VaMotion&, void* data, int, float step) {
        static_cast<std::vector<float>*>(data)->push_back(step);
        return true;
    };
    // A length of 3 puts values 10, 15 and 20 at ids 10 to 12. Frames after the range move back by
    // 8, so 21 and 25 become 13 and 17, still four apart.
    EXPECT_TRUE(animated.stretchRange(10, 20, out, nullptr, record, 3.0f, &steps));
    expectFrames(out, {{1, 1}, {10, 10}, {11, 15}, {12, 20}, {13, 21}, {17, 25}}, "stretch to 3");
    EXPECT_EQ(steps, (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(Retiming, EqualSpeedsReproduceTheFramesAndTheRampCoversTheRange)
{
    const VaMotion motion = numberedMotion(range(1, 30));
    const VaAnimatedModel animated(&model, nullptr, &motion);
    // Ten frame steps at speed 1 plus the first frame make 11; at speed 2 there are five steps, so
    // 6.
    EXPECT_EQ(frameCountForSpeeds(10, 20, 1.0f, 1.0f), 11);
    EXPECT_EQ(frameCountForSpeeds(10, 20, 2.0f, 2.0f), 6);
    VaMotion out;
    EXPECT_TRUE(animated.changeSpeedAverage(10, 20, out, nullptr, nullptr, 1.0f, 1.0f));
    std::vector<Output> expected;
    for (int id = 1; id <= 30; ++id) expected.push_back({id, static_cast<float>(id)});
    expectFrames(out, expected, "speed 1");

    // A ramp from slow to fast starts below the even fraction and ends at the whole range.
    const VtInterpFloatArrayCurve ramp = speedRampCurve(10, 20, 8, 0.5f, 2.5f);
    EXPECT_EQ(ramp.evaluate(0.0f), 0.0f);
    EXPECT_EQ(ramp.evaluate(1.0f), 1.0f);
    EXPECT_LT(ramp.evaluate(0.25f), 0.25f);
    float previous = 0.0f;
    // Samples the curve in steps of 0.05. It may never fall, or the retimed motion would run
    // backwards for a moment.
    for (int i = 1; i <= 20; ++i) {
        const float u = ramp.evaluate(0.05f * static_cast<float>(i));
        EXPECT_GE(u, previous) << i;
        previous = u;
    }
}

TEST_F(Retiming, MissingFrameAndAbortingProgressStopTheRetiming)
{
    VaMotion motion = numberedMotion(range(1, 30));
    std::vector<int> ids = range(1, 30);
    ids.erase(ids.begin() + 14); // frame 15
    const VaMotion gap = numberedMotion(ids);
    const VaAnimatedModel withGap(&model, nullptr, &gap);
    VaMotion out;
    // Three frames need source positions 10, 15 and 20, and 15 is the one missing. The ten frames
    // in the output are 1 to 10, finished before the gap was met.
    EXPECT_FALSE(withGap.resampleRange(10, 20, 3, out, nullptr, nullptr, nullptr));
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Frame 15 is not in the motion."}));
    EXPECT_EQ(out.frameCount(), 10);

    const VaAnimatedModel animated(&model, nullptr, &motion);
    int calls = 0;
    const VaResampleProgress stopSecond = [](const VaAnimatedModel&, VaMotion&, void* data, int) {
        // Counts the call first and then decides: the first call returns true, the second returns
        // false and stops the work.
        return ++*static_cast<int*>(data) < 2;
    };
    VaMotion aborted;
    EXPECT_FALSE(animated.resampleRange(10, 20, 6, aborted, nullptr, stopSecond, &calls));
    EXPECT_EQ(calls, 2);
    expectFrames(aborted, [] {
        std::vector<Output> frames;
        for (int id = 1; id <= 10; ++id) frames.push_back({id, static_cast<float>(id)});
        // Six frames over 10 to 20 are 2 apart, so output frame 11 holds 12. It is the last one
        // made before the stop.
        frames.push_back({11, 12.0f});
        return frames;
    }(), "aborted");
}

TEST_F(Retiming, FrameRateFollowsTheMotion)
{
    VaMotion motion = numberedMotion({1});
    VaAnimatedModel animated(&model, nullptr, &motion);
    // -1 stands for no known rate, both for a motion without one and, at the end, for no motion.
    EXPECT_EQ(animated.frameRate(), -1.0f);
    motion.setFrameRate(60.0f);
    // The model is told to fetch the rate again after the motion's rate changes, and likewise
    // after the motion is removed.
    animated.updateFrameRate();
    EXPECT_EQ(animated.frameRate(), 60.0f);
    animated.setMotion(nullptr);
    animated.updateFrameRate();
    EXPECT_EQ(animated.frameRate(), -1.0f);
}

} // namespace
