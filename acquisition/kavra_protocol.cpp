/*
 * Builds requests in layers: a monitor or configuration request passes through sendCommand and
 * sendText to writeFully, which resumes short writes. Replies come back through receiveJSonMessage
 * over readAll. No stream position is kept, so after a failure partway through a frame the next
 * call starts in the middle of it.
 */
#include "acquisition/kavra_protocol.h"

#include <cstdint>
#include <vector>

namespace VhKavraProtocol {

// A send result of 0 leaves the position unchanged and the send is repeated. With n at 0 or below
// it succeeds without using the socket.
bool writeFully(VhSocketInterface& socket, const void* buffer, int n)
{
    const char* bytes = static_cast<const char*>(buffer);
    while (n > 0) {
        const int sent = socket.send(bytes, n);
        if (sent < 0) return false;
        bytes += sent;
        n -= sent;
    }
    return true;
}

// Relies on receive giving a negative result for a closed stream, since 0 means try again here.
bool readAll(VhSocketInterface& socket, void* buffer, int n)
{
    char* bytes = static_cast<char*>(buffer);
    while (n > 0) {
        const int got = socket.receive(bytes, n);
        if (got < 0) return false;
        bytes += got;
        n -= got;
    }
    return true;
}

bool sendText(VhSocketInterface& socket, const VtStr& text)
{
    const uint32_t length = static_cast<uint32_t>(text.length());
    // Length and text share one buffer so that they can leave in a single send. A text of 300
    // bytes gets the length bytes 0, 0, 1, 44.
    std::vector<char> frame(4 + length);
    frame[0] = static_cast<char>(length >> 24);
    frame[1] = static_cast<char>(length >> 16);
    frame[2] = static_cast<char>(length >> 8);
    frame[3] = static_cast<char>(length);
    for (uint32_t k = 0; k < length; ++k) frame[4 + k] = text.c_str()[k];
    return writeFully(socket, frame.data(), static_cast<int>(frame.size()));
}

namespace {

bool sendCommand(VhSocketInterface& socket, char command, const VtStr& text)
{
    if (!writeFully(socket, &command, 1)) return false;
    return sendText(socket, text);
}

}  // namespace

bool sendConfigRequest(VhSocketInterface& socket, const VtStr& text)
{
    return sendCommand(socket, 'C', text);
}

bool sendMonitorMessage(VhSocketInterface& socket, const VtStr& text)
{
    return sendCommand(socket, 'm', text);
}

bool enableRealtimeMessages(VhSocketInterface& socket)
{
    return sendConfigRequest(socket, "\"enable_realtime_messages\"");
}

VtStr receiveJSonMessage(VhSocketInterface& socket)
{
    unsigned char head[4];
    if (!readAll(socket, head, 4)) return VtStr();
    const uint32_t length = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) |
                            (uint32_t(head[2]) << 8) | uint32_t(head[3]);
    // Checked before the buffer is allocated, so a corrupt length cannot request gigabytes, and
    // the casts to int below stay positive.
    if (length > static_cast<uint32_t>(kMaxReplyLength)) return VtStr();
    // The extra byte keeps the buffer non-empty for a length of 0, which reads nothing more and
    // gives an empty text, not null.
    std::vector<char> text(length + 1, '\0');
    if (!readAll(socket, text.data(), static_cast<int>(length))) return VtStr();
    return VtStr(text.data(), static_cast<int>(length));
}

bool isOkResponse(const VtStr& reply)
{
    // The quotes belong to the reply, so the match is on four characters exactly.
    return reply == "\"ok\"";
}

VtStr monitorRequestText(int kind)
{
    static const char* const kRequests[] = {
        "\"enable_frame_rate_monitor\"", "\"enable_timecode_rate_monitor\"",
        "\"enable_rectangular_masks_monitor\"", "\"enable_camera_online_states_monitor\"",
        "\"enable_camera_glob_counts_monitor\"",
    };
    if (kind < 0 || kind >= static_cast<int>(sizeof kRequests / sizeof kRequests[0])) return VtStr("");
    return VtStr(kRequests[kind]);
}

// A kind out of range still sends a request: the command byte and a zero length.
bool requestMonitoring(VhSocketInterface& socket, int kind)
{
    return sendMonitorMessage(socket, monitorRequestText(kind));
}

}  // namespace VhKavraProtocol
