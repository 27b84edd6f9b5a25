/*
 * Checks the select parameters, the selector cycle and the queueing writer. The selector tests
 * follow one cycle: reset, state wishes through params(), call select(), then read results(),
 * which hold until the next reset. The writer tests replace rawWrite, first with a recorder whose
 * capacity is set by hand and then with a real socket, to see which bytes go out, which wait in
 * the queue and in what order. Descriptors come from local socket pairs, and a global watchdog
 * bounds the whole run.
 */
#include "system/select_loop.h"

#include "system/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Ends the test program if any test hangs.
const auto* const g_watchdog = ::testing::AddGlobalTestEnvironment(new TestWatchdog(60));

// Two connected local stream sockets: what is written to one end can be read from the other. The
// destructor skips negative numbers, so a test that closes an end itself must set that member to
// -1.
struct LocalPair
{
    int a = -1;
    int b = -1;
    LocalPair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~LocalPair()
    {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
};

// --- Parameters ---

TEST(SelectParams, WantsRaiseTheCountAndSetTheirBits)
{
    VtSelectParams<SystemSelectSet> p;
    EXPECT_EQ(p.readyCount, 0);
    EXPECT_FALSE(p.hasTimeout());
    p.wantRead(7);
    p.wantRead(3);
    // The count is the highest wanted descriptor plus one, as select expects for its first
    // argument. Asking for 7 and then 3 leaves it at 8, and the write wish for 9 raises it to 10.
    EXPECT_EQ(p.readyCount, 8);
    p.wantWrite(9);
    EXPECT_EQ(p.readyCount, 10);
    EXPECT_TRUE(p.isReadable(7));
    EXPECT_TRUE(p.isReadable(3));
    EXPECT_FALSE(p.isReadable(9));
    EXPECT_TRUE(p.isWritable(9));
    EXPECT_FALSE(p.isWritable(7));
    // Numbers outside the range of an fd_set answer false instead of indexing past its bits.
    EXPECT_FALSE(p.isReadable(-1));
    EXPECT_FALSE(p.isReadable(FD_SETSIZE));

    // A time-out is set first so that the reset has all three kinds of state to clear: count, bits
    // and time-out.
    p.wantTimeout(1, 0);
    p.reset();
    EXPECT_EQ(p.readyCount, 0);
    EXPECT_FALSE(p.isReadable(7));
    EXPECT_FALSE(p.isWritable(9));
    EXPECT_FALSE(p.hasTimeout());
}

// Feeds each list of requests in order to fresh parameters and checks which one is held. Seconds
// are compared before microseconds, so {1, 500000} beats {2, 0} whichever of them comes first.
TEST(SelectParams, EarliestTimeoutWins)
{
    struct Request
    {
        int64_t seconds;
        int microseconds;
    };
    struct Case
    {
        std::vector<Request> requests;
        Request held;
    };
    const Case cases[] = {
        {{{2, 0}, {1, 500000}}, {1, 500000}},
        {{{1, 500000}, {2, 0}}, {1, 500000}},
        {{{1, 500000}, {1, 200000}, {1, 300000}}, {1, 200000}},
        {{{0, 0}, {5, 0}}, {0, 0}},
        // Microseconds compare as unsigned: a negative count is never earlier.
        {{{1, 100}, {1, -1}}, {1, 100}},
    };
    for (const Case& c : cases) {
        VtSelectParams<SystemSelectSet> p;
        for (const Request& r : c.requests) p.wantTimeout(r.seconds, r.microseconds);
        EXPECT_EQ(p.timeoutSeconds, c.held.seconds);
        EXPECT_EQ(p.timeoutMicroseconds, c.held.microseconds);
    }
}

// --- Selector cycles ---

TEST(SystemSelector, ReportsReadableAndWritableDescriptors)
{
    LocalPair p;
    // One byte sent from b makes a readable, while b itself has nothing to read.
    ASSERT_EQ(::write(p.b, "x", 1), 1);
    VtSystemSelector selector;
    selector.reset();
    VtPreSelectInterface& want = selector.params();
    want.wantRead(p.a);
    want.wantRead(p.b);
    want.wantWrite(p.a);
    want.wantTimeout(5, 0);
    selector.select();
    const VtPostSelectInterface& got = selector.results();
    // The count is of marks, not of descriptors: p.a is both readable and writable and so counts
    // twice, while p.b adds nothing. Since something is ready at once, the five-second time-out
    // plays no part.
    EXPECT_EQ(got.count(), 2);
    EXPECT_TRUE(got.isReadable(p.a));
    EXPECT_FALSE(got.isReadable(p.b));
    EXPECT_TRUE(got.isWritable(p.a));

    // Results stay until the next reset.
    EXPECT_TRUE(selector.results().isReadable(p.a));
    selector.reset();
    EXPECT_FALSE(selector.results().isReadable(p.a));
    EXPECT_EQ(selector.results().count(), 0);
}

TEST(SystemSelector, WaitsNoLongerThanTheEarliestTimeout)
{
    LocalPair p;
    VtSystemSelector selector;
    // Runs the wait with the shorter request made last and then first, since the result must not
    // depend on the order of the requests.
    for (bool earliestFirst : {false, true}) {
        selector.reset();
        selector.params().wantRead(p.a);
        if (earliestFirst) selector.params().wantTimeout(0, 150000);
        selector.params().wantTimeout(3, 0);
        if (!earliestFirst) selector.params().wantTimeout(0, 150000);
        const auto start = std::chrono::steady_clock::now();
        selector.select();
        const double waited = secondsSince(start);
        EXPECT_EQ(selector.results().count(), 0);
        EXPECT_FALSE(selector.results().isReadable(p.a));
        // The bounds are loose around the 0.15 s request: the lower one shows that select really
        // waited, the upper one that the 3 s request did not win.
        EXPECT_GE(waited, 0.1);
        EXPECT_LT(waited, 1.5);
    }

    // A deadline already passed and oversized microseconds still give a valid wait.
    selector.reset();
    selector.params().wantRead(p.a);
    // A negative time handed straight to select would fail with EINVAL. Empty stderr and a count
    // of 0 show that the cycle ended as an ordinary expiry instead.
    selector.params().wantTimeout(-2, 0);
    EXPECT_EQ(stderrOf([&] { selector.select(); }), "");
    EXPECT_EQ(selector.results().count(), 0);
    selector.reset();
    // 1100000 microseconds is more than one second, which a timeval's microsecond field may not
    // hold. The wait must still last the full 1.1 s, so at least 1.0 s is required below.
    selector.params().wantTimeout(0, 1100000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stderrOf([&] { selector.select(); }), "");
    EXPECT_GE(secondsSince(start), 1.0);
}

TEST(SystemSelector, InterruptedCycleEndsWithNothingReady)
{
    // The handler has to be in place before the signal is sent, because the default action of
    // SIGUSR1 ends the process.
    const ScopedInterruptingSignal interrupting(SIGUSR1);
    ASSERT_TRUE(interrupting.installed());

    LocalPair p;
    VtSystemSelector selector;
    selector.reset();
    selector.params().wantWrite(p.a);  // ready at once, but the mark must not survive
    selector.params().wantRead(p.a);
    selector.reset();                  // a cycle with no wish at all and no time-out
    // The signal is aimed at this very thread, so that it interrupts the select below and is not
    // delivered to some other thread.
    const pthread_t self = pthread_self();
    std::thread interrupter([self] {
        // The pause lets the main thread enter select first. With no descriptor and no time-out,
        // only a signal that arrives during the wait can end it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(self, SIGUSR1);
    });
    selector.select();
    interrupter.join();
    EXPECT_EQ(selector.results().count(), 0);
    EXPECT_FALSE(selector.results().isWritable(p.a));
}

TEST(SystemSelector, BadDescriptorsEndTheCycleWithAnError)
{
    // A closed descriptor: select fails with EBADF; the cycle ends instead of
    // repeating. (Capture starts first so that its file cannot take the number.)
    VtSystemSelector selector;
    testing::internal::CaptureStderr();
    // Duplicating and closing at once yields a number that was just valid and is now free, so
    // select reports EBADF for it.
    const int closedFd = ::dup(0);
    ::close(closedFd);
    selector.reset();
    selector.params().wantRead(closedFd);
    selector.select();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("select failed: ") + std::strerror(EBADF) + "\n");
    // A count of -1 sets a failed cycle apart from one that timed out or was interrupted, which
    // gives 0.
    EXPECT_EQ(selector.results().count(), -1);
    EXPECT_FALSE(selector.results().isReadable(closedFd));

