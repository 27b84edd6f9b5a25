/*
 * Builds small motions whose frames carry their own number as value, queries or edits them, and
 * compares the outcome with literal lists. Numbers and values are checked separately: the numbers
 * show how frames are labelled afterwards, the values show which content ended up where. The
 * analyzed-frame test also reads the default status, a global that it clears before the call it
 * examines. The death tests at the end pin down preconditions that stop the program instead of
 * returning an error.
 */
#include "motion/motion.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Since a frame's values equal its first number, they still identify it after renumbering, moving
// or reversing.
VaMotion motionWithFrames(std::initializer_list<int> numbers, int count = 1)
{
    VaMotion motion;
    for (int n : numbers) {
        VaFrame frame(n, count);
        frame.fill(static_cast<float>(n));
        motion.addFrame(frame);
    }
    return motion;
}

std::vector<int> numbers(const VaMotion& motion)
{
    std::vector<int> result;
    for (int i = 0; i < motion.frameCount(); ++i) result.push_back(motion.frameAt(i)->frameId());
    return result;
}

// Reads value 0 of each frame, so the motion needs at least one value per frame.
std::vector<float> firstValues(const VaMotion& motion)
{
    std::vector<float> result;
    for (int i = 0; i < motion.frameCount(); ++i) result.push_back((*motion.frameAt(i))[0]);
    return result;
}

