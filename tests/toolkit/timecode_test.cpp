/*
 * Checks timecodes in three forms: VtTimecode with separate parts, VtPackedTimecode as one
 * integer, and VtFractionalTimecode, which adds a fraction of a frame. The tests go from packing
 * and frame counts through carrying, comparing, formatting and parsing to named rates and the
 * conversion of frame numbers into timecodes. Rate 0 stands for a timecode without a rate, and
 * many expectations turn on how a function treats it. The parsing tests read messages from the
 * shared VtDefaultStatus, so they clear it first and empty it again after failures.
 */
#include "toolkit/timecode.h"

#include "toolkit/status.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

// The parts are stored unchecked, which lets tests build values out of range, such as frame 27 at
// rate 25 or minute -1.
VtTimecode makeTimecode(int h, int m, int s, int f, int rate)
{
    VtTimecode tc;
    tc.hours = h;
    tc.minutes = m;
    tc.seconds = s;
    tc.frames = f;
    tc.rate = rate;
    return tc;
}

// EXPECT does not stop at the first difference, so one failure lists all the parts that differ;
// what names the case in the output.
void expectParts(const VtTimecode& tc, int h, int m, int s, int f, int rate, const std::string& what)
{
    EXPECT_EQ(tc.hours, h) << what;
    EXPECT_EQ(tc.minutes, m) << what;
    EXPECT_EQ(tc.seconds, s) << what;
    EXPECT_EQ(tc.frames, f) << what;
    EXPECT_EQ(tc.rate, rate) << what;
}

TEST(TimecodeTest, PacksAndUnpacksAllFiveParts)
{
    const VtPackedTimecode packed = VtPackTimecode(1, 2, 3, 4, 25);
    // The rate is the lowest digit in base 158 and the frame the next in base 157. Here 01:02:03
    // is 3723 seconds, 3723 * 157 + 4 = 584515, and 584515 * 158 + 25 = 92353395.
    EXPECT_EQ(packed, ((((1 * 60 + 2) * 60 + 3) * 157 + 4) * 158 + 25));
    expectParts(VtUnpackTimecode(packed), 1, 2, 3, 4, 25, "01:02:03:04/25");
    EXPECT_EQ(makeTimecode(1, 2, 3, 4, 25).pack(), packed);
    EXPECT_EQ(VtPackedTimecodeRate(packed), 25);
    // Setting the rate replaces the lowest digit alone: frame 4 stays frame 4 and is not converted
    // to the new rate.
    expectParts(VtUnpackTimecode(VtPackedTimecodeSetRate(packed, 30)), 1, 2, 3, 4, 30, "rate 30");

    // The largest timecode stays positive.
    const VtPackedTimecode largest = VtPackTimecode(23, 59, 59, 156, 157);
    // The value is 86400 * 157 * 158 - 1 = 2143238399, just under the 32-bit limit of 2147483647.
    // Larger bases for frame or rate would overflow a signed 32-bit integer.
    EXPECT_GT(largest, 0);
    expectParts(VtUnpackTimecode(largest), 23, 59, 59, 156, 157, "largest");
}

TEST(TimecodeTest, FrameCountsFollowDropFrameNumbering)
{
    struct Case
    {
        int count;
        bool dropFrame;
        int h, m, s, f;
    };
    // With drop-frame, numbers 0 and 1 are left out at the start of a minute, except in minutes
    // divisible by ten. Ten minutes thus hold 10 * 1800 - 9 * 2 = 17982 frames, which is why that
    // count gives exactly 00:10:00.
    const Case cases[] = {
        {1800, true, 0, 1, 0, 2},     // two frame numbers skipped at the minute
        {1799, true, 0, 0, 59, 29},
        {17982, true, 0, 10, 0, 0},   // no skip at the tenth minute
        {17983, true, 0, 10, 0, 1},
        {1800, false, 0, 1, 0, 0},
        {30 * 3600 + 7, false, 1, 0, 0, 7},
    };
    for (const Case& c : cases) {
        VtTimecode tc;
        ASSERT_TRUE(tc.fromFrameCount(c.count, 30, c.dropFrame));
        const std::string what = std::to_string(c.count) + (c.dropFrame ? " df" : "");
        expectParts(tc, c.h, c.m, c.s, c.f, 30, what);
        // Counting back must undo the conversion, which holds only if both calls get the same rate
        // and the same drop-frame flag.
        EXPECT_EQ(tc.toFrameCount(30, c.dropFrame), c.count) << what;
    }
}

