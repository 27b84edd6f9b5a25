#pragma once

// A value server for tests: listens on a free loopback port and, on a thread of its own,
// accepts one reader and sends it the bytes it was given (a greeting, then records; see
// clientlink/value_channel_reader.h). Afterwards it either closes the connection at once or
// stalls: it holds the connection open, sending nothing more, until the reader closes it.

#include <arpa/inet.h>
#include <cmath>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

// A big-endian 16-bit word.
inline std::string valueWord(int value)
{
    return {static_cast<char>((value >> 8) & 0xff), static_cast<char>(value & 0xff)};
}

// One value in its 16.16 form, worked out here on its own: the integer part floor(v), then
// the fraction in 65536ths.
inline std::string fixedValue(double value)
{
    const double whole = std::floor(value);
    return valueWord(static_cast<int>(whole) & 0xffff) +
           valueWord(static_cast<int>((value - whole) * 65536.0));
}

// A record as the server sends it: the count, then the values.
inline std::string valueRecord(const std::vector<double>& values)
{
    std::string bytes = valueWord(static_cast<int>(values.size()));
    for (const double v : values) bytes += fixedValue(v);
    return bytes;
}

enum class ValueServerEnd { Close, Stall };

class FakeValueServer
{
public:
    FakeValueServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~FakeValueServer()
    {
        finish();
        if (m_listener >= 0) ::close(m_listener);
    }
    FakeValueServer(const FakeValueServer&) = delete;
    FakeValueServer& operator=(const FakeValueServer&) = delete;

    // The listening port; 0 when the server could not listen.
    int port() const { return m_port; }

    // Waits for the thread to end; then the bytes the reader sent while the server stalled.
    const std::string& finish()
    {
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

    // Accepts one reader on the thread and sends it bytes, then ends as end says.
    void serve(std::string bytes, ValueServerEnd end)
    {
        m_thread = std::thread([this, bytes = std::move(bytes), end] {
            if (!readable(m_listener)) return;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) return;
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n =
                    ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            if (end == ValueServerEnd::Stall) {
                char byte;
                while (readable(fd) && ::recv(fd, &byte, 1, 0) > 0) m_received += byte;
            }
            ::close(fd);
        });
    }

private:
    // Waits for fd to become readable; a reader that never comes or never leaves is given
    // up after a minute, so that a failing test cannot hang.
    static bool readable(int fd)
    {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 60000) == 1;
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

}  // namespace test_support
