/*
 * Runs valueChannelConnect, valueChannelRead and valueChannelClose against a FakeValueServer on
 * the loopback address. The server sends a greeting with the value count, then records that each
 * repeat the count before their values; serve() gets the whole byte stream beforehand, along with
 * whether to close or stall after it. A read gives 1 for a whole record and 0 once the stream
 * ends, breaks off or changes its count, and a connection without a usable greeting gives a null
 * channel.
 */
#include "clientlink/value_channel_reader.h"

#include "tests/support/fake_controller.h"
#include "tests/support/value_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::FakeValueServer;
using test_support::ValueServerEnd;
using test_support::fixedValue;
using test_support::valueRecord;
using test_support::valueWord;

// Connects to the server with the standard error stream captured into said.
ValueChannel_t* connectTo(const FakeValueServer& server, std::string& said)
{
    ::testing::internal::CaptureStderr();
    // The peer line and the count line are both written during the connect, so the capture spans
    // just this call.
    ValueChannel_t* channel = valueChannelConnect("127.0.0.1", server.port());
    said = ::testing::internal::GetCapturedStderr();
    return channel;
}

TEST(ValueChannelReaderTest, ReadsTheGreetingAndEachRecordAndNamesThePeer)
{
    FakeValueServer server;
    ASSERT_NE(server.port(), 0);
    // The values reach the edges of a signed 32-bit number with 16 fraction bits: -32768 is the
    // lowest and 1/65536 the smallest step. Each is exact as a float, so the comparisons need no
    // tolerance.
    server.serve(valueWord(2) + valueRecord({2.5, -1.25}) + valueRecord({-0.5, 32767.75}) +
                     valueRecord({-32768.0, 1.0 / 65536.0}) + valueWord(0),
                 ValueServerEnd::Close);
    std::string said;
    ValueChannel_t* channel = connectTo(server, said);
    ASSERT_NE(channel, nullptr) << said;
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(said, "Connected to port " + port + " of host 127.0.0.1 (127.0.0.1)\n"
                    "Received 2 as the variabled count\n");
    EXPECT_EQ(valueChannelCount(channel), 2);

    const std::vector<std::vector<float>> expected = {
        {2.5f, -1.25f}, {-0.5f, 32767.75f}, {-32768.0f, 1.0f / 65536.0f}};
    for (const std::vector<float>& record : expected) {
        // 99 is in no record, so a value the read left unwritten would show.
        float values[2] = {99.0f, 99.0f};
        ASSERT_EQ(valueChannelRead(channel, values), 1);
        EXPECT_EQ(values[0], record[0]);
        EXPECT_EQ(values[1], record[1]);
    }
    float values[2];
    EXPECT_EQ(valueChannelRead(channel, values), 0);  // the end of the stream
    valueChannelClose(channel);
}

TEST(ValueChannelReaderTest, ARecordThatDoesNotComeWholeInTimeEndsTheReading)
{
    struct Case {
        const char* name;
        std::string afterGreeting;
        ValueServerEnd end;
    };
    // After one good record the next goes wrong: a count of 0, a count of 3 where 2 was greeted,
    // or bytes that stop short. The closed case breaks off one byte into the second value; the
    // last two can end only by the reader's own time limit.
    const Case cases[] = {
        {"end of stream", valueWord(0), ValueServerEnd::Stall},
        {"another count", valueRecord({1.0, 2.0, 3.0}), ValueServerEnd::Stall},
        {"closed inside a record", valueWord(2) + fixedValue(1.0) + "\x01",
         ValueServerEnd::Close},
        {"stalled inside a record", valueWord(2) + fixedValue(1.0), ValueServerEnd::Stall},
        {"stalled before a record", "", ValueServerEnd::Stall},
    };
    for (const Case& c : cases) {
        FakeValueServer server;
        server.serve(valueWord(2) + valueRecord({4.0, 5.0}) + c.afterGreeting, c.end);
        std::string said;
        ValueChannel_t* channel = connectTo(server, said);
        ASSERT_NE(channel, nullptr) << c.name << "\n" << said;
        float values[2];
        EXPECT_EQ(valueChannelRead(channel, values), 1) << c.name;
        EXPECT_EQ(values[1], 5.0f) << c.name;
        EXPECT_EQ(valueChannelRead(channel, values), 0) << c.name;
        valueChannelClose(channel);
        // Closing a reader sends nothing: no end mark goes back to the server.
        EXPECT_EQ(server.finish(), "") << c.name;
    }
}

TEST(ValueChannelReaderTest, AFailedConnectionOrGreetingGivesNoChannel)
{
    struct Case {
        const char* name;
        std::string greeting;
        ValueServerEnd end;
        std::string said;  // after the line naming the peer
    };
    // A greeted count of 0 is refused like a missing one; -1 is shown when no whole count came,
    // whether by close or by timeout. The connection itself succeeds in each case, so the peer
    // line comes first.
    const Case cases[] = {
        {"count 0", valueWord(0), ValueServerEnd::Close,
         "Received 0 as the variabled count\nError reading variable count\n"},
        {"closed before the count", std::string(1, '\0'), ValueServerEnd::Close,
         "Received -1 as the variabled count\nError reading variable count\n"},
        {"no count within the bound", "", ValueServerEnd::Stall,
         "Received -1 as the variabled count\nError reading variable count\n"},
    };
    for (const Case& c : cases) {
        FakeValueServer server;
        server.serve(c.greeting, c.end);
        std::string said;
        EXPECT_EQ(connectTo(server, said), nullptr) << c.name;
        const std::string peer = "Connected to port " + std::to_string(server.port()) +
                                 " of host 127.0.0.1 (127.0.0.1)\n";
        EXPECT_EQ(said, peer + c.said) << c.name;
    }

    const int port = test_support::freePort();  // nobody listens there
    ::testing::internal::CaptureStderr();
    // The connection fails before there is a peer to name, so the one message gives the port and
    // host that were tried.
    EXPECT_EQ(valueChannelConnect("127.0.0.1", port), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not connect to port " + std::to_string(port) + " of host 127.0.0.1\n");
}

}  // namespace
