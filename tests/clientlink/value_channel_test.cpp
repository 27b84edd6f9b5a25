#include "clientlink/value_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(ValueChannelTest, CloseSendsTheEndMarkAndWaitsForTheReader)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The reader has already read and gone; its end mark waits in the buffer.
    ValueChannel_t* channel = new ValueChannel_t{ends[0]};
    ::shutdown(ends[1], SHUT_WR);
    ::testing::internal::CaptureStderr();
    valueChannelClose(channel);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Waiting for reader to detach\n");
    char mark[9];
    EXPECT_EQ(::read(ends[1], mark, sizeof mark), 8);
    EXPECT_EQ(std::string(mark, 8), std::string(8, '\0'));
    EXPECT_EQ(::read(ends[1], mark, sizeof mark), 0);  // closed
    ::close(ends[1]);
}

}  // namespace
