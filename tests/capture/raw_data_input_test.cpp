#include "capture/raw_data_input.h"

#include "capture/raw_data_file.h"
#include "system/system_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h" // each test fills the file checks as a program does
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// A binary raw data file of one frame per entry; entry f gives each camera's glob count.
std::string writeRaw(const TempDir& dir, const std::vector<std::vector<int>>& globCounts, int cameras)
{
    VhRawData set;
    set.fileType = VhRawData::kBinary;
    for (size_t f = 0; f < globCounts.size(); ++f) {
        VhRDFrame frame;
        frame.frameNumber = static_cast<int>(f) + 1;
        if (f == 0) {
            frame.noTimecode = false;
            frame.timecode = VtPackTimecode(10, 20, 30, 4, 0);
        }
        frame.setCameraCount(cameras);
        for (int c = 0; c < cameras; ++c) {
            VhRDCamera& camera = frame.cameraAt(c);
            camera.globs.resize(globCounts[f][c]);
            for (int g = 0; g < globCounts[f][c]; ++g)
                camera.globs[g] = {1, 10.0f + g, 20.0f + c};
        }
        setRawDataFrame(set, frame);
    }
    const std::string path = dir.file("input.raw");
    EXPECT_TRUE(writeRawDataFile(set, VtStr(path.c_str())));
    return path;
}

// Records what the input hands to its error callback ("<null>" for a normal end).
struct Calls
{
    Calls() = default;
    Calls(const Calls&) = delete;

    std::vector<std::string> messages;
    std::function<void(const char*)> record = [this](const char* message) {
        messages.push_back(message ? message : "<null>");
    };
    RawDataErrorCallback callback() { return RawDataErrorCallback(record); }
};

struct Fixture
{
    TempDir dir;
    RawDataInput input;
    Calls calls;
    VtDArray<int> table = VtDArray<int>::iota(20); // mapping id k -> marker id k
    std::unique_ptr<GlobList_t> list = std::make_unique<GlobList_t>();
    VtTimecode timecode;
    FrameNumbering numbering;

    void open(const std::vector<std::vector<int>>& globCounts, int cameras, const std::string& mapping)
    {
        ::testing::internal::CaptureStderr();
        input.open(VtStr(writeRaw(dir, globCounts, cameras).c_str()), calls.callback());
        input.openMapping(VtStr(dir.write("map.txt", mapping).c_str()), calls.callback());
        ::testing::internal::GetCapturedStderr();
    }
    void read(int camera, int lastValidId = 20)
    {
        input.readCamera(table, *list, camera, timecode, numbering, lastValidId, calls.callback());
    }
    std::vector<int> markers() const
    {
        std::vector<int> ids;
        for (int g = 0; g < list->count; ++g)
            ids.push_back(list->globs[g].markerId);
        return ids;
    }
};

TEST(RawDataInputTest, MappingLabelsTheGlobsOfItsFrameAndCamera)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    Fixture f;
    f.open({{1, 3}, {2, 0}}, 2, "1 2\n 12  0  7\n");
    f.timecode.rate = 25;
    f.read(0);
    EXPECT_EQ(f.markers(), std::vector<int>{-1});
    EXPECT_EQ(f.timecode.hours, 10);
    EXPECT_EQ(f.timecode.frames, 4);
    EXPECT_EQ(f.timecode.rate, 25);
    f.read(1);
    EXPECT_EQ(f.markers(), (std::vector<int>{12, -1, 7})); // table entries 11 and 6
    EXPECT_EQ(f.list->globs[2].x, 12.0f);
    EXPECT_FALSE(f.input.mappingIsOpen());
    f.read(0);
    EXPECT_EQ(f.list->count, 2);
    EXPECT_TRUE(f.calls.messages.empty());

    ::testing::internal::CaptureStderr();
    f.read(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "End of raw data\n");
    EXPECT_EQ(f.calls.messages, std::vector<std::string>{"<null>"});
}