TEST(TimecodeTest, FrameCountsWrapIntoOneDay)
{
    VtTimecode tc;
    // A day at 25 has 2160000 frames, so -1 becomes 2159999, the last frame of the day.
    ASSERT_TRUE(tc.fromFrameCount(-1, 25, false));
    expectParts(tc, 23, 59, 59, 24, 25, "-1");
    ASSERT_TRUE(tc.fromFrameCount(25LL * 86400 + 3, 25, false));
    expectParts(tc, 0, 0, 0, 3, 25, "one day + 3");

    // 61.5 s * 30 = 1845 frames, that is 61 whole seconds and 15 frames.
    ASSERT_TRUE(tc.fromSeconds(61.5, 30));
    expectParts(tc, 0, 1, 1, 15, 30, "61.5 s");
    EXPECT_DOUBLE_EQ(makeTimecode(1, 1, 1, 15, 30).toSeconds(30), 3661.5);
}

TEST(TimecodeTest, RateZeroIsRefusedInsteadOfDividing)
{
    // The parts are valid apart from the rate and differ from each other, so a write by any
    // refused call below would show in expectParts.
    VtTimecode tc = makeTimecode(1, 2, 3, 4, 0);
    EXPECT_FALSE(tc.fromFrameCount(100, 0, false));
    EXPECT_FALSE(tc.fromSeconds(10.0, 0));
    EXPECT_FALSE(tc.increment(0));
    EXPECT_FALSE(tc.decrement(0));
    EXPECT_FALSE(VtTimecodeNormalize(tc, 0));
    expectParts(tc, 1, 2, 3, 4, 0, "unchanged");
    // toSeconds has no success flag to return, so NaN signals the missing rate. Callers must test
    // with isnan, because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(tc.toSeconds(0)));

    // The packed value carries its own rate, here 0, so there is no frame limit to carry at and
    // the input comes back.
    const VtPackedTimecode packed = tc.pack();
    EXPECT_EQ(VtPackedTimecodeAddFrames(packed, 10), packed);

    // A frame rate that rounds to nothing leaves the reference as it is.
    VtFractionalTimecode reference{VtPackTimecode(0, 0, 1, 0, 30), 0.25f};
    const VtFractionalTimecode converted = VtTimecodeRateConversion(reference, 1, 30.0f, 0.0f).convert(5);
    EXPECT_EQ(converted.timecode, reference.timecode);
    EXPECT_FLOAT_EQ(converted.fraction, 0.25f);
}

TEST(TimecodeTest, AddFramesCarriesAndWrapsAtOwnRate)
{
    // Frame 24 + 1 reaches the rate 25 and carries through second 59 into the minute. Adding to
    // the packed integer directly would change the rate digit instead. A step back from midnight
    // lands on the last frame of the day.
    EXPECT_EQ(VtPackedTimecodeAddFrames(VtPackTimecode(0, 0, 59, 24, 25), 1), VtPackTimecode(0, 1, 0, 0, 25));
    EXPECT_EQ(VtPackedTimecodeAddFrames(VtPackTimecode(0, 0, 0, 0, 25), -1), VtPackTimecode(23, 59, 59, 24, 25));
}

