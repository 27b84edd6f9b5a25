/*
 * Exercises the socket functions against real descriptors: local stream pairs for byte-level reads
 * and writes, loopback TCP for connecting, naming and resetting, and closed or oversized numbers
 * for refusals. Most checks pair a return value with VtSocketLastIOFailed, because a value such as
 * -1 can also be valid data. The failure callback is process-wide state here, so tests that
 * install one remove it again before their log goes out of scope. Small owners close the
 * descriptors, and a global watchdog bounds the run.
 */
#include "system/socket_functions.h"

#include "system/test_support.h"
#include "system/timing_clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Ends the test program if any test hangs: no test here waits more than a few seconds.
const auto* const g_watchdog = ::testing::AddGlobalTestEnvironment(new TestWatchdog(120));

// Owns one descriptor.
struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int d) : fd(d) {}
    // Takes the number out of the other owner, so that exactly one of the two closes it.
    Fd(Fd&& other) noexcept : fd(other.release()) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { reset(); }
    // Closes the held descriptor before storing the new one. Called without an argument it just
    // closes, which tests use to make a peer go away.
    void reset(int d = -1)
    {
        if (fd >= 0) ::close(fd);
        fd = d;
    }
    // Gives up the number without closing it, for callers that pass it to a new owner or to a
    // function that closes it.
    int release()
    {
        const int d = fd;
        fd = -1;
        return d;
    }
};

// A connected loopback TCP pair: client (connected with VtSocketConnect) and
// the accepted server side.
struct TcpPair
{
    Fd client;
    Fd server;
};

// Port 0 lets the system pick a free port, which is then read back for the client. The connect
// completes against the listener's backlog, so one thread can connect first and accept afterwards.
// The listener closes on return, while the accepted connection lives on.
TcpPair tcpPair()
{
    TcpPair pair;
    Fd listener(VtSocketListen(0, 1));
    EXPECT_GE(listener.fd, 0);
    const int port = VtSocketGetSockPort(listener.fd);
    pair.client.reset(VtSocketCreate());
    EXPECT_TRUE(VtSocketConnect(pair.client.fd, "127.0.0.1", port));
    pair.server.reset(VtSocketAccept(listener.fd));
    EXPECT_GE(pair.server.fd, 0);
    return pair;
}

// A local stream socket pair, for the byte-stream functions that need no IP.
struct LocalPair
{
    Fd a;
    Fd b;
};

LocalPair localPair()
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    LocalPair p;
    p.a.reset(fds[0]);
    p.b.reset(fds[1]);
    return p;
}

