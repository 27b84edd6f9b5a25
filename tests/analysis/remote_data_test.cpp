// A remote problem playing back its backup file: the header, the records, the end of the
// recording and the refusals. The live side, against a server, is tested with the client
// link's reader (tests/clientlink/remote_channel_services_test.cpp).

#include "analysis/remote_data.h"

#include "tests/support/remote_problem.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/support/value_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::TempDir;
using test_support::remoteSlice;
using test_support::fixedValue;
using test_support::valueWord;

// A backup file: header length, value count, the further header bytes, then the records.
std::string recording(int headerLength, int valueCount, const std::string& furtherHeader,
                      const std::vector<std::vector<double>>& records)
{
    std::string bytes = valueWord(headerLength) + valueWord(valueCount) + furtherHeader;
    for (const std::vector<double>& record : records) {
        for (const double v : record) bytes += fixedValue(v);
    }
    return bytes;
}

// A remote problem of host h, port 7, playing back backupFile.
RemoteProblemParams remoteParams(const std::string& backupFile, int variableCount)
{
    return test_support::remoteParams("h", 7, variableCount, backupFile);
}

class RemoteDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        test_support::fillTestSystemServices();
    }
    TempDir dir{"mokar_remote"};
};

TEST_F(RemoteDataTest, PlaysBackEachRecordSkippingTheFurtherHeaderBytes)
{
    // Two values per record on file, three variables: the third is 0 in every frame, whatever
    // the file holds there.
    struct Case {
        const char* name;
        int headerLength;
        std::string furtherHeader;
    };
    const Case cases[] = {
        {"length 2", 2, ""},
        {"length 6", 6, std::string("\xC0\x00\x00\x00", 4)},  // would read as -1.0
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(
            "backup.rem",
            recording(c.headerLength, 2, c.furtherHeader, {{2.5, -1.25, 8.0}, {-0.5, 3.0, 8.0}}));
        RemoteProblemParams params = remoteParams(path, 3);
        openRemoteData(params, false, true);
        const auto* data = dynamic_cast<const RemoteData_t*>(params.data.get());
        ASSERT_NE(data, nullptr) << c.name;
        EXPECT_EQ(data->valueCount, 2) << c.name;
        EXPECT_EQ(data->connection, nullptr) << c.name;
        EXPECT_EQ(data->backupFile, nullptr) << c.name;  // recording is for live runs only
        EXPECT_EQ(remoteSlice(params, 3), std::vector<float>({0.0f, 0.0f, 0.0f})) << c.name;

        readRemoteFrame(params);
        EXPECT_EQ(remoteSlice(params, 3), std::vector<float>({2.5f, -1.25f, 0.0f})) << c.name;
        readRemoteFrame(params);
        EXPECT_EQ(remoteSlice(params, 3), std::vector<float>({-0.5f, 3.0f, 0.0f})) << c.name;

        // Opened again, it starts from the first record.
        openRemoteData(params, false, false);
        readRemoteFrame(params);
        EXPECT_EQ(remoteSlice(params, 3), std::vector<float>({2.5f, -1.25f, 0.0f})) << c.name;
    }
}

TEST_F(RemoteDataTest, MoreValuesOnFileThanVariablesFillOnlyTheVariables)
{
    const std::string path =
        dir.write("backup.rem", recording(2, 4, "", {{1.0}, {2.0}}));  // records of 1 value
    RemoteProblemParams params = remoteParams(path, 1);
    openRemoteData(params, false, false);
    readRemoteFrame(params);
    EXPECT_EQ(remoteSlice(params, 2), std::vector<float>({1.0f, 99.0f}));
    readRemoteFrame(params);
    EXPECT_EQ(remoteSlice(params, 2), std::vector<float>({2.0f, 99.0f}));
}

TEST_F(RemoteDataTest, WithoutDataOrVariablesNothingIsReadOrCopied)
{
    RemoteProblemParams none = remoteParams("", 3);
    readRemoteFrame(none);
    EXPECT_EQ(remoteSlice(none, 3), std::vector<float>(3, 99.0f));

    const std::string path = dir.write("backup.rem", recording(2, 2, "", {}));
    RemoteProblemParams noVariables = remoteParams(path, 0);
    openRemoteData(noVariables, false, false);
    readRemoteFrame(noVariables);  // an empty recording does not end the run
    EXPECT_EQ(remoteSlice(noVariables, 1), std::vector<float>(1, 99.0f));
}

TEST_F(RemoteDataTest, TheEndOfTheRecordingEndsTheRunNormally)
{
    const std::string path = dir.write("backup.rem", recording(2, 2, "", {{1.0, 2.0}}) + "\x01");
    EXPECT_EXIT(
        {
            RemoteProblemParams params = remoteParams(path, 2);
            openRemoteData(params, false, false);
            readRemoteFrame(params);
            readRemoteFrame(params);  // one byte of the second record
        },
        ::testing::ExitedWithCode(0), "^No more remote data\\.$");
}

using RemoteDataDeathTest = RemoteDataTest;

TEST_F(RemoteDataDeathTest, ABadRecordingOrNoBackupFileEndsTheRun)
{
    struct Case {
        const char* name;
        std::string bytes;  // of the backup file; none when empty
        std::string message;
    };
    const std::string path = dir.file("backup.rem");
    const Case cases[] = {
        {"header length 1", recording(1, 2, "", {{1.0, 2.0}}), "Invalid header in " + path},
        {"value count 0", recording(2, 0, "", {{1.0, 2.0}}), "Invalid value count in " + path},
        {"one header byte", std::string(1, '\0'), "Error reading remote data file."},
        {"header shorter than its length", recording(6, 2, "ab", {}),
         "Error reading remote data file."},
        {"no file", "", "Couldn't open " + path + "\n"},
    };
    for (const Case& c : cases) {
        std::remove(path.c_str());
        if (!c.bytes.empty()) dir.write("backup.rem", c.bytes);
        EXPECT_EXIT(
            {
                RemoteProblemParams params = remoteParams(path, 2);
                openRemoteData(params, false, false);
            },
            ::testing::ExitedWithCode(1), "Terminate: message=" + c.message)
            << c.name;
    }
    EXPECT_EXIT(
        {
            RemoteProblemParams params = remoteParams("", 2);
            openRemoteData(params, false, false);
        },
        ::testing::ExitedWithCode(1),
        "Terminate: message=No backup filename given for remote problem on host h port 7\n");
}

}  // namespace
