/*
 * Runs runHostHandshake against socket pairs whose far ends already hold the host's answers, so a
 * single thread can play both sides. A test queues the answers with ScriptedHosts::add, runs the
 * handshake on the table, then compares the bytes the driver sent, its return value and its
 * standard error text with what is expected. The death tests build their hosts inside the
 * EXPECT_EXIT statement, because the handshake ends the process there.
 */
#include "driver/startup/host_handshake.h"

#include "driver/shell/mokar_main.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Scripted hosts: each is the far end of a socket pair whose answers are queued up front.
class ScriptedHosts
{
public:
    ~ScriptedHosts()
    {
        for (int h = 0; h < table.count; ++h) ::close(table.hosts[h].fd);
        for (int fd : m_peers) ::close(fd);
    }

    // The answers are written before the handshake starts, so they must fit in the socket buffer:
    // nobody reads them yet. An empty string gives a host that is silent but still connected,
    // because its peer stays open.
    void add(const char* name, const std::string& answers, unsigned flags = 0)
    {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        AcquisitionHost& host = table.hosts[table.count++];
        host.entry = name;
        host.fd = pair[0];
        host.flags = flags;
        // Stored before the write is checked, so the destructor closes the peer even if that
        // assertion fails. The index matches the one in table.hosts.
        m_peers.push_back(pair[1]);
        ASSERT_EQ(::write(pair[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    }

    // What the driver sent to host h so far.
    std::string received(int h)
    {
        ::shutdown(table.hosts[h].fd, SHUT_WR);
        std::string bytes;
        char buffer[256];
        // The shutdown above makes the peer see end of file after the last queued byte; without it
        // this loop would block. The driver can send nothing more to that host afterwards, so call
        // this only once the handshake has returned.
        for (ssize_t n; (n = ::read(m_peers[h], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
        return bytes;
    }

    HostTable table;

private:
    std::vector<int> m_peers;
};

void noSignal() {}

// One command byte, the text length as four bytes with the highest first, then the text. For 'C'
// and "ok" with its quotes that is C, 0, 0, 0, 4 and the four characters.
std::string frame(char command, const std::string& text)
{
    std::string bytes(1, command);
    const uint32_t n = static_cast<uint32_t>(text.size());
    bytes += static_cast<char>(n >> 24);
    bytes += static_cast<char>(n >> 16);
    bytes += static_cast<char>(n >> 8);
    bytes += static_cast<char>(n);
    return bytes + text;
}

TEST(HostHandshakeTest, StartBytesAndAnswers)
{
    struct Case {
        const char* name;
        bool compactGlobs;
        int rate;
        std::string answers;
        std::string sent;
        bool timecode;
        const char* said;
    };
    // Read the rows against each other: 'f' comes with compact globs, 't' and the closing 'g' with
    // the wait for 'r', and the digit is 1 at rate 60 but 0 at rate 30. An offered 't' adds a
    // second 1 before the 'g'. The first row queues no answer, so a handshake that waited there
    // would fail.
    const Case cases[] = {
        {"-slowsend, one host: no wait", false, 60, "", "R1", false, ""},
        {"default: compact globs and wait", true, 60, "r", "Rft1g", false, ""},
        {"rate 30", true, 30, "r", "Rft0g", false, ""},
        {"timecode offered before the answer", true, 60, "tr", "Rft11g", true,
         "Timecode available on h1\nRequesting h1 send timecode.\n"},
    };
    for (const Case& c : cases) {
        ScriptedHosts hosts;
        hosts.add("h1", c.answers);
        HostHandshakeOptions options;
        options.compactGlobs = c.compactGlobs;
        options.acquisitionRate = c.rate;
        testing::internal::CaptureStderr();
        const bool timecode = runHostHandshake(hosts.table, options, noSignal);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.name;
        EXPECT_EQ(timecode, c.timecode) << c.name;
        EXPECT_EQ(hosts.table.hosts[0].hasTimecode, c.timecode ? 1 : 0) << c.name;
        EXPECT_EQ(hosts.received(0), c.sent) << c.name;
    }
}

// Compact globs are off as in the no-wait row above, yet a second host is enough to bring the wait
// back: both hosts get 't' and 'g', and neither gets 'f'.
TEST(HostHandshakeTest, TwoSlowHostsAreWaitedFor)
{
    ScriptedHosts hosts;
    hosts.add("h1", "r");
    hosts.add("h2", "r");
    HostHandshakeOptions options;
    options.compactGlobs = false;
    runHostHandshake(hosts.table, options, noSignal);
    EXPECT_EQ(hosts.received(0), "Rt1g");
    EXPECT_EQ(hosts.received(1), "Rt1g");
}

TEST(HostHandshakeTest, MessageModeHostIsAskedToMonitorRates)
{
    ScriptedHosts hosts;
    const std::string ok = frame('C', "\"ok\"").substr(1);  // the reply frame alone
    // The reply has to be queued ahead of 'r', because the message-mode request goes out before
    // the start bytes. The two rate monitor requests follow only after 'g'.
    hosts.add("h1", ok + "r", 4);
    testing::internal::CaptureStderr();
    runHostHandshake(hosts.table, HostHandshakeOptions(), noSignal);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Message mode enabled on host h1\n");
    EXPECT_TRUE(hosts.table.hosts[0].realtimeMessages);
    EXPECT_EQ(hosts.received(0), frame('C', "\"enable_realtime_messages\"") + "Rft1g" +
                                     frame('m', "\"enable_frame_rate_monitor\"") +
                                     frame('m', "\"enable_timecode_rate_monitor\""));
}

TEST(HostHandshakeTest, GlobsFileHasNoHandshake)
{
    // A bare table, since the ScriptedHosts destructor would close descriptor 0, the test's own
    // standard input.
    HostTable table;
    table.count = 1;
    table.hosts[0].isFile = 1;
    table.hosts[0].fd = 0;
    EXPECT_FALSE(runHostHandshake(table, HostHandshakeOptions(), noSignal));
}

TEST(HostHandshakeDeathTest, WrongAnswerAndSilenceEndTheRun)
{
    EXPECT_EXIT(
        {
            ScriptedHosts hosts;
            hosts.add("h1", "x");
            runHostHandshake(hosts.table, HostHandshakeOptions(), noSignal);
        },
        testing::ExitedWithCode(1),
        "Received 'x' \\(120\\) instead of 'r' or 't'\n(.|\n)*Protocol error with acquisition host h1");
    EXPECT_EXIT(
        {
            ScriptedHosts hosts;
            hosts.add("h1", "");
            HostHandshakeOptions options;
            options.deadlineSeconds = 0.3;
            runHostHandshake(hosts.table, options, noSignal);
        },
        testing::ExitedWithCode(1), "Acquisition host h1 did not answer the start handshake.");
}

// A kill signal ends the waits for a silent host through Terminate, long before the
// handshake's own deadline: the reply to the message-mode request, and the answer bytes.
TEST(HostHandshakeDeathTest, AKillSignalEndsTheWaitForASilentHost)
{
    struct Case { const char* name; unsigned flags; bool slowSend; };
    // Each row leaves one wait to interrupt. With compact globs off and a single host no answer
    // byte is awaited, so the first row can only be waiting for the message-mode reply; the second
    // asks for no message mode and waits for 'r'.
    const Case cases[] = {{"message-mode reply", 4u, true}, {"answer", 0u, false}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                startProcess();
                ScriptedHosts hosts;
                hosts.add("h1", "", c.flags);
                HostHandshakeOptions options;
                options.compactGlobs = !c.slowSend;
                options.deadlineSeconds = 60.0;
                std::thread([] {
                    // The pause lets the main thread reach its wait first. Inside EXPECT_EXIT,
                    // getpid() is the child process, so the signal does not hit the test program.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::kill(::getpid(), SIGTERM);
                }).detach();
                runHostHandshake(hosts.table, options, checkTerminationSignal);
            },
            testing::ExitedWithCode(1), "Terminate: message=mokar was killed\n")
            << c.name;
    }
}

}  // namespace
