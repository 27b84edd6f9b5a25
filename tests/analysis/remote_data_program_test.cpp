// The built mokar with a remote problem, in a copy of the shipped recording's tracker
// directory: live from a value server in the test (the frames paced by a raw data file),
// recorded with -b, and the recording played back with the glob data file.

#include "capture/raw_data.h"
#include "capture/raw_data_file.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/support/value_server.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace test_support {
namespace {

constexpr int kCameras = 6;  // of the shipped calibration

// mokar run in directory, which is also its data directory; standard error collected.
ProgramResult runMokarIn(const std::string& directory, const std::vector<std::string>& arguments)
{
    ProgramOptions options;
    options.directory = directory;
    options.environment = {"QUARN_MOKAR_DIR=" + directory};
    return runProgram(MOKAR_PROGRAM, arguments, options);
}

// A copy of the shipped recording whose one problem is remote: three variables from the
// server at port, recorded to remote.bak; and a raw data file of frameCount empty frames.
std::string remoteCapture(const TempDir& dir, int port, int frameCount)
{
    const std::string copy = dir.file("capture");
    std::filesystem::copy(MOKAR_SAMPLE_CAPTURE_DIR, copy, std::filesystem::copy_options::recursive);
    std::ofstream(copy + "/params/p1", std::ios::trunc)
        << "PROBLEM_TYPE: remote\nHOSTNAME: 127.0.0.1\nPORT: " << port
        << "\nVARIABLE_COUNT: 3\nBACKUP_FILE: remote.bak\nANALYSIS_MODEL:\n";
    fillTestToolkitServices();
    VhRawData set;
    set.fileType = VhRawData::kBinary;
    for (int f = 0; f < frameCount; ++f) {
        VhRDFrame frame;
        frame.frameNumber = f + 1;
        frame.setCameraCount(kCameras);
        setRawDataFrame(set, frame);
    }
    EXPECT_TRUE(writeRawDataFile(set, VtStr((copy + "/input.raw").c_str())));
    VtDefaultStatus.clear();
    return copy;
}

// The records the server sends: frame f gives f + 0.5 and -1.25.
std::string serverRecords(int count)
{
    std::string bytes;
    for (int f = 0; f < count; ++f) bytes += valueRecord({f + 0.5, -1.25});
    return bytes;
}

bool has(const ProgramResult& run, const std::string& text)
{
    return run.output.find(text) != std::string::npos;
}

TEST(RemoteDataProgram, ALiveRunRecordsTheServersValuesAndTheRecordingPlaysBack)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    FakeValueServer server;
    server.serve(valueWord(2) + serverRecords(4) + valueWord(0), ValueServerEnd::Stall);
    const std::string capture = remoteCapture(dir, server.port(), 4);

    const ProgramResult live = runMokarIn(capture, {"-b", "-rawdata", "input.raw"});
    EXPECT_EQ(live.status, 0) << live.output;
    EXPECT_TRUE(has(live, "Connected to port " + std::to_string(server.port()) +
                              " of host 127.0.0.1 (127.0.0.1)\n"))
        << live.output;
    EXPECT_TRUE(has(live, "Received 2 as the variabled count\n")) << live.output;
    EXPECT_FALSE(has(live, "Terminate: message=")) << live.output;
    // The header (length 2, the server's count 2), then three values a frame, the third 0.
    std::string expected = valueWord(2) + valueWord(2);
    for (int f = 0; f < 4; ++f) expected += fixedValue(f + 0.5) + fixedValue(-1.25) + fixedValue(0);
    EXPECT_EQ(fileText(capture + "/remote.bak"), expected);

    // Played back with the 300 frames of the glob data file: the recording ends first.
    const ProgramResult playback = runMokarIn(capture, {"capture.glb"});
    EXPECT_EQ(playback.status, 0) << playback.output;
    EXPECT_TRUE(playback.output.size() >= 20 &&
                playback.output.substr(playback.output.size() - 20) == "No more remote data.")
        << playback.output;
    EXPECT_FALSE(has(playback, "Terminate: message=")) << playback.output;
    EXPECT_EQ(fileText(capture + "/remote.bak"), expected);  // only read
}

TEST(RemoteDataProgram, AServerThatClosesOrStallsEndsTheRun)
{
    // Two records for four frames: the third frame's read finds the server closed, or waits
    // in vain for at most a second.
    for (const ValueServerEnd end : {ValueServerEnd::Close, ValueServerEnd::Stall}) {
        TempDir dir;
        ASSERT_TRUE(dir.ok());
        FakeValueServer server;
        server.serve(valueWord(2) + serverRecords(2), end);
        const std::string capture = remoteCapture(dir, server.port(), 4);
        const ProgramResult run = runMokarIn(capture, {"-rawdata", "input.raw"});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(has(run, "Terminate: message=Remote server disconnected\n")) << run.output;
        struct stat info {};
        EXPECT_NE(::stat((capture + "/remote.bak").c_str(), &info), 0);  // nothing recorded
    }
}

}  // namespace
}  // namespace test_support