    // Descriptors the sets cannot hold are refused before any bit is set.
    for (int fd : {-1, FD_SETSIZE, FD_SETSIZE + 100}) {
        selector.reset();
        err = stderrOf([&] { selector.params().wantRead(fd); });
        EXPECT_NE(err.find("cannot be selected"), std::string::npos) << err;
        const auto start = std::chrono::steady_clock::now();
        // No time-out was requested, so a plain select would block here. The quick return with -1
        // shows that the refused wish alone ends the cycle.
        selector.select();
        EXPECT_LT(secondsSince(start), 0.5);
        EXPECT_EQ(selector.results().count(), -1);
    }
}

// --- Non-blocking writer ---

// A writer whose descriptor takes at most `room` bytes until given more;
// what it takes is recorded in order.
class FakeWriter : public VtNonBlockingWriter
{
public:
    // Follows the contract the writer relies on: -1 for an error, otherwise the number of bytes
    // taken, where 0 means the descriptor is full. With room 100, a 300-byte call takes 100 and
    // leaves room 0.
    ssize_t rawWrite(const void* data, size_t length) override
    {
        ++calls;
        if (failing) return -1;
        const size_t n = std::min(length, room);
        const auto* bytes = static_cast<const unsigned char*>(data);
        taken.insert(taken.end(), bytes, bytes + n);
        room -= n;
        return static_cast<ssize_t>(n);
    }

