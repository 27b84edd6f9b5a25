/*
 * Checks the exact text of the run's small result files: motion records, system-variable
 * snapshots, output maps and marker loss lines. The helpers build timecodes, index tables and
 * per-camera marker lists from literals; a writer then fills a file in a temporary directory, and
 * the text is compared whole. Failures come in two kinds: a snapshot that cannot be opened gives a
 * message on stderr and the run goes on, while a write error ends the process with status 1 and
 * names the file.
 */
#include "driver/output/result_files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using test_support::fileText;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

FrameTimecode timecode(int h, int m, int s, int f)
{
    FrameTimecode t;
    t.hours = h;
    t.minutes = m;
    t.seconds = s;
    t.frames = f;
    return t;
}

VtDArray<int> intArray(std::initializer_list<int> values)
{
    VtDArray<int> a;
    a.resize(static_cast<int>(values.size()));
    int i = 0;
    for (int v : values) a[i++] = v;
    return a;
}

// One camera per list of marker ids.
GlobLists globLists(std::initializer_list<std::initializer_list<int>> cameras)
{
    GlobLists lists;
    lists.resize(static_cast<int>(cameras.size()));
    int c = 0;
    for (const auto& ids : cameras) {
        // count doubles as the append position below, so it has to be 0 before the first id is
        // stored.
        lists[c].count = 0;
        for (int id : ids) lists[c].globs[lists[c].count++].markerId = id;
        ++c;
    }
    return lists;
}

