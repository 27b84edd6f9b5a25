/*
 * Brings the connected acquisition hosts from an open connection to sending data. runHostHandshake
 * first goes through the hosts one by one, switching on message mode where offered and sending the
 * start bytes, then collectAnswers waits for all of them together, and only then does every
 * connected host get 'g'. One deadline, fixed at the start, covers both the message mode replies
 * and the answers. The helpers do not report failures to their callers: they end the run through
 * Terminate, so code after them can rely on success.
 */
#include "driver/startup/host_handshake.h"

#include "acquisition/kavra_protocol.h"
#include "acquisition/system_socket.h"
#include "clientlink/host_monitoring.h"
#include "driver/shell/terminate.h"
#include "system/interruptible_wait.h"
#include "system/socket_functions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/select.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* hostName(const AcquisitionHost& host)
{
    return host.entry.c_str();
}

// Returns only when the byte was written, so callers need no check of their own.
void sendByte(const AcquisitionHost& host, char byte)
{
    if (VtSocketWrite(host.fd, &byte, 1) == 1) return;
    const std::string message = std::string("Error writing to acquisition host ") + hostName(host) +
                                ": " + std::strerror(errno);
    Terminate(message.c_str());
}

[[noreturn]] void deadlinePassed(const AcquisitionHost& host)
{
    const std::string message = std::string("Acquisition host ") + hostName(host) +
                                " did not answer the start handshake.";
    Terminate(message.c_str());
}