TEST(TimecodeTest, IncrementAndDecrementCarryThroughAllParts)
{
    struct Case
    {
        VtTimecode from;
        bool forward;
        VtTimecode to;
    };
    // The rows cover a borrow that stops at the minute, a wrap across midnight in both directions
    // and a carry that stops at the hour.
    const Case cases[] = {
        {makeTimecode(1, 1, 0, 0, 25), false, makeTimecode(1, 0, 59, 24, 25)},
        {makeTimecode(0, 0, 0, 0, 25), false, makeTimecode(23, 59, 59, 24, 25)},
        {makeTimecode(23, 59, 59, 24, 25), true, makeTimecode(0, 0, 0, 0, 25)},
        {makeTimecode(0, 59, 59, 29, 30), true, makeTimecode(1, 0, 0, 0, 30)},
    };
    for (const Case& c : cases) {
        // Works on a copy because increment and decrement change the timecode in place, and c.from
        // is still needed for the rate and the failure text.
        VtTimecode tc = c.from;
        ASSERT_TRUE(c.forward ? tc.increment(c.from.rate) : tc.decrement(c.from.rate));
        EXPECT_EQ(tc.pack(), c.to.pack()) << VtTimecodeToString(c.from, true).c_str();
    }
}

TEST(TimecodeTest, NormalizeCarriesOncePerPart)
{
    // 27 - 25 leaves frame 2 and carries 1; second, minute and hour then each reach their limit
    // and go to 0.
    VtTimecode tc = makeTimecode(23, 59, 59, 27, 25);
    ASSERT_TRUE(VtTimecodeNormalize(tc, 25));
    expectParts(tc, 0, 0, 0, 2, 25, "wraps to the next day");

    // One limit is subtracted per part: 130 - 60 leaves second 70 and carries one minute. The call
    // still returns true, so success alone does not mean that the parts are in range.
    tc = makeTimecode(0, 0, 130, 0, 25);
    ASSERT_TRUE(VtTimecodeNormalize(tc, 25));
    expectParts(tc, 0, 1, 70, 0, 25, "single subtraction");
}

TEST(TimecodeTest, DifferencesComparisonsAndPartLimits)
{
    // a lies 10 s after midnight and b 10 s before it, so the shorter way round gives 20 s instead
    // of -86380 s. The sign tells which one is later.
    const VtPackedTimecode a = VtPackTimecode(0, 0, 10, 0, 25);
    const VtPackedTimecode b = VtPackTimecode(23, 59, 50, 0, 30);
    EXPECT_DOUBLE_EQ(VtPackedTimecodeDifference(a, b, 25), 20.0);  // across midnight
    EXPECT_DOUBLE_EQ(VtPackedTimecodeDifference(b, a, 25), -20.0);
    // Frame 15 at rate 30 and frame 5 at rate 10 are both half a second, so the times agree when
    // each is read at its own rate.
    EXPECT_DOUBLE_EQ(VtPackedTimecodeDifferenceOwnRates(VtPackTimecode(0, 0, 1, 15, 30), VtPackTimecode(0, 0, 1, 5, 10)),
                     0.0);

    // The rate takes no part in the comparison: 25 against 30 is equal, and frame 5 beats frame 4
    // even with rate 0.
    EXPECT_EQ(VtComparePackedTimecodes(VtPackTimecode(1, 2, 3, 4, 25), VtPackTimecode(1, 2, 3, 4, 30)), 0);
    EXPECT_EQ(VtComparePackedTimecodes(VtPackTimecode(1, 2, 3, 4, 25), VtPackTimecode(1, 2, 3, 5, 0)), -1);
    EXPECT_EQ(VtComparePackedTimecodes(VtPackTimecode(2, 0, 0, 0, 0), VtPackTimecode(1, 59, 59, 156, 157)), 1);

    // Parts are numbered 1 for hour, 2 for minute, 3 for second and 4 for frame. The frame limit
    // is rate - 1; without a rate it is 156, the largest frame that packing can hold.
    EXPECT_EQ(VtTimecodePartMax(1, 25), 23);
    EXPECT_EQ(VtTimecodePartMax(3, 25), 59);
    EXPECT_EQ(VtTimecodePartMax(4, 25), 24);
    EXPECT_EQ(VtTimecodePartMax(4, 0), 156);
    EXPECT_EQ(VtTimecodePartMax(7, 25), 0);
    EXPECT_TRUE(VtTimecodeValid(makeTimecode(23, 59, 59, 24, 25)));
    EXPECT_FALSE(VtTimecodePartValid(makeTimecode(0, 0, 0, 25, 25), 4));
    EXPECT_FALSE(VtTimecodeValid(makeTimecode(0, -1, 0, 0, 25)));

    // Indices run from 0 to 3 and are the part number less one.
    EXPECT_EQ(VtTimecodePartIndex(4), 3);
    EXPECT_EQ(VtTimecodePartFromIndex(0), 1);
    EXPECT_STREQ(VtTimecodePartName(2), "minute");
    // The order of these calls matters: the expected text comes from the call with 2 just before,
    // and the call with 4 then shows that known parts work again.
    EXPECT_STREQ(VtTimecodePartName(9), "minute");  // unknown part: previous text
    EXPECT_STREQ(VtTimecodePartName(4), "frame");
}

