/*
 * Implements TCP operations on bare descriptors: setup, name lookup, waiting with select or poll,
 * exact-length reads, typed values and writes. The typed readers go through VtSocketReadFully and
 * the typed writers through VtSocketWrite, both of which record success or failure in one
 * process-wide flag and run an optional callback on failure. Numbers travel with the high byte
 * first, so the readers and writers of a type must stay matched. Results alone can be ambiguous,
 * so callers read the flag right after the operation, before another one changes it.
 * Per-descriptor read time-outs live in a table used by VtSocketReadFully.
 */
#include "system/socket_functions.h"

#include "system/environment.h"
#include "system/interruptible_wait.h"
#include "system/timing_clock.h"
#include "toolkit/char_buffer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Process-wide by design (main thread only): the flat socket functions report through one
// failure flag and one failure callback (none by default) for every socket of the process.
int g_failed = 0;
VtSocketFailureCallback g_failureCallback = nullptr;
void* g_failureArg = nullptr;
// The alarm read time-out of each socket, by descriptor (0 = none), process-wide as the
// descriptors are; a descriptor past the table has none. Closing a socket through these
// functions clears its entry, so a reused descriptor starts without one.
unsigned g_readTimeouts[FD_SETSIZE] = {};
// Set by the SIGALRM handler, so plain process state.
volatile sig_atomic_t g_alarmRaised = 0;

using Clock = std::chrono::steady_clock;

void fail()
{
    // The callback runs before the flag is raised, so socket calls made inside it cannot leave the
    // flag at 0 afterwards.
    if (g_failureCallback != nullptr) g_failureCallback(g_failureArg);
    g_failed = 1;
}

// select's fixed-size sets hold descriptors 0 to FD_SETSIZE - 1 only; a
// larger one would write past the set. Negative descriptors are refused
// silently (the caller sees EBADF as from the system).
bool selectableDescriptor(int fd, const char* caller)
{
    if (fd >= 0 && fd < FD_SETSIZE) return true;
    if (fd >= FD_SETSIZE)
        std::fprintf(stderr, "%s: descriptor %d is too large for select (limit %d)\n", caller, fd,
                     FD_SETSIZE);
    errno = EBADF;
    return false;
}

bool getReceiveTimeout(int fd, timeval& tv)
{
    socklen_t len = sizeof(tv);
    // Zeroed first, so callers that ignore the result still hold a defined value; zero means no
    // time-out to the system.
    tv = timeval{0, 0};
    return getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) == 0;
}

void restoreReceiveTimeout(int fd, const timeval& tv)
{
    // Callers look at the errno of their recv after this call, so a failing setsockopt must not
    // replace it.
    const int savedErrno = errno;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    errno = savedErrno;
}

// Waits until fd is readable or the deadline passes; false on time-out or a
// poll error (then errno tells which).
bool waitReadableUntil(int fd, Clock::time_point deadline)
{
    for (;;) {
        // Computed anew in each round, so interruptions do not extend the wait. The cast cuts
        // fractions: with 0.4 ms left the count is 0 and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // The cap keeps the value within int. With 2500 s left, poll wakes after 1000 s, returns
        // 0, and the loop waits again for the remainder.
        const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000 * 1000)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (r < 0) VtGiveWayToTermination();
    }
}

// The exact-length read loop. With a deadline every recv is preceded by a
// bounded wait, so a silent peer cannot hold the caller past it.
int readFullyLoop(int fd, unsigned char* buffer, int length, const Clock::time_point* deadline)
{
    int got = 0;
    for (;;) {
        if (deadline != nullptr && !waitReadableUntil(fd, *deadline)) break;
        const ssize_t r = recv(fd, buffer + got, static_cast<size_t>(length - got), 0);
        // A close by the peer gives the short count without raising the failure flag; readTyped
        // raises it for callers that need the full length.
        if (r == 0) return got;
        if (r > 0) {
            got += static_cast<int>(r);
            // Tested before the length, so an alarm raised by now fails the read even if the last
            // byte has just arrived.
            if (g_alarmRaised) break;
            if (got == length) return length;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor with no data comes here; the short sleep keeps the loop
            // from spinning, and the alarm and deadline are tested again after it.
            VtSleepTicks(1);
            if (g_alarmRaised) break;
            if (deadline != nullptr && Clock::now() >= *deadline) break;
            continue;
        }
        // An interruption by the alarm fails the read; by another signal it goes on.
        if (errno == EINTR && !g_alarmRaised) {
            VtGiveWayToTermination();
            continue;
        }
        break;
    }
    // Reached on time-out, alarm or error. The number of bytes already taken from the stream is
    // lost to the caller, who can no longer tell where in the data it stands.
    fail();
    return -1;
}

