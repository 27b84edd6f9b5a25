/*
 * Covers the helpers around the frame loop: reading the thread count, turning camera and selection
 * lists into lookup arrays, advancing and printing the timecode, numbering frames, and clearing
 * the per-camera buffers before the first frame. Bad input is answered with a message on stderr
 * and a default, a skipped entry or a refusal, so several tests capture that stream and compare
 * the exact text.
 */
#include "driver/run/run_loop.h"
#include "params/disabled_cameras.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(ThreadCount, EnvironmentValueWithDefaultAndWarning)
{
    struct Case {
        const char* value;
        bool threaded;
        int expected;
        bool warns;
    };
    const Case cases[] = {
        {nullptr, true, 4, false}, {"1", true, 1, false},  {"8", true, 8, false},
        {"0", true, 4, true},      {"abc", true, 4, true}, {"3x", true, 4, true},
        {"-2", true, 4, true},     {"8", false, 1, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // An unset value gives the default of 4 silently, while zero, negative or partly numeric
        // text gives 4 with a warning. Without threading the result is 1 even for a valid "8".
        EXPECT_EQ(parseThreadCount(c.value, c.threaded), c.expected) << (c.value ? c.value : "null");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.warns ? "QUARN_MOKAR_THREADS is invalid\n" : "");
    }
}

TEST(DisabledCameras, NumbersWithinTheCountAreSetOthersReported)
{
    VtDArray<bool> flags(3, false);
    VtDArray<int> numbers;
    for (int n : {1, 4, 3, 0}) numbers.append(n);
    testing::internal::CaptureStderr();
    // Camera numbers count from 1, so 3 sets flags[2]. A bad number does not stop the loop: 3 is
    // still applied after 4 is reported.
    markDisabledCameras(flags, numbers);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Camera 4 was disabled, but there are only 3 cameras.\n"
              "Camera 0 was disabled, but there are only 3 cameras.\n");
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
    EXPECT_TRUE(flags[2]);
}

TEST(DisabledCameras, ActiveListNullEnablesAllEmptyDisablesAll)
{
    VtDArray<bool> flags;
    cameraDisabledFlags(flags, 3, VtNullable<VtDArray<int>>());
    for (bool f : flags) EXPECT_FALSE(f);
    cameraDisabledFlags(flags, 3, VtNullable<VtDArray<int>>(VtDArray<int>()));
    for (bool f : flags) EXPECT_TRUE(f);
    VtDArray<int> active;
    active.append(0);
    active.append(1);
    // The list holds one active flag per camera, not camera numbers: entry 0 is 0, which disables
    // the first camera, and entry 1 is 1, which leaves the second enabled.
    cameraDisabledFlags(flags, 3, VtNullable<VtDArray<int>>(active));
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
    EXPECT_TRUE(flags[2]);  // beyond the list
}

TEST(SelectionList, InverseMapAndRefusalOutsideTheRange)
{
    SelectionList selection;
    VtDArray<int> list;
    for (int id : {3, 1}) list.append(id);
    ASSERT_TRUE(setSelectionList(selection, list, 4));
    EXPECT_EQ(selection.list.count(), 2);
    ASSERT_EQ(selection.inverse.count(), 4);
    // The inverse maps an id less one to its position in the list, with -1 for ids not selected:
    // id 1 stands second, so inverse[0] is 1.
    EXPECT_EQ(selection.inverse[0], 1);
    EXPECT_EQ(selection.inverse[1], -1);
    EXPECT_EQ(selection.inverse[2], 0);
    EXPECT_EQ(selection.inverse[3], -1);

    VtDArray<int> bad;
    bad.append(5);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setSelectionList(selection, bad, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Selection id 5 is outside 1..4.\n");
    // A refused list leaves the earlier selection in place.
    EXPECT_EQ(selection.list.count(), 2);
}

TEST(PointsFromRange, CopiesInOrder)
{
    const VtPoint points[] = {{1, 2, 3}, {4, 5, 6}};
    const VtDArray<VtPoint> copy = pointsFromRange(points, points + 2);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_EQ(copy[1].y, 5.0f);
    EXPECT_EQ(pointsFromRange(points, points).count(), 0);
}

TEST(Timecode, AdvancesByFieldsAndWrapsEveryPart)
{
    struct Case {
        FrameTimecode before;
        FrameTimecode after;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 0}, {1, 2, 3, 4, 1}},
        {{1, 2, 3, 4, 1}, {1, 2, 3, 5, 0}},
        {{1, 2, 3, 29, 1}, {1, 2, 4, 0, 0}},
        {{1, 59, 59, 29, 1}, {2, 0, 0, 0, 0}},
        {{99, 59, 59, 29, 1}, {0, 0, 0, 0, 0}},
        {{-1, 5, 5, 5, 1}, {-1, 5, 5, 5, 1}},  // no timecode: only the counter
    };
    for (const Case& c : cases) {
        FrameTimecode t = c.before;
        int counter = 7;
        VtDArray<Problem> problems;
        // Two fields make a frame and 30 frames a second, so a carry starts only from field 1. The
        // problem list is empty here, which leaves just the counter and the timecode to change.
        advanceTimecode(counter, t, problems);
        EXPECT_EQ(counter, 8);
        EXPECT_EQ(t.hours, c.after.hours);
        EXPECT_EQ(t.minutes, c.after.minutes);
        EXPECT_EQ(t.seconds, c.after.seconds);
        EXPECT_EQ(t.frames, c.after.frames);
        EXPECT_EQ(t.field, c.after.field);
    }
    EXPECT_TRUE(isValidTimecode({99, 59, 59, 29, 0}));
    EXPECT_FALSE(isValidTimecode({-1, 0, 0, 0, 0}));
    EXPECT_FALSE(isValidTimecode({0, 60, 0, 0, 0}));
    EXPECT_FALSE(isValidTimecode({0, 0, 0, 30, 0}));
}

