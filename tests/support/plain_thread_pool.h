#pragma once

// A worker pool of plain threads for tests: runOnAllThreads starts threadCount() threads,
// runs the body on them and on the caller, and joins them.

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

} // namespace test_support