int selectWriteOrException(int fd, bool exception, int seconds, int microseconds, const char* caller)
{
    if (!selectableDescriptor(fd, caller)) return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{seconds, microseconds};
    // Negative seconds mean waiting without limit, 0 means testing and returning at once. Unlike
    // VtSocketWaitReadable, an interruption is not retried and comes back as -1.
    timeval* timeout = seconds >= 0 ? &tv : nullptr;
    return exception ? select(fd + 1, nullptr, nullptr, &set, timeout)
                     : select(fd + 1, nullptr, &set, nullptr, timeout);
}

// True unless O_NONBLOCK is set; a descriptor whose flags cannot be read
// counts as blocking (its next send reports the error).
bool isBlocking(int fd)
{
    // VtSocketWrite calls this between a failed send and its tests of errno, so the value must
    // survive the fcntl.
    const int saved = errno;
    const int flags = fcntl(fd, F_GETFL);
    errno = saved;
    return flags == -1 || (flags & O_NONBLOCK) == 0;
}

int statusFlags(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) {
        std::perror("fcntl F_GETFL");
        std::abort();
    }
    return flags;
}

}  // namespace

// --- Creation, options and closing ---

int VtSocketCreate()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int VtSocketClose(int fd)
{
    // Cleared while the number still belongs to this socket; after the close the system may give
    // it to a new one.
    if (fd >= 0 && fd < FD_SETSIZE) g_readTimeouts[fd] = 0;
    return close(fd);
}

int VtSocketAbortiveClose(int fd)
{
    // Lingering switched on with zero seconds makes close discard unsent data and reset the
    // connection instead of ending it in the normal order.
    linger l{1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) != 0) std::perror("setsockopt(2)");
    if (fd >= 0 && fd < FD_SETSIZE) g_readTimeouts[fd] = 0;
    return close(fd);
}

int VtSocketShutdownWrite(int fd)
{
    // Ends the sending direction: the peer reads an end of stream, while data from the peer can
    // still be received here.
    return shutdown(fd, SHUT_WR);
}

int VtSocketSetNoDelay(int fd, int on)
{
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void VtSocketSetReuseAddress(int fd, int on)
{
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
}

int VtSocketSetTimestamping(int fd, int on)
{
    const int r = setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    if (r != 0) std::perror("setsockopt");
    return r;
}

int SetSocketTimeout(int fd, float seconds)
{
    timeval tv;
    // Split into whole seconds and microseconds: 2.5 gives 2 and 500000. A value of 0 gives 0 and
    // 0, which the system takes as no time-out, not as an immediate return.
    tv.tv_sec = static_cast<time_t>(std::floor(seconds));
    tv.tv_usec = static_cast<suseconds_t>(std::fmod(seconds, 1.0f) * 1000000.0f);
    const int r = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (r != 0) std::fprintf(stderr, "SetSocketTimeout: setsockopt: %s\n", std::strerror(errno));
    return r;
}

float VtSocketGetReceiveTimeout(int fd)
{
    timeval tv;
    // The result can be ignored because the helper leaves zeros on failure, so an unreadable
    // time-out comes back as 0, the same as none.
    getReceiveTimeout(fd, tv);
    return static_cast<float>(static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0);
}

void VtSocketSetNonBlockingFlag(int fd, bool nonBlocking)
{
    // Both fcntl steps abort the process on failure, in contrast to VtSocket::setNonBlocking,
    // which reports an error and returns. Pass an open descriptor.
    const int flags = statusFlags(fd);
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, wanted) == -1) {
        std::perror("fcntl F_SETFL");
        std::abort();
    }
}

