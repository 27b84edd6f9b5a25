/*
 * Puts an object with one descriptor in front of the flat socket functions and turns their -1 or
 * false results into messages in the error status. A server goes through create, bind, listen and
 * accept, which fills a second object; a client goes through create and connect. Data then moves
 * with send and receive, which report their failures, or with write and recv, which hand the
 * low-level result back unreported. Error codes are read or saved right after the failing call,
 * before later calls can change them.
 */
#include "system/socket.h"

#include "system/socket_functions.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>

bool VtSocket::create()
{
    m_fd = VtSocketCreate();
    if (m_fd == -1) {
        VtErrorf("Error creating socket: %s", std::strerror(errno));
        return false;
    }
    VtSocketSetReuseAddress(m_fd, 1);
    return true;
}

bool VtSocket::close()
{
    const int r = VtSocketClose(m_fd);
    const int savedErrno = errno;
    // Forgotten even after a failed close: the number may already belong to another socket, so a
    // second close could hit that one.
    m_fd = -1;
    if (r != 0) {
        VtErrorf("Error closing socket: %s", std::strerror(savedErrno));
        return false;
    }
    return true;
}

bool VtSocket::closeIfOpen()
{
    return m_fd == -1 || close();
}

bool VtSocket::bind(int port)
{
    if (VtSocketBind(m_fd, port) == -1) {
        VtErrorf("Error binding socket: %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool VtSocket::listen()
{
    // The call still goes on, so a closed socket adds two errors: this one and the failure of
    // listening on -1.
    if (m_fd == -1) VtError("Could not listen on invalid socket");
    if (VtSocketStartListening(m_fd, m_backlog) == -1) {
        VtErrorf("Error listening on socket: %s", std::strerror(errno));
        return false;
    }
    return m_fd != -1;
}

bool VtSocket::accept(VtSocket& other)
{
    // A descriptor that other already holds is overwritten without being closed, so other should
    // be closed on entry.
    other.m_fd = VtSocketAccept(m_fd);
    if (other.m_fd == -1) {
        VtErrorf("Error accepting connection on socket: %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool VtSocket::connect(const char* host, int port)
{
    if (VtSocketConnect(m_fd, host, port)) return true;
    const int savedErrno = errno;
    const int savedHErrno = h_errno;
    VtOSStream text;
    text << "Error connecting to " << (host != nullptr ? host : "") << " on port " << port;
    // VtSocketConnect zeroes h_errno once the name is resolved, so a value here means the lookup
    // failed; otherwise errno describes the connect.
    if (savedHErrno != 0) {
        char resolverText[256];
        h_errno = savedHErrno;
        text << ": " << VtSocketResolverErrorText(resolverText, sizeof(resolverText));
    } else if (savedErrno != 0) {
        text << ": " << std::strerror(savedErrno);
    }
    // Added as it is, not as a format: a '%' in the host name stays as it is.
    VtError(text.str());
    return false;
}

int VtSocket::write(const void* data, int length)
{
    return VtSocketWrite(m_fd, data, length);
}

bool VtSocket::send(const void* data, int length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // A short count is not an error here: with length 10 and r = 6 the loop goes on with the
        // last 4 bytes. Such a pass still raises the process-wide failure flag, which the final
        // full write lowers.
        const int r = VtSocketWrite(m_fd, bytes, length);
        if (r == -1) {
            VtErrorf("Error sending data on socket: %s", std::strerror(errno));
            return false;
        }
        if (r == 0) {
            // The socket would block: wait until it takes more instead of spinning.
            pollfd p{m_fd, POLLOUT, 0};
            // The result is not needed: after a signal or a hang-up the next write finds out what
            // happened.
            poll(&p, 1, -1);
            continue;
        }
        bytes += r;
        length -= r;
    }
    return true;
}

bool VtSocket::isReadable() const
{
    return VtSocketIsReadable(m_fd) != 0;
}

int VtSocket::receive(void* buffer, int length)
{
    // A negative length must not reach memset, where it would become a huge size.
    if (length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
    const int r = VtSocketReadFully(m_fd, buffer, length);
    if (r == -1) VtErrorf("Error receiving data on socket: %s", std::strerror(errno));
    return r;
}

int VtSocket::recv(void* buffer, int length)
{
    return VtSocketRecvRaw(m_fd, buffer, length);
}

bool VtSocket::isNonBlocking() const
{
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags == -1) {
        VtErrorf("Error getting socket options: %s", std::strerror(errno));
        return false;
    }
    return (flags & O_NONBLOCK) != 0;
}

bool VtSocket::setNonBlocking(bool nonBlocking)
{
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags == -1) {
        VtErrorf("Error getting socket options: %s", std::strerror(errno));
        return false;
    }
    // F_SETFL replaces the status flags as a whole, hence the read before the write.
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(m_fd, F_SETFL, wanted) == -1) {
        VtErrorf("Error setting socket options: %s", std::strerror(errno));
        return false;
    }
    return true;
}

void VtSocket::setNoDelay(bool on)
{
    VtSocketSetNoDelay(m_fd, on ? 1 : 0);
}

VtStr VtSocket::localAddress() const
{
    char text[kVtSocketAddressTextSize];
    return VtStr(VtSocketLocalAddress(m_fd, text));
}

VtStr VtSocket::peerAddress() const
{
    char text[kVtSocketAddressTextSize];
    return VtStr(VtSocketPeerAddress(m_fd, text));
}