// EXPECT_DEATH runs the statement in a child process and matches the pattern against its error
// output, so the test program itself survives. The suite name ends in DeathTest, which makes
// googletest run it ahead of the other suites.
TEST(TimecodeDeathTest, InvalidPartNumbersAbort)
{
    EXPECT_DEATH(VtTimecodePartMax(0, 25), "Invalid timecode part\\.");
    EXPECT_DEATH(VtTimecodePartName(0), "Invalid timecode part\\.");
    EXPECT_DEATH(VtTimecodePartIndex(5), "timecode\\.cpp:[0-9]+: check failed: part >= 1 && part <= 4");
    EXPECT_DEATH(VtTimecodePartFromIndex(4), "timecode\\.cpp:[0-9]+: check failed: index >= 0 && index <= 3");
    // Code 10 fails the check, unlike code 12, for which the name is a null string in the rate
    // table test.
    EXPECT_DEATH(VtTimecodeRateName(10), "timecode\\.cpp:[0-9]+: check failed: code != kInvalidRateCode");
}

TEST(TimecodeTest, FormatsWithSeparatorFractionAndRate)
{
    const VtTimecode tc = makeTimecode(10, 20, 30, 15, 25);
    // The first flag puts ';' before the frame, the second adds the rate. The fraction gets four
    // decimals and loses its leading zero.
    EXPECT_EQ(VtTimecodeFormat(tc, true, true, 0.5f), "10:20:30;15.5000/25");
    EXPECT_EQ(VtTimecodeFormat(tc, false, false, 0.25f), "10:20:30:15.2500");
    // A negative fraction means that there is none, and rate 0 is left out although the rate was
    // asked for.
    EXPECT_EQ(VtTimecodeFormat(makeTimecode(1, 2, 3, 4, 0), false, true, -1.0f), "01:02:03:04");
    EXPECT_EQ(VtTimecodeToString(tc, true), "10:20:30:15/25");
    EXPECT_EQ(VtPackedTimecodeToStringSimple(tc.pack(), false), "10:20:30:15");
    EXPECT_EQ(VtPackedTimecodeToString(tc.pack(), true, false, -1.0f), "10:20:30;15");
}

