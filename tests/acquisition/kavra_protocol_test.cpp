/*
 * Feeds VhKavraProtocol hand-made reply frames through a local socket pair and checks which ones
 * it accepts. A frame is a four-byte length, high byte first, followed by that many bytes of text;
 * a refused frame gives a null string, while a length of zero gives an empty one that is not null.
 */
#include "acquisition/kavra_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The reply a peer queued on a socket pair, received through a borrowed socket.
VtStr receiveQueued(const std::string& bytes)
{
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The whole frame is queued and the writing end closed before the read starts, so a cut-short
    // frame meets the end of the stream instead of waiting for more.
    EXPECT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(pair[1]);
    VhSystemSocket socket(pair[0]);
    const VtStr reply = VhKavraProtocol::receiveJSonMessage(socket);
    ::close(pair[0]);
    // The descriptor is already closed above; -1 keeps the socket object from warning that it is
    // still open.
    socket.fd = -1;
    return reply;
}

TEST(KavraProtocolTest, ReceivesOneReplyFrame)
{
    EXPECT_EQ(receiveQueued(std::string("\0\0\0\4\"ok\"", 8)), "\"ok\"");
    const VtStr empty = receiveQueued(std::string("\0\0\0\0", 4));
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty, "");
    EXPECT_TRUE(receiveQueued(std::string("\x80\0\0\4\"ok\"", 8)).isNull());  // top bit set
    // The length bytes 00 10 00 01 make 1048577, one more than 1 MiB (1048576).
    EXPECT_TRUE(receiveQueued(std::string("\0\x10\0\1", 4)).isNull());        // over 1 MiB
    EXPECT_TRUE(receiveQueued(std::string("\0\0\0\4\"o", 6)).isNull());       // cut short

    EXPECT_TRUE(VhKavraProtocol::isOkResponse("\"ok\""));
    EXPECT_FALSE(VhKavraProtocol::isOkResponse("\"ok\" "));
    EXPECT_FALSE(VhKavraProtocol::isOkResponse(VtStr()));
}

TEST(KavraProtocolTest, BorrowedSocketWarnsOnlyWhenStillHoldingTheDescriptor)
{
    testing::internal::CaptureStderr();
    {
        VhSystemSocket socket(-1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    {
        VhSystemSocket socket(0);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(" is still open!\n"), std::string::npos);
}

}  // namespace
