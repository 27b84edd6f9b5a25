#pragma once

#include "system/json_value.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

class ClientOutput;

// The client pipe protocol: JSON-like text messages to the connected client on the channel
// descriptor the driver sets. Main thread only.

namespace VhMokarProtocol {
namespace PipeProtocol {

// ["tracking_disabled_cameras",[n1,n2,...]] for camera numbers from 1.
VtStr trackingDisabledCamerasMessage(const VtDArray<int>& cameraNumbers);

// ["response",{"queries_supported":1}]: the answer to the controller's 'Q'.
VtStr queriesSupportedResponse();

} // namespace PipeProtocol
} // namespace VhMokarProtocol

// The compact JSON text of a message value (writeJSonValue).
VtStr jsonMessageText(const VtJSonValue& message);

// Sends text as message type 19: the type and then text length + 1 as 32-bit big-endian
// integers, the text and its terminating zero byte. Without a channel nothing is sent and the
// result is false (callers that run without a controller check pipeProtocolChannel() first);
// a failed write prints "sendPipeProtocolMessage: <system error text>" on the standard error
// stream and gives false. When the channel is the descriptor of the output set with it the
// message goes through that output's writer (writeToClient), behind whatever is queued, and
// counts as sent.
bool sendPipeProtocolMessage(const VtStr& text);

// The channel descriptor of the client messages; -1 (the start value) for none, and the
// run's controller output when the channel may be its descriptor (null: plain writes). Both
// stay owned by whoever opened them.
void setPipeProtocolChannel(int descriptor, ClientOutput* output = nullptr);
int pipeProtocolChannel();

// Message type of pipe-protocol text messages.
constexpr int kPipeProtocolMessageType = 19;
