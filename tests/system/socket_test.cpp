/*
 * Checks a socket class against the real loopback network and compares the messages its failures
 * leave in the global VtDefaultStatus. Server listens on a port the system picks, and Connection
 * adds a client and the accepted side, so one process can hold both ends. SocketTest clears the
 * status before and after each test, which lets a test compare the whole list from takeStatusTexts
 * instead of searching it. Some tests also read flags and options straight from the kernel, so the
 * object's own answers are not the only evidence.
 */
#include "system/socket.h"

#include "system/socket_functions.h"
#include "system/test_support.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Ends the test program if any test hangs.
const auto* const g_watchdog = ::testing::AddGlobalTestEnvironment(new TestWatchdog(60));

// Takes the wording from strerror at run time, so the expected messages hold whatever text the
// system library uses.
std::string errorText(int error)
{
    return std::strerror(error);
}

// A listening VtSocket on a free loopback port.
struct Server
{
    VtSocket listener;
    int port = 0;
    Server()
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(listener.create());
        EXPECT_TRUE(listener.bind(0));
        EXPECT_TRUE(listener.listen());
        // Binding to port 0 lets the system choose, so the number is known only after bind and has
        // to be read back.
        port = VtSocketGetSockPort(listener.descriptor());
    }
    ~Server() { listener.closeIfOpen(); }
};

// A client VtSocket connected to a fresh server, and the server's accepted side.
struct Connection
{
    Server server;
    VtSocket client;
    VtSocket accepted;
    Connection()
    {
        EXPECT_TRUE(client.create());
        // A blocking connect can finish before accept is called, because the kernel completes the
        // handshake for a listening socket and queues the connection. That is why one thread can
        // do both in this order.
        EXPECT_TRUE(client.connect("127.0.0.1", server.port));
        EXPECT_TRUE(server.listener.accept(accepted));
    }
};

class SocketTest : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(SocketTest, CreateOpensWithReuseAddressAndCloseAlwaysClears)
{
    VtSocket s;
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.descriptor(), -1);
    EXPECT_EQ(s.backlog(), 5);

    ASSERT_TRUE(s.create());
    EXPECT_TRUE(s.isOpen());
    int reuse = 0;
    socklen_t len = sizeof(reuse);
    getsockopt(s.descriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
    EXPECT_NE(reuse, 0);
    EXPECT_TRUE(s.close());
    EXPECT_FALSE(s.isOpen());
    EXPECT_TRUE(takeStatusTexts().empty());

    // A descriptor the system refuses to close still leaves the object closed.
    ASSERT_TRUE(s.create());
    ::close(s.descriptor());
    EXPECT_FALSE(s.close());
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Error closing socket: " + errorText(EBADF)});

    // Closing an object that is already closed succeeds without a message, so cleanup code such as
    // ~Server can call this at any time.
    EXPECT_TRUE(s.closeIfOpen());
    EXPECT_TRUE(takeStatusTexts().empty());
}

TEST_F(SocketTest, OperationsOnAClosedSocketReportTheirErrors)
{
    VtSocket s;
    VtSocket other;
    EXPECT_FALSE(s.listen());
    EXPECT_FALSE(s.bind(0));
    EXPECT_FALSE(s.accept(other));
    EXPECT_EQ(other.descriptor(), -1);
    EXPECT_FALSE(s.send("x", 1));
    char buf[4];
    EXPECT_EQ(s.receive(buf, 4), -1);
    EXPECT_FALSE(s.isNonBlocking());
    EXPECT_FALSE(s.setNonBlocking(true));
    const std::string ebadf = errorText(EBADF);
    // Seven calls give eight texts, because listen reports twice. setNonBlocking fails while
    // getting the options, since it must read the current flags before it can change one.
    const std::vector<std::string> expected = {
        "Could not listen on invalid socket",
        "Error listening on socket: " + ebadf,
        "Error binding socket: " + ebadf,
        "Error accepting connection on socket: " + ebadf,
        "Error sending data on socket: " + ebadf,
        "Error receiving data on socket: " + ebadf,
        "Error getting socket options: " + ebadf,
        "Error getting socket options: " + ebadf,
    };
    EXPECT_EQ(takeStatusTexts(), expected);
    EXPECT_TRUE(s.localAddress().isNull());
    EXPECT_TRUE(s.peerAddress().isNull());
}

