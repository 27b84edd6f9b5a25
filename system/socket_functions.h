#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;
struct sockaddr_in;

// Flat functions over IPv4 TCP stream sockets on plain descriptors (-1 is
// none). They never throw; failures come back as results, through one
// process-wide failure flag and callback, and as lines on standard error.
// Integers go on the wire most significant byte first. Main thread only.

// Called by the exact-length reads and the whole-buffer write when they fail.
using VtSocketFailureCallback = void (*)(void* arg);

// Buffer size for dotted address texts (16 characters and the terminator).
constexpr int kVtSocketAddressTextSize = 17;

// --- Creation, options and closing ---

// New IPv4 stream socket, close-on-exec; the descriptor or -1.
int VtSocketCreate();
// close(2); the system's result.
int VtSocketClose(int fd);
// Lingering on with time 0 (closing resets the connection), then close; the
// close result. A failing option prints "setsockopt(2)" and still closes.
int VtSocketAbortiveClose(int fd);
// Shuts down the sending direction; the system's result.
int VtSocketShutdownWrite(int fd);
// TCP_NODELAY on or off; the system's result.
int VtSocketSetNoDelay(int fd, int on);
// SO_REUSEADDR on or off, silently.
void VtSocketSetReuseAddress(int fd, int on);
// SO_TIMESTAMP on or off; perror "setsockopt" on failure; the system's result.
int VtSocketSetTimestamping(int fd, int on);
// Receive time-out (SO_RCVTIMEO) in seconds, 0 for none; prints a line on
// failure; the system's result.
int SetSocketTimeout(int fd, float seconds);
// The current receive time-out in seconds.
float VtSocketGetReceiveTimeout(int fd);
// Sets or clears O_NONBLOCK, keeping the other status flags; aborts when the
// flags cannot be read or written.
void VtSocketSetNonBlockingFlag(int fd, bool nonBlocking);
void VtSocketSetNonBlocking(int fd);
void VtSocketSetBlocking(int fd);
// 1 when O_NONBLOCK is set, else 0; aborts when the flags cannot be read.
int VtSocketIsNonBlocking(int fd);
// Adds O_SYNC to the status flags; aborts when they cannot be read or written.
void VtSocketSetSync(int fd);
// The pending socket error (SO_ERROR), 0 when none.
int VtSocketError(int fd);
// Prints the pending socket error and tells whether it is ECONNREFUSED.
bool VtSocketConnectionWasRefused(int fd);

// --- Names and resolution ---

// Dotted text of an IPv4 address into buffer (17 bytes); buffer, or null
// with a line on standard error for another family or a failed conversion.
char* VtSocketGetPeerName(const sockaddr* address, char* buffer);
// Dotted text of the connected peer / of the socket's own address; null
// when the name cannot be read.
char* VtSocketPeerAddress(int fd, char* buffer);
char* VtSocketLocalAddress(int fd, char* buffer);
// The socket's own port in host order; 0 when it cannot be read.
int VtSocketGetSockPort(int fd);
// Fills address with the host's first address and the port; false when the
// name does not resolve (h_errno as the resolver left it).
bool VtSocketResolve(sockaddr_in* address, const char* host, int port);
// "%d.%d.%d.%d" of the host's first address into buffer (17 bytes); false
// when the name does not resolve.
bool VtSocketHostAddressText(char* buffer, const char* host);
// The text of the current resolver error (h_errno) into buffer, cut to size.
char* VtSocketResolverErrorText(char* buffer, size_t size);
// Prints "name: <errno text> from <peer or unknown address>" to standard error.
void VtSocketReportError(int fd, const char* name);

// --- Listening, accepting and connecting ---

// Binds to the port on all local addresses; fd or -1.
int VtSocketBind(int fd, int port);
// New socket bound to the port and listening; -1 on failure, with no
// descriptor left open.
int VtSocketOpenListener(int port, int backlog, bool reuseAddress);
int VtSocketListen(int port, int backlog);
int VtSocketListenReuseAddress(int port, int backlog);
// listen(2); 0 or -1.
int VtSocketStartListening(int fd, int backlog);
// Accepts one connection (peer address discarded); the descriptor or -1.
int VtSocketAccept(int fd);
// Accepts when a connection is waiting, else -1 at once.
int VtSocketAcceptWhenReady(int fd);
// Resolves and connects; true when connected or, non-blocking, in progress.
// After a resolution failure h_errno holds the resolver's code, else 0.
bool VtSocketConnect(int fd, const char* host, int port);

// --- Readiness (select; descriptors 0 to FD_SETSIZE - 1) ---