void VtSocketSetNonBlocking(int fd)
{
    VtSocketSetNonBlockingFlag(fd, true);
}

void VtSocketSetBlocking(int fd)
{
    VtSocketSetNonBlockingFlag(fd, false);
}

int VtSocketIsNonBlocking(int fd)
{
    return (statusFlags(fd) & O_NONBLOCK) != 0 ? 1 : 0;
}

void VtSocketSetSync(int fd)
{
    const int flags = statusFlags(fd);
    if (fcntl(fd, F_SETFL, flags | O_SYNC) == -1) {
        std::perror("fcntl F_SETFL,FSYNC");
        std::abort();
    }
}

int VtSocketError(int fd)
{
    int error = 0;
    socklen_t len = sizeof(error);
    // Reading SO_ERROR also clears it, so the pending error is delivered once. A failing query
    // returns 0, the same as no error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return 0;
    return error;
}

bool VtSocketConnectionWasRefused(int fd)
{
    // Takes the pending error away with it: a second call, or a later VtSocketError, no longer
    // sees the refusal.
    const int error = VtSocketError(fd);
    std::fprintf(stderr, "VtSocketConnectionWasRefused: socket_error=%d\n", error);
    return error == ECONNREFUSED;
}

// --- Names and resolution ---

char* VtSocketGetPeerName(const sockaddr* address, char* buffer)
{
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        // The size is not passed in, so the caller's buffer must hold kVtSocketAddressTextSize
        // bytes.
        if (inet_ntop(AF_INET, &in->sin_addr, buffer, kVtSocketAddressTextSize) == nullptr) {
            std::fprintf(stderr, "VtSocketGetPeerName: failed to get string\n");
            return nullptr;
        }
        return buffer;
    }
    std::fprintf(stderr, "VtSocketGetPeerName: unknown family\n");
    return nullptr;
}

char* VtSocketPeerAddress(int fd, char* buffer)
{
    sockaddr_storage address{};
    socklen_t len = sizeof(address);
    // An unconnected socket ends here with null and no message; messages come from
    // VtSocketGetPeerName.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) return nullptr;
    return VtSocketGetPeerName(reinterpret_cast<sockaddr*>(&address), buffer);
}

char* VtSocketLocalAddress(int fd, char* buffer)
{
    sockaddr_storage address{};
    socklen_t len = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) return nullptr;
    return VtSocketGetPeerName(reinterpret_cast<sockaddr*>(&address), buffer);
}

int VtSocketGetSockPort(int fd)
{
    sockaddr_storage address{};
    socklen_t len = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) return 0;
    if (address.ss_family != AF_INET) {
        std::fprintf(stderr, "VtSocketGetSockPort: unknown family\n");
        return 0;
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

bool VtSocketResolve(sockaddr_in* address, const char* host, int port)
{
    if (host == nullptr) {
        // Gives a null host a resolver error of its own, so that VtSocket::connect reports a
        // lookup failure and not an older errno.
        h_errno = HOST_NOT_FOUND;
        return false;
    }
    // The entry lies in storage that the next lookup reuses, so the address is copied out before
    // returning.
    const hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addr_list[0] == nullptr) return false;
    std::memset(address, 0, sizeof(*address));
    address->sin_family = static_cast<sa_family_t>(entry->h_addrtype);
    address->sin_port = htons(static_cast<uint16_t>(port));
    // Bounded by the destination: a longer address from the resolver must not write past sin_addr.
    const size_t n = std::min(static_cast<size_t>(entry->h_length), sizeof(address->sin_addr));
    std::memcpy(&address->sin_addr, entry->h_addr_list[0], n);
    return true;
}

