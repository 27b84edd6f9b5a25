#include "tracking/worker_pool.h"

int WorkItemCounter::takeNext()
{
    // Past the end the counter keeps counting; every such call gets -1. Each item goes to
    // exactly one caller, and what it computes does not depend on which.
    const int item = m_next.fetch_add(1, std::memory_order_relaxed);
    return item < m_itemCount ? item : -1;
}

void runWorkItems(WorkerPool* pool, int itemCount,
                  VtFunctionRef<void(int recordIndex, int itemIndex)> body)
{
    WorkItemCounter counter(itemCount);
    auto job = [&counter, body](int recordIndex) {
        for (int item = counter.takeNext(); item >= 0; item = counter.takeNext())
            body(recordIndex, item);
    };
    // A single item gains nothing from the pool threads: the caller takes it at once.
    if (pool == nullptr || itemCount <= 1) {
        job(0);
        return;
    }
    pool->runOnAvailableThreads(job);
}
