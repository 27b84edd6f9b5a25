#pragma once

// A controller client for tests: connects over loopback TCP (or takes one end of a socket
// pair), sends command bytes and reads the typed messages of the output channel, each split
// off by its type's layout (32-bit big-endian type, then the payload the type fixes).

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace test_support {

struct ControllerMessage
{
    int type = 0;
    std::string payload;  // the bytes after the type word
};

class FakeController
{
public:
    // Takes over a connected descriptor (-1: connect later).
    explicit FakeController(int descriptor = -1) : m_fd(descriptor) {}
    ~FakeController() { close(); }
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    // Connects to 127.0.0.1:port; false on failure.
    bool connectTo(int port)
    {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    int descriptor() const { return m_fd; }
    // The local port of the connection (what the tracker sees as the peer's port).
    int localPort() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

    void send(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // 'p' with its 16-bit big-endian length and the text.
    void sendParameter(const std::string& text) const
    {
        std::string bytes = "p";
        bytes.push_back(static_cast<char>(text.size() >> 8));
        bytes.push_back(static_cast<char>(text.size() & 0xff));
        send(bytes + text);
    }
    void shutdownWrite() const { ::shutdown(m_fd, SHUT_WR); }
    void close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // The next whole message, waiting at most timeoutMs for each piece; none on time-out,
    // end of stream or an unknown type.
    std::optional<ControllerMessage> readMessage(int timeoutMs = 2000)
    {
        std::string word;
        if (!readBytes(4, word, timeoutMs)) return std::nullopt;
        ControllerMessage message;
        message.type = static_cast<int>(bigEndian(word, 0, 4));
        const std::optional<int> fixed = fixedPayload(message.type);
        if (fixed) {
            if (!readBytes(static_cast<size_t>(*fixed), message.payload, timeoutMs)) return std::nullopt;
            return message;
        }
        const int lengthBytes = lengthFieldBytes(message.type);
        if (lengthBytes == 0) return std::nullopt;
        std::string length;
        if (!readBytes(static_cast<size_t>(lengthBytes), length, timeoutMs)) return std::nullopt;
        std::string body;
        if (!readBytes(bigEndian(length, 0, static_cast<size_t>(lengthBytes)), body, timeoutMs)) return std::nullopt;
        message.payload = length + body;
        return message;
    }
    // Messages until the stream is quiet for quietMs (or ends).
    std::vector<ControllerMessage> readUntilQuiet(int quietMs = 300)
    {
        std::vector<ControllerMessage> out;
        while (std::optional<ControllerMessage> m = readMessage(quietMs)) out.push_back(*m);
        return out;
    }
    // Bytes left after the messages, for checks of what follows the last one.
    std::string readRaw(int timeoutMs = 300)
    {
        std::string bytes;
        char c;
        while (wait(timeoutMs) && ::recv(m_fd, &c, 1, 0) == 1) bytes.push_back(c);
        return bytes;
    }

    static uint32_t bigEndian(const std::string& bytes, size_t at, size_t width)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    }

private:
    // Payload sizes of the types without a length field.
    static std::optional<int> fixedPayload(int type)
    {
        switch (type) {
        case 1: return 14;
        case 8: case 11: return 4;
        case 9: case 16: return 5;
        case 10: case 17: case 18: return 0;
        default: return std::nullopt;
        }
    }
    // Width of the leading length field of the other types; 0 for an unknown type.
    static int lengthFieldBytes(int type)
    {
        switch (type) {
        case 2: case 3: case 4: case 6: case 7: case 12: return 2;
        case 13: case 14: case 15: case 19: return 4;
        default: return 0;
        }
    }
    bool wait(int timeoutMs) const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }
    bool readBytes(size_t count, std::string& out, int timeoutMs)
    {
        out.clear();
        char buffer[4096];
        while (out.size() < count) {
            if (!wait(timeoutMs)) return false;
            const size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
            const ssize_t n = ::recv(m_fd, buffer, want, 0);
            if (n <= 0) return false;
            out.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    int m_fd = -1;
};

// A port that was free a moment ago on the loopback address.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace test_support