bool VtSocketHostAddressText(char* buffer, const char* host)
{
    if (host == nullptr) return false;
    const hostent* entry = gethostbyname(host);
    // The four bytes printed below must exist, hence the test of the length.
    if (entry == nullptr || entry->h_addr_list[0] == nullptr || entry->h_length < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(entry->h_addr_list[0]);
    VtSnprintf(buffer, kVtSocketAddressTextSize, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return true;
}

char* VtSocketResolverErrorText(char* buffer, size_t size)
{
    return VtStrCopy(buffer, size, hstrerror(h_errno));
}

void VtSocketReportError(int fd, const char* name)
{
    // The peer lookup and the printing may change errno, so it is kept for the message and put
    // back for the caller.
    const int savedErrno = errno;
    char text[kVtSocketAddressTextSize];
    const char* peer = VtSocketPeerAddress(fd, text);
    std::fprintf(stderr, "%s: %s", name, std::strerror(savedErrno));
    std::fprintf(stderr, " from ");
    std::fprintf(stderr, "%s\n", peer != nullptr ? peer : "unknown address");
    errno = savedErrno;
}

// --- Listening, accepting and connecting ---

int VtSocketBind(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
    // Success returns the descriptor itself, not 0, so callers compare with -1.
    return fd;
}

int VtSocketOpenListener(int port, int backlog, bool reuseAddress)
{
    const int fd = VtSocketCreate();
    if (fd == -1) return -1;
    if (reuseAddress) VtSocketSetReuseAddress(fd, 1);
    if (VtSocketBind(fd, port) == -1 || VtSocketStartListening(fd, backlog) == -1) {
        // Closing may change errno, and the caller should see why bind or listen failed.
        const int savedErrno = errno;
        close(fd);
        errno = savedErrno;
        return -1;
    }
    return fd;
}

int VtSocketListen(int port, int backlog)
{
    return VtSocketOpenListener(port, backlog, false);
}

int VtSocketListenReuseAddress(int port, int backlog)
{
    return VtSocketOpenListener(port, backlog, true);
}

int VtSocketStartListening(int fd, int backlog)
{
    return listen(fd, backlog) == 0 ? 0 : -1;
}

int VtSocketAccept(int fd)
{
    return accept(fd, nullptr, nullptr);
}

int VtSocketAcceptWhenReady(int fd)
{
    // Zero time means a test without waiting. The -1 below covers both nothing pending and a
    // failed test, so it does not prove an error.
    if (VtSocketWaitReadableTimeout(fd, 0, 0) > 0) return VtSocketAccept(fd);
    return -1;
}

bool VtSocketConnect(int fd, const char* host, int port)
{
    sockaddr_in address;
    if (!VtSocketResolve(&address, host, port)) return false;
    // Marks the lookup as done: from here a failure belongs to errno, and callers tell the two
    // apart by h_errno being 0.
    h_errno = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return true;
    // A non-blocking connect is still under way at this point. Its outcome shows later, when the
    // socket becomes writable and VtSocketError gives 0 or the reason.
    return errno == EINPROGRESS;
}

// --- Readiness ---

int VtSocketWaitReadable(const int* fds, int* ready, int count, int seconds, int microseconds)
{
    // With no descriptors the call is a plain sleep for the time-out, and highest stays -1, which
    // makes the first argument of select 0.
    if (count < 0) count = 0;
    fd_set built;
    FD_ZERO(&built);
    int highest = -1;
    for (int i = 0; i < count; ++i) {
        if (!selectableDescriptor(fds[i], "VtSocketWaitReadable")) {
            // Marking everything ready sends the caller on to use the descriptors, where the bad
            // one shows its error, instead of waiting on it again.
            if (ready != nullptr)
                for (int k = 0; k < count; ++k) ready[k] = 1;
            return -1;
        }
        FD_SET(fds[i], &built);
        if (fds[i] > highest) highest = fds[i];
    }
    timeval tv{seconds, microseconds};
    // Negative seconds wait without limit. On Linux select lowers tv to the time left, so a retry
    // after a signal continues the wait and does not restart it.
    timeval* timeout = seconds >= 0 ? &tv : nullptr;
    fd_set set;
    int r;
    for (;;) {
        // select overwrites the set it is given, so each attempt starts from a fresh copy.
        set = built;
        r = select(highest + 1, &set, nullptr, nullptr, timeout);
        if (r >= 0) break;
        // One of the descriptors is closed, but select does not say which. The full set is put
        // back so that the marks below come out as 1, while -1 is returned.
        if (errno == EBADF) {
            set = built;
            break;
        }
        if (errno == EINTR) {
            VtGiveWayToTermination();
            continue;
        }
        std::perror("select");
        // An invalid time-out fails the same way every time; repeating would spin.
        if (errno == EINVAL) break;
    }
    // With fds 5, 7, 5 and data on 5 alone, ready becomes 1, 0, 1 while the result is 1: repeated
    // entries share a mark, but select counts the descriptor once.
    if (ready != nullptr)
        for (int i = 0; i < count; ++i) ready[i] = FD_ISSET(fds[i], &set) ? 1 : 0;
    return r;
}

int VtSocketWaitReadableAll(const int* fds, int count, int seconds, int microseconds)
{
    return VtSocketWaitReadable(fds, nullptr, count, seconds, microseconds);
}

int VtSocketWaitReadableTimeout(int fd, int seconds, int microseconds)
{
    return VtSocketWaitReadable(&fd, nullptr, 1, seconds, microseconds);
}

int VtSocketIsReadable(int fd)
{
    return VtSocketWaitReadableTimeout(fd, 0, 0);
}

int VtSocketWaitWritable(int fd, int seconds, int microseconds)
{
    return selectWriteOrException(fd, false, seconds, microseconds, "VtSocketWaitWritable");
}

int VtSocketIsWritable(int fd)
{
    return VtSocketWaitWritable(fd, 0, 0);
}

int VtSocketHasException(int fd)
{
    return selectWriteOrException(fd, true, 0, 0, "VtSocketHasException");
}

// --- Reading ---

int VtSocketRecvRaw(int fd, void* buffer, int length)
{
    return static_cast<int>(recv(fd, buffer, static_cast<size_t>(length), 0));
}

int socketRecv(int fd, void* buffer, int length)
{
    const ssize_t r = recv(fd, buffer, static_cast<size_t>(length), 0);
    if (r > 0) return static_cast<int>(r);
    // The close of the peer joins the errors as -1, because 0 is reserved for nothing received
    // yet, try again. It prints no message, so a normal end stays quiet.
    if (r == 0) return -1;
    if (errno == EINTR) VtGiveWayToTermination();
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    VtSocketReportError(fd, "socketRecv");
    return -1;
}

int socketRecvWithTimeout(int fd, void* buffer, int length, float seconds)
{
    timeval saved;
    // The socket's own receive time-out is replaced for one recv and put back before the result is
    // judged, so every return path leaves it restored.
    getReceiveTimeout(fd, saved);
    SetSocketTimeout(fd, seconds);
    const ssize_t r = recv(fd, buffer, static_cast<size_t>(length), 0);
    const int recvErrno = errno;
    restoreReceiveTimeout(fd, saved);
    if (r > 0) return static_cast<int>(r);
    if (r == 0) return -1;
    errno = recvErrno;
    // An expired time-out is -1 here, where socketRecv gives 0 for the same errno; it is not
    // reported on standard error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    if (errno == EINTR) {
        VtGiveWayToTermination();
        return 0;
    }
    VtSocketReportError(fd, "socketRecvWithTimeout");
    return -1;
}

int VtSocketReadFully(int fd, void* buffer, int length)
{
    // Lowered at the start, so an early close by the peer returns a short count with the flag
    // still at 0. Callers must compare the count with length.
    g_failed = 0;
    if (length <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int r;
    const unsigned timeout = fd >= 0 && fd < FD_SETSIZE ? g_readTimeouts[fd] : 0;
    if (timeout == 0) {
        r = readFullyLoop(fd, bytes, length, nullptr);
    } else {
        // Bounded by a deadline checked around every recv; no signal is
        // involved, so other users of SIGALRM are not disturbed.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
        r = readFullyLoop(fd, bytes, length, &deadline);
    }
    // A raised alarm flag ends one read only.
    g_alarmRaised = 0;
    return r;
}

int VtSocketReadFullyWithTimeout(int fd, void* buffer, int length, int* timedOut, float seconds)
{
    if (timedOut != nullptr) *timedOut = 0;
    timeval saved;
    getReceiveTimeout(fd, saved);
    // This limit applies to each recv, not to the whole read: at 2 s, a peer sending one byte
    // every 1.5 s can keep a 100-byte read going for about 150 s.
    SetSocketTimeout(fd, seconds);
    g_failed = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int got = 0;
    bool error = false;
    while (got < length) {
        const ssize_t r = recv(fd, bytes + got, static_cast<size_t>(length - got), 0);
        if (r == 0) break;
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        error = true;
        // Running out of time is told through timedOut and leaves the failure flag at 0; other
        // errors raise the flag.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (timedOut != nullptr) *timedOut = 1;
        } else {
            fail();
        }
        break;
    }
    restoreReceiveTimeout(fd, saved);
    // Bytes that arrived before an error are still reported as a count, so a short count can mean
    // a close, a time-out or a failure; timedOut and the flag tell them apart.
    if (error && got == 0) return -1;
    return got;
}

VtSocketReadEnd VtSocketReadFullyBy(int fd, void* buffer, int length, int64_t deadline)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    int got = 0;
    VtSocketReadEnd end = VtSocketReadEnd::Complete;
    while (got < length) {
        const int64_t left = deadline - timingNow();
        if (left <= 0) {
            end = VtSocketReadEnd::TimedOut;
            break;
        }
        // Rounded up to milliseconds: 1500 becomes 2 and 1 becomes 1. Rounding down would turn the
        // last fraction into polls of 0 ms that spin until the deadline.
        const int64_t leftMs = std::min<int64_t>((left + 999) / 1000, INT32_MAX);
        const int ready = VtPollGivingWay(fd, POLLIN, static_cast<int>(leftMs));
        if (ready < 0) {
            end = VtSocketReadEnd::Failed;
            break;
        }
        if (ready == 0) continue;  // the deadline is tested above
        const ssize_t r = recv(fd, bytes + got, static_cast<size_t>(length - got), 0);
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        if (r == 0) {
            end = VtSocketReadEnd::Closed;
            break;
        }
        if (errno == EINTR) {
            VtGiveWayToTermination();
            continue;
        }
        // Readiness can prove false by the time of the recv; the loop then waits again under the
        // same deadline.
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        end = VtSocketReadEnd::Failed;
        break;
    }
    if (end == VtSocketReadEnd::Complete) {
        g_failed = 0;
    } else {
        // A close by the peer counts as a failure here and runs the callback, unlike in
        // VtSocketReadFully.
        fail();
    }
    return end;
}