TEST(Timecode, PrintsWithCommas)
{
    char buffer[64] = {};
    std::FILE* out = fmemopen(buffer, sizeof buffer, "w");
    printTimecodeCommas(out, {10, 0, 5, 29, 1});
    // Closing the stream flushes the text into the buffer, so the comparison must come after it.
    std::fclose(out);
    // The parts are not padded with zeros, and the field is left out.
    EXPECT_STREQ(buffer, "10,0,5,29");
}

TEST(FrameNumbers, InputNumberGrowsReportedNumberMayRunBackwards)
{
    // -tskip 1 (every second frame), -i 3, -start_id 1000 -reverse_ids.
    for (int k = 0; k < 4; ++k) {
        // Input frames count from 1, so skipping 3 makes frame 4 the first one read; with a step
        // of 2 the next is 6.
        EXPECT_EQ(inputFrameNumber(k, 2, 3), 2 * k + 4);
        EXPECT_EQ(reportedFrameNumber(k, 2, 3, 1000, true), 1000 - 2 * k - 3);
        // Counting forwards from a start id of 1, the reported number equals the input number:
        // both are 6 for k = 1.
        EXPECT_EQ(reportedFrameNumber(k, 2, 3, 1, false), 1 + 3 + 2 * k);
    }
}

}  // namespace

// Storage that held other values (here a fill pattern) is cleared field by field, so the first
// frames cannot depend on what the allocator handed out.
TEST(CameraBuffers, EveryPredictionEntryStartsAbsentWithZeroFields)
{
    const int cameras = 2;
    GlobLists globs(cameras);
    PrevGlobLists recent(cameras);
    PrevGlobLists older(cameras);
    Occlusions occlusions(cameras);
    for (int c = 0; c < cameras; ++c) {
        // A nonzero pattern makes any field that the clearing misses show up in the checks below.
        std::memset(recent[c].entries, 0x5a, sizeof recent[c].entries);
        std::memset(older[c].entries, 0x5a, sizeof older[c].entries);
    }
    clearCameraBuffers(globs, recent, older, occlusions, 7);
    for (int c = 0; c < cameras; ++c) {
        EXPECT_EQ(recent[c].count, 0);
        // The last argument becomes the count of the older lists only, yet their entries are
        // cleared as well.
        EXPECT_EQ(older[c].count, 7);
        for (const PrevGlobList_s* list : {&recent[c], &older[c]}) {
            for (int m = 0; m < kMaxMarkers; ++m) {
                const PrevGlobEntry& e = list->entries[m];
                // Absent has to be -1 because 0 is a valid internal marker id. The loop covers the
                // full capacity, not just the count, and stops at the first mismatch rather than
                // reporting thousands.
                ASSERT_EQ(e.markerId, -1) << c << " " << m;
                ASSERT_EQ(e.x, 0.0f);
                ASSERT_EQ(e.y, 0.0f);
                ASSERT_EQ(e.rayError, 0.0f);
                ASSERT_EQ(e.weight, 0.0f);
                ASSERT_EQ(e.motion, 0.0f);
            }
        }
    }
}