    size_t room = 0;
    bool failing = false;
    int calls = 0;
    std::vector<unsigned char> taken;
};

// Makes bytes whose value depends on their position in one long stream, so that separate pieces
// join up: bytesFrom(300, 50) continues bytesFrom(0, 300). Lost or swapped bytes then show up in a
// comparison.
std::vector<unsigned char> bytesFrom(size_t start, size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((start + i) * 13 % 256);
    return v;
}

TEST(NonBlockingWriter, QueuesWhatTheDescriptorDoesNotTakeAndKeepsOrder)
{
    FakeWriter w;
    const auto first = bytesFrom(0, 300);
    const auto second = bytesFrom(300, 50);
    const auto third = bytesFrom(350, 10);

    w.room = 100;
    // The result counts accepted bytes, whether sent or queued: 100 go out, 200 wait, and the
    // caller is told 300.
    EXPECT_EQ(w.write(first.data(), first.size()), 300);
    EXPECT_EQ(w.queue().size(), 200u);

    EXPECT_EQ(w.write(second.data(), second.size()), 50);
    EXPECT_EQ(w.queue().size(), 250u);

    w.room = 1000;
    // The 250 waiting bytes must leave before these 10, or the stream would be out of order. All
    // 260 fit in the new room, so the queue ends empty.
    EXPECT_EQ(w.write(third.data(), third.size()), 10);
    EXPECT_EQ(w.queue().size(), 0u);
    std::vector<unsigned char> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());
    EXPECT_EQ(w.taken, all);
}

TEST(NonBlockingWriter, ZeroLengthWriteFlushesPending)
{
    FakeWriter w;
    const auto data = bytesFrom(0, 40);
    w.room = 10;
    EXPECT_EQ(w.write(data.data(), data.size()), 40);
    w.room = 100;
    // The result is the number of new bytes accepted, hence 0 although 30 pending bytes went out.
    // flush() reports the drained bytes instead, as the 15 below show.
    EXPECT_EQ(w.write(nullptr, 0), 0);
    EXPECT_EQ(w.queue().size(), 0u);
    EXPECT_EQ(w.taken, data);

    EXPECT_EQ(w.flush(), 0);
    w.room = 5;
    w.write(data.data(), 20);
    w.room = 100;
    EXPECT_EQ(w.flush(), 15);
}

TEST(NonBlockingWriter, ErrorsLeaveThePendingBytesAsTheyWere)
{
    FakeWriter w;
    const auto data = bytesFrom(0, 30);
    w.room = 10;
    w.write(data.data(), data.size());
    ASSERT_EQ(w.queue().size(), 20u);

    w.failing = true;
    // A failed write does not take its own bytes either: the queue stays at 20, not 25, so the
    // caller still owns these 5.
    EXPECT_EQ(w.write(data.data(), 5), -1);
    EXPECT_EQ(w.queue().size(), 20u);
    EXPECT_EQ(w.flush(), -1);
    EXPECT_EQ(w.queue().size(), 20u);

    // With nothing pending a failing write queues nothing.
    FakeWriter fresh;
    fresh.failing = true;
    EXPECT_EQ(fresh.write(data.data(), data.size()), -1);
    EXPECT_EQ(fresh.queue().size(), 0u);

    w.failing = false;
    w.room = 100;
    // An error does not stick. Once the descriptor works again the 20 kept bytes follow the first
    // 10, and the record equals the original data.
    EXPECT_EQ(w.write(nullptr, 0), 0);
    EXPECT_EQ(w.taken, data);
}