TEST(MotionTest, LookupsOnAGappedMotion)
{
    const VaMotion motion = motionWithFrames({1, 2, 3, 7, 8});
    struct Case
    {
        const char* name;
        int result;
        int expected;
    };
    VtDArray<int> missing;
    // The limits 3 and 7 exist themselves, so only the gap between them, 4 to 6, is listed.
    motion.missingFrameIds(missing, 3, 7);
    // Steps count existing frames, not numbers: three back from 8 passes 7 and 3 and ends at 2.
    // Frame 5 is missing and equally far from 3 and 7, so the direction decides: 0 gives 7 and 1
    // gives 3. A search that runs off either end gives -1. lowerBound returns an index, here 3 for
    // frame 7.
    const Case cases[] = {
        {"nextFrameId(3, 1)", motion.nextFrameId(3, 1), 7},
        {"previousFrameId(7, 2)", motion.previousFrameId(7, 2), 2},
        {"countFramesInRange(2, 7)", motion.countFramesInRange(2, 7), 3},
        {"firstFreeIdAfter(1)", motion.firstFreeIdAfter(1), 4},
        {"lastIdOfRun(7)", motion.lastIdOfRun(7), 8},
        {"nearestFrameId(5, 0)", motion.nearestFrameId(5, 0), 7},
        {"nearestFrameId(5, 1)", motion.nearestFrameId(5, 1), 3},
        {"nearestFrameId(2, 1)", motion.nearestFrameId(2, 1), 2},
        {"nextFrameId(8, 1)", motion.nextFrameId(8, 1), -1},
        {"previousFrameId(1, 1)", motion.previousFrameId(1, 1), -1},
        {"stepForward(3, 0)", motion.stepForward(3, 0), 3},
        {"stepBack(8, 3)", motion.stepBack(8, 3), 2},
        {"lowerBound(4)", motion.lowerBound(4), 3},
        {"missing count", missing.count(), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ((std::vector<int>(missing.begin(), missing.end())), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(motion.findFrame(7)->frameId(), 7);
    EXPECT_EQ(motion.findFrame(5), nullptr);
    EXPECT_EQ(VaMotion().nearestFrameId(5, 0), -1);
}

TEST(MotionTest, RemovingListedFrames)
{
    struct Case
    {
        const char* name;
        std::vector<int> list;
        bool renumber;
        std::vector<int> numbers;
        std::vector<float> values;
        int removed;
    };
    // Taking 2 and 5 out of 1 to 6 leaves the content of 1, 3, 4 and 6, whether or not the frames
    // are then renumbered from 1. Listed numbers past the last frame are skipped and not counted,
    // so {5, 9, 12} removes one frame.
    const std::vector<Case> cases = {
        {"renumbered", {2, 5}, true, {1, 2, 3, 4}, {1, 3, 4, 6}, 2},
        {"kept numbers", {2, 5}, false, {1, 3, 4, 6}, {1, 3, 4, 6}, 2},
        {"entries above the last", {5, 9, 12}, false, {1, 2, 3, 4, 6}, {1, 2, 3, 4, 6}, 1},
        {"empty list", {}, true, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0},
    };
    for (const Case& c : cases) {
        VaMotion motion = motionWithFrames({1, 2, 3, 4, 5, 6});
        VtDArray<int> list;
        for (int n : c.list) list.append(n);
        EXPECT_EQ(motion.removeFrames(list, c.renumber), c.removed) << c.name;
        EXPECT_EQ(numbers(motion), c.numbers) << c.name;
        EXPECT_EQ(firstValues(motion), c.values) << c.name;
    }
}

TEST(MotionTest, RangeEditing)
{
    VaMotion crop = motionWithFrames({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The upper limit may lie past the last frame. Frames 3 to 10 remain and become 1 to 8, so the
    // first value is 3.
    crop.cropFrames(3, 20, true);
    EXPECT_EQ(numbers(crop), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(firstValues(crop).front(), 3.0f);

    VaMotion even = motionWithFrames({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The range 3 to 3 holds no even number and changes nothing. With 3 to 8, frames 4, 6 and 8
    // go, while 2 and 10 stay because they lie outside the range.
    even.removeEvenFrames(3, 3, false);
    EXPECT_EQ(even.frameCount(), 10);
    even.removeEvenFrames(3, 8, false);
    EXPECT_EQ(numbers(even), (std::vector<int>{1, 2, 3, 5, 7, 9, 10}));

    VaMotion reversed = motionWithFrames({1, 2, 3, 4, 5});
    // Only the content is reversed; the numbers stay ascending. Frames 2 and 4 swap values and 3
    // keeps its own.
    reversed.reverseRange(2, 4);
    EXPECT_EQ(numbers(reversed), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(firstValues(reversed), (std::vector<float>{1, 4, 3, 2, 5}));

    VaMotion appended = motionWithFrames({1, 5});
    // The appended frames are shifted to follow the last one and keep their spacing: after 5,
    // frame 10 becomes 6 and 12 becomes 8. The result is the first new number.
    EXPECT_EQ(appended.appendMotion(motionWithFrames({10, 12})), 6);
    EXPECT_EQ(numbers(appended), (std::vector<int>{1, 5, 6, 8}));

    VaMotion merged = motionWithFrames({1, 3});
    VaMotion other = motionWithFrames({2, 3});
    // Merging keeps both frames numbered 3 and empties the source motion.
    merged.mergeMotion(other);
    EXPECT_EQ(numbers(merged), (std::vector<int>{1, 2, 3, 3}));
    EXPECT_TRUE(other.isEmpty());

    VaMotion moved = motionWithFrames({1, 2, 3});
    // Giving frame 1 the number 5 also moves it behind frame 3, so the order by number holds.
    moved.moveFrame(1, 5);
    EXPECT_EQ(numbers(moved), (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(firstValues(moved).back(), 1.0f);

    VaMotion inserted = motionWithFrames({1, 4});
    inserted.insertFrame(VaFrame(2, 1));
    inserted.insertFrame(VaFrame(9, 1));
    EXPECT_EQ(numbers(inserted), (std::vector<int>{1, 2, 4, 9}));

    VaMotion copied;
    // The limits need not exist as frames: 2 to 6 picks 3 and 5.
    motionWithFrames({1, 3, 5, 7}).copyRange(copied, 2, 6);
    EXPECT_EQ(numbers(copied), (std::vector<int>{3, 5}));
}

TEST(MotionTest, FrameRateTags)
{
    VaMotion motion;
    motion.setFrameRate(120.0f);
    EXPECT_STREQ(motion.motionTag("FRAME_RATE").c_str(), "120.000000");
    float rate = 0.0f;
    EXPECT_TRUE(motion.frameRate(rate));
    EXPECT_FLOAT_EQ(rate, 120.0f);
    // A rate of 0 leaves the tag empty, and reading the rate then reports failure.
    motion.setFrameRate(0.0f);
    EXPECT_FALSE(motion.frameRate(rate));
    EXPECT_STREQ(motion.motionTag("FRAME_RATE").c_str(), "");
    // A positive rate as small as 0.0001 counts as no rate too.
    motion.setMotionTag("FRAME_RATE", "0.0001");
    EXPECT_FALSE(motion.frameRate(rate));
    // Unlike a frame rate of 0, a timecode rate of -1 is stored as given.
    motion.setTimecodeRate(-1.0f);
    EXPECT_STREQ(motion.motionTag("TIMECODE_RATE").c_str(), "-1.000000");
}

TEST(MotionTest, CopiesAndEquality)
{
    VaMotion motion = motionWithFrames({1, 2, 3}, 2);
    motion.setFrameRate(60.0f);
    // Self-assignment must leave the frames in place.
    motion = motion;
    EXPECT_EQ(motion.frameCount(), 3);
    VaMotion copy(motion);
    EXPECT_TRUE(copy == motion);
    // This differs from 60 by about 0.00001, so equality has to compare rates with a tolerance; 61
    // lies outside it.
    copy.setFrameRate(60.00001f);
    EXPECT_TRUE(copy == motion);
    copy.setFrameRate(61.0f);
    EXPECT_FALSE(copy == motion);
    copy = motion;
    (*copy.frameAt(1))[1] = 5.0f;
    EXPECT_FALSE(copy == motion);
    // The new count also resizes frames already in the motion, here from 2 values to 3.
    copy.setSysVarCount(3);
    EXPECT_EQ(copy.frameAt(2)->valueCount(), 3);
}

TEST(MotionTest, AnalyzedFrames)
{
    VaAnalyzedValue values[3] = {{0, 1.5f}, {0, 2.5f}, {0, 3.5f}};
    VaAnalyzedFrame first;
    first.frameNumber = 4;
    for (const VaAnalyzedValue& v : values) first.values.append(&v);
    // The first analyzed frame fixes the number of values at 3; later ones must match it.
    VaMotion motion(first);
    ASSERT_EQ(motion.frameCount(), 1);
    EXPECT_EQ(motion.sysVarCount(), 3);
    EXPECT_FLOAT_EQ((*motion.findFrame(4))[2], 3.5f);

    VaAnalyzedFrame shorter;
    shorter.frameNumber = 2;
    shorter.values.append(&values[0]);
    VtDefaultStatus.clear();
    // A frame with one value is refused with a message, and the motion keeps its single frame.
    motion.addAnalyzedFrame(shorter);
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{"The shipped analyzed frame's number of system variables (1) does not match "
                                       "the current motion's number of system variables (3)."});
    EXPECT_EQ(motion.frameCount(), 1);

    first.frameNumber = 2;
    // A matching frame goes in by number, so 2 lands before 4.
    motion.addAnalyzedFrame(first);
    EXPECT_EQ(numbers(motion), (std::vector<int>{2, 4}));
}

TEST(MotionTest, FrameTagNamesAndRemoval)
{
    VaMotion motion = motionWithFrames({1, 2});
    setTagValue(motion.frameAt(0)->tagListRef(), "B", "1");
    setTagValue(motion.frameAt(1)->tagListRef(), "A", "1");
    setTagValue(motion.frameAt(1)->tagListRef(), "$$x", "1");
    // Names are gathered over all frames and come sorted, with '$' ahead of the letters.
    const VtDArray<VtStr> all = motion.frameTagNames(false);
    ASSERT_EQ(all.count(), 3);
    EXPECT_STREQ(all[0].c_str(), "$$x");
    EXPECT_EQ(motion.frameTagNames(true).count(), 2);
    // B was the only tag of this frame; once it is gone the frame has no tag list, rather than an
    // empty one.
    motion.removeFrameTag("B");
    EXPECT_EQ(motion.frameAt(0)->tagList(), nullptr);
}

TEST(MotionDeathTest, PreconditionsAreChecked)
{
    const VaMotion motion = motionWithFrames({1, 2, 3});
    // The patterns are regular expressions, hence the escapes. A run can only be asked for from an
    // existing frame, and 5 is missing.
    EXPECT_DEATH(motion.lastIdOfRun(5),
                 "motion\\.cpp:[0-9]+: check failed: i < m_frames\\.count\\(\\) && m_frames\\[i\\]->frameId\\(\\) == n");
    EXPECT_DEATH(motion.nearestFrameId(2, 2), "Invalid search direction.");
    VaMotion editable = motionWithFrames({1, 2, 3});
    VtDArray<int> unsorted;
    unsorted.append(3);
    unsorted.append(1);
    // The list must be strictly ascending, so 3 followed by 1 stops the program, as a repeated
    // number would.
    EXPECT_DEATH(editable.removeFrames(unsorted, false),
                 "motion\\.cpp:[0-9]+: check failed: sorted\\[e - 1\\] < sorted\\[e\\]");
}

} // namespace
