/*
 * Wraps a descriptor and records failures in flags that no method here clears. After abort(),
 * receive and send fail without touching the descriptor, while isReadable reports true, so a
 * caller that waits for data goes on to the failing read. Destruction only reports a descriptor
 * that is still set.
 */
#include "acquisition/system_socket.h"

#include "system/socket_functions.h"

#include <cstdio>
#include <unistd.h>

// Takes over the descriptor's present blocking mode; a negative descriptor is not queried.
VhSystemSocket::VhSystemSocket(int descriptor)
    : fd(descriptor), nonBlocking(descriptor >= 0 && VtSocketIsNonBlocking(descriptor) != 0)
{
}

VhSystemSocket::~VhSystemSocket()
{
    if (fd >= 0) std::fprintf(stderr, "Socket %p is still open!\n", static_cast<void*>(this));
}

bool VhSystemSocket::isReadable()
{
    return aborted || VtSocketIsReadable(fd) != 0;
}

int VhSystemSocket::receive(void* buffer, int n)
{
    if (aborted) {
        readFailed = true;
        return -1;
    }
    if (m_readTimeout > 0.0f) return socketRecvWithTimeout(fd, buffer, n, m_readTimeout);
    const int count = socketRecv(fd, buffer, n);
    if (count < 0) readFailed = true;
    return count;
}

int VhSystemSocket::send(const void* buffer, int n)
{
    if (aborted) {
        writeFailed = true;
        return -1;
    }
    const int count = VtSocketSend(fd, buffer, n);
    if (count < 0) writeFailed = true;
    return count;
}

void VhSystemSocket::close()
{
    // After an abort the descriptor is not closed again, as its number may by then belong to
    // another open file.
    if (!aborted && fd >= 0) ::close(fd);
    fd = -1;
}

void VhSystemSocket::abort()
{
    std::fputs("Aborting socket\n", stderr);
    VtSocketAbortiveClose(fd);
    aborted = true;
}

int VhSystemSocket::setNoDelay()
{
    return VtSocketSetNoDelay(fd, 1);
}

int VhSystemSocket::setNonBlocking(bool on)
{
    // Recorded even after an abort, so isNonBlocking gives the mode last asked for.
    nonBlocking = on;
    if (aborted) return 0;
    VtSocketSetNonBlockingFlag(fd, on);
    return 0;
}

std::string VhSystemSocket::peerName()
{
    if (aborted) return std::string();
    char buffer[kVtSocketAddressTextSize] = {};
    const char* name = VtSocketPeerAddress(fd, buffer);
    return name ? std::string(name) : std::string();
}

int VhSystemSocket::localPort()
{
    return aborted ? 0 : VtSocketGetSockPort(fd);
}