TEST_F(SocketTest, ServerAndClientExchangeData)
{
    Connection connection;
    VtSocket& client = connection.client;
    VtSocket& accepted = connection.accepted;
    ASSERT_TRUE(accepted.isOpen());
    EXPECT_STREQ(accepted.peerAddress().c_str(), "127.0.0.1");
    EXPECT_STREQ(client.localAddress().c_str(), "127.0.0.1");

    EXPECT_FALSE(accepted.isReadable());
    EXPECT_TRUE(client.send("hello", 5));
    EXPECT_EQ(client.write("!", 1), 1);
    char buf[8] = {};
    // TCP keeps no boundaries between writes, so the 5 bytes from send and the 1 from write arrive
    // as one run of 6. The zeroed buffer of 8 leaves a terminator for the string comparison.
    EXPECT_EQ(accepted.receive(buf, 6), 6);
    EXPECT_STREQ(buf, "hello!");

    // A peer that sends 10 of 26 bytes and closes: 10, the rest zero, no error.
    client.send("0123456789", 10);
    client.close();
    char block[26];
    // Filled with a non-zero byte so that the zeros expected from index 10 on can only have been
    // written by receive.
    std::memset(block, 'x', sizeof(block));
    EXPECT_EQ(accepted.receive(block, 26), 10);
    EXPECT_EQ(std::string(block, 10), "0123456789");
    for (int i = 10; i < 26; ++i) EXPECT_EQ(block[i], 0) << i;
    // End of stream counts as readable: a read would return at once, with 0 bytes.
    EXPECT_TRUE(accepted.isReadable());
    EXPECT_EQ(accepted.recv(block, 26), 0);
    accepted.close();
    EXPECT_TRUE(takeStatusTexts().empty());
}

TEST_F(SocketTest, SendDeliversLargeBuffersOnANonBlockingSocket)
{
    Connection connection;
    VtSocket& client = connection.client;
    VtSocket& accepted = connection.accepted;
    ASSERT_TRUE(accepted.isOpen());
    const int small = 4096;
    setsockopt(client.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    // With a full buffer a non-blocking write fails instead of waiting, so send itself has to wait
    // for room and carry on until all 300000 bytes are out.
    ASSERT_TRUE(client.setNonBlocking(true));

    // The sender runs in a child process so that this one can read while
    // send waits for room in the small send buffer.
    std::vector<char> data(300000);
    // The period 253 does not divide block sizes that are powers of two. A lost block of 4096
    // bytes would shift the pattern by 48 and show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        client.send(data.data(), static_cast<int>(data.size()));
        // _exit skips the destructors and the test framework's shutdown, which belong to the
        // parent. The exit code is how the child's status messages reach the parent.
        _exit(VtDefaultStatus.hasMessages() ? 1 : 0);
    }
    // The child holds its own copy of this descriptor. Were the parent's left open, accepted would
    // see no end of stream if the child died early, and receive could wait forever.
    client.close();
    std::vector<char> got(data.size());
    EXPECT_EQ(accepted.receive(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
    EXPECT_TRUE(got == data);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    accepted.close();
}

TEST_F(SocketTest, ConnectMessagesNameHostPortAndCause)
{
    VtSocket s;
    ASSERT_TRUE(s.create());
    EXPECT_FALSE(s.connect("no-such-host.invalid", 80));
    // The expected text below is built from h_errno, so nothing that resolves names may run
    // between the failed connect and that comparison.
    ASSERT_NE(h_errno, 0);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Error connecting to no-such-host.invalid on port 80: " +
                                                       std::string(hstrerror(h_errno))});

    // A percent sign in the name stays as it is.
    EXPECT_FALSE(s.connect("%s%d.invalid", 7));
    const std::vector<std::string> texts = takeStatusTexts();
    // Only the start is compared, since the cause depends on the resolver. rfind with position 0
    // can match nowhere but at the start.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Error connecting to %s%d.invalid on port 7: ", 0), 0u) << texts[0];
    s.close();

    // A refused port names the system's reason.
    int port;
    {
        // Binding finds a free port and closing gives it back. The probe never listens, so a
        // connection to that port is refused.
        VtSocket probe;
        probe.create();
        probe.bind(0);
        port = VtSocketGetSockPort(probe.descriptor());
        probe.close();
    }
    ASSERT_TRUE(s.create());
    EXPECT_FALSE(s.connect("127.0.0.1", port));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Error connecting to 127.0.0.1 on port " +
                                                       std::to_string(port) + ": " + errorText(ECONNREFUSED)});
    s.close();

    // In progress on a non-blocking socket counts as success.
    Server server;
    ASSERT_TRUE(s.create());
    ASSERT_TRUE(s.setNonBlocking(true));
    EXPECT_TRUE(s.connect("127.0.0.1", server.port));
    EXPECT_TRUE(takeStatusTexts().empty());
    s.close();
}

TEST_F(SocketTest, SetNonBlockingTogglesOnlyThatFlag)
{
    VtSocket s;
    ASSERT_TRUE(s.create());
    const int fd = s.descriptor();
    // Sets a second flag, so that a setter which wrote O_NONBLOCK alone, instead of adding it to
    // the current flags, would fail the comparison with before.
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND), 0);
    const int before = fcntl(fd, F_GETFL);
    EXPECT_FALSE(s.isNonBlocking());
    EXPECT_TRUE(s.setNonBlocking(true));
    EXPECT_TRUE(s.isNonBlocking());
    EXPECT_EQ(fcntl(fd, F_GETFL), before | O_NONBLOCK);
    EXPECT_TRUE(s.setNonBlocking(false));
    EXPECT_FALSE(s.isNonBlocking());
    EXPECT_EQ(fcntl(fd, F_GETFL), before);

    s.setNoDelay(true);
    int noDelay = 0;
    socklen_t len = sizeof(noDelay);
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len);
    EXPECT_NE(noDelay, 0);
    s.close();
    EXPECT_TRUE(takeStatusTexts().empty());
}

}  // namespace
