/*
 * Runs one select cycle over descriptors registered by its users, and buffers output for
 * connections that cannot take it at once. A cycle goes reset, registration through params(),
 * select(), then reading through results(); both accessors return the same object, so select()
 * overwrites the requests with the results. VtNonBlockingWriter is independent of that: write()
 * flushes older bytes first, sends what it can and queues the rest for a later flush().
 */
#include "system/select_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/time.h>

// --- VtSelectParams ---

template <class Set>
void VtSelectParams<Set>::reset()
{
    // Holds the highest wanted descriptor plus one before select() and the number of ready
    // descriptors, or -1, after it.
    readyCount = 0;
    writeSet.clear();
    readSet.clear();
    exceptionSet.clear();
    timeoutSeconds = kNoTimeoutSeconds;
    timeoutMicroseconds = kNoTimeoutMicroseconds;
    refused = false;
}

template <class Set>
bool VtSelectParams<Set>::want(Set& set, int fd)
{
    // Setting a bit beyond the fixed-size set would write past it.
    if (fd < 0 || fd >= FD_SETSIZE) {
        std::fprintf(stderr, "VtSelectParams: descriptor %d cannot be selected (limit %d)\n", fd,
                     FD_SETSIZE);
        // One refused descriptor makes the next select() fail the whole cycle; reset() clears the
        // mark.
        refused = true;
        return false;
    }
    if (fd >= readyCount) readyCount = fd + 1;
    set.add(fd);
    return true;
}

template <class Set>
void VtSelectParams<Set>::wantWrite(int fd)
{
    want(writeSet, fd);
}

template <class Set>
void VtSelectParams<Set>::wantRead(int fd)
{
    want(readSet, fd);
}

// Keeps the earliest request. At equal seconds the microseconds compare as unsigned, so a negative
// count ranks as very large: 5 replaces -1, but -1 does not replace 5.
template <class Set>
void VtSelectParams<Set>::wantTimeout(int64_t seconds, int microseconds)
{
    if (seconds < timeoutSeconds ||
        (seconds == timeoutSeconds &&
         static_cast<unsigned>(microseconds) < static_cast<unsigned>(timeoutMicroseconds))) {
        timeoutSeconds = seconds;
        timeoutMicroseconds = microseconds;
    }
}

// The member templates are defined in this source file, so this instantiation provides them to
// other translation units.
template class VtSelectParams<SystemSelectSet>;

// --- VtSystemSelector ---

namespace {

// The held time-out as select takes it: a passed deadline is zero and
// microseconds are carried into seconds, so select never refuses it.
timeval toTimeval(int64_t seconds, int microseconds)
{
    int64_t us = microseconds;
    seconds += us / 1000000;
    us %= 1000000;
    // Division truncates toward zero, so the remainder can be negative: 2 s and -300000 us become
    // 1 s and 700000 us.
    if (us < 0) {
        us += 1000000;
        seconds -= 1;
    }
    if (seconds < 0) return timeval{0, 0};
    return timeval{static_cast<time_t>(seconds), static_cast<suseconds_t>(us)};
}

}  // namespace

VtSystemSelector::VtSystemSelector() : m_params(new VtSelectParams<SystemSelectSet>)
{
}

VtSystemSelector::~VtSystemSelector()
{
    delete m_params;
}

void VtSystemSelector::reset()
{
    m_params->reset();
}

VtPreSelectInterface& VtSystemSelector::params()
{
    return *m_params;
}

VtPostSelectInterface& VtSystemSelector::results()
{
    return *m_params;
}

void VtSystemSelector::select()
{
    VtSelectParams<SystemSelectSet>& p = *m_params;
    // A failed select leaves the sets unspecified, so they are emptied to keep stale requests from
    // reading as ready descriptors.
    auto endWith = [&p](int count) {
        p.readSet.clear();
        p.writeSet.clear();
        p.exceptionSet.clear();
        p.readyCount = count;
    };
    if (p.refused) {
        // A wanted descriptor is not in the sets; waiting would never see it.
        endWith(-1);
        return;
    }
    // select may modify the timeval it is given, so it works on a copy and the held time-out stays
    // as requested.
    timeval local = toTimeval(p.timeoutSeconds, p.timeoutMicroseconds);
    timeval* timeout = p.hasTimeout() ? &local : nullptr;
    for (;;) {
        const int r = ::select(p.readyCount, p.readSet.native(), p.writeSet.native(),
                               p.exceptionSet.native(), timeout);
        if (r >= 0) {
            p.readyCount = r;
            return;
        }
        // An interrupting signal counts as a cycle with nothing ready, which returns control to
        // the caller instead of resuming the wait.
        if (errno == EINTR) {
            endWith(0);
            return;
        }
        // Saved because the stream output below may change errno before it is tested.
        const int error = errno;
        std::cerr << "select failed: " << std::strerror(error) << '\n';
        // These fail the same way on every repeat: end the cycle instead of spinning.
        if (error == EBADF || error == EINVAL) {
            endWith(-1);
            return;
        }
    }
}

// --- VtNonBlockingWriter ---

VtNonBlockingWriter::~VtNonBlockingWriter() = default;

ssize_t VtNonBlockingWriter::flush()
{
    if (m_dropped) return -1;
    ssize_t sum = 0;
    while (m_queue.size() > 0) {
        const VtByteQueue::Span span = m_queue.nextSpan(m_queue.readPosition());
        ssize_t r = rawWrite(span.address, span.count);
        // Bytes consumed in earlier rounds stay consumed, though the caller sees only -1 and not
        // their count.
        if (r < 0) return -1;
        if (static_cast<size_t>(r) > span.count) r = static_cast<ssize_t>(span.count);
        m_queue.consume(static_cast<uint64_t>(r));
        sum += r;
        // A short write, zero included, ends the flush and leaves the remainder at the front of
        // the queue.
        if (static_cast<size_t>(r) < span.count) return sum;
    }
    return sum;
}

bool VtNonBlockingWriter::enqueue(const unsigned char* data, size_t length)
{
    // Reaching the limit exactly is accepted: with a limit of 100 and 60 pending, 40 more fit and
    // 41 drop the connection.
    if (m_queue.size() + length > m_queueLimit) {
        std::fprintf(stderr,
                     "VtNonBlockingWriter: %llu pending bytes would pass the limit of %llu; "
                     "dropping the connection\n",
                     static_cast<unsigned long long>(m_queue.size() + length),
                     static_cast<unsigned long long>(m_queueLimit));
        m_queue.consume(m_queue.size());
        // From here on flush() returns -1 at once, and so does write(), which starts with a flush.
        m_dropped = true;
        return false;
    }
    m_queue.append(data, length);
    return true;
}

ssize_t VtNonBlockingWriter::write(const void* data, size_t length)
{
    if (flush() < 0) return -1;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Bytes still pending must go out first, so new data joins the queue behind them instead of
    // being written directly.
    if (m_queue.size() > 0) {
        if (!enqueue(bytes, length)) return -1;
        return static_cast<ssize_t>(length);
    }
    if (length == 0) return 0;
    ssize_t r = rawWrite(bytes, length);
    if (r < 0) return -1;
    if (static_cast<size_t>(r) > length) r = static_cast<ssize_t>(length);
    // If 4 of 10 bytes are taken, the other 6 are queued and 10 is returned: the result counts
    // bytes accepted, not bytes sent.
    if (static_cast<size_t>(r) < length && !enqueue(bytes + r, length - static_cast<size_t>(r)))
        return -1;
    return static_cast<ssize_t>(length);
}
