/*
 * Checks how frames that share a master timecode get fractions within it, how timecodes are looked
 * up, and how a motion is given a regular timecode from its frame rate. The motions come from a
 * list with one entry per frame, in which equal entries form a run sharing one timecode.
 * Restriping is tried with its requirements unmet, where the motion must stay as it was, and then
 * with them met.
 */
#include "motion/motion_timecodes.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const VtStr kMaster("master");

// Frames 1..n, frame i with the master timecode of frame group[i] (-1: none).
VaMotion motionWithTimecodes(const std::vector<int>& group)
{
    VaMotion motion;
    for (size_t i = 0; i < group.size(); ++i) {
        VaFrame frame(static_cast<int>(i) + 1, 1);
        if (group[i] >= 0) frame.setTimecode(kMaster, VtPackTimecode(1, 0, 0, group[i], 30), 0.0f);
        motion.addFrame(frame);
    }
    return motion;
}

std::vector<float> fractions(const VaMotion& motion)
{
    std::vector<float> result;
    for (int i = 0; i < motion.frameCount(); ++i) result.push_back(motion.frameAt(i)->masterFraction());
    return result;
}

TEST(MotionTimecodesTest, FractionsSpreadOverFramesSharingATimecode)
{
    // Each run of four is spread over the middles of four equal parts: (k + 0.5) / 4 gives 0.125,
    // 0.375, 0.625 and 0.875.
    VaMotion motion = motionWithTimecodes({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3});
    motion.assignTimecodeFractions(kMaster);
    const std::vector<float> f = fractions(motion);
    for (int group = 0; group < 3; ++group) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(f[group * 4 + k], 0.125f + 0.25f * k, 1e-6f) << group << " " << k;
        }
    }
}

TEST(MotionTimecodesTest, NoCountedRunChangesNothing)
{
    // There are just two runs, one at either end of the motion. They give no period to divide by,
    // so the fractions keep their initial 0.
    VaMotion motion = motionWithTimecodes({1, 1, 2, 2, 2, 2, 2, 2});
    motion.assignTimecodeFractions(kMaster);
    EXPECT_EQ(fractions(motion), std::vector<float>(8, 0.0f));
}

TEST(MotionTimecodesTest, FractionsStayInsideThePeriod)
{
    // Runs of 2 on average, then a run of 4: the fractions are held below 1.
    VaMotion motion = motionWithTimecodes({1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 5});
    motion.assignTimecodeFractions(kMaster);
    for (float f : fractions(motion)) {
        EXPECT_GT(f, 0.0f);
        EXPECT_LT(f, 1.0f);
    }
    // Index 8 is the third frame of the run of four. At two frames per timecode it would get 2.5 /
    // 2 = 1.25, which is held to 0.99.
    EXPECT_FLOAT_EQ(fractions(motion)[8], 0.99f);
}

TEST(MotionTimecodesTest, NamesAndRanges)
{
    // The master name is listed even when no frame has a master timecode, so a listed name does
    // not mean that hasTimecode is true.
    VaMotion motion = motionWithTimecodes({-1, -1});
    std::set<VtStr> names;
    motion.timecodeNames(names);
    EXPECT_EQ(names.count(kMaster), 1u);
    EXPECT_FALSE(motion.hasTimecode(kMaster));

    const VaMotion timed = motionWithTimecodes({-1, 5, 6, 7, 8});
    // The limits are packed with rate 0 and the frames with rate 30, yet they match. Codes 6 and 7
    // belong to frames 3 and 4; frame 1 has no code and does not disturb the search.
    const auto range = timed.frameRangeForTimecodes(VtPackTimecode(1, 0, 0, 6, 0), VtPackTimecode(1, 0, 0, 7, 0));
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(*range, std::make_pair(3, 4));
    EXPECT_FALSE(timed.frameRangeForTimecodes(VtPackTimecode(0, 0, 0, 0, 0), VtPackTimecode(0, 0, 0, 1, 0)));
}

TEST(MotionTimecodesTest, RestripingWithoutAFrameRateChangesNothing)
{
    VaMotion motion = motionWithTimecodes({1, 1, 2, 2});
    const VaMotion before = motion;
    VtStatus status;
    // The motion has no frame rate tag, so restriping reports this and changes neither frames nor
    // fractions.
    restripeTimecode(motion, -1, status, 30.0f, 0.0f);
    EXPECT_EQ(statusTexts(status), std::vector<std::string>{"Unable to determine the frame rate of the motion."});
    EXPECT_TRUE(motion == before);
    EXPECT_EQ(fractions(motion), fractions(before));
}

TEST(MotionTimecodesTest, RestripingGivesEveryFrameAnEvenTimecode)
{
    // 60 frames per second on a 30 frames per second timecode, one frame missing its code.
    VaMotion motion = motionWithTimecodes({0, 0, 1, -1, 2, 2, 3, 3});
    motion.setFrameRate(60.0f);
    VtStatus refused;
    VaMotion strict = motion;
    // A closeness of 0 requires a timecode on the frames beforehand. Frame 4 has none, so the call
    // is refused and the copy stays equal to the source.
    restripeTimecode(strict, 0, refused, 30.0f, 0.0f);
    EXPECT_EQ(statusTexts(refused),
              (std::vector<std::string>{"Restripe timecode failed closeness requirement of 0 timecode frame(s).",
                                        "Frame 4 must already have timecode."}));
    EXPECT_TRUE(strict == motion);

    VtStatus status;
    // With -1 the missing code is accepted and filled in.
    restripeTimecode(motion, -1, status, 30.0f, 0.0f);
    EXPECT_FALSE(status.hasMessages());
    for (int i = 0; i < motion.frameCount(); ++i) {
        ASSERT_TRUE(motion.frameAt(i)->hasMasterTimecode());
        const VtTimecode tc = VtUnpackTimecode(motion.frameAt(i)->masterTimecode());
        // At 60 motion frames to 30 timecode frames, two frames share a code: indexes 2 and 3 both
        // get 1, including the one that had none.
        EXPECT_EQ(tc.frames, i / 2) << i;
        EXPECT_EQ(tc.rate, 30) << i;
    }
}

} // namespace