TEST(TimecodeTest, ParsesPartsFractionDropFrameAndRate)
{
    VtDefaultStatus.clear();
    struct Case
    {
        const char* text;
        int h, m, s, f, rate;
        float fraction;
        bool dropFrame;
    };
    // Parts absent from the text still get a defined result: fraction -1 and rate 0. A ';' before
    // the frame sets dropFrame. Without a rate, frame 156 is accepted, as packing has room for it.
    const Case cases[] = {
        {"10:20:30:15/25", 10, 20, 30, 15, 25, -1.0f, false},
        {"10:20:30;15", 10, 20, 30, 15, 0, -1.0f, true},
        {"10:20:30:15.5", 10, 20, 30, 15, 0, 0.5f, false},
        {"10:20:30:156", 10, 20, 30, 156, 0, -1.0f, false},
        {"00:00:00;29.25/30", 0, 0, 0, 29, 30, 0.25f, true},
    };
    for (const Case& c : cases) {
        VtTimecode tc;
        // Both presets differ from what the row expects, so the parser has to write them itself,
        // also when the text has no fraction.
        float fraction = 7.0f;
        bool dropFrame = !c.dropFrame;
        ASSERT_TRUE(VtParseTimecodeText(c.text, tc, fraction, dropFrame, true)) << c.text << ": " << takeDefaultMessage();
        expectParts(tc, c.h, c.m, c.s, c.f, c.rate, c.text);
        EXPECT_FLOAT_EQ(fraction, c.fraction) << c.text;
        EXPECT_EQ(dropFrame, c.dropFrame) << c.text;

        // The packed variant has no outputs for fraction and drop-frame, yet must accept the same
        // texts and give the same parts.
        VtPackedTimecode packed = 0;
        ASSERT_TRUE(VtParsePackedTimecode(c.text, packed, true)) << c.text;
        EXPECT_EQ(packed, tc.pack()) << c.text;
    }
    EXPECT_EQ(takeDefaultMessage(), "");
}

TEST(TimecodeTest, ParseFailuresReportExactMessages)
{
    VtDefaultStatus.clear();
    struct Case
    {
        const char* text;
        const char* message;
    };
    // The rate affects the frame check: "30/25" is refused with the range 0-24 although the frame
    // stands first in the text. A written rate of 0 is an error, while a missing rate is not. A
    // rate above 157 would not fit its packed digit. ';' is accepted before the frame but not
    // after the hour.
    const Case cases[] = {
        {"10:20:30:30/25", "Invalid value (30) for frame.  Valid range of value is 0-24."},
        {"10:20:30:15/200", "The timecode frame rate cannot be greater than 157."},
        {"10:20:30:15/", "No value given for timecode frame rate."},
        {"10:20:30:15/x5", "Invalid value \"x5\" given for timecode frame rate."},
        {"10:20:30:15/0", "Invalid value \"0\" given for timecode frame rate."},
        {"", "No value given for hour."},
        {"10:20", "No value given for second."},
        {"10::30:00", "No value given for minute."},
        {"10:ab:30:00", "Invalid value (ab) for minute."},
        {"10: 20:30:00", "Invalid character ' ' in timecode."},
        {"24:00:00:00", "Invalid value (24) for hour.  Valid range of value is 0-23."},
        {"10:-1:00:00", "Invalid value (-1) for minute.  Valid range of value is 0-59."},
        {"10;20:30:00", "Expecting separator character ':' after hour."},
        {"10:20:30:15.5x", "Invalid value \".5x\" for timecode fraction."},
        {"10:20:30:15abc", "Unexpected extra characters \"abc\" in timecode."},
    };
    for (const Case& c : cases) {
        VtTimecode tc;
        EXPECT_FALSE(VtParseTimecode(c.text, tc, true)) << c.text;
        // Taking the message also empties the status; otherwise the silent call below would find
        // the old text.
        EXPECT_EQ(takeDefaultMessage(), c.message) << c.text;

        // Without reporting, nothing is said.
        EXPECT_FALSE(VtParseTimecode(c.text, tc, false)) << c.text;
        EXPECT_EQ(takeDefaultMessage(), "") << c.text;
    }

    // The parts read before the failure stay; a packed result is not written.
    VtTimecode tc;
    // Hour and minute were stored before "xx" stopped the parser, so a caller must not use the
    // timecode after a false result.
    EXPECT_FALSE(VtParseTimecode("01:02:xx:00", tc, false));
    expectParts(tc, 1, 2, 0, 0, 0, "partial");
    VtPackedTimecode packed = 12345;
    EXPECT_FALSE(VtParsePackedTimecode("01:02:xx:00", packed, false));
    EXPECT_EQ(packed, 12345);
}

