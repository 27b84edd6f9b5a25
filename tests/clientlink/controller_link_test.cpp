/*
 * Exercises the controller side of the client link over real loopback and Unix sockets: accepting
 * the connection, sending framed output, reading requests, and the value channel calls. A
 * FakeController holds the far end and either parses the messages that arrive or sends raw request
 * bytes. Much of what reaches standard error is compared as exact text, so rewording a message in
 * the link means changing it here. Paths that end the process run as death tests, told apart by
 * exit code and message.
 */
#include "clientlink/controller_link.h"

#include "clientlink/client_output.h"
#include "clientlink/client_requests.h"
#include "clientlink/value_channel.h"
#include "system/crash_handler.h"
#include "system/local_endpoints.h"
#include "system/timing_clock.h"
#include "tests/support/fake_controller.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using test_support::FakeController;

// Tests listen on port 0 so that the kernel picks a free one; this asks which it was. The address
// holds it in network byte order, hence ntohs.
int boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

TEST(ControllerLinkTest, AcceptsOverTheLocalListenerAndNamesThePeer)
{
    VtStr error;
    const int listener = listenOnLocalPort(0, 1, error);
    ASSERT_GE(listener, 0) << error.c_str();
    FakeController controller;
    // The connection completes in the listener's backlog, so connecting before acceptController
    // runs doesn't block the single test thread.
    ASSERT_TRUE(controller.connectTo(boundPort(listener)));
    testing::internal::CaptureStderr();
    const int fd = acceptController(listener);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(err, "Waiting for connection\nClient connected\nClient address 127.0.0.1 port " +
                       std::to_string(controller.localPort()) + "\n");
    ::close(fd);
    ::close(listener);
}

// The wait for the controller ends in the termination callback when a kill signal comes.
TEST(ControllerLinkDeathTest, AKillSignalEndsTheWaitForTheController)
{
    // The statement runs in a child process. The callback's exit code 3 differs from the 0 after
    // acceptController, so a wait that returned instead of being ended by the signal fails the
    // test.
    EXPECT_EXIT(
        {
            VtSetTerminationHandler([](void*) {
                std::fputs("killed\n", stderr);
                std::_Exit(3);
            }, nullptr);
            VtDeferTerminationSignals(true);
            VtStr error;
            const int listener = listenOnLocalPort(0, 1, error);
            std::thread([] {
                // The delay lets the main thread print its line and start waiting before the
                // signal comes; the expected output depends on that order.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::kill(::getpid(), SIGTERM);
            }).detach();
            acceptController(listener);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "^Waiting for connection\nkilled\n$");
}

TEST(ControllerLinkDeathTest, AFailedAcceptEndsTheProcess)
{
    EXPECT_EXIT(acceptController(-1), ::testing::ExitedWithCode(1), "Could not accept a connection.\n");
}

// Joins a ClientOutput to a FakeController by a socket pair, with fd as the output's current
// descriptor. The FakeController is given the other end; fd stays the fixture's to close, after
// the output has been unset.
class OutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        fd = ends[0];
        controller = std::make_unique<FakeController>(ends[1]);
        output.set(fd);
    }
    void TearDown() override
    {
        output.set(-1);
        ::close(fd);
    }
    ClientOutput output;
    int fd = -1;
    std::unique_ptr<FakeController> controller;
};

TEST_F(OutputTest, FrameEndsAndValueRecordsFollowTheirLayouts)
{
    // The bare integer 4 becomes the first message's type and sendValueRecords supplies its
    // payload, while sendFrameEnd makes a whole message of type 10 by itself.
    writeBigEndianInt(output, fd, 4);
    std::vector<Point> points(300);
    for (int i = 0; i < 300; ++i) points[i] = {float(i), 0.5f, -1.0f};
    sendValueRecords(output, points.data(), 300);
    sendFrameEnd(output);
    const auto messages = controller->readUntilQuiet();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, 4);
    const std::string& payload = messages[0].payload;
    // Two length bytes, then 3601 = 1 + 300 * 12: one byte of value 44 and three 4-byte floats per
    // point. The last point therefore starts at 3 + 12 * 299 = 3591 and ends at 3603, the
    // payload's end.
    ASSERT_EQ(payload.size(), 2u + 3601u);
    EXPECT_EQ(FakeController::bigEndian(payload, 0, 2), 3601u);
    EXPECT_EQ(static_cast<unsigned char>(payload[2]), 44);
    float last[3];
    std::memcpy(last, payload.data() + 3 + 12 * 299, sizeof last);
    EXPECT_EQ(last[0], 299.0f);
    EXPECT_EQ(last[2], -1.0f);
    EXPECT_EQ(messages[1].type, 10);
    EXPECT_EQ(messages[1].payload, "");
}

