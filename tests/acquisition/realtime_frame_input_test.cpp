/*
 * Checks the reading of glob frames from a table of hosts, the handling of frame prefixes and
 * server messages, and the refusal of an IMU connection. The glob tests write frames to temporary
 * files, open them as hosts and read them back into one list per camera, numbered through the
 * hosts in table order. readRealtimeGlobLists answers 0 for a frame, 1 at the end of the input and
 * 2 when there are fewer lists than cameras.
 */
#include "acquisition/realtime_frame_input.h"

#include "acquisition/imu_server_client.h"
#include "capture/glob_data_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Builds one list per count. Positions tell globs apart: glob g of camera c lies at (10 + g, 20 +
// c), so the first glob of camera 1 has y 21.
GlobLists listsWithCounts(std::initializer_list<int> counts)
{
    GlobLists lists;
    lists.resize(static_cast<int>(counts.size()));
    int c = 0;
    for (int n : counts) {
        lists[c].count = n;
        for (int g = 0; g < n; ++g) lists[c].globs[g] = Glob_t{10.0f + g, 20.0f + c, -1, 0.0f, {}};
        ++c;
    }
    return lists;
}

// Writes frames in the host layout (timecode block when timed) and returns the path.
std::string writeFrames(const test_support::TempDir& dir, const char* name,
                        const GlobLists& lists, int frames, bool timed, const VtTimecode& t)
{
    const std::string path = dir.file(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Every frame repeats the same lists and timecode, so frames differ only by their place in the
    // file.
    for (int f = 0; f < frames; ++f) writeGlobDataFrame(file, lists, lists.count(), true, timed, t);
    std::fclose(file);
    return path;
}

// Collects each report as one piece of text, such as "1800>1700 camera 2;", so a single comparison
// covers both the values and the number of reports.
struct LimitLog : AbstractReadRTGlobListsErrorLog
{
    void globLimitExceeded(int count, int limit, int cameraIndex) override
    {
        text << count << ">" << limit << " camera " << cameraIndex << ";";
    }
    std::ostringstream text;
};

class RealtimeGlobListsTest : public ::testing::Test
{
protected:
    // The table's descriptors are closed here, with -1 meaning none, and each used host returns to
    // its default state. This runs before the temporary directory member is destroyed.
    void TearDown() override
    {
        for (int h = 0; h < table.count; ++h) {
            if (table.hosts[h].fd != -1) ::close(table.hosts[h].fd);
            table.hosts[h] = AcquisitionHost();
        }
    }
    // Hosts are appended, and their order decides the camera numbers: after a host of 2 cameras,
    // the next one starts at camera 2.
    void addHost(int cameraCount, int fd, bool timed)
    {
        AcquisitionHost& host = table.hosts[table.count++];
        host.cameraCount = cameraCount;
        host.fd = fd;
        host.hasTimecode = timed ? 1 : 0;
    }

    test_support::TempDir dir;
    HostTable table;
    LimitLog log;
};

TEST_F(RealtimeGlobListsTest, NumbersCamerasOverHostsAndEmptiesThoseOfAClosedHost)
{
    VtTimecode t;
    t.hours = 10; t.minutes = 20; t.seconds = 30; t.frames = 15;
    const std::string first = writeFrames(dir, "a.dat", listsWithCounts({2, 1}), 2, true, t);
    addHost(2, openGlobDataFile(first.c_str()), true);
    // A descriptor of -1 stands for a closed host. Its 3 cameras still take the numbers 2 to 4.
    addHost(3, -1, false);

    // The counts of 7 are stale values: finding 0 afterwards shows that the reader emptied these
    // lists and did not merely skip them.
    GlobLists lists = listsWithCounts({0, 0, 7, 7, 7});
    VtTimecode read;
    ASSERT_EQ(readRealtimeGlobLists(lists, table, table.count, read, false, true, log), 0);
    EXPECT_EQ(lists[0].count, 2);
    EXPECT_EQ(lists[1].count, 1);
    EXPECT_FLOAT_EQ(lists[1].globs[0].y, 21.0f);
    EXPECT_EQ(lists[1].globs[0].markerId, -1);
    for (int c = 2; c < 5; ++c) EXPECT_EQ(lists[c].count, 0) << c;
    EXPECT_EQ(read.hours, 10);
    EXPECT_EQ(read.frames, 15);

    // The second frame, then the end of the input.
    EXPECT_EQ(readRealtimeGlobLists(lists, table, table.count, read, false, true, log), 0);
    // The file holds two frames, so the third read meets its end.
    EXPECT_EQ(readRealtimeGlobLists(lists, table, table.count, read, false, true, log), 1);
    EXPECT_EQ(log.text.str(), "");
}

TEST_F(RealtimeGlobListsTest, CutsLongListsAndRefusesMoreCamerasThanLists)
{
    // Cameras 0 and 1 empty, camera 2 with 1800 compact globs, written by hand.
    const std::string path = dir.file("b.dat");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // Each count takes two bytes, high byte first: 1800 is 7 * 256 + 8, written as 7 and 8.
        const unsigned char counts[6] = {0, 0, 0, 0, 1800 >> 8, 1800 & 0xff};
        std::fwrite(counts, 1, 6, file);
        // The length is given explicitly because the four bytes of a glob include zeros.
        for (int g = 0; g < 1800; ++g) std::fwrite("\x00\x80\x01\x00", 1, 4, file);
        std::fclose(file);
    }
    addHost(3, openGlobDataFile(path.c_str()), false);
    GlobLists lists = listsWithCounts({0, 0, 0});
    VtTimecode read;
    EXPECT_EQ(readRealtimeGlobLists(lists, table, 1, read, false, true, log), 0);
    // The list is cut to 1700, yet the frame still counts as read, and the log names the camera
    // and both numbers.
    EXPECT_EQ(lists[2].count, 1700);
    EXPECT_EQ(log.text.str(), "1800>1700 camera 2;");

    GlobLists tooFew = listsWithCounts({0, 0});
    EXPECT_EQ(readRealtimeGlobLists(tooFew, table, 1, read, false, true, log), 2);
    // The third argument limits how many hosts are used: with 0 of them no camera needs a list, so
    // the two lists that were too few above are enough.
    EXPECT_EQ(readRealtimeGlobLists(tooFew, table, 0, read, false, true, log), 0);
    EXPECT_EQ(countBufferedFrames(0, table, true), 0);
}

