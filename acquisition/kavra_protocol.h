#pragma once

#include "acquisition/system_socket.h"
#include "toolkit/str.h"

// The request and reply framing of the camera-server protocol that the start-up uses: a
// configuration request is the byte 'C' and a text frame, a monitor request the byte 'm'
// and a text frame, and a reply one text frame (a 32-bit big-endian length and the JSON
// text). Blocking; main thread only.
namespace VhKavraProtocol {

// The largest reply accepted; a longer length prefix counts as a failed read.
inline constexpr int kMaxReplyLength = 1 << 20;

// Sends the configuration request "enable_realtime_messages" (a JSON string); whether it was
// sent whole.
bool enableRealtimeMessages(VhSocketInterface& socket);
// Receives one reply; null on a failed or closed read, a length with the top bit set or one
// above kMaxReplyLength. A length of 0 gives the empty text.
VtStr receiveJSonMessage(VhSocketInterface& socket);
// True when the reply is exactly the JSON string "ok".
bool isOkResponse(const VtStr& reply);

// The monitor request of a kind: 0 "enable_frame_rate_monitor", 1
// "enable_timecode_rate_monitor", 2 "enable_rectangular_masks_monitor", 3
// "enable_camera_online_states_monitor", 4 "enable_camera_glob_counts_monitor" (each a JSON
// string), any other the empty text.
VtStr monitorRequestText(int kind);
// Sends the monitor request of the kind; whether it was sent whole.
bool requestMonitoring(VhSocketInterface& socket, int kind);

// --- Steps ---

// Writes every byte, looping over short writes; false at the first failure.
bool writeFully(VhSocketInterface& socket, const void* buffer, int n);
// Reads exactly n bytes, looping over short reads; false at the first failure.
bool readAll(VhSocketInterface& socket, void* buffer, int n);
// The 32-bit length and the text.
bool sendText(VhSocketInterface& socket, const VtStr& text);
// 'C' then the text frame; 'm' then the text frame.
bool sendConfigRequest(VhSocketInterface& socket, const VtStr& text);
bool sendMonitorMessage(VhSocketInterface& socket, const VtStr& text);

}  // namespace VhKavraProtocol