void VtSocketSkip(int fd, int length)
{
    unsigned char scratch[1024];
    // Works through the scratch buffer in full pieces: 2500 bytes are read as 1024, 1024 and a
    // final 452.
    while (length > 1024) {
        VtSocketReadFully(fd, scratch, 1024);
        if (g_failed) return;
        length -= 1024;
    }
    if (length > 0) VtSocketReadFully(fd, scratch, length);
}

namespace {

// Reads exactly length bytes for a typed reader. A peer that closes first is a failure
// here (flag set), unlike for VtSocketReadFully itself.
bool readTyped(int fd, void* buffer, int length)
{
    if (VtSocketReadFully(fd, buffer, length) == length) return true;
    // Set directly and not through fail(), so the callback does not run for an early close; for
    // other errors VtSocketReadFully has already run it.
    g_failed = 1;
    return false;
}

}  // namespace

int VtSocketReadUInt16(int fd)
{
    unsigned char b[2];
    if (!readTyped(fd, b, 2)) return -1;
    // High byte first: 0x01 0x2C gives 300. Results lie in 0 to 65535, so -1 can only mean
    // failure.
    return (b[0] << 8) | b[1];
}

int VtSocketReadInt32(int fd)
{
    unsigned char b[4];
    if (!readTyped(fd, b, 4)) return -1;
    // Assembled unsigned, because shifting a high byte of 128 or more into the sign bit of an int
    // is to be avoided. Four bytes of 0xFF are a valid -1, so the failure flag must be asked to
    // recognise an error.
    const uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return static_cast<int32_t>(v);
}