TEST(TimecodeTest, NamedRateTable)
{
    // Codes 3 and 4 share the value 29.97 and differ in drop-frame. Code 11 is what the lookups
    // return when nothing matches, and its rate is 0.
    EXPECT_EQ(VtTimecodeRateName(4), "29.97df");
    EXPECT_TRUE(VtTimecodeRateName(12).isNull());
    EXPECT_FLOAT_EQ(VtTimecodeRateValue(0), 23.976023f);
    EXPECT_EQ(VtTimecodeRateValue(11), 0.0f);
    float fps = 0.0f;
    bool dropFrame = false;
    VtTimecodeRateInfo(4, fps, dropFrame);
    EXPECT_FLOAT_EQ(fps, 29.970028f);
    EXPECT_TRUE(dropFrame);
    VtTimecodeRateInfo(3, fps, dropFrame);
    EXPECT_FALSE(dropFrame);

    EXPECT_EQ(VtTimecodeRateFromName("29.97df"), 4);
    // Names are matched with their case, so "DF" is unknown.
    EXPECT_EQ(VtTimecodeRateFromName("29.97DF"), 11);
    EXPECT_EQ(VtTimecodeRateFromName("60"), 9);

    struct Case
    {
        bool dropFrame, strict;
        float value;
        int code;
    };
    // Strict accepts a close match such as 29.97 for 29.970028 and gives 11 otherwise. Without
    // strict, 26 falls to code 2 and 100 to code 9, while 20 lies too low and still gives 11. With
    // drop-frame, 40 becomes code 4.
    const Case cases[] = {
        {true, true, 29.97f, 4}, {false, true, 29.97f, 3}, {false, false, 26.0f, 2},
        {false, true, 26.0f, 11}, {false, false, 20.0f, 11}, {true, false, 40.0f, 4},
        {false, false, 100.0f, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VtTimecodeRateFromValue(c.dropFrame, c.strict, c.value), c.code)
            << c.value << (c.dropFrame ? " df" : "") << (c.strict ? " strict" : "");
    }

    // Snapping yields a usable rate even outside the table: 75 is held at 60 and 10 is raised to
    // 23.976, where the code lookup above refuses 20. 29.98 goes to 30, and drop-frame turns 30
    // into 29.970028.
    EXPECT_FLOAT_EQ(VtTimecodeRateSnap(false, 25.0f), 25.0f);
    EXPECT_FLOAT_EQ(VtTimecodeRateSnap(false, 29.98f), 30.0f);
    EXPECT_FLOAT_EQ(VtTimecodeRateSnap(true, 30.0f), 29.970028f);
    EXPECT_FLOAT_EQ(VtTimecodeRateSnap(false, 75.0f), 60.0f);
    EXPECT_FLOAT_EQ(VtTimecodeRateSnap(false, 10.0f), 23.976023f);
}

