/*
 * Checks the bytes that pipe protocol messages put on the client's channel, read back from the
 * other end of a socket pair. A message is a JSON array of a name and its argument; sending puts
 * an 8-byte header before it and a NUL after. The channel and the params services outlive a single
 * test, so the fixture resets both after each one.
 */
#include "clientlink/pipe_protocol.h"

#include "clientlink/parameter_changed_message.h"
#include "clientlink/params_client_services.h"
#include "params/disabled_cameras.h"
#include "params/params_services.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

VtDArray<int> list(std::initializer_list<int> numbers)
{
    VtDArray<int> out;
    for (int n : numbers) out.append(n);
    return out;
}

class PipeProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override
    {
        // Unset before the close below, so the channel isn't left set to a closed descriptor.
        setPipeProtocolChannel(-1);
        paramsServices() = ParamsServices();
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    // One recv without waiting, at most 256 bytes, which the short messages here stay under;
    // nothing sent, an error or a closed peer gives an empty string.
    std::string readAvailable()
    {
        char buffer[256];
        const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    int fds[2] = {-1, -1};
};

TEST_F(PipeProtocolTest, DisabledCamerasMessageListsTheNumbers)
{
    using VhMokarProtocol::PipeProtocol::trackingDisabledCamerasMessage;
    EXPECT_STREQ(trackingDisabledCamerasMessage(list({1, 3})).c_str(),
                 "[\"tracking_disabled_cameras\",[1,3]]");
    EXPECT_STREQ(trackingDisabledCamerasMessage(list({})).c_str(),
                 "[\"tracking_disabled_cameras\",[]]");
}

TEST_F(PipeProtocolTest, MonitoredCameraChangeReachesTheClient)
{
    installParamsClientServices();
    setPipeProtocolChannel(fds[0]);
    VtDArray<bool> disabled(4, false);
    testing::internal::CaptureStderr();
    changeDisabledCameras(disabled, true, list({1, 3}));
    testing::internal::GetCapturedStderr();
    const std::string text = "[\"tracking_disabled_cameras\",[1,3]]";
    // The last four header bytes hold the length, most significant first: 35 characters of text
    // plus the NUL make 36, 0x24. The explicit 8 keeps the zero bytes, at which a plain C string
    // would stop.
    const std::string expected = std::string("\0\0\0\x13\0\0\0\x24", 8) + text + '\0';
    EXPECT_EQ(readAvailable(), expected);
}

TEST_F(PipeProtocolTest, ChangedParameterReachesTheClientAsJSonStrings)
{
    setPipeProtocolChannel(fds[0]);
    SendParameterChangedMessageFunction toClient;
    ParameterChangedFunction& report = toClient;
    report.changed("PROBLEM2/IMU1/WORLD_POS", "1 \"2\" 3");
    const std::string text = "[\"parameter_changed\",{\"name\":\"PROBLEM2/IMU1/WORLD_POS\","
                             "\"value\":\"1 \\\"2\\\" 3\"}]";
    // Here 76 characters plus the NUL give 77. The length is built as one byte, which holds up to
    // 255.
    const std::string expected = std::string("\0\0\0\x13\0\0\0", 7) +
                                 static_cast<char>(text.size() + 1) + text + '\0';
    EXPECT_EQ(readAvailable(), expected);
}

TEST_F(PipeProtocolTest, WithoutAChannelNothingIsSentAndTheSendFails)
{
    EXPECT_FALSE(sendPipeProtocolMessage("[]"));
    EXPECT_EQ(readAvailable(), "");
}

TEST_F(PipeProtocolTest, AClosedPeerIsReportedNotFatal)
{
    ::close(fds[1]);
    // Keeps TearDown from closing the same number again.
    fds[1] = -1;
    setPipeProtocolChannel(fds[0]);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sendPipeProtocolMessage("[]"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sendPipeProtocolMessage: "),
              std::string::npos);
}

} // namespace
