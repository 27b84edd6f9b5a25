#include "clientlink/client_output.h"

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

ssize_t LumoWriter::rawWrite(const void* data, size_t length)
{
    for (;;) {
        ssize_t written = ::send(m_descriptor, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == ENOTSOCK) written = ::write(m_descriptor, data, length);
        if (written >= 0) return written;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

ClientOutput& clientOutput()
{
    static ClientOutput output;
    return output;
}

void writeToClient(int descriptor, const void* bytes, size_t count)
{
    const ClientOutput& output = clientOutput();
    if (descriptor >= 0 && descriptor == output.descriptor && output.writer) {
        output.writer->write(bytes, count);
        return;
    }
    const char* p = static_cast<const char*>(bytes);
    size_t left = count;
    while (left > 0) {
        const ssize_t written = ::write(descriptor, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        p += written;
        left -= static_cast<size_t>(written);
    }
    if (left > 0) std::fputs("Failed write\n", stderr);
}
