/*
 * Takes one length-prefixed request off the controller's stream and discards its body, reporting
 * how the read ended and how many bytes were counted. The length is checked before the body is
 * touched. One deadline covers both parts, so a length that arrives late leaves less time for the
 * body.
 */
#include "clientlink/client_requests.h"

#include "system/socket_functions.h"

#include <algorithm>
#include <cstdio>

namespace {

ClientRequestEnd endOf(VtSocketReadEnd end)
{
    return end == VtSocketReadEnd::TimedOut ? ClientRequestEnd::Incomplete : ClientRequestEnd::Closed;
}

}  // namespace

ClientRequestSummary readClientMessage(int controllerDescriptor, int64_t deadline)
{
    ClientRequestSummary summary;
    unsigned char word[4];
    const VtSocketReadEnd lengthEnd = VtSocketReadFullyBy(controllerDescriptor, word, 4, deadline);
    if (lengthEnd != VtSocketReadEnd::Complete) {
        summary.end = endOf(lengthEnd);
        return summary;
    }
    summary.bytes = 4;
    // Bytes are widened to unsigned first, so a top byte of 0x80 or more does not overflow a
    // signed shift; 00 00 10 01 gives 4097.
    const uint32_t raw =
        (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) | (uint32_t{word[2]} << 8) | word[3];
    const int length = static_cast<int32_t>(raw);
    if (length < 0 || length > kMaxClientRequestLength) {
        std::fputs("Invalid message length\n", stderr);
        summary.end = ClientRequestEnd::BadLength;
        return summary;
    }
    char buffer[4096];
    int left = length;
    while (left > 0) {
        // A body of 5000 bytes is taken as 4096 and then 904.
        const int part = std::min(left, static_cast<int>(sizeof buffer));
        const VtSocketReadEnd end = VtSocketReadFullyBy(controllerDescriptor, buffer, part, deadline);
        if (end != VtSocketReadEnd::Complete) {
            summary.end = endOf(end);
            return summary;
        }
        left -= part;
        // A chunk cut short is not counted.
        summary.bytes += part;
    }
    std::fputs("Client pipe protocol requests are not supported yet.\n", stderr);
    return summary;
}