TEST_F(OutputTest, NothingIsSentWithoutAnOutput)
{
    output.set(-1);
    sendFrameEnd(output);
    sendValueRecords(output, nullptr, 0);
    EXPECT_EQ(controller->readRaw(50), "");
}

// A request is read whole and dropped, the stream staying in step; a bad length, a request
// cut short by the deadline and a closed controller each end the read with their own end.
TEST(ClientRequestsTest, RequestsAreReadWholeOrEndTheirOwnWay)
{
    // Most significant byte first: 10 becomes 00 00 00 0A.
    auto lengthWord = [](uint32_t length) {
        std::string word;
        for (int shift = 24; shift >= 0; shift -= 8) word += static_cast<char>(length >> shift);
        return word;
    };
    struct Case {
        const char* name;
        std::string sent;
        bool closes;
        ClientRequestEnd end;
        // Counts the parts that came whole: half a length word gives 0, and a full word with 3 of
        // 10 body bytes gives 4.
        int bytes;
        const char* err;
    };
    const Case cases[] = {
        {"whole", lengthWord(0x2000) + std::string(0x2000, 'r') + "N", false, ClientRequestEnd::Read,
         4 + 0x2000, "Client pipe protocol requests are not supported yet.\n"},
        {"empty", lengthWord(0) + "N", false, ClientRequestEnd::Read, 4,
         "Client pipe protocol requests are not supported yet.\n"},
        {"negative length", lengthWord(0xffffffff) + "N", false, ClientRequestEnd::BadLength, 4,
         "Invalid message length\n"},
        {"length past the largest", lengthWord(kMaxClientRequestLength + 1) + "N", false,
         ClientRequestEnd::BadLength, 4, "Invalid message length\n"},
        {"half the length word", lengthWord(10).substr(0, 2), false, ClientRequestEnd::Incomplete, 0, ""},
        {"half the body", lengthWord(10) + "abc", false, ClientRequestEnd::Incomplete, 4, ""},
        {"closed in the body", lengthWord(10) + "abc", true, ClientRequestEnd::Closed, 4, ""},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const int fd = ends[0];
        FakeController controller(ends[1]);
        controller.send(c.sent);
        if (c.closes) controller.shutdownWrite();
        testing::internal::CaptureStderr();
        // The deadline is what ends the two Incomplete cases, whose sender keeps the connection
        // open but sends nothing more.
        const ClientRequestSummary summary = readClientMessage(fd, timingNow() + 100000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(summary.end, c.end) << c.name;
        EXPECT_EQ(summary.bytes, c.bytes) << c.name;
        // N is the byte right after the request; reading it next proves that neither too much nor
        // too little was taken. After a bad length it follows the length word directly, since no
        // body is read.
        if (c.sent.back() == 'N') {
            char next = 0;
            EXPECT_EQ(::read(fd, &next, 1), 1) << c.name;
            EXPECT_EQ(next, 'N') << c.name;
        }
        ::close(fd);
    }
}

TEST(ValueChannelStandInTest, KeepsItsCountAndDropsRecordsTellingOnce)
{
    testing::internal::CaptureStderr();
    ValueChannel_t* first = valueChannelCreateShm(12, 4200);
    ValueChannel_t* second = valueChannelCreateShm(30, 4200);
    // Two creations give one notice, so the telling is shared between channels rather than kept in
    // each.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The value channel is not supported yet.\n");
    EXPECT_EQ(valueChannelCount(first), 12);
    EXPECT_EQ(valueChannelCount(second), 30);
    const float values[30] = {};
    EXPECT_EQ(valueChannelWrite(second, values), 1);
    valueChannelClose(first);
    valueChannelClose(second);
    // A null channel is accepted here and counts 0 values.
    EXPECT_EQ(valueChannelCount(nullptr), 0);
}

}  // namespace
