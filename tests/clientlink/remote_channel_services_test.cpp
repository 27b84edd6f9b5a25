// Remote problems read live through the client link's value channel reader, from a value
// server in the test: the values, the recording of them and its playback, and the ends a
// server that closes, stalls or cannot be reached gives the run.

#include "clientlink/remote_channel_services.h"

#include "tests/support/fake_controller.h"
#include "tests/support/remote_problem.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/support/value_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

using test_support::FakeValueServer;
using test_support::TempDir;
using test_support::ValueServerEnd;
using test_support::fileText;
using test_support::remoteSlice;
using test_support::valueRecord;
using test_support::valueWord;

// A remote problem reading from the server at port of the loopback address.
RemoteProblemParams remoteParams(int port, int variableCount, const std::string& backupFile)
{
    return test_support::remoteParams("127.0.0.1", port, variableCount, backupFile);
}

class RemoteChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        test_support::fillTestSystemServices();
        installRemoteChannelServices();
    }
    TempDir dir{"mokar_remote"};
};

TEST_F(RemoteChannelTest, LiveValuesAreRecordedAndPlayBackTheSame)
{
    // The server sends two values, the problem uses three: the third is 0 in every frame, and
    // the recording holds three values per frame under the server's count of 2.
    const std::vector<std::vector<double>> records = {{2.5, -1.25}, {-0.5, 1000.0625}};
    const std::vector<std::vector<float>> expected = {{2.5f, -1.25f, 0.0f},
                                                      {-0.5f, 1000.0625f, 0.0f}};
    FakeValueServer server;
    server.serve(valueWord(2) + valueRecord(records[0]) + valueRecord(records[1]),
                 ValueServerEnd::Stall);
    const std::string path = dir.write("remote.bak", "earlier");
    RemoteProblemParams params = remoteParams(server.port(), 3, path);

    ::testing::internal::CaptureStderr();
    openRemoteData(params, true, true);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Connected to port " + std::to_string(server.port()) +
                        " of host 127.0.0.1 (127.0.0.1)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Renamed earlier " + path + " to " + path + ".1\n"), std::string::npos)
        << said;
    EXPECT_EQ(fileText(path + ".1"), "earlier");
    for (const std::vector<float>& frame : expected) {
        readRemoteFrame(params);
        EXPECT_EQ(remoteSlice(params, 3), frame);
    }
    params.data.reset();  // closes the connection: the server ends
    EXPECT_EQ(server.finish(), "");

    const std::string zero(4, '\0');
    EXPECT_EQ(fileText(path), valueWord(2) + valueWord(2) +
                                  std::string("\x00\x02\x80\x00\xFF\xFE\xC0\x00", 8) + zero +
                                  std::string("\xFF\xFF\x80\x00\x03\xE8\x10\x00", 8) + zero);

    openRemoteData(params, false, false);
    for (const std::vector<float>& frame : expected) {
        readRemoteFrame(params);
        EXPECT_EQ(remoteSlice(params, 3), frame);
    }
}

TEST_F(RemoteChannelTest, WithoutRecordingNoBackupFileIsMade)
{
    FakeValueServer server;
    server.serve(valueWord(1) + valueRecord({4.0}), ValueServerEnd::Stall);
    const std::string path = dir.file("remote.bak");
    RemoteProblemParams params = remoteParams(server.port(), 1, path);
    ::testing::internal::CaptureStderr();
    openRemoteData(params, true, false);
    readRemoteFrame(params);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(remoteSlice(params, 1), std::vector<float>({4.0f}));
    struct stat info {};
    EXPECT_NE(::stat(path.c_str(), &info), 0);
}

using RemoteChannelDeathTest = RemoteChannelTest;

TEST_F(RemoteChannelDeathTest, AServerThatClosesStallsOrCannotBeReachedEndsTheRun)
{
    struct Case {
        const char* name;
        ValueServerEnd end;
    };
    // One record arrives, then the server closes or sends nothing more.
    const Case cases[] = {{"closes", ValueServerEnd::Close}, {"stalls", ValueServerEnd::Stall}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                FakeValueServer server;
                server.serve(valueWord(2) + valueRecord({1.0, 2.0}), c.end);
                RemoteProblemParams params = remoteParams(server.port(), 2, "");
                openRemoteData(params, true, false);
                readRemoteFrame(params);
                readRemoteFrame(params);
            },
            ::testing::ExitedWithCode(1), "Terminate: message=Remote server disconnected\n")
            << c.name;
    }

    const int port = test_support::freePort();  // nobody listens there
    EXPECT_EXIT(
        {
            RemoteProblemParams params = remoteParams(port, 2, "");
            openRemoteData(params, true, false);
        },
        ::testing::ExitedWithCode(1),
        "Could not connect to port " + std::to_string(port) +
            " of host 127.0.0.1\nTerminate: message=Error creating remote connection.\n");

    // Recording live needs the backup file's name.
    EXPECT_EXIT(
        {
            FakeValueServer server;
            server.serve(valueWord(2), ValueServerEnd::Stall);
            RemoteProblemParams params = remoteParams(server.port(), 2, "");
            openRemoteData(params, true, true);
        },
        ::testing::ExitedWithCode(1),
        "Terminate: message=No backup filename given for remote problem on host 127.0.0.1 "
        "port [0-9]+\n");
}

TEST_F(RemoteChannelDeathTest, AFailedRecordingWriteEndsTheRunNamingTheFile)
{
    // Three hundred variables, 1200 bytes a frame: the fourth frame passes the limit.
    const std::string path = dir.file("remote.bak");
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 4096;
            setrlimit(RLIMIT_FSIZE, &limit);
            FakeValueServer server;
            std::string records;
            for (int f = 0; f < 5; ++f) records += valueRecord({1.0, 2.0});
            server.serve(valueWord(2) + records, ValueServerEnd::Stall);
            RemoteProblemParams params = remoteParams(server.port(), 300, path);
            openRemoteData(params, true, true);
            for (int f = 0; f < 5; ++f) readRemoteFrame(params);
        },
        ::testing::ExitedWithCode(1),
        "Terminate: message=Error writing " + path + ": File too large\n");
}

}  // namespace
