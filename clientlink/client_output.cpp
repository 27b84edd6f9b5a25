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

void setClientOutput(int descriptor, const VtStr& pipeName)
{
    // Created on first use, destroyed at exit; bytes still queued then are discarded.
    static LumoWriter writer;
    writer.setDescriptor(descriptor, pipeName);
    clientOutput() = descriptor >= 0 ? ClientOutput{descriptor, &writer} : ClientOutput{};
}

void writeMessageType(int descriptor, int type)
{
    const unsigned char bytes[4] = {0, 0, static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
    writeToClient(descriptor, bytes, sizeof bytes);
}

void writeBigEndianInt(int descriptor, int value)
{
    const auto v = static_cast<unsigned>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    writeToClient(descriptor, bytes, sizeof bytes);
}

void sendFrameEnd()
{
    const int descriptor = clientOutput().descriptor;
    if (descriptor >= 0) writeBigEndianInt(descriptor, kFrameEndMessageType);
}

void sendValueRecords(const Point* records, int count)
{
    const int descriptor = clientOutput().descriptor;
    if (descriptor < 0) return;
    const unsigned length = 12u * static_cast<unsigned>(count) + 1u;
    const unsigned char lengthBytes[2] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    writeToClient(descriptor, lengthBytes, sizeof lengthBytes);
    // The count byte and the records go out through a stack buffer of whole records (per
    // frame with the marker switch: nothing is allocated).
    unsigned char buffer[1 + 12 * 256];
    size_t used = 0;
    buffer[used++] = static_cast<unsigned char>(count);
    for (int r = 0; r < count; ++r) {
        if (used + 12 > sizeof buffer) {
            writeToClient(descriptor, buffer, used);
            used = 0;
        }
        const float xyz[3] = {records[r].x, records[r].y, records[r].z};
        std::memcpy(buffer + used, xyz, sizeof xyz);
        used += sizeof xyz;
    }
    writeToClient(descriptor, buffer, used);
}
