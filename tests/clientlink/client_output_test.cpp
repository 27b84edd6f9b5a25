/*
 * Checks where bytes given to writeToClient end up: in the ClientOutput's own writer when the
 * descriptor is the one it was set to, otherwise in a plain write. Real socket pairs and pipes
 * stand behind the descriptors, so the far end shows what arrived, and captured standard error
 * shows how failures are told. The last test drives a LumoWriter directly.
 */
#include "clientlink/client_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Drains what has already arrived without blocking; an empty queue, an error and a closed peer
// each end the loop.
std::string readAvailable(int fd)
{
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) bytes.append(buffer, n);
    return bytes;
}

TEST(ClientOutputTest, TheCurrentOutputGoesThroughItsWriterOthersAreWrittenPlainly)
{
    int output[2], other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, output), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    ClientOutput client;
    client.set(output[0]);

    writeToClient(client, output[0], "abc", 3);
    writeToClient(client, other[0], "xyz", 3);
    EXPECT_EQ(readAvailable(output[1]), "abc");
    EXPECT_EQ(readAvailable(other[1]), "xyz");

    // A full output queues in its writer instead of blocking.
    const std::string block(1 << 20, 'q');
    // Nobody reads output[1] during this 1 MiB write, so the socket buffer fills and the rest has
    // to stay in the writer's queue.
    writeToClient(client, output[0], block.data(), block.size());
    EXPECT_GT(client.writer().queue().size(), 0u);
    client.set(-1);
    for (int fd : {output[0], output[1], other[0], other[1]}) ::close(fd);
}

TEST(ClientOutputTest, AFailedPlainWriteIsReported)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    // With the default action, SIGPIPE would end the process before the write could return its
    // error.
    signal(SIGPIPE, SIG_IGN);
    ClientOutput none;
    ::testing::internal::CaptureStderr();
    writeToClient(none, pipeEnds[1], "abc", 3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed write\n");
    ::close(pipeEnds[1]);
}

// A reader that goes away is told once for a named pipe, and the pipe is written no more; the
// controller socket (no name) fails silently as before.
TEST(ClientOutputTest, AClosedPipeReaderIsReportedOnce)
{
    signal(SIGPIPE, SIG_IGN);
    struct Case { const char* name; const char* report; };
    const Case cases[] = {{"out.pipe", "Output reader closed out.pipe\n"}, {nullptr, ""}};
    for (const Case& c : cases) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
        LumoWriter writer;
        writer.setDescriptor(pipeEnds[1], c.name ? VtStr(c.name) : VtStr());
        EXPECT_EQ(writer.write("ab", 2), 2);
        char read[2];
        ASSERT_EQ(::read(pipeEnds[0], read, sizeof read), 2);
        ::close(pipeEnds[0]);
        ::testing::internal::CaptureStderr();
        // Each write must fail, but a report repeated by the second or third would break the
        // comparison below.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(writer.write("cd", 2), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(writer.readerClosed(), c.name != nullptr);
        ::close(pipeEnds[1]);
    }
}

}  // namespace