TEST(RawDataInputTest, MismatchesNameTheShownFrame)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    struct Case
    {
        const char* name;
        FrameNumbering numbering;
        int rawFrame;
        std::string mapping;
        int lastValidId;
        std::string message;
    };
    const Case cases[] = {
        {"count", {100, false}, 1, "1 1\n  1  2\n", 20,
         "On frame 100 camera 1, the map has 2 globs, but the rawdata file has 3 globs.\n"},
        {"reversed", {100, true}, 3, "3 1\n  1  2\n", 20,
         "On frame 98 camera 1, the map has 2 globs, but the rawdata file has 3 globs.\n"},
        {"last valid id", {1, false}, 1, "1 1\n  1 21  0\n", 20,
         "On frame 1 in camera 1, there is a glob ided as 21, but the last valid id is 20"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.numbering = c.numbering;
        f.open({{3}, {3}, {3}}, 1, c.mapping);
        for (int frame = 1; frame <= c.rawFrame; ++frame)
            f.read(0, c.lastValidId);
        EXPECT_EQ(f.calls.messages, std::vector<std::string>{c.message}) << c.name;
    }
}

TEST(RawDataInputTest, OversizedCameraComesEmptyAndItsMappingAssignsNothing)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    Fixture f;
    std::string ids;
    for (int i = 0; i < 1701; ++i)
        ids += "  1";
    f.open({{1701}}, 1, "1 1\n" + ids + "\n");
    ::testing::internal::CaptureStderr();
    f.read(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Too many globs in camera 1\nClosed mapping file\n");
    EXPECT_EQ(f.list->count, 0);
    EXPECT_TRUE(f.calls.messages.empty());
}

TEST(RawDataInputTest, StaleRecordIsSkippedAndLaterRecordsApply)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    Fixture f;
    f.open({{1, 1}, {3, 1}}, 2, "1 5\n  1\n2 1\n  3  0  4\n");
    f.read(0);
    f.read(1);
    ::testing::internal::CaptureStderr();
    f.read(0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Skipped the mapping record of frame 1, camera 5"), std::string::npos) << printed;
    EXPECT_EQ(f.markers(), (std::vector<int>{3, -1, 4}));
    EXPECT_TRUE(f.calls.messages.empty());
    EXPECT_FALSE(VtDefaultStatus.hasMessages()); // the printed warning is cleared
}

TEST(RawDataInputTest, EmptyMappingIsClosedAtOnce)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    TempDir dir;
    RawDataInput input;
    Calls calls;
    const std::string path = dir.write("map.txt", "");
    ::testing::internal::CaptureStderr();
    input.openMapping(VtStr(path.c_str()), calls.callback());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Opened mapping file " + path + "\nClosed mapping file\n");
    EXPECT_FALSE(input.mappingIsOpen());

    input.openMapping(VtStr(dir.file("none.txt").c_str()), calls.callback());
    EXPECT_EQ(calls.messages, std::vector<std::string>{"Couldn't open mapping file " + dir.file("none.txt")});
}

// The program's end: the system's terminate, filled as a program's start-up would.
void endThroughTerminate(const char* message)
{
    test_support::fillTestSystemServices();
    VtTerminate(message);
}

TEST(RawDataInputDeathTest, MissingRawFileEndsTheRunWithItsReason)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    TempDir dir;
    const std::string path = dir.file("missing.raw");
    RawDataInput input;
    EXPECT_EXIT(openRawDataInput(input, VtStr(path.c_str()), endThroughTerminate), ::testing::ExitedWithCode(1),
                "missing.raw");
}

TEST(RawDataInputDeathTest, EndOfRawDataEndsTheRunNormally)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    TempDir dir;
    const std::string path = writeRaw(dir, {{1}}, 1);
    RawDataInput input;
    auto run = [&] {
        openRawDataInput(input, VtStr(path.c_str()), endThroughTerminate);
        GlobList_t* list = new GlobList_t;
        VtTimecode timecode;
        VtDArray<int> table;
        for (int i = 0; i < 3; ++i)
            readRawDataFrameWithMapping(input, table, *list, 0, timecode, FrameNumbering(), 0, endThroughTerminate);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "End of raw data");
}

} // namespace
