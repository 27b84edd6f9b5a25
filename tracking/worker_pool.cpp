#include "tracking/worker_pool.h"

#include <algorithm>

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

HomeWorkItems::HomeWorkItems(int itemCount, int recordCount)
    : m_rangeCount(std::clamp(recordCount, 1, kMaxHomeRanges))
{
    const long long n = std::max(itemCount, 0);
    for (int r = 0; r < m_rangeCount; ++r) {
        m_ranges[r].next.store(static_cast<int>(n * r / m_rangeCount), std::memory_order_relaxed);
        m_ranges[r].end = static_cast<int>(n * (r + 1) / m_rangeCount);
    }
}

int HomeWorkItems::takeNext(int recordIndex, int& cursor)
{
    const int home = recordIndex % m_rangeCount;
    // Past a range's end its counter keeps counting; the caller then moves to the next range
    // and never comes back, so a range runs out once for each caller.
    for (; cursor < m_rangeCount; ++cursor) {
        int r = home + cursor;
        if (r >= m_rangeCount) r -= m_rangeCount;
        Range& range = m_ranges[r];
        if (range.next.load(std::memory_order_relaxed) >= range.end) continue;
        const int item = range.next.fetch_add(1, std::memory_order_relaxed);
        if (item < range.end) return item;
    }
    return -1;
}

void runHomeWorkItems(WorkerPool* pool, int itemCount,
                      VtFunctionRef<void(int recordIndex, int itemIndex)> body)
{
    if (pool == nullptr || itemCount <= 1) {
        for (int item = 0; item < itemCount; ++item) body(0, item);
        return;
    }
    HomeWorkItems items(itemCount, pool->threadCount() + 1);
    pool->runOnAvailableThreads([&items, body](int recordIndex) {
        int cursor = 0;
        for (int item = items.takeNext(recordIndex, cursor); item >= 0;
             item = items.takeNext(recordIndex, cursor))
            body(recordIndex, item);
    });
}
