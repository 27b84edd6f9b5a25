/*
 * Builds text messages for the client and frames them for the channel. The builders only return
 * text; sendPipeProtocolMessage puts the type and length in front and picks the route, either the
 * run's output writer or a direct write. The channel and output are process-wide state, so
 * setPipeProtocolChannel has to run before anything can be sent.
 */
#include "clientlink/pipe_protocol.h"

#include "clientlink/client_output.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Process-wide: the parameter services and the solve's reports reach the client through it
// without a run at hand. The output, when set, is the run's (not owned).
int g_channel = -1;
ClientOutput* g_output = nullptr;

// Appends four bytes, highest first: 19 becomes 00 00 00 13.
void appendBigEndian(std::string& out, unsigned value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Writes every byte; sockets without SIGPIPE, other descriptors with write.
bool writeAll(int fd, const char* data, std::size_t size)
{
    // Tries send first, because MSG_NOSIGNAL turns a vanished peer into an error return. ENOTSOCK
    // switches to write for the rest, with no data lost.
    bool socket = true;
    while (size > 0) {
        ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A call may take only part of the data, so the next one continues behind it.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace VhMokarProtocol {
namespace PipeProtocol {

VtStr trackingDisabledCamerasMessage(const VtDArray<int>& cameraNumbers)
{
    std::string text = "[\"tracking_disabled_cameras\",[";
    for (int i = 0; i < cameraNumbers.count(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(cameraNumbers[i]);
    }
    text += "]]";
    return VtStr(text.c_str());
}

VtStr queriesSupportedResponse()
{
    return VtStr("[\"response\",{\"queries_supported\":1}]");
}

} // namespace PipeProtocol
} // namespace VhMokarProtocol

VtStr jsonMessageText(const VtJSonValue& message)
{
    std::ostringstream text;
    writeJSonValue(text, message);
    return VtStr(text.str().c_str());
}

bool sendPipeProtocolMessage(const VtStr& text)
{
    if (g_channel < 0) return false;
    // The terminating zero is counted: a text of 5 characters has length 6 and makes a message of
    // 14 bytes.
    const unsigned length = static_cast<unsigned>(text.length()) + 1;
    std::string message;
    appendBigEndian(message, kPipeProtocolMessageType);
    appendBigEndian(message, length);
    message.append(text.c_str(), length - 1);
    message.push_back('\0');
    // A direct write to the output's own descriptor could land in the middle of data still queued
    // there.
    if (g_output != nullptr && g_channel == g_output->descriptor()) {
        writeToClient(*g_output, g_channel, message.data(), message.size());
        return true;
    }
    if (writeAll(g_channel, message.data(), message.size())) return true;
    std::cerr << "sendPipeProtocolMessage: " << std::strerror(errno) << '\n';
    return false;
}

void setPipeProtocolChannel(int descriptor, ClientOutput* output)
{
    g_channel = descriptor;
    // Replaced together with the channel, so a call without an output also drops the earlier one.
    g_output = output;
}

int pipeProtocolChannel()
{
    return g_channel;
}