int VtSocketReadByte(int fd)
{
    unsigned char b = 0;
    if (!readTyped(fd, &b, 1)) return -1;
    return b;
}

float VtSocketReadFloatText(int fd)
{
    const int n = VtSocketReadUInt16(fd);
    if (n < 0) return -1.0f;
    char text[128];
    // At most 127 characters fit, as the terminator needs the last place. An empty text passes
    // this test but fails later, when sscanf finds no number.
    if (n >= static_cast<int>(sizeof(text))) {
        // The text would not fit: skip it to stay in step with the stream.
        VtSocketSkip(fd, n);
        g_failed = 1;
        return -1.0f;
    }
    if (!readTyped(fd, text, n)) return -1.0f;
    text[n] = '\0';
    float value = 0.0f;
    if (std::sscanf(text, "%f", &value) != 1) {
        g_failed = 1;
        return -1.0f;
    }
    // A transmitted -1 looks the same as the error result; the failure flag separates them.
    return value;
}

char* VtSocketReadString(int fd, char* buffer, int size)
{
    if (size <= 0) return buffer;
    for (int i = 0;; ++i) {
        char c = 0;
        // Reading byte by byte never takes anything beyond the terminator, so the next typed read
        // starts in the right place.
        if (!readTyped(fd, &c, 1)) {
            buffer[i] = '\0';
            return nullptr;
        }
        if (c == '\0') {
            buffer[i] = '\0';
            return buffer;
        }
        // With size 4, "abc" and its zero byte fit. For "abcd" the d is consumed and dropped, the
        // buffer holds "abc", and the remainder of the string stays in the stream.
        if (i == size - 1) {
            // No room left for the terminator: the string is longer than the buffer.
            buffer[i] = '\0';
            g_failed = 1;
            return nullptr;
        }
        buffer[i] = c;
    }
}