// A reader whose peer has sent exactly these bytes and closed.
Fd streamOf(const std::vector<unsigned char>& bytes)
{
    LocalPair p = localPair();
    if (!bytes.empty()) {
        EXPECT_EQ(::write(p.b.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Bytes already sent stay readable after the close, and the reader then sees end of stream.
    // Since nobody reads during the write above, the data must fit in the socket buffer.
    p.b.reset();
    // Released so that the pair's destructor does not close the descriptor being returned.
    return Fd(p.a.release());
}

// Collects bytes until end of stream or an error. On a blocking descriptor the peer must already
// be closed, or the loop would wait for more.
std::vector<unsigned char> readAll(int fd)
{
    std::vector<unsigned char> out;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

// Counts the entries in the process's descriptor directory. That includes the dot entries and the
// descriptor opendir itself uses, so only the difference between two counts means anything.
// Returns -1 if the directory cannot be opened.
int openDescriptorCount()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

struct CallbackLog
{
    int calls = 0;
};

// The argument is the pointer registered together with the callback, here the address of a test's
// CallbackLog.
void countCall(void* arg)
{
    ++static_cast<CallbackLog*>(arg)->calls;
}

// --- Exact-length and typed reads ---

TEST(SocketReadFully, PeerClosingEarlyIsAShortReadNotAFailure)
{
    unsigned char buf[4] = {0, 0, 0, 0};
    {
        Fd in = streamOf({1, 2, 3});
        // Raises the flag first, so that the zero-length read is seen to clear it and not merely
        // to leave it clear.
        VtSocketMarkFailed();
        EXPECT_EQ(VtSocketReadFully(in.fd, buf, 0), 0);
        EXPECT_EQ(VtSocketLastIOFailed(), 0);

        EXPECT_EQ(VtSocketReadFully(in.fd, buf, 3), 3);
        EXPECT_EQ(VtSocketLastIOFailed(), 0);
        EXPECT_EQ(buf[0], 1);
        EXPECT_EQ(buf[2], 3);
    }
    {
        Fd in = streamOf({1, 2, 3});
        // Asks for 4 of 3 bytes: the short count alone tells of the early close, and the flag
        // stays clear.
        EXPECT_EQ(VtSocketReadFully(in.fd, buf, 4), 3);
        EXPECT_EQ(VtSocketLastIOFailed(), 0);
    }
}

// A typed value cannot be partly returned, so here a short stream does count as failure: each
// reader gives its failure value and raises the flag, unlike the raw read in the test before.
TEST(SocketReadFully, TypedReadersFailOnAShortStream)
{
    char text[16];
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        // True when the reader returned its failure value. The text buffer is used only by the
        // string case; the others ignore it.
        bool (*readFails)(int fd, char* text);
    };
    const Case cases[] = {
        {"int32 from 3 of 4 bytes", {1, 2, 3}, [](int fd, char*) { return VtSocketReadInt32(fd) == -1; }},
        {"uint16 from 1 byte", {7}, [](int fd, char*) { return VtSocketReadUInt16(fd) == -1; }},
        {"byte from nothing", {}, [](int fd, char*) { return VtSocketReadByte(fd) == -1; }},
        {"float text cut short", {0, 3, '1', '.'}, [](int fd, char*) { return VtSocketReadFloatText(fd) == -1.0f; }},
        {"string without its zero", {'a', 'b'},
         [](int fd, char* t) { return VtSocketReadString(fd, t, 16) == nullptr; }},
    };
    for (const Case& c : cases) {
        Fd in = streamOf(c.bytes);
        EXPECT_TRUE(c.readFails(in.fd, text)) << c.what;
        EXPECT_EQ(VtSocketLastIOFailed(), 1) << c.what;
    }
}

TEST(SocketReadFully, ErrorCallsCallbackAndSetsFlag)
{
    // recv on a pipe fails with ENOTSOCK: a real error, not a closed peer.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Fd r(pipeFds[0]), w(pipeFds[1]);
    CallbackLog log;
    VtSocketSetFailureCallback(countCall, &log);
    char buf[4];
    EXPECT_EQ(VtSocketReadFully(r.fd, buf, 4), -1);
    EXPECT_EQ(VtSocketLastIOFailed(), 1);
    EXPECT_EQ(log.calls, 1);
    // The typed reader sits on a failing read, yet the callback runs once for the call, not once
    // per layer: the count goes from 1 to 2.
    EXPECT_EQ(VtSocketReadInt32(r.fd), -1);
    EXPECT_EQ(log.calls, 2);
    // The log is a local variable, so the callback must be gone before the test returns. The read
    // after this still fails but leaves the count at 2.
    VtSocketSetFailureCallback(nullptr, nullptr);
    EXPECT_EQ(VtSocketReadFully(r.fd, buf, 4), -1);
    EXPECT_EQ(log.calls, 2);
}

TEST(SocketReadFully, NonBlockingSocketWaitsForLateBytes)
{
    LocalPair p = localPair();
    // After the first two bytes a plain recv on this socket would fail with EAGAIN. The full read
    // must wait for the other two instead of returning short.
    VtSocketSetNonBlocking(p.a.fd);
    std::thread sender([fd = p.b.fd] {
        ::write(fd, "ab", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::write(fd, "cd", 2);
    });
    char buf[5] = {};
    EXPECT_EQ(VtSocketReadFully(p.a.fd, buf, 4), 4);
    sender.join();
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(VtSocketLastIOFailed(), 0);
}

TEST(SocketReadFully, ReadTimeoutBoundsASilentPeerOfThatSocketOnly)
{
    LocalPair p = localPair();
    LocalPair other = localPair();
    ::write(p.b.fd, "xy", 2);
    VtSocketSetReadTimeout(p.a.fd, 1);
    unsigned seconds = 0;
    // The limit comes back both as the result and through the pointer; 0 stands for no limit, as
    // the second socket shows.
    EXPECT_EQ(VtSocketGetReadTimeout(p.a.fd, &seconds), 1u);
    EXPECT_EQ(seconds, 1u);
    EXPECT_EQ(VtSocketGetReadTimeout(other.a.fd, &seconds), 0u);
    EXPECT_EQ(seconds, 0u);
    char buf[4];
    const auto start = std::chrono::steady_clock::now();
    // Two of the four bytes are there, so the read waits for the rest and gives up after the
    // one-second limit with -1 and the flag raised, not with a short count of 2.
    EXPECT_EQ(VtSocketReadFully(p.a.fd, buf, 4), -1);
    const double waited = secondsSince(start);
    EXPECT_EQ(VtSocketLastIOFailed(), 1);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 3.0);

    // With the peer's bytes all there the bounded read succeeds.
    ::write(p.b.fd, "abcd", 4);
    EXPECT_EQ(VtSocketReadFully(p.a.fd, buf, 4), 4);
    EXPECT_EQ(VtSocketLastIOFailed(), 0);

    // The other socket's read is not bounded: its peer's late bytes still arrive.
    ::write(other.b.fd, "ab", 2);
    std::thread late([&] {
        // 1.5 s is longer than the limit set on p.a, so this read would fail if that limit applied
        // to other sockets too.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::write(other.b.fd, "cd", 2);
    });
    EXPECT_EQ(VtSocketReadFully(other.a.fd, buf, 4), 4);
    late.join();
    EXPECT_EQ(std::string(buf, 4), "abcd");

    // Closing the socket clears its time-out.
    const int fd = p.a.fd;
    VtSocketClose(fd);
    p.a.fd = -1;
    // The system hands out descriptor numbers again, so a limit left behind would bind an
    // unrelated later socket. The call also shows that the pointer may be null.
    EXPECT_EQ(VtSocketGetReadTimeout(fd, nullptr), 0u);
}

TEST(SocketReadFully, WithTimeoutReportsExpiryAndRestoresTheTimeout)
{
    LocalPair p = localPair();
    ASSERT_EQ(SetSocketTimeout(p.a.fd, 2.5f), 0);
    EXPECT_FLOAT_EQ(VtSocketGetReceiveTimeout(p.a.fd), 2.5f);
    timeval tv{};
    socklen_t len = sizeof(tv);
    getsockopt(p.a.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    // 2.5 seconds must be split into 2 whole seconds and 500000 microseconds for the socket
    // option.
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);

    char buf[4];
    int timedOut = -1;
    // Nothing arrives within 0.1 s, so the result is -1 with the expiry mark set. The socket's own
    // 2.5 s must be back afterwards.
    EXPECT_EQ(VtSocketReadFullyWithTimeout(p.a.fd, buf, 4, &timedOut, 0.1f), -1);
    EXPECT_EQ(timedOut, 1);
    EXPECT_FLOAT_EQ(VtSocketGetReceiveTimeout(p.a.fd), 2.5f);

    ::write(p.b.fd, "ab", 2);
    // Expiry after part of the data returns the bytes read so far, 2 of 4, and still sets the
    // mark, so callers have to look at both.
    EXPECT_EQ(VtSocketReadFullyWithTimeout(p.a.fd, buf, 4, &timedOut, 0.1f), 2);
    EXPECT_EQ(timedOut, 1);

    ::write(p.b.fd, "abcd", 4);
    EXPECT_EQ(VtSocketReadFullyWithTimeout(p.a.fd, buf, 4, &timedOut, 0.1f), 4);
    EXPECT_EQ(timedOut, 0);

    EXPECT_EQ(socketRecvWithTimeout(p.a.fd, buf, 4, 0.1f), -1);
    ::write(p.b.fd, "z", 1);
    // This call makes do with whatever has arrived: one byte of four is a result, whereas the full
    // read would wait on for the rest.
    EXPECT_EQ(socketRecvWithTimeout(p.a.fd, buf, 4, 0.1f), 1);
    EXPECT_FLOAT_EQ(VtSocketGetReceiveTimeout(p.a.fd), 2.5f);
}

// The deadline-bounded read, by how the stream ends. A read that has what it wants never
// looks at the clock, so the short deadline of the time-out case is the only timed one.
TEST(SocketReadFully, ByADeadlineEndsCompleteClosedTimedOutOrFailed)
{
    struct Case {
        const char* name;
        std::string sent;
        bool peerCloses;
        VtSocketReadEnd end;
    };
    const Case cases[] = {
        {"whole", "abcdef", false, VtSocketReadEnd::Complete},
        {"peer closed after part", "ab", true, VtSocketReadEnd::Closed},
        {"peer silent after part", "ab", false, VtSocketReadEnd::TimedOut},
    };
    for (const Case& c : cases) {
        LocalPair p = localPair();
        ::write(p.b.fd, c.sent.data(), c.sent.size());
        if (c.peerCloses) p.b.reset();
        char buf[5] = {};
        // The deadline is a point in time built from timingNow, not a length of time.
        const VtSocketReadEnd end = VtSocketReadFullyBy(p.a.fd, buf, 4, timingNow() + 50000);
        EXPECT_EQ(end, c.end) << c.name;
        // The buffer is zero-filled and one byte longer than the read, so it is a terminated
        // string in every case: "abcd" out of "abcdef", or just "ab" for the two partial reads.
        EXPECT_EQ(std::string(buf), c.sent.substr(0, 4)) << c.name;
        // Here an early close raises the flag as well, whereas VtSocketReadFully leaves it clear
        // for a short read.
        EXPECT_EQ(VtSocketLastIOFailed(), c.end == VtSocketReadEnd::Complete ? 0 : 1) << c.name;
    }
    // Bytes arriving in pieces before the deadline make a whole read; a bad descriptor fails.
    LocalPair p = localPair();
    std::thread sender([fd = p.b.fd] {
        ::write(fd, "ab", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::write(fd, "cd", 2);
    });
    char buf[5] = {};
    EXPECT_EQ(VtSocketReadFullyBy(p.a.fd, buf, 4, timingNow() + 60 * 1000000), VtSocketReadEnd::Complete);
    sender.join();
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(VtSocketReadFullyBy(-1, buf, 4, timingNow() + 1000000), VtSocketReadEnd::Failed);
}

// The results differ from those of recv: nothing to read yet is 0, and a closed peer is -1. A
// caller that took 0 for end of stream would drop live connections.
TEST(SocketRecv, MapsCloseAndWouldBlock)
{
    LocalPair p = localPair();
    VtSocketSetNonBlocking(p.a.fd);
    char buf[8];
    EXPECT_EQ(socketRecv(p.a.fd, buf, 8), 0);
    ::write(p.b.fd, "abc", 3);
    EXPECT_EQ(socketRecv(p.a.fd, buf, 8), 3);
    p.b.reset();
    EXPECT_EQ(socketRecv(p.a.fd, buf, 8), -1);
}

// --- Wire forms ---

TEST(SocketWire, TypedWritersSendBigEndianForms)
{
    LocalPair p = localPair();
    EXPECT_EQ(VtSocketWriteUInt16(p.a.fd, 0x1234), 2);
    EXPECT_EQ(VtSocketWriteInt32(p.a.fd, static_cast<int>(0x80000001u)), 4);
    // Only the low eight bits are sent, so 0x1AB goes out as 0xAB.
    EXPECT_EQ(VtSocketWriteByte(p.a.fd, 0x1AB), 1);
    // The float travels as text behind a two-byte length: 2 bytes for the length 3, then "1.5",
    // which makes 5. The string below has no length and ends with a zero byte, hence 3 for "hi".
    EXPECT_EQ(VtSocketWriteFloatText(p.a.fd, 1.5f), 5);
    EXPECT_EQ(VtSocketWriteString(p.a.fd, "hi"), 3);
    EXPECT_EQ(VtSocketLastIOFailed(), 0);
    p.a.reset();
    const std::vector<unsigned char> expected = {0x12, 0x34, 0x80, 0x00, 0x00, 0x01, 0xAB,
                                                 0x00, 0x03, '1', '.', '5', 'h', 'i', 0x00};
    EXPECT_EQ(readAll(p.b.fd), expected);
}

TEST(SocketWire, TypedReadersReadWhatTheWritersSent)
{
    LocalPair p = localPair();
    VtSocketWriteUInt16(p.a.fd, 65535);
    VtSocketWriteInt32(p.a.fd, -123456789);
    VtSocketWriteInt32(p.a.fd, -1);
    VtSocketWriteByte(p.a.fd, 200);
    VtSocketWriteFloatText(p.a.fd, 1.5f);
    VtSocketWriteFloatText(p.a.fd, -2.25e-3f);
    VtSocketWriteString(p.a.fd, "name");
    p.a.reset();

    // The largest value comes back as 65535 and not as -1, so it cannot be mistaken for the
    // failure value. Likewise the byte 200 below is not sign-extended.
    EXPECT_EQ(VtSocketReadUInt16(p.b.fd), 65535);
    EXPECT_EQ(VtSocketReadInt32(p.b.fd), -123456789);
    // All ones reads as -1 with the flag clear.
    EXPECT_EQ(VtSocketReadInt32(p.b.fd), -1);
    EXPECT_EQ(VtSocketLastIOFailed(), 0);
    EXPECT_EQ(VtSocketReadByte(p.b.fd), 200);
    EXPECT_FLOAT_EQ(VtSocketReadFloatText(p.b.fd), 1.5f);
    EXPECT_FLOAT_EQ(VtSocketReadFloatText(p.b.fd), -2.25e-3f);
    char text[8];
    EXPECT_EQ(VtSocketReadString(p.b.fd, text, sizeof(text)), text);
    EXPECT_STREQ(text, "name");
    EXPECT_EQ(VtSocketLastIOFailed(), 0);
}

TEST(SocketWire, FloatTextRefusesLongOrNonNumericTextAndStaysInStep)
{
    // A 200-character text, the int 42, a text that is no number, then "7".
    std::string wire("\x00\xC8", 2);
    // The length prefix 0x00C8 announces these 200 digits. The explicit lengths given to append
    // are needed because the pieces contain zero bytes, which would otherwise end the literal
    // early.
    wire.append(200, '9');
    wire.append("\x00\x00\x00\x2A", 4);
    // The literal is split because a, b and c are hex digits and would be read as part of the \x03
    // escape. The split before "7" below has the same reason.
    wire.append("\x00\x03" "abc", 5);
    wire.append("\x00\x01" "7", 3);
    const std::vector<unsigned char> bytes(wire.begin(), wire.end());
    Fd in = streamOf(bytes);

    EXPECT_EQ(VtSocketReadFloatText(in.fd), -1.0f);
    EXPECT_EQ(VtSocketLastIOFailed(), 1);
    // Getting 42 shows that the refused text was consumed to its last character. Had the reader
    // stopped early, this int would be made of leftover digits and every later value would be
    // wrong.
    EXPECT_EQ(VtSocketReadInt32(in.fd), 42);
    EXPECT_EQ(VtSocketReadFloatText(in.fd), -1.0f);
    EXPECT_EQ(VtSocketLastIOFailed(), 1);
    EXPECT_EQ(VtSocketReadFloatText(in.fd), 7.0f);
    EXPECT_EQ(VtSocketLastIOFailed(), 0);
}

TEST(SocketWire, ReadStringKeepsRoomForItsTerminator)
{
    struct Case
    {
        std::vector<unsigned char> bytes;
        int size;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {{'a', 'b', 0}, 3, true, "ab"},       // exactly fills the buffer
        {{0}, 1, true, ""},                   // empty string in a one-byte buffer
        {{'a', 'b', 'c', 0}, 3, false, "ab"}, // one character too long
        {{'x', 0}, 1, false, ""},
    };
    for (const Case& c : cases) {
        Fd in = streamOf(c.bytes);
        char buf[8];
        // Fills the buffer with a mark so that the byte just past the allowed size can show
        // whether the reader wrote too far.
        std::memset(buf, '#', sizeof(buf));
        char* r = VtSocketReadString(in.fd, buf, c.size);
        EXPECT_EQ(r != nullptr, c.ok) << c.text;
        EXPECT_EQ(VtSocketLastIOFailed(), c.ok ? 0 : 1) << c.text;
        // Text that is too long still leaves a terminated prefix: "abc" in a buffer of 3 gives
        // "ab" along with the failure.
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
    char untouched[2] = {'u', 0};
    // With size 0 there is no room even for a terminator, so the buffer comes back untouched. The
    // invalid descriptor does not matter in that case.
    EXPECT_EQ(VtSocketReadString(-1, untouched, 0), untouched);
    EXPECT_EQ(untouched[0], 'u');
}

TEST(SocketWire, SkipDiscardsLongRuns)
{
    std::vector<unsigned char> bytes(3000, 0x55);
    // The byte after the run differs from the filler, so skipping too few bytes would yield 0x55
    // instead.
    bytes.push_back(0x99);
    Fd in = streamOf(bytes);
    VtSocketSkip(in.fd, 3000);
    EXPECT_EQ(VtSocketReadByte(in.fd), 0x99);
}

// --- Writing ---

TEST(SocketWrite, FullNonBlockingSocketTakesNothingAndRecoversAfterDrain)
{
    LocalPair p = localPair();
    VtSocketSetNonBlocking(p.a.fd);
    std::vector<char> chunk(65536, 'f');
    // Sends until the kernel accepts nothing more, so that the writes below meet a completely full
    // buffer.
    while (::send(p.a.fd, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
    CallbackLog log;
    VtSocketSetFailureCallback(countCall, &log);
    // A write that moves nothing returns 0 but counts as a failure, with flag and callback.
    // VtSocketSend also returns 0 but does not run the callback, as the count is still 1 at the
    // end.
    EXPECT_EQ(VtSocketWrite(p.a.fd, "0123456789", 10), 0);
    EXPECT_EQ(VtSocketLastIOFailed(), 1);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(VtSocketSend(p.a.fd, "0123456789", 10), 0);

    // The drain loop must end once the peer's buffer is empty; on a blocking socket its last recv
    // would wait for ever.
    VtSocketSetNonBlocking(p.b.fd);
    while (::recv(p.b.fd, chunk.data(), chunk.size(), 0) > 0) {
    }
    EXPECT_EQ(VtSocketWrite(p.a.fd, "0123456789", 10), 10);
    EXPECT_EQ(VtSocketLastIOFailed(), 0);
    EXPECT_EQ(log.calls, 1);
    VtSocketSetFailureCallback(nullptr, nullptr);
}

TEST(SocketWrite, BlockingSocketSendsEverythingDespiteInterruptions)
{
    // A small send buffer and signals without SA_RESTART make the blocking
    // send return early; the write must carry on until every byte is out.
    const ScopedInterruptingSignal interrupting(SIGUSR1);
    ASSERT_TRUE(interrupting.installed());

    TcpPair pair = tcpPair();
    const int small = 4096;
    setsockopt(pair.client.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

    std::vector<unsigned char> data(1024 * 1024);
    // The low byte of i * 7 repeats every 256 bytes. Adding i >> 13 changes the pattern every 8192
    // bytes, so a lost or repeated block of that size does not go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 13));
    // Starts at -2, which is neither an error result nor a byte count, so a result that was never
    // stored can be told apart.
    std::atomic<int> result{-2};
    std::atomic<bool> done{false};
    // The data is far larger than the small send buffer, so the write has to run on its own thread
    // while this one drains the other end.
    std::thread writer([&] {
        result = VtSocketWrite(pair.client.fd, data.data(), static_cast<int>(data.size()));
        done = true;
        VtSocketShutdownWrite(pair.client.fd);  // the reader sees the end even after a short write
    });
    const pthread_t writerThread = writer.native_handle();

    std::vector<unsigned char> got;
    unsigned char buf[8192];
    while (got.size() < data.size()) {
        // One signal per pass, until the writer is done, keeps interrupting its blocking send. The
        // handle stays valid because the thread is joined only after the loop.
        if (!done) pthread_kill(writerThread, SIGUSR1);
        const ssize_t n = ::recv(pair.server.fd, buf, sizeof(buf), 0);
        // Leaving on end of stream or error turns a short write into failed checks below instead
        // of a hang.
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    writer.join();
    EXPECT_EQ(result.load(), static_cast<int>(data.size()));
    EXPECT_TRUE(got == data);
}

TEST(SocketWrite, ClosedPeerGivesAnErrorInsteadOfSigpipe)
{
    LocalPair p = localPair();
    p.b.reset();
    std::string err = stderrOf([&] {
        EXPECT_EQ(VtSocketWrite(p.a.fd, "abc", 3), -1);
        EXPECT_EQ(VtSocketLastIOFailed(), 1);
        EXPECT_EQ(VtSocketSend(p.a.fd, "abc", 3), -1);
    });
    // Both calls fail, yet just one line is expected, so only one of them reports the error on
    // stderr. Without protection from SIGPIPE the test program would have ended at the first call.
    EXPECT_EQ(err, std::string("send: ") + std::strerror(EPIPE) + "\n");
}

// --- Listening, connecting and names ---

TEST(SocketListen, BusyPortFailsWithoutLeakingADescriptor)
{
    Fd first(VtSocketListen(0, 1));
    ASSERT_GE(first.fd, 0);
    const int port = VtSocketGetSockPort(first.fd);
    ASSERT_GT(port, 0);

    const int before = openDescriptorCount();
    EXPECT_EQ(VtSocketListen(port, 1), -1);
    // The error number from the failed bind has to survive the clean-up of the socket.
    EXPECT_EQ(errno, EADDRINUSE);
    // Reusing an address does not help while another socket is still listening on the port.
    EXPECT_EQ(VtSocketListenReuseAddress(port, 1), -1);
    // An unchanged count shows that both failed calls closed the socket they had created.
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(SocketListen, AcceptWhenReadyReturnsAtOnceWithoutAPendingConnection)
{
    Fd listener(VtSocketListenReuseAddress(0, 2));
    ASSERT_GE(listener.fd, 0);
    const int port = VtSocketGetSockPort(listener.fd);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VtSocketAcceptWhenReady(listener.fd), -1);
    EXPECT_LT(secondsSince(start), 0.5);

    Fd client(VtSocketCreate());
    ASSERT_TRUE(VtSocketConnect(client.fd, "127.0.0.1", port));
    // Waits until the new connection shows on the listener, because the accept below does not wait
    // by itself.
    ASSERT_GT(VtSocketWaitReadableTimeout(listener.fd, 5, 0), 0);
    Fd accepted(VtSocketAcceptWhenReady(listener.fd));
    EXPECT_GE(accepted.fd, 0);
}

TEST(SocketConnect, ReportsUnresolvableNamesAndRefusals)
{
    Fd s(VtSocketCreate());
    // The .invalid top-level domain is reserved and does not resolve, so this fails in name lookup
    // and leaves its reason in h_errno.
    EXPECT_FALSE(VtSocketConnect(s.fd, "no-such-host.invalid", 80));
    EXPECT_NE(h_errno, 0);
    char text[256];
    EXPECT_STREQ(VtSocketResolverErrorText(text, sizeof(text)), hstrerror(h_errno));
    char small[4];
    VtSocketResolverErrorText(small, sizeof(small));
    // A 4-byte buffer holds three characters and the terminator: the text is cut, not overrun.
    EXPECT_EQ(std::strlen(small), 3u);

    // A port nobody listens on: bind one, note it, close it.
    int port;
    {
        Fd probe(VtSocketCreate());
        // On success the bind function returns the descriptor itself, not 0.
        ASSERT_EQ(VtSocketBind(probe.fd, 0), probe.fd);
        port = VtSocketGetSockPort(probe.fd);
    }
    Fd refused(VtSocketCreate());
    EXPECT_FALSE(VtSocketConnect(refused.fd, "127.0.0.1", port));
    EXPECT_EQ(errno, ECONNREFUSED);
    // A cleared h_errno tells a refused connection from an unresolved name; both make the call
    // return false.
    EXPECT_EQ(h_errno, 0);

    // Non-blocking: in progress counts as success; the refusal shows later.
    Fd later(VtSocketCreate());
    VtSocketSetNonBlocking(later.fd);
    EXPECT_TRUE(VtSocketConnect(later.fd, "127.0.0.1", port));
    // The socket turns writable when the connection attempt ends, whether well or badly. The
    // outcome is then known only from the socket's pending error, which the next call reads.
    EXPECT_EQ(VtSocketWaitWritable(later.fd, 5, 0), 1);
    std::string err = stderrOf([&] { EXPECT_TRUE(VtSocketConnectionWasRefused(later.fd)); });
    EXPECT_EQ(err, "VtSocketConnectionWasRefused: socket_error=" + std::to_string(ECONNREFUSED) + "\n");
}

TEST(SocketNames, AddressesAndPortsOfALoopbackConnection)
{
    Fd listener(VtSocketListen(0, 1));
    const int port = VtSocketGetSockPort(listener.fd);
    Fd client(VtSocketCreate());
    ASSERT_TRUE(VtSocketConnect(client.fd, "localhost", port));
    Fd server(VtSocketAccept(listener.fd));

    char text[kVtSocketAddressTextSize];
    EXPECT_STREQ(VtSocketPeerAddress(client.fd, text), "127.0.0.1");
    EXPECT_STREQ(VtSocketLocalAddress(server.fd, text), "127.0.0.1");
    // An accepted socket has the same local port as its listener; the connection is told apart by
    // the client's address and port.
    EXPECT_EQ(VtSocketGetSockPort(server.fd), port);
    EXPECT_TRUE(VtSocketHostAddressText(text, "127.0.0.1"));
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_FALSE(VtSocketHostAddressText(text, "no-such-host.invalid"));

    sockaddr_in address;
    ASSERT_TRUE(VtSocketResolve(&address, "127.0.0.1", 4321));
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), 4321);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0x7F000001u);

    // A never-connected socket has no peer; a local socket is not IPv4.
    Fd lone(VtSocketCreate());
    EXPECT_EQ(VtSocketPeerAddress(lone.fd, text), nullptr);
    LocalPair local = localPair();
    std::string err = stderrOf([&] {
        EXPECT_EQ(VtSocketGetSockPort(local.a.fd), 0);
        EXPECT_EQ(VtSocketLocalAddress(local.a.fd, text), nullptr);
    });
    EXPECT_EQ(err, "VtSocketGetSockPort: unknown family\nVtSocketGetPeerName: unknown family\n");

    // The report takes its text from errno, so errno is set right before the call, with no other
    // call in between that could change it.
    errno = ECONNRESET;
    err = stderrOf([&] { VtSocketReportError(client.fd, "socketRecv"); });
    EXPECT_EQ(err, std::string("socketRecv: ") + std::strerror(ECONNRESET) + " from 127.0.0.1\n");
    errno = EIO;
    // Without a peer the report still prints the error and puts "unknown address" in place of the
    // number.
    err = stderrOf([&] { VtSocketReportError(lone.fd, "x"); });
    EXPECT_EQ(err, std::string("x: ") + std::strerror(EIO) + " from unknown address\n");
}

TEST(SocketClose, AbortiveCloseResetsTheConnection)
{
    TcpPair pair = tcpPair();
    // The function closes the descriptor, so the owner has to give it up first; otherwise the
    // number would be closed twice.
    EXPECT_EQ(VtSocketAbortiveClose(pair.client.release()), 0);
    char buf[4];
    ASSERT_GT(VtSocketWaitReadableTimeout(pair.server.fd, 5, 0), 0);
    // An ordinary close would make recv return 0. The reset makes it fail with ECONNRESET, after
    // waking the wait above as readable.
    EXPECT_EQ(::recv(pair.server.fd, buf, sizeof(buf), 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

// --- Readiness ---

TEST(SocketReadiness, WaitReadableReportsWhichDescriptorsAreReady)
{
    LocalPair p1 = localPair();
    LocalPair p2 = localPair();
    const int fds[2] = {p1.a.fd, p2.a.fd};
    // Starts at 7, a value the function does not produce, so that the zeros below show that both
    // flags were written.
    int ready[2] = {7, 7};
    EXPECT_EQ(VtSocketWaitReadable(fds, ready, 2, 0, 0), 0);
    EXPECT_EQ(ready[0], 0);
    EXPECT_EQ(ready[1], 0);
    EXPECT_EQ(VtSocketIsReadable(p1.a.fd), 0);

    ::write(p2.b.fd, "x", 1);
    EXPECT_EQ(VtSocketWaitReadable(fds, ready, 2, 1, 0), 1);
    EXPECT_EQ(ready[0], 0);
    EXPECT_EQ(ready[1], 1);
    EXPECT_EQ(VtSocketWaitReadableAll(fds, 2, 0, 0), 1);

    // A closed peer counts as readable.
    p1.b.reset();
    // Readable means that a read would not block, and at end of stream it returns 0 at once.
    EXPECT_NE(VtSocketIsReadable(p1.a.fd), 0);
    EXPECT_EQ(VtSocketIsWritable(p2.a.fd), 1);
    EXPECT_EQ(VtSocketHasException(p2.a.fd), 0);
}

TEST(SocketReadiness, NegativeSecondsWaitsUntilDataArrives)
{
    LocalPair p = localPair();
    std::thread sender([fd = p.b.fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ::write(fd, "x", 1);
    });
    const auto start = std::chrono::steady_clock::now();
    int ready = 0;
    // Zero seconds only polls, but a negative count waits without limit. The byte comes after 150
    // ms, so the elapsed time must exceed 0.1 s.
    EXPECT_EQ(VtSocketWaitReadable(&p.a.fd, &ready, 1, -1, 0), 1);
    sender.join();
    EXPECT_GE(secondsSince(start), 0.1);
    EXPECT_EQ(ready, 1);
}

TEST(SocketReadiness, BadAndOversizedDescriptorsAreRefused)
{
    // A closed descriptor: the system reports EBADF and every flag is raised.
    LocalPair p = localPair();
    int closedFd;
    {
        Fd tmp(::dup(p.a.fd));
        // Keeps the number after the owner closes it at the end of the block, so it is known to
        // refer to no open descriptor.
        closedFd = tmp.fd;
    }
    const int fds[2] = {p.a.fd, closedFd};
    int ready[2] = {0, 0};
    EXPECT_EQ(VtSocketWaitReadable(fds, ready, 2, 0, 0), -1);
    // The sound descriptor is flagged along with the closed one, so a caller that acts on the
    // flags goes to each and meets the error there.
    EXPECT_EQ(ready[0], 1);
    EXPECT_EQ(ready[1], 1);
    EXPECT_EQ(VtSocketIsReadable(-1), -1);

    // A descriptor select's sets cannot hold is refused before any set is touched.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max <= FD_SETSIZE) GTEST_SKIP() << "cannot open a descriptor of FD_SETSIZE or more";
    rlimit raised = limit;
    // The soft limit must lie above FD_SETSIZE + 2, or dup2 could not create that descriptor. The
    // old limit is put back at the end so that later tests run under the usual one.
    raised.rlim_cur = FD_SETSIZE + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    Fd big(::dup2(p.a.fd, FD_SETSIZE + 2));
    ASSERT_EQ(big.fd, FD_SETSIZE + 2);
    std::string err = stderrOf([&] {
        int flag = 0;
        // With -1 seconds and no data the wait would never end, so returning at all shows that the
        // descriptor was refused beforehand.
        EXPECT_EQ(VtSocketWaitReadable(&big.fd, &flag, 1, -1, 0), -1);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(VtSocketIsWritable(big.fd), -1);
    });
    EXPECT_NE(err.find("too large for select"), std::string::npos) << err;
    big.reset();
    setrlimit(RLIMIT_NOFILE, &limit);
}

// --- Options and flags ---

TEST(SocketFlags, NonBlockingAndSyncKeepTheOtherStatusFlags)
{
    Fd s(VtSocketCreate());
    EXPECT_NE(fcntl(s.fd, F_GETFD) & FD_CLOEXEC, 0);
    // O_APPEND stands for any unrelated status flag. A setter that stored its own flag without
    // reading the others first would clear it.
    ASSERT_EQ(fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_APPEND), 0);

    VtSocketSetNonBlocking(s.fd);
    EXPECT_EQ(VtSocketIsNonBlocking(s.fd), 1);
    EXPECT_NE(fcntl(s.fd, F_GETFL) & O_APPEND, 0);

    VtSocketSetSync(s.fd);
    // Setting the sync flag must leave non-blocking mode on, just as returning to blocking mode
    // below must leave O_APPEND.
    EXPECT_EQ(VtSocketIsNonBlocking(s.fd), 1);
    EXPECT_NE(fcntl(s.fd, F_GETFL) & O_APPEND, 0);

    VtSocketSetBlocking(s.fd);
    EXPECT_EQ(VtSocketIsNonBlocking(s.fd), 0);
    EXPECT_NE(fcntl(s.fd, F_GETFL) & O_APPEND, 0);
}

TEST(SocketFlagsDeathTest, UnreadableFlagsAbort)
{
    // In this style the child runs the test program afresh instead of going on from a bare fork,
    // so it does not depend on threads that exist in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(VtSocketIsNonBlocking(-1), "fcntl F_GETFL");
    EXPECT_DEATH(VtSocketSetNonBlocking(-1), "fcntl F_GETFL");
}

TEST(SocketOptions, OptionsTakeEffect)
{
    Fd s(VtSocketCreate());
    int value = 0;
    socklen_t len = sizeof(value);
    VtSocketSetReuseAddress(s.fd, 1);
    getsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &value, &len);
    EXPECT_NE(value, 0);
    EXPECT_EQ(VtSocketSetNoDelay(s.fd, 1), 0);
    EXPECT_EQ(VtSocketSetTimestamping(s.fd, 1), 0);
    EXPECT_EQ(VtSocketError(s.fd), 0);
    // Zero turns the receive time-out off, and it reads back as exactly 0.
    EXPECT_EQ(SetSocketTimeout(s.fd, 0.0f), 0);
    EXPECT_EQ(VtSocketGetReceiveTimeout(s.fd), 0.0f);
    std::string err = stderrOf([] { EXPECT_EQ(SetSocketTimeout(-1, 1.0f), -1); });
    EXPECT_EQ(err, std::string("SetSocketTimeout: setsockopt: ") + std::strerror(EBADF) + "\n");
}

TEST(SocketTimestamp, ReceiveTimeComesOnlyWithTimestamping)
{
    TcpPair pair = tcpPair();
    char buf[8];
    double when = 0.0;
    ::send(pair.client.fd, "abc", 3, 0);
    ASSERT_GT(VtSocketWaitReadableTimeout(pair.server.fd, 5, 0), 0);
    EXPECT_EQ(VtSocketReceiveWithTimestamp(pair.server.fd, buf, sizeof(buf), &when), 3);
    // -1.0 means that no receive time came with the data. The bytes themselves are still
    // delivered.
    EXPECT_EQ(when, -1.0);

    ASSERT_EQ(VtSocketSetTimestamping(pair.server.fd, 1), 0);
    // The kernel switches receive time stamps on shortly after the first request.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::send(pair.client.fd, "de", 2, 0);
    ASSERT_GT(VtSocketWaitReadableTimeout(pair.server.fd, 5, 0), 0);
    EXPECT_EQ(VtSocketReceiveWithTimestamp(pair.server.fd, buf, sizeof(buf), &when), 2);
    timeval now{};
    gettimeofday(&now, nullptr);
    // The stamp is wall-clock time in seconds with a fraction, so it is compared with
    // gettimeofday; five seconds of tolerance allow for a slow machine.
    EXPECT_NEAR(when, static_cast<double>(now.tv_sec) + now.tv_usec / 1e6, 5.0);

    EXPECT_EQ(VtSocketReceiveWithTimestamp(-1, buf, sizeof(buf), &when), -1);
    // The failed receive overwrites the earlier good stamp, so a stale time cannot be taken for a
    // new one.
    EXPECT_EQ(when, -1.0);
}

}  // namespace
