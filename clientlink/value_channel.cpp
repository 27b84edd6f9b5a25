/*
 * Covers the life of a value channel from creation to closing. The descriptor and the reader flag
 * decide how it ends: a reading end just closes, a channel with descriptor -1 only frees its
 * record, and a writing connection sends an end mark and waits for its peer.
 */
#include "clientlink/value_channel.h"

#include "system/socket_functions.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

void valueChannelClose(ValueChannel_t* channel)
{
    if (!channel) return;
    if (channel->reader) {
        if (channel->descriptor >= 0) VtSocketClose(channel->descriptor);
    } else if (channel->descriptor >= 0) {
        const unsigned char endMark[8] = {};
        ::send(channel->descriptor, endMark, sizeof endMark, MSG_NOSIGNAL);
        std::fputs("Waiting for reader to detach\n", stderr);
        char byte;
        // Bytes from the reader are discarded; end of stream or a read error ends the wait, while
        // an interrupted read is retried.
        for (;;) {
            const ssize_t n = ::read(channel->descriptor, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        ::close(channel->descriptor);
    }
    delete channel;
}

ValueChannel_t* valueChannelCreateShm(int valueCount, int /*key*/)
{
    // Static, so the notice appears once however many channels are created.
    static bool announced = false;
    if (!announced) {
        std::fputs("The value channel is not supported yet.\n", stderr);
        announced = true;
    }
    return new ValueChannel_t{-1, valueCount};
}

void valueChannelDetachShm(ValueChannel_t* channel)
{
    delete channel;
}

int valueChannelWrite(ValueChannel_t* channel, const float* /*values*/)
{
    return channel != nullptr ? 1 : 0;
}

int valueChannelCount(const ValueChannel_t* channel)
{
    return channel != nullptr ? channel->valueCount : 0;
}