TEST(TimecodeTest, RateConversionGivesFractionalTimecodes)
{
    const VtFractionalTimecode reference{VtPackTimecode(1, 0, 0, 10, 30), 0.0f};
    // Frame 100 is tied to the reference. At 60 frames per second against a timecode rate of 30,
    // one frame is half a timecode frame, so frame 99 lies at 10 - 0.5 = 9.5, that is frame 9 and
    // fraction 0.5.
    const VtTimecodeRateConversion conversion(reference, 100, 30.0f, 60.0f);
    struct Case
    {
        int frame;
        VtPackedTimecode timecode;
        float fraction;
    };
    const Case cases[] = {
        {100, VtPackTimecode(1, 0, 0, 10, 30), 0.0f},
        {101, VtPackTimecode(1, 0, 0, 10, 30), 0.5f},
        {102, VtPackTimecode(1, 0, 0, 11, 30), 0.0f},
        {99, VtPackTimecode(1, 0, 0, 9, 30), 0.5f},  // floors below the base frame
    };
    for (const Case& c : cases) {
        const VtFractionalTimecode result = conversion.convert(c.frame);
        EXPECT_EQ(result.timecode, c.timecode) << c.frame;
        EXPECT_FLOAT_EQ(result.fraction, c.fraction) << c.frame;
    }

    int frame = 0;
    float fraction = 0.0f;
    // The mean of 1.125 is counted from frame 5, so one whole frame carries over and 0.125
    // remains. The second call gives 5.5 from its arguments alone, not from the values left here.
    VtAdvanceFractionalFrame(frame, fraction, 5, 6, 0.5f, 0.75f, 0.5f);  // (0.5 + 1.75) / 2
    EXPECT_EQ(frame, 6);
    EXPECT_FLOAT_EQ(fraction, 0.125f);
    VtAdvanceFractionalFrame(frame, fraction, 5, 5, 0.25f, 0.75f, 0.5f);
    EXPECT_EQ(frame, 5);
    EXPECT_FLOAT_EQ(fraction, 0.5f);

    float advanceFraction = -1.0f;
    // Three frames at 60 are 1.5 frames at 30. 00:00:59;29 is count 1799, and count 1800 is
    // numbered 00:01:00;02, with 0.5 left over.
    const VtPackedTimecode after = VtTimecodeAfterFrames("00:00:59;29", true, 10, 13, &advanceFraction, 30.0f, 60.0f);
    EXPECT_EQ(after, VtPackTimecode(0, 1, 0, 2, 30));  // 1.5 frames on, across the dropped numbers
    EXPECT_FLOAT_EQ(advanceFraction, 0.5f);
}

TEST(TimecodeTest, BestFractionalTimecodeExplainsMostFrames)
{
    // Frames at 60 fps stamped with a 30 fps timecode; frame 1 sits half a
    // frame after 01:00:00:00. One stamp is wrong.
    const VtPackedTimecode start = VtPackTimecode(1, 0, 0, 0, 30);
    VtDArray<VtTimecodeFrame> pairs;
    pairs.append({start, 1});
    pairs.append({VtPackedTimecodeAddFrames(start, 1), 2});
    pairs.append({VtPackedTimecodeAddFrames(start, 1), 3});
    pairs.append({VtPackedTimecodeAddFrames(start, 2), 4});
    pairs.append({VtPackedTimecodeAddFrames(start, 9), 5});

    const VtDArray<VtFractionalTimecode> candidates = VtCandidateFractionalTimecodes(pairs, 30.0f, 60.0f);
    // The loop below compares neighbours, so it needs two candidates to prove anything. The strict
    // comparison also rules out duplicates.
    ASSERT_GE(candidates.count(), 2);
    for (int i = 1; i < candidates.count(); ++i) {
        const bool ordered = candidates[i - 1].timecode < candidates[i].timecode ||
                             (candidates[i - 1].timecode == candidates[i].timecode &&
                              candidates[i - 1].fraction < candidates[i].fraction);
        EXPECT_TRUE(ordered) << i;
    }

    // With fraction 0.5 at frame 1, frames 1 to 5 lie at 0.5, 1, 1.5, 2 and 2.5, so their whole
    // parts are 0, 1, 1, 2 and 2. The first four match their stamps and the stamp 9 is the one
    // mismatch. With fraction 0, frame 2 would already fall into timecode frame 0.
    const VtFractionalTimecode best = VtBestFractionalTimecode(pairs, 30.0f, 60.0f);
    EXPECT_EQ(best.timecode, start);
    EXPECT_FLOAT_EQ(best.fraction, 0.5f);
    EXPECT_EQ(VtCountTimecodeMismatches(pairs, VtTimecodeRateConversion(best, 1, 30.0f, 60.0f)), 1);

    // An empty list leaves nothing to choose from and gives timecode 0.
    const VtFractionalTimecode none = VtBestFractionalTimecode(VtDArray<VtTimecodeFrame>(), 30.0f, 60.0f);
    EXPECT_EQ(none.timecode, 0);
}

} // namespace