int VtSocketReceiveWithTimestamp(int fd, void* buffer, int length, double* time)
{
    static_assert(CMSG_LEN(sizeof(timeval)) == 32, "control message of one timeval");
    iovec vector{buffer, static_cast<size_t>(length)};
    // The union gives the byte array the alignment of cmsghdr, which the control message macros
    // rely on.
    union {
        cmsghdr align;
        char bytes[32];
    } control;
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    const ssize_t r = recvmsg(fd, &message, 0);
    if (r < 0) {
        if (time != nullptr) *time = -1.0;
        return static_cast<int>(r);
    }
    // The time stays -1.0 unless a complete time stamp arrived, which the system attaches when
    // SO_TIMESTAMP is on, see VtSocketSetTimestamping. The data count is returned either way.
    if (time != nullptr) {
        const cmsghdr* c = CMSG_FIRSTHDR(&message);
        *time = -1.0;
        if (message.msg_controllen < 16 || c == nullptr) {
            // no time stamp came with the data
        } else if (c->cmsg_level != SOL_SOCKET) {
            std::fprintf(stderr, "Unknown level\n");
        } else if (c->cmsg_type != SCM_TIMESTAMP) {
            std::fprintf(stderr, "Unknown type\n");
        } else if (c->cmsg_len != 32) {
            std::fprintf(stderr, "Unknown size: %lu, %lu\n", static_cast<unsigned long>(c->cmsg_len), 32UL);
            std::fprintf(stderr, "sizeof time: %lu\n", static_cast<unsigned long>(sizeof(timeval)));
        } else {
            timeval tv;
            // Copied out because the payload is plain bytes; the length test above has made sure
            // that a whole timeval is present.
            std::memcpy(&tv, CMSG_DATA(c), sizeof(tv));
            *time = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
        }
    }
    return static_cast<int>(r);
}

// --- Writing ---

int VtSocketSend(int fd, const void* data, int length)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would end the process by default. The failure flag is not touched here.
    const ssize_t r = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (r > 0) return static_cast<int>(r);
    if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    std::fprintf(stderr, "send: %s\n", std::strerror(errno));
    return -1;
}

