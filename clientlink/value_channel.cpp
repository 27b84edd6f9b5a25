#include "clientlink/value_channel.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

void valueChannelClose(ValueChannel_t* channel)
{
    if (!channel) return;
    if (channel->descriptor >= 0) {
        const unsigned char endMark[8] = {};
        ::send(channel->descriptor, endMark, sizeof endMark, MSG_NOSIGNAL);
        std::fputs("Waiting for reader to detach\n", stderr);
        char byte;
        for (;;) {
            const ssize_t n = ::read(channel->descriptor, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        ::close(channel->descriptor);
    }
    delete channel;
}
