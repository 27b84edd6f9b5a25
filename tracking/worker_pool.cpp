#include "tracking/worker_pool.h"

int WorkItemCounter::takeNext()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_next >= m_itemCount) return -1;
    return m_next++;
}

void runWorkItems(WorkerPool* pool, int itemCount,
                  VtFunctionRef<void(int recordIndex, int itemIndex)> body)
{
    WorkItemCounter counter(itemCount);
    auto job = [&counter, body](int recordIndex) {
        for (int item = counter.takeNext(); item >= 0; item = counter.takeNext())
            body(recordIndex, item);
    };
    if (pool == nullptr) {
        job(0);
        return;
    }
    pool->runOnAllThreads(job);
}