// Waits until one of count descriptors is readable; seconds < 0 waits
// without limit. ready (optional) gets 1 per readable descriptor, else 0.
// The select count (0 on time-out), or -1 for a bad or out-of-range
// descriptor (then every flag is 1, so the caller's next read reveals it).
int VtSocketWaitReadable(const int* fds, int* ready, int count, int seconds, int microseconds);
int VtSocketWaitReadableAll(const int* fds, int count, int seconds, int microseconds);
int VtSocketWaitReadableTimeout(int fd, int seconds, int microseconds);
// Non-zero when data, a connection or the peer's close is waiting.
int VtSocketIsReadable(int fd);
// One select on the write set (seconds < 0: no limit); its result.
int VtSocketWaitWritable(int fd, int seconds, int microseconds);
int VtSocketIsWritable(int fd);
// One select on the exception set with a zero time-out; its result.
int VtSocketHasException(int fd);

// --- Reading ---

// One recv(2) without flags; the system's result.
int VtSocketRecvRaw(int fd, void* buffer, int length);
// One recv: the count; -1 when the peer closed or on an error (reported);
// 0 on EAGAIN or EINTR.
int socketRecv(int fd, void* buffer, int length);
// socketRecv under a receive time-out; a time-out gives -1 silently.
int socketRecvWithTimeout(int fd, void* buffer, int length, float seconds);
// Reads exactly length bytes: length; fewer when the peer closed (not a
// failure); -1 on failure (flag set, callback called).
int VtSocketReadFully(int fd, void* buffer, int length);
// As VtSocketReadFully under a receive time-out; *timedOut is 1 when it
// expired. The count read, or -1 after an error with nothing read.
int VtSocketReadFullyWithTimeout(int fd, void* buffer, int length, int* timedOut, float seconds);
// How VtSocketReadFullyBy ended.
enum class VtSocketReadEnd { Complete, Closed, TimedOut, Failed };
// Reads exactly length bytes, all of them by deadline (microseconds on the clock of
// timingNow), giving way to a termination signal while it waits (VtPollGivingWay). Closed:
// the peer closed first; TimedOut: the deadline passed first; Failed: a read error (errno
// tells). The bytes read stay in buffer. Any end but Complete sets the flag and calls the
// callback.
VtSocketReadEnd VtSocketReadFullyBy(int fd, void* buffer, int length, int64_t deadline);
// Reads and discards length bytes.
void VtSocketSkip(int fd, int length);
// Big-endian 16 / 32-bit value; -1 with the flag set on failure or a short read.
int VtSocketReadUInt16(int fd);
int VtSocketReadInt32(int fd);
// One byte 0 to 255; -1 with the flag set on failure or when the peer closed.
int VtSocketReadByte(int fd);
// A number text (16-bit length, characters); -1.0 with the flag set on a
// failed or short read, a length of 128 or more (the text is skipped) or a
// text that is not a number.
float VtSocketReadFloatText(int fd);
// Reads a zero-terminated string into buffer (size bytes, the terminator
// included); buffer, or null with the flag set on a failed read, a closed
// peer or a string that does not fit. size <= 0 returns buffer untouched.
char* VtSocketReadString(int fd, char* buffer, int size);
// recvmsg with the kernel's receive time (seconds since the epoch) into
// *time, -1.0 when none came; the byte count or the failure.
int VtSocketReceiveWithTimestamp(int fd, void* buffer, int length, double* time);

// --- Writing ---

// One send with MSG_NOSIGNAL: the count; 0 on nothing sent, EAGAIN or
// EINTR; -1 with a line on standard error otherwise.
int VtSocketSend(int fd, const void* data, int length);
// Sends the buffer without SIGPIPE. A blocking socket is sent to until every
// byte is gone or a real error occurs; a non-blocking one gets one send.
// The count sent (0 when it would block), or -1. Any result other than
// length calls the callback and sets the flag; length clears the flag.
int VtSocketWrite(int fd, const void* data, int length);
// Typed writers; each piece goes through VtSocketWrite. The bytes written,
// or -1 when a piece failed.
int VtSocketWriteUInt16(int fd, int value);
int VtSocketWriteInt32(int fd, int value);
int VtSocketWriteFloatText(int fd, float value);
int VtSocketWriteByte(int fd, int value);
int VtSocketWriteString(int fd, const char* text);

// --- Failure state and read time-out ---

// 1 when the most recent exact-length read or whole-buffer write failed.
int VtSocketLastIOFailed();
void VtSocketMarkFailed();
// Registers the failure callback and its argument (null removes it). None by default: the
// exact-length reads and the whole-buffer write call it, when one is set, just before they
// set the failure flag.
void VtSocketSetFailureCallback(VtSocketFailureCallback callback, void* arg);
// Bounds every VtSocketReadFully on socket fd to this many whole seconds (0 = none); other
// sockets keep their own. A descriptor from FD_SETSIZE on is reported and gets none. Closing fd with VtSocketClose (or
// VtSocketAbortiveClose) clears it.
void VtSocketSetReadTimeout(int fd, unsigned seconds);
// Writes fd's read time-out to *seconds (when given) and returns it; 0 for a socket without.
unsigned VtSocketGetReadTimeout(int fd, unsigned* seconds);
// Signal handler that raises the flag VtSocketReadFully tests; a raised flag
// fails the current bounded read and is cleared when that read ends.
void VtSocketAlarmHandler(int signalNumber);