// Goes negative once the deadline has passed. The clock is a steady one, so setting the system
// time does not shorten or stretch the handshake.
double secondsLeft(Clock::time_point deadline)
{
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// Message mode for a host that offers realtime messages; the reply must come in time. The
// wait for its first byte gives way to a kill signal.
void enableMessageMode(AcquisitionHost& host, Clock::time_point deadline)
{
    // Only borrows the host's descriptor: each way out of this block sets the wrapper's fd to -1
    // first, so that the wrapper does not act on a connection the host table still holds.
    VhSystemSocket socket(host.fd);
    if (VhKavraProtocol::enableRealtimeMessages(socket)) {
        const double left = secondsLeft(deadline);
        // The wait is cut to whole milliseconds, so 12.5 seconds left gives 12500. Only a result
        // of 0 counts as silence; any other result goes on to the read, which finds out what
        // happened.
        if (left <= 0.0 || VtPollGivingWay(host.fd, POLLIN, static_cast<int>(left * 1000.0)) == 0) {
            socket.fd = -1;
            deadlinePassed(host);
        }
        // Above 0: a read time-out of 0 would mean none.
        socket.setReadTimeout(static_cast<float>(std::max(secondsLeft(deadline), 0.001)));
        const VtStr reply = VhKavraProtocol::receiveJSonMessage(socket);
        // A null reply is fatal only once the time is used up. Before that it falls through to the
        // check below.
        if (reply.isNull() && secondsLeft(deadline) <= 0.0) {
            socket.fd = -1;
            deadlinePassed(host);
        }
        // Without an OK the host stays out of message mode, and the handshake goes on with the
        // plain bytes.
        if (VhKavraProtocol::isOkResponse(reply)) {
            std::fprintf(stderr, "Message mode enabled on host %s\n", hostName(host));
            host.realtimeMessages = true;
        }
    }
    socket.fd = -1;  // the host keeps its connection
}

// Waits until every host has answered 'r'; returns whether one offered timecode.
bool collectAnswers(HostTable& hosts, Clock::time_point deadline, HandshakeSignalCheck checkSignal)
{
    bool timecode = false;
    std::vector<bool> answered(hosts.count, false);
    int answeredCount = 0;
    while (answeredCount < hosts.count) {
        // select overwrites the set with the ready descriptors, so it is rebuilt from the
        // unanswered hosts on every turn.
        fd_set readable;
        FD_ZERO(&readable);
        int highest = -1;
        int firstWaiting = -1;
        for (int h = 0; h < hosts.count; ++h) {
            if (answered[h]) continue;
            const int fd = hosts.hosts[h].fd;
            // A host without a connection will never answer; counting it as answered lets the loop
            // end.
            if (fd < 0) {
                answered[h] = true;
                ++answeredCount;
                continue;
            }
            // Remembered so that the deadline message can name a host that is still silent.
            if (firstWaiting < 0) firstWaiting = h;
            FD_SET(fd, &readable);
            if (fd > highest) highest = fd;
        }
        if (highest < 0) break;
        const double left = secondsLeft(deadline);
        if (left <= 0.0) deadlinePassed(hosts.hosts[firstWaiting]);
        // Short waits, so a kill signal is seen soon.
        const double slice = kTerminationCheckMilliseconds / 1000.0;
        const double wait = left < slice ? left : slice;
        // Splits the wait into whole seconds and microseconds: 0.25 becomes 0 and 250000.
        timeval timeout {static_cast<time_t>(wait), static_cast<suseconds_t>((wait - static_cast<time_t>(wait)) * 1e6)};
        const int ready = ::select(highest + 1, &readable, nullptr, nullptr, &timeout);
        // Called before the result is looked at, because a signal can make select return -1 and
        // would otherwise go unnoticed for another turn.
        checkSignal();
        if (ready <= 0) continue;
        for (int h = 0; h < hosts.count; ++h) {
            AcquisitionHost& host = hosts.hosts[h];
            if (answered[h] || host.fd < 0 || !FD_ISSET(host.fd, &readable)) continue;
            unsigned char byte = 0;
            // A closed connection or failed read becomes 0, which is neither 'r' nor 't' and so
            // ends as a protocol error.
            if (VtSocketReadFully(host.fd, &byte, 1) != 1) byte = 0;
            if (byte == 'r') {
                answered[h] = true;
                ++answeredCount;
            } else if (byte == 't') {
                std::fprintf(stderr, "Timecode available on %s\n", hostName(host));
                // Accepts the offer. The host is not marked as answered here, since its 'r' is
                // still to come and the loop keeps waiting for it.
                sendByte(host, '1');
                std::fprintf(stderr, "Requesting %s send timecode.\n", hostName(host));
                host.hasTimecode = 1;
                timecode = true;
            } else {
                std::fprintf(stderr, "Received '%c' (%d) instead of 'r' or 't'\n", byte, byte);
                const std::string message =
                    std::string("Protocol error with acquisition host ") + hostName(host);
                Terminate(message.c_str());
            }
        }
    }
    return timecode;
}

}  // namespace

bool runHostHandshake(HostTable& hosts, const HostHandshakeOptions& options,
                      HandshakeSignalCheck checkSignal)
{
    if (hosts.count <= 0 || hosts.hosts[0].isFile) return false;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.deadlineSeconds));
    // A single host without compact globs is neither sent 't' nor waited for, and gets no 'g'.
    const bool wait = options.compactGlobs || hosts.count > 1;
    for (int h = 0; h < hosts.count; ++h) {
        AcquisitionHost& host = hosts.hosts[h];
        if (host.fd < 0) continue;
        // Message mode is settled before 'R', so that its reply is read before the answers to the
        // start bytes.
        if (host.flags & 4u) enableMessageMode(host, deadline);
        sendByte(host, 'R');
        if (options.compactGlobs) sendByte(host, 'f');
        if (wait) sendByte(host, 't');
        sendByte(host, options.acquisitionRate == 30 ? '0' : '1');
    }
    bool timecode = false;
    if (wait) {
        // Returns only when no connected host is left unanswered, so none gets 'g' while another
        // is still preparing.
        timecode = collectAnswers(hosts, deadline, checkSignal);
        for (int h = 0; h < hosts.count; ++h)
            if (hosts.hosts[h].fd >= 0) sendByte(hosts.hosts[h], 'g');
    }
    requestHostMonitoring(hosts, 0);
    requestHostMonitoring(hosts, 1);
    return timecode;
}