std::string motionRecordText(const FrameTimecode& t)
{
    test_support::TempDir dir;
    const std::string path = dir.file("motion.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    const float values[] = {1.5f, 99.0f, 0.125f};
    writeMotionRecord(file, 7, t, values, 3, intArray({0, -1, 2}));
    // Closing flushes the buffered text, which fileText could otherwise miss.
    std::fclose(file);
    return fileText(path);
}

TEST(MotionRecord, WritesTheTimecodeOnlyWhenItIsValid)
{
    const std::string values = "    Value      #   Description\n1.5 1\n0 2\n0.125 3\n";
    struct Case { const char* name; FrameTimecode timecode; const char* head; };
    // Negative hours, hour 24 and frame 157 each drop the timecode from the heading; the record
    // itself is still written.
    const Case cases[] = {
        {"valid", timecode(10, 20, 30, 15), " Results for field 7   10:20:30:15\n"},
        {"no timecode", timecode(-1, 0, 0, 0), " Results for field 7\n"},
        {"frames 157", timecode(1, 2, 3, 157), " Results for field 7\n"},
        {"hours 24", timecode(24, 0, 0, 0), " Results for field 7\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(motionRecordText(c.timecode), c.head + values) << c.name;
    }
    // With a null file the call only has to return; there is nothing to compare.
    writeMotionRecord(nullptr, 1, timecode(-1, 0, 0, 0), nullptr, 0, VtDArray<int>());
}

TEST(MotionRecord, AFullDiskEndsTheRun)
{
    // The block runs in a child process, so its exit does not end the tests. Opening /dev/full
    // succeeds and so short a text stays in the stdio buffer, so the writer must flush before it
    // returns for the error to show.
    EXPECT_EXIT(
        {
            std::FILE* file = std::fopen("/dev/full", "w");
            const float values[] = {1.0f};
            writeMotionRecord(file, 1, timecode(-1, 0, 0, 0), values, 1, intArray({0}),
                              "take.mot");
        },
        testing::ExitedWithCode(1),
        "Terminate: message=Error writing take.mot: No space left on device");
}

TEST(SystemVariableSnapshot, WritesAOneFrameFileInNewDirectories)
{
    test_support::TempDir dir;
    // Neither snap nor snap/a exists yet; the writer has to make both.
    const std::string path = dir.file("snap/a/values.txt");
    const float values[] = {2.0f, 3.0f};
    CaptureStderr();
    writeSystemVariableSnapshot(path.c_str(), values, 2, 4, timecode(-1, 0, 0, 0),
                                intArray({1, 0}));
    EXPECT_EQ(GetCapturedStderr(), "Saved " + path + "\n");
    EXPECT_EQ(fileText(path), "Vyr System Variable File\nv1.00\n1\n2\n Results for field 4\n"
                              "    Value      #   Description\n3 1\n2 2\n");

    CaptureStderr();
    // snap is a directory by now, so it cannot be opened as a file. The writer reports this and
    // returns instead of ending the run.
    writeSystemVariableSnapshot(dir.file("snap").c_str(), values, 2, 4, timecode(-1, 0, 0, 0),
                                intArray({1}));
    EXPECT_EQ(GetCapturedStderr(), "Unable to create " + dir.file("snap") + "\n");
}

TEST(OutputMap, WritesNarrowAndWideIdLinesAndSkipsIgnoredCameras)
{
    test_support::TempDir dir;
    const std::string path = dir.file("map.txt");
    // Marker index 0 -> 3, 1 -> 12, 2 -> 1000.
    const VtDArray<int> numbers = intArray({3, 12, 1000});
    // Camera 1 gives 3, 12 and 0, the 0 standing for id -1. Camera 2 is ignored and leaves no
    // lines. Camera 3 includes 1000, which is too wide for the three-character columns, so its
    // line starts with "!" and separates the numbers by spaces. Camera 4 has no globs and still
    // gets its heading and an empty line.
    const GlobLists lists = globLists({{0, 1, -1}, {5}, {0, 1, 2, -1}, {}});
    const int ignored[] = {0, 1, 0, 0};
    std::FILE* file = std::fopen(path.c_str(), "w");
    writeOutputMapFrame(numbers, file, lists, 3, ignored);
    std::fclose(file);
    EXPECT_EQ(fileText(path), "    3   1\n  3 12  0\n    3   3\n!3 12 1000 0\n    3   4\n\n");

    // An id beyond the table is named each time it is examined and written as 0.
    std::FILE* other = std::fopen(path.c_str(), "w");
    CaptureStderr();
    // The table has three entries, so 2 is the highest index it accepts. A null ignore list skips
    // no camera here.
    writeOutputMapFrame(numbers, other, globLists({{5}}), 1, nullptr);
    EXPECT_EQ(GetCapturedStderr(), "number is 5, but the max number is 2\n"
                                  "number is 5, but the max number is 2\n");
    std::fclose(other);
    EXPECT_EQ(fileText(path), "    1   1\n  0\n");
}

TEST(GlobIdMapFile, SavesOneFrameOrSaysItCannotOpen)
{
    test_support::TempDir dir;
    const std::string path = dir.file("maps/frame.map");
    const int ignored[] = {0};
    CaptureStderr();
    // Marker index 1 selects the second number, 7, under the heading for frame 9 and camera 1.
    writeGlobIdMapFile(path.c_str(), globLists({{1}}), 9, ignored, intArray({4, 7}));
    EXPECT_EQ(GetCapturedStderr(), "Saved " + path + "\n");
    EXPECT_EQ(fileText(path), "    9   1\n  7\n");

    CaptureStderr();
    // The first call created maps as a directory, so opening it as a file fails.
    writeGlobIdMapFile(dir.file("maps").c_str(), globLists({{1}}), 9, ignored, intArray({4}));
    EXPECT_EQ(GetCapturedStderr(), "Unable to open " + dir.file("maps") + "\n");
}

TEST(EnsureParentDirectory, ReportsADirectoryItCannotMake)
{
    test_support::TempDir dir;
    // plain is a regular file, so no directory can be made beneath it.
    std::fclose(std::fopen(dir.file("plain").c_str(), "w"));
    CaptureStderr();
    EXPECT_FALSE(ensureParentDirectory(dir.file("plain/sub/x.txt").c_str()));
    EXPECT_NE(GetCapturedStderr().find("plain"), std::string::npos);
    // A bare file name has no parent to create and counts as success.
    EXPECT_TRUE(ensureParentDirectory("nodir.txt"));
}

TEST(MarkerLossLine, ListsMarkersWithAtMostOneRay)
{
    test_support::TempDir dir;
    const std::string path = dir.file("loss.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    // Indexes 4 and 8 have one ray and none; the line names them counted from 1, as 5 and 9.
    int rays[9] = {2, 2, 2, 2, 1, 3, 2, 2, 0};
    writeMarkerLossLine(file, markerLossFieldNumber(1, 0, 0, 1, false), rays, 9);
    for (int& r : rays) r = 2;
    // With two rays for each marker nothing is written, not even the field number, so the file
    // keeps its single line.
    writeMarkerLossLine(file, 2, rays, 9);
    std::fclose(file);
    EXPECT_EQ(fileText(path), "1 5 9\n");
    EXPECT_EQ(markerLossFieldNumber(10, 2, 3, 2, false), 18);
    // Same numbers as above; the flag alone turns 18 into 2.
    EXPECT_EQ(markerLossFieldNumber(10, 2, 3, 2, true), 2);
}

// A write error on any result file ends the run naming the file: /dev/full fails every
// write with ENOSPC; the snapshot writers take it as their path (a device is written in place).
TEST(ResultFileWrites, AFullDiskEndsTheRunNamingTheFile)
{
    const float values[] = {1.0f};
    const int rays[] = {0};
    const int ignored[] = {0};
    struct Case
    {
        const char* name;
        std::function<void()> write;
        // For the two stream writers this is the label passed as the last argument; for the
        // snapshot writers it is the path itself.
        const char* fileName;
    };
    const Case cases[] = {
        {"marker loss line",
         [&] { writeMarkerLossLine(std::fopen("/dev/full", "w"), 1, rays, 1, "loss.vis"); },
         "loss.vis"},
        {"output map frame",
         [&] {
             std::FILE* file = std::fopen("/dev/full", "w");
             std::setvbuf(file, nullptr, _IONBF, 0);  // the error shows before any flush
             writeOutputMapFrame(intArray({4}), file, globLists({{0}}), 1, ignored, "out.gid");
         },
         "out.gid"},
        {"system-variable snapshot",
         [&] {
             writeSystemVariableSnapshot("/dev/full", values, 1, 1, timecode(-1, 0, 0, 0),
                                         intArray({0}));
         },
         "/dev/full"},
        {"glob id map snapshot",
         [&] { writeGlobIdMapFile("/dev/full", globLists({{0}}), 1, ignored, intArray({4})); },
         "/dev/full"},
    };
    for (const Case& c : cases) {
        // c.write() runs in the child process, so the streams the cases leave open end with it.
        EXPECT_EXIT(c.write(), testing::ExitedWithCode(1),
                    std::string("Terminate: message=Error writing ") + c.fileName +
                        ": No space left on device")
            << c.name;
    }
}

} // namespace
