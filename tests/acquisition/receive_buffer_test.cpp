/*
 * Checks receiveBufferHasData and markReceiveBufferClosed on a socket pair and a pipe, looking at
 * the same descriptor before, between and after the calls.
 */
#include "acquisition/receive_buffer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(ReceiveBufferTest, TellsQueuedBytesAndEndsTheStreamWhenMarkedClosed)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_FALSE(receiveBufferHasData(fds[0]));
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    EXPECT_TRUE(receiveBufferHasData(fds[0]));
    char buffer[4];
    // Takes both queued bytes out, so the next query must find the buffer empty again.
    ASSERT_EQ(::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT), 2);
    EXPECT_FALSE(receiveBufferHasData(fds[0]));

    // Open but idle: no data yet. Marked closed: the end of the stream.
    EXPECT_LT(::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT), 0);
    // The peer end stays open, so the 0 from the next recv comes from the mark and not from a
    // hang-up.
    markReceiveBufferClosed(fds[0]);
    EXPECT_EQ(::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT), 0);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    markReceiveBufferClosed(pipeFds[0]);  // no socket: left as it is
    ASSERT_EQ(::write(pipeFds[1], "c", 1), 1);
    EXPECT_TRUE(receiveBufferHasData(pipeFds[0]));
    for (int fd : {fds[0], fds[1], pipeFds[0], pipeFds[1]}) ::close(fd);
    EXPECT_FALSE(receiveBufferHasData(fds[0])) << "a closed descriptor";
}

}  // namespace
