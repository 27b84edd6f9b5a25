#include "tracking/worker_pool.h"

#include <algorithm>
#include <cstdint>

namespace {

// A range's state packs its front (next item from the start) in the low half and its back
// (one past the last item left) in the high half, so the owner and its helpers take from
// opposite ends through one atomic word and each item still goes out once.
constexpr std::uint64_t kBackOne = std::uint64_t{1} << 32;

int frontOf(std::uint64_t state) { return static_cast<std::int32_t>(state & 0xffffffffu); }
int backOf(std::uint64_t state) { return static_cast<std::int32_t>(state >> 32); }

std::uint64_t packRange(int front, int back)
{
    return static_cast<std::uint32_t>(front) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(back)) << 32);
}

} // namespace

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

int HomeWorkItems::rangeCount(int recordCount)
{
    return std::clamp(recordCount, 1, kMaxHomeRanges);
}

int HomeWorkItems::rangeBegin(int itemCount, int recordCount, int r)
{
    const long long n = std::max(itemCount, 0);
    return static_cast<int>(n * r / rangeCount(recordCount));
}

HomeWorkItems::HomeWorkItems(int itemCount, int recordCount)
    : m_rangeCount(rangeCount(recordCount))
{
    for (int r = 0; r < m_rangeCount; ++r) {
        const int front = rangeBegin(itemCount, recordCount, r);
        const int back = rangeBegin(itemCount, recordCount, r + 1);
        m_ranges[r].state.store(packRange(front, back), std::memory_order_relaxed);
    }
}

int HomeWorkItems::takeNext(int recordIndex, int& cursor)
{
    // cursor: 0 on the home range, 1 to choose a range to help, 2 + r helping range r,
    // -1 once every range has been found empty.
    const int home = recordIndex % m_rangeCount;
    // The owner takes its range from the front. Once a range is empty (front at or past
    // back) it stays empty: the front only grows and the back only shrinks.
    if (cursor == 0) {
        const std::uint64_t old = m_ranges[home].state.fetch_add(1, std::memory_order_relaxed);
        if (frontOf(old) < backOf(old)) return frontOf(old);
        cursor = 1;
    }
    // A helper takes from the back of the range that had the most items left when it chose,
    // and keeps to it until it is empty, so it meets that range's owner only at the range's
    // last item and reads the other ranges only to choose. A range fails each caller at most
    // once, so the loop ends.
    while (cursor > 0) {
        if (cursor == 1) {
            int best = -1;
            int bestLeft = 0;
            for (int k = 1; k <= m_rangeCount; ++k) {
                int r = home + k;
                if (r >= m_rangeCount) r -= m_rangeCount;
                const std::uint64_t state = m_ranges[r].state.load(std::memory_order_relaxed);
                const int left = backOf(state) - frontOf(state);
                if (left > bestLeft) {
                    best = r;
                    bestLeft = left;
                }
            }
            if (best < 0) {
                cursor = -1;
                break;
            }
            cursor = 2 + best;
        }
        const std::uint64_t old =
            m_ranges[cursor - 2].state.fetch_sub(kBackOne, std::memory_order_relaxed);
        if (frontOf(old) < backOf(old)) return backOf(old) - 1;
        cursor = 1;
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