int VtSocketWrite(int fd, const void* data, int length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    int sent = 0;
    int result = 0;
    while (sent < length) {
        const ssize_t r = send(fd, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<int>(r);
            result = sent;
            // A blocking socket may take less than all when a signal or a send
            // time-out cuts the call short: go on with the rest.
            if (sent < length && !isBlocking(fd)) break;
            continue;
        }
        if (r < 0 && errno == EINTR && isBlocking(fd)) {
            VtGiveWayToTermination();
            continue;
        }
        if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            result = sent;
        } else {
            // Replaces the count of earlier rounds, so after -1 the caller cannot know how much
            // the peer received.
            result = -1;
        }
        break;
    }
    // Anything short of the full length counts as a failure, including a non-blocking socket that
    // is merely full. A length of 0 skips the loop and succeeds.
    if (result != length) {
        fail();
    } else {
        g_failed = 0;
    }
    return result;
}

namespace {

// Writes one piece of a typed value; adds its count to total, or makes
// total -1 when the piece did not go out whole.
bool writePiece(int fd, const void* data, int length, int& total)
{
    const int r = VtSocketWrite(fd, data, length);
    if (r != length) {
        total = -1;
        return false;
    }
    total += r;
    return true;
}

}  // namespace

int VtSocketWriteUInt16(int fd, int value)
{
    // The low 16 bits go out, high byte first: 300 becomes 0x01 0x2C, and 65537 arrives as 1.
    const unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return VtSocketWrite(fd, b, 2);
}

int VtSocketWriteInt32(int fd, int value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return VtSocketWrite(fd, b, 4);
}

int VtSocketWriteFloatText(int fd, float value)
{
    char text[128];
    // %g keeps six significant digits, so the peer may get a rounded value: 3.14159274 goes out as
    // "3.14159", two length bytes with value 7 and then 7 characters, 9 in total.
    VtSnprintf(text, sizeof(text), "%g", static_cast<double>(value));
    const int n = static_cast<int>(std::strlen(text));
    const unsigned char size[2] = {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    int total = 0;
    // The text goes out only after its length did: a text without its length
    // would leave the peer out of step.
    if (!writePiece(fd, size, 2, total)) return -1;
    // The result needs no test, as a failed piece has already turned total into -1.
    writePiece(fd, text, n, total);
    return total;
}

int VtSocketWriteByte(int fd, int value)
{
    const unsigned char b = static_cast<unsigned char>(value);
    return VtSocketWrite(fd, &b, 1);
}

// The counterpart of VtSocketReadString, which finds the end by the zero byte: "abc" is written as
// 4 bytes. The text must not be null.
int VtSocketWriteString(int fd, const char* text)
{
    // The characters and their zero byte in one piece.
    return VtSocketWrite(fd, text, static_cast<int>(std::strlen(text)) + 1);
}

// --- Failure state and read time-out ---

int VtSocketLastIOFailed()
{
    // Describes the latest operation that touches the flag, whichever socket it used; socketRecv
    // and VtSocketSend leave it as it was.
    return g_failed;
}

void VtSocketMarkFailed()
{
    g_failed = 1;
}

void VtSocketSetFailureCallback(VtSocketFailureCallback callback, void* arg)
{
    g_failureCallback = callback;
    // Without a callback the argument is dropped too, so no stale pointer is kept.
    g_failureArg = callback != nullptr ? arg : nullptr;
}

// Sets the whole-read limit that VtSocketReadFully applies; 0 switches it off. It is separate from
// the system's receive time-out set by SetSocketTimeout.
void VtSocketSetReadTimeout(int fd, unsigned seconds)
{
    // A descriptor past the table is reported and keeps no time-out.
    if (selectableDescriptor(fd, "VtSocketSetReadTimeout")) g_readTimeouts[fd] = seconds;
}

unsigned VtSocketGetReadTimeout(int fd, unsigned* seconds)
{
    const unsigned timeout = fd >= 0 && fd < FD_SETSIZE ? g_readTimeouts[fd] : 0;
    if (seconds != nullptr) *seconds = timeout;
    return timeout;
}

void VtSocketAlarmHandler(int)
{
    // Does nothing but set the flag, which is permitted inside a signal handler; readFullyLoop
    // notices it between its calls and fails the read.
    g_alarmRaised = 1;
}
