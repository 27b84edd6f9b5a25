#pragma once

#include "toolkit/byte_queue.h"

#include <cstddef>
#include <cstdint>
#include <sys/select.h>
#include <sys/types.h>

// Single-threaded waiting on several descriptors: a caller states its wishes
// (readable, writable, a deadline), runs one select, then asks which came
// true. Cycle: reset(); params() and want...; select(); results() and is...

// Filled before the select.
class VtPreSelectInterface
{
public:
    // Include the descriptor in the write / read set.
    virtual void wantWrite(int fd) = 0;
    virtual void wantRead(int fd) = 0;
    // Wake up after this long at the latest; the earliest request of a cycle wins.
    virtual void wantTimeout(int64_t seconds, int microseconds) = 0;

protected:
    ~VtPreSelectInterface() = default;
};

// Read after the select.
class VtPostSelectInterface
{
public:
    // The descriptor is in the resulting write / read set.
    virtual bool isWritable(int fd) const = 0;
    virtual bool isReadable(int fd) const = 0;
    // Ready descriptors of the last select; 0 after an interruption, -1 after
    // an error that ended the cycle.
    virtual int count() const = 0;

protected:
    ~VtPostSelectInterface() = default;
};

// select's fixed-size descriptor set (descriptors 0 to FD_SETSIZE - 1).
class SystemSelectSet
{
public:
    SystemSelectSet() { clear(); }
    void clear() { FD_ZERO(&m_set); }
    // The caller keeps fd within 0 to FD_SETSIZE - 1.
    void add(int fd) { FD_SET(fd, &m_set); }
    bool contains(int fd) const { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &m_set); }
    fd_set* native() { return &m_set; }

private:
    fd_set m_set;
};

// The wishes and results of one cycle over descriptor sets of type Set.
template <class Set>
class VtSelectParams final : public VtPreSelectInterface, public VtPostSelectInterface
{
public:
    static constexpr int64_t kNoTimeoutSeconds = INT64_MAX;
    static constexpr int kNoTimeoutMicroseconds = 999999;

    VtSelectParams() { reset(); }
    // Empty sets, count 0, no time-out.
    void reset();

    // A descriptor outside the set's range is refused with a message and
    // makes the cycle end with an error instead of waiting.
    void wantWrite(int fd) override;
    void wantRead(int fd) override;
    // Replaces the held time-out when the new one is earlier.
    void wantTimeout(int64_t seconds, int microseconds) override;

    bool isWritable(int fd) const override { return writeSet.contains(fd); }
    bool isReadable(int fd) const override { return readSet.contains(fd); }
    int count() const override { return readyCount; }

    bool hasTimeout() const { return timeoutSeconds != kNoTimeoutSeconds; }

    // Before the select: highest wanted descriptor + 1; after it: the ready count.
    int readyCount = 0;
    Set writeSet;
    Set readSet;
    Set exceptionSet;
    int64_t timeoutSeconds = kNoTimeoutSeconds;
    int timeoutMicroseconds = kNoTimeoutMicroseconds;
    // A wish named a descriptor the sets cannot hold.
    bool refused = false;

private:
    bool want(Set& set, int fd);
};

// One wait cycle behind an interface. The two flags belong to the caller's
// wait driver: selected is raised once the cycle's select has run, inCycle
// for the whole cycle; both are lowered when the cycle ends.
class VtSelector
{
public:
    virtual void reset() = 0;
    virtual VtPreSelectInterface& params() = 0;
    virtual void select() = 0;
    virtual VtPostSelectInterface& results() = 0;

    bool selected = false;
    bool inCycle = false;

protected:
    ~VtSelector() = default;
};

// VtSelector over the system's select.
class VtSystemSelector : public VtSelector
{
public:
    VtSystemSelector();
    ~VtSystemSelector();
    VtSystemSelector(const VtSystemSelector&) = delete;
    VtSystemSelector& operator=(const VtSystemSelector&) = delete;

    void reset() override;
    VtPreSelectInterface& params() override;
    // Waits until a wanted descriptor is ready or the time-out passes. An
    // interruption ends the cycle with nothing ready (count 0); a bad
    // descriptor or time-out ends it with count -1 and a message.
    void select() override;
    VtPostSelectInterface& results() override;

private:
    VtSelectParams<SystemSelectSet>* m_params;
};

// Writes to a descriptor without ever blocking the caller: what the
// descriptor does not take waits in a queue and goes out first at the next
// write. The queue is bounded; passing the bound drops the connection.
class VtNonBlockingWriter
{
public:
    static constexpr uint64_t kDefaultQueueLimit = uint64_t{64} << 20;

    VtNonBlockingWriter() = default;
    virtual ~VtNonBlockingWriter();
    VtNonBlockingWriter(const VtNonBlockingWriter&) = delete;
    VtNonBlockingWriter& operator=(const VtNonBlockingWriter&) = delete;

    // Writes to the descriptor without blocking: the bytes taken, 0 when it
    // would block, negative on an error.
    virtual ssize_t rawWrite(const void* data, size_t length) = 0;

    // Writes pending bytes until the descriptor is full; the number written,
    // or -1 on an error (the pending bytes stay queued).
    ssize_t flush();
    // Flushes, then writes or queues the data behind what is still pending:
    // length, or -1 on an error (nothing of the data is queued) or when the
    // queue would pass its limit (reported on standard error; the pending
    // bytes are dropped and every later call gives -1).
    ssize_t write(const void* data, size_t length);

    // Bytes waiting to be written.
    const VtByteQueue& queue() const { return m_queue; }
    uint64_t queueLimit() const { return m_queueLimit; }
    void setQueueLimit(uint64_t limit) { m_queueLimit = limit; }
    // True once the queue limit was passed.
    bool dropped() const { return m_dropped; }

private:
    bool enqueue(const unsigned char* data, size_t length);

    VtByteQueue m_queue;
    uint64_t m_queueLimit = kDefaultQueueLimit;
    bool m_dropped = false;
};
