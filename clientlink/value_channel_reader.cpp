/*
 * Connects to a remote value writer and reads its records, keeping each operation under a single
 * deadline. The greeting fixes the value count of the channel, and each later record must repeat
 * that count before its values are decoded. The deadline is an absolute time passed down to the
 * helpers, so time spent in one step is no longer available to the next.
 */
#include "clientlink/value_channel_reader.h"

#include "system/interruptible_wait.h"
#include "system/socket_functions.h"
#include "system/timing_clock.h"
#include "toolkit/fixed_point.h"

#include <cstdint>
#include <cstdio>
#include <poll.h>

namespace {

int64_t deadlineIn(int milliseconds)
{
    return timingNow() + int64_t{milliseconds} * 1000;
}

// Rounds up, so 1500 microseconds give 2 ms and a single microsecond gives 1. Zero therefore means
// that the deadline has been reached, which connectBy relies on.
int remainingMilliseconds(int64_t deadline)
{
    const int64_t left = deadline - timingNow();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

// Connects fd to host:port by the deadline; false when refused, unreachable or late.
bool connectBy(int fd, const char* host, int port, int64_t deadline)
{
    // Set before connecting, so that the waiting happens in the poll, where the deadline applies.
    VtSocketSetNonBlocking(fd);
    if (!VtSocketConnect(fd, host, port)) return false;
    for (;;) {
        short revents = 0;
        const int ready = VtPollGivingWay(fd, POLLOUT, remainingMilliseconds(deadline), &revents);
        if (ready < 0) return false;
        if (ready == 0) {
            // A poll that reports nothing ready counts as failure only once the time is up;
            // otherwise it is repeated with what remains.
            if (remainingMilliseconds(deadline) == 0) return false;
            continue;
        }
        break;
    }
    // A socket also becomes writable when its connection attempt fails, so the pending error
    // decides.
    if (VtSocketError(fd) != 0) return false;
    VtSocketSetBlocking(fd);
    return true;
}

// A big-endian 16-bit word read by the deadline; -1 when it does not come whole.
int readWordBy(int fd, int64_t deadline)
{
    unsigned char word[2];
    if (VtSocketReadFullyBy(fd, word, sizeof word, deadline) != VtSocketReadEnd::Complete) {
        return -1;
    }
    // Bytes 01 02 give 258. The result lies within 0 to 65535, so -1 cannot be mistaken for a
    // word.
    return (word[0] << 8) | word[1];
}

}  // namespace

ValueChannel_t* valueChannelConnect(const char* host, int port)
{
    const int64_t deadline = deadlineIn(kValueChannelConnectMilliseconds);
    const int fd = VtSocketCreate();
    if (fd < 0) {
        std::fputs("Could not create a socket\n", stderr);
        return nullptr;
    }
    if (!connectBy(fd, host, port, deadline)) {
        std::fprintf(stderr, "Could not connect to port %d of host %s\n", port, host);
        VtSocketClose(fd);
        return nullptr;
    }
    VtSocketSetNoDelay(fd, 1);
    char address[kVtSocketAddressTextSize];
    const char* peer = VtSocketPeerAddress(fd, address);
    std::fprintf(stderr, "Connected to port %d of host %s (%s)\n", port, host,
                 peer != nullptr ? peer : "unknown address");
    const int count = readWordBy(fd, deadline);
    std::fprintf(stderr, "Received %d as the variabled count\n", count);
    // Catches both a count of zero and the -1 of a greeting that did not arrive whole.
    if (count <= 0) {
        std::fputs("Error reading variable count\n", stderr);
        VtSocketClose(fd);
        return nullptr;
    }
    return new ValueChannel_t{fd, count, true};
}

int valueChannelRead(ValueChannel_t* channel, float* values)
{
    if (channel == nullptr || !channel->reader || channel->descriptor < 0) return 0;
    const int fd = channel->descriptor;
    const int64_t deadline = deadlineIn(kValueChannelRecordMilliseconds);
    // The channel's count is positive, so this one comparison covers the end mark 0, a failed read
    // (-1) and a changed count.
    if (readWordBy(fd, deadline) != channel->valueCount) return 0;
    // The values in chunks of a stack buffer: few reads, nothing allocated.
    constexpr int kChunkValues = 256;
    unsigned char bytes[kChunkValues * kFixed1616Bytes];
    for (int done = 0; done < channel->valueCount;) {
        // 600 values are read as 256, 256 and 88.
        const int n = channel->valueCount - done < kChunkValues ? channel->valueCount - done
                                                                : kChunkValues;
        if (VtSocketReadFullyBy(fd, bytes, n * kFixed1616Bytes, deadline) !=
            VtSocketReadEnd::Complete) {
            // Earlier chunks are already in values by now, so its contents are not a whole record
            // when the result is 0.
            return 0;
        }
        for (int i = 0; i < n; ++i) values[done + i] = decodeFixed1616(bytes + i * kFixed1616Bytes);
        done += n;
    }
    return 1;
}