TEST(NonBlockingWriter, DrainsSpanByBlockAcrossManyBlocks)
{
    FakeWriter w;
    // Three full blocks and a partial one, so the queue spans four blocks.
    const auto big = bytesFrom(0, 3 * VtByteQueue::kBlockSize + 1234);
    w.write(big.data(), big.size());
    ASSERT_EQ(w.queue().size(), big.size());

    w.room = big.size();
    w.calls = 0;
    EXPECT_EQ(w.flush(), static_cast<ssize_t>(big.size()));
    EXPECT_EQ(w.calls, 4);  // one per block
    EXPECT_EQ(w.taken, big);
}

TEST(NonBlockingWriter, PassingTheQueueLimitDropsTheConnection)
{
    FakeWriter w;
    // The default limit is 64 shifted left by 20, which is 67108864 bytes or 64 MiB.
    EXPECT_EQ(w.queueLimit(), uint64_t{64} << 20);
    w.setQueueLimit(1000);
    const auto data = bytesFrom(0, 600);
    EXPECT_EQ(w.write(data.data(), data.size()), 600);
    EXPECT_FALSE(w.dropped());
    // With no room every byte is queued. The first 600 fit under the limit of 1000, but another
    // 600 would make 1200, so this write fails and the queue is emptied.
    std::string err = stderrOf([&] { EXPECT_EQ(w.write(data.data(), data.size()), -1); });
    EXPECT_NE(err.find("dropping the connection"), std::string::npos) << err;
    EXPECT_TRUE(w.dropped());
    EXPECT_EQ(w.queue().size(), 0u);

    // Dropping is final: even with ample room, later writes and flushes fail and nothing reaches
    // the descriptor.
    w.room = 10000;
    EXPECT_EQ(w.write(data.data(), 1), -1);
    EXPECT_EQ(w.flush(), -1);
    EXPECT_TRUE(w.taken.empty());
}

// A writer over a non-blocking socket.
class SocketWriter : public VtNonBlockingWriter
{
public:
    explicit SocketWriter(int fd) : m_fd(fd) {}
    // Turns a full socket buffer into 0 so that the writer queues the rest, and leaves -1 for real
    // errors. MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that would end
    // the program.
    ssize_t rawWrite(const void* data, size_t length) override
    {
        const ssize_t r = ::send(m_fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0) return r;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }

private:
    int m_fd;
};

TEST(NonBlockingWriter, DeliversEverythingInOrderThroughASmallSocketBuffer)
{
    LocalPair p;
    const int small = 4096;
    setsockopt(p.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    SocketWriter w(p.a);

    const auto data = bytesFrom(7, 400000);
    std::vector<unsigned char> got;
    unsigned char buf[3000];
    bool queued = false;
    size_t sent = 0;
    // Write in uneven chunks, reading a little between writes, never blocking.
    while (sent < data.size() || w.queue().size() > 0) {
        // Once everything has been handed over n becomes 0, and the same call then only flushes.
        // The loop therefore goes on until the queue is empty too.
        const size_t n = std::min<size_t>(7919, data.size() - sent);
        ASSERT_EQ(w.write(data.data() + sent, n), static_cast<ssize_t>(n));
        sent += n;
        if (w.queue().size() > 0) queued = true;
        // At most 3000 bytes are read for up to 7919 written, so the small socket buffer fills and
        // the queue comes into use.
        const ssize_t r = ::recv(p.b, buf, sizeof(buf), MSG_DONTWAIT);
        if (r > 0) got.insert(got.end(), buf, buf + r);
    }
    ::close(p.a);
    // Keeps the destructor from closing the number a second time. The close itself is what lets
    // the blocking loop below reach end of stream.
    p.a = -1;
    ssize_t r;
    while ((r = ::recv(p.b, buf, sizeof(buf), 0)) > 0) got.insert(got.end(), buf, buf + r);
    EXPECT_TRUE(queued) << "the socket buffer never filled";
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

}  // namespace
