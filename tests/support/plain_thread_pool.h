#pragma once

// Worker pools for tests. PlainThreadPool: runOnAllThreads starts threadCount() threads,
// runs the body on them and on the caller, and joins them; CallerOnlyPool and
// LeadingRecordPool run every record on the caller.

#include "tracking/worker_pool.h"

#include <thread>
#include <vector>

namespace test_support {

class PlainThreadPool final : public WorkerPool
{
public:
    explicit PlainThreadPool(int threads) : m_threads(threads) {}
    int threadCount() const override { return m_threads; }
    void runOnAllThreads(VtFunctionRef<void(int recordIndex)> body) override
    {
        ++runs;
        std::vector<std::thread> threads;
        for (int i = 0; i < m_threads; ++i) threads.emplace_back([body, i] { body(i + 1); });
        body(0);
        for (std::thread& t : threads) t.join();
    }

    int runs = 0;  // calls of runOnAllThreads

private:
    int m_threads;
};

// A pool without threads of its own that claims threads of them: the caller runs every
// record's call in turn (the first takes all the work of a work-item stage), through the
// pooled code paths.
class CallerOnlyPool final : public WorkerPool
{
public:
    explicit CallerOnlyPool(int threads = 0) : m_threads(threads) {}
    int threadCount() const override { return m_threads; }
    void runOnAllThreads(VtFunctionRef<void(int recordIndex)> body) override
    {
        for (int i = 0; i <= m_threads; ++i) body(i);
    }

private:
    int m_threads;
};

// A pool of three threads whose records run one after the other on the caller, leading
// first, so that the leading record takes every work item and the others none.
class LeadingRecordPool final : public WorkerPool
{
public:
    explicit LeadingRecordPool(int leading) : m_leading(leading) {}
    int threadCount() const override { return 3; }
    void runOnAllThreads(VtFunctionRef<void(int recordIndex)> body) override
    {
        body(m_leading);
        for (int record = 0; record <= 3; ++record)
            if (record != m_leading) body(record);
    }

private:
    int m_leading;
};

} // namespace test_support
