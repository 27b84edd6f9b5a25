#include "clientlink/client_output.h"

#include "system/crash_handler.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

ssize_t LumoWriter::rawWrite(const void* data, size_t length)
{
    if (m_readerClosed) return -1;
    for (;;) {
        // Once a kill signal is recorded nothing waits for a pipe reader that stopped reading
        // (the signal interrupts a blocked write): the bytes queue, whole messages stay in
        // order, and the run ends at its next look at the signal.
        if (VtTerminationIsDue()) return 0;
        ssize_t written = ::send(m_descriptor, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == ENOTSOCK) written = ::write(m_descriptor, data, length);
        if (written >= 0) return written;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        // A reader that opened the pipe again would come in mid-message: the pipe stays closed.
        if (errno == EPIPE && !m_pipeName.isNull()) {
            m_readerClosed = true;
            std::fprintf(stderr, "Output reader closed %s\n", m_pipeName.c_str());
        }
        return -1;
    }
}

void writeToClient(ClientOutput& output, int descriptor, const void* bytes, size_t count)
{
    if (descriptor >= 0 && descriptor == output.descriptor()) {
        output.writer().write(bytes, count);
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

void writeMessageType(ClientOutput& output, int descriptor, int type)
{
    const unsigned char bytes[4] = {0, 0, static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
    writeToClient(output, descriptor, bytes, sizeof bytes);
}

void writeBigEndianInt(ClientOutput& output, int descriptor, int value)
{
    const auto v = static_cast<unsigned>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    writeToClient(output, descriptor, bytes, sizeof bytes);
}

void sendFrameEnd(ClientOutput& output)
{
    const int descriptor = output.descriptor();
    if (descriptor >= 0) writeBigEndianInt(output, descriptor, kFrameEndMessageType);
}

void sendValueRecords(ClientOutput& output, const Point* records, int count)
{
    const int descriptor = output.descriptor();
    if (descriptor < 0) return;
    const unsigned length = 12u * static_cast<unsigned>(count) + 1u;
    const unsigned char lengthBytes[2] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    writeToClient(output, descriptor, lengthBytes, sizeof lengthBytes);
    // The count byte and the records go out through a stack buffer of whole records (per
    // frame with the marker switch: nothing is allocated).
    unsigned char buffer[1 + 12 * 256];
    size_t used = 0;
    buffer[used++] = static_cast<unsigned char>(count);
    for (int r = 0; r < count; ++r) {
        if (used + 12 > sizeof buffer) {
            writeToClient(output, descriptor, buffer, used);
            used = 0;
        }
        const float xyz[3] = {records[r].x, records[r].y, records[r].z};
        std::memcpy(buffer + used, xyz, sizeof xyz);
        used += sizeof xyz;
    }
    writeToClient(output, descriptor, buffer, used);
}