TEST(FramePrefix, OnlyRealtimeHostsHaveOneAndTheyAreNotSupported)
{
    VtNullable<float> frameRate, timecodeRate;
    RealtimeMessageHandler handler(frameRate, timecodeRate);
    AcquisitionHost host;
    // This reader delivers nothing and answers -1, yet a host without realtime messages still gets
    // true.
    auto neverRead = [](void*, int) { return -1; };
    EXPECT_TRUE(readFramePrefixFromHost(host, neverRead, handleServerMessageCallback, handler));
    host.realtimeMessages = true;
    // The statement runs in a child process, so the exit with status 1 and the services filled in
    // there do not touch the other tests. The text is matched against the child's standard error
    // stream.
    EXPECT_EXIT(
        {
            test_support::fillTestSystemServices();
            readFramePrefixFromHost(host, neverRead, handleServerMessageCallback, handler);
        },
        testing::ExitedWithCode(1), "Live acquisition hosts are not supported yet.");
}

TEST(RealtimeMessageHandler, KeepsTheReportedRates)
{
    struct { VtNullable<float> frameRate, timecodeRate; } rates;
    std::ostringstream log;
    // The handler writes through references to the two nullable rates, so the test sees the values
    // in its own struct.
    RealtimeMessageHandler handler(rates.frameRate, rates.timecodeRate, log);
    EXPECT_TRUE(rates.frameRate.isNull);
    handler.frameRate(120.0f);
    handler.timecodeRate(29.97f);
    handleServerMessageCallback(handler, "{\"x\":1}");
    ASSERT_FALSE(rates.frameRate.isNull);
    EXPECT_EQ(rates.frameRate.value, 120.0f);
    EXPECT_EQ(rates.timecodeRate.value, 29.97f);
    // The 39 characters are 20 for the first line with its line break and 19 for the second label.
    // The comparison stops before the digits of 29.97 and so does not depend on how they print.
    EXPECT_EQ(log.str().substr(0, 39), "Got frame rate: 120\nGot timecode rate: ");
    EXPECT_NE(log.str().find("Got unknown message: {\"x\":1}\n"), std::string::npos);
}

TEST(IMUServerClient, ConnectingLeavesTheUnsupportedErrorOnTheStatus)
{
    // Cleared first, so that the first status entry below is the one connect adds.
    VtDefaultStatus.clear();
    IMUServerClient client;
    EXPECT_FALSE(client.connect("imu1:5000"));
    ASSERT_NE(VtDefaultStatus.first(), nullptr);
    EXPECT_TRUE(VtDefaultStatus.first()->isError());
    EXPECT_STREQ(VtDefaultStatus.first()->text().c_str(), "IMU servers are not supported yet.");
    EXPECT_FALSE(client.isOpen());
    ImuFrame frame;
    EXPECT_FALSE(client.isReadable());
    EXPECT_FALSE(client.receivePacket(frame));
    VtDefaultStatus.clear();
}

} // namespace
