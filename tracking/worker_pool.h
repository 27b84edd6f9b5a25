#pragma once

#include "toolkit/function.h"

#include <atomic>
#include <cstdint>

// The worker pool as identification sees it: the driver owns the threads and implements this
// interface, so that the stages that split their work over the pool never depend on the
// driver.
class WorkerPool
{
public:
    virtual ~WorkerPool() = default;

    // Number of pool threads, not counting the calling thread (0: the caller does all work).
    virtual int threadCount() const = 0;

    // Runs body(i + 1) on pool thread i and body(0) on the calling thread, and returns once
    // every call has finished. The argument is the 0-based index of the per-thread record
    // that the call may use. Calls run concurrently, so body must be safe to call from
    // several threads at once; it must not end the process (a job that fails sets a flag
    // that the caller tests afterwards). Main thread only, one stage at a time.
    virtual void runOnAllThreads(VtFunctionRef<void(int recordIndex)> body) = 0;

    // As runOnAllThreads, for a body whose calls share the stage's work through one counter
    // and return once no work is left to take: once the call on the calling thread has
    // returned, a pool thread that has not begun its call skips it, so the stage never waits
    // for a thread that is slow to wake. Records of such threads are not called.
    virtual void runOnAvailableThreads(VtFunctionRef<void(int recordIndex)> body)
    {
        runOnAllThreads(body);
    }
};

// The shared next-item counter of one stage: every thread, the caller included, takes the
// next item when it has finished one, so the work balances itself.
class WorkItemCounter
{
public:
    explicit WorkItemCounter(int itemCount) : m_itemCount(itemCount) {}

    // The next 0-based item index, or -1 once every item has been handed out.
    int takeNext();

private:
    int m_itemCount;
    // On a cache line of its own: every taker writes it, and what the takers read beside it
    // should not share the line.
    alignas(64) std::atomic<int> m_next{0};
};

// The item counter of a stage whose items stand for the same data frame after frame (a
// camera, a block of markers): items 0 .. itemCount-1 are split into one contiguous home
// range per record, and each record takes the items of its own range first, from the front,
// then helps with the others': always the last item of the range with the most left. A
// thread thus keeps working on the data it worked on the frame before, which is still in its
// core's cache, while no thread waits for one that is slow, and a helper meets an owner only
// at the owner's last item.
// Records beyond kMaxHomeRanges share ranges. Each item still goes to exactly one caller.
class HomeWorkItems
{
public:
    static constexpr int kMaxHomeRanges = 64;

    HomeWorkItems(int itemCount, int recordCount);

    // The first item of home range r of itemCount items split over recordCount records (the
    // range ends where range r + 1 begins; range rangeCount ends at itemCount), so that a
    // stage can order the items within each range.
    static int rangeCount(int recordCount);
    static int rangeBegin(int itemCount, int recordCount, int r);

    // The next item for record recordIndex, or -1 once every item has been handed out.
    // cursor is the caller's own state (its home range, helping, done): 0 before its first
    // call.
    int takeNext(int recordIndex, int& cursor);

private:
    // Each range's state on a cache line of its own: its owner takes from it all the time.
    // The low half is the next item from the front, the high half one past the last item
    // left; the owner takes from the front, helpers from the back.
    struct alignas(64) Range
    {
        std::atomic<std::uint64_t> state;
    };
    int m_rangeCount;
    Range m_ranges[kMaxHomeRanges];
};

// The pool for a step whose work, in the step's own unit, is work: null (the caller does
// it all) below minimumWork, where waking the threads costs more than sharing the work
// gains. The steps give the same results either way.
inline WorkerPool* poolForWork(WorkerPool* pool, long long work, long long minimumWork)
{
    return work >= minimumWork ? pool : nullptr;
}

// The stage protocol: items 0 .. itemCount-1 handed out by one counter to the calling thread
// and the pool threads that arrive while items are left (runOnAvailableThreads);
// body(recordIndex, itemIndex) processes one item and writes only that item's own output, so
// the results do not depend on which thread takes which item. A null pool, or a single item,
// runs on the caller with record 0. Returns when all items are done.
void runWorkItems(WorkerPool* pool, int itemCount,
                  VtFunctionRef<void(int recordIndex, int itemIndex)> body);

// runWorkItems for items that stand for the same data every frame (a camera, a block of
// markers): the items are handed out through HomeWorkItems, so each thread gets the items it
// had the frame before first. The same results as runWorkItems.
void runHomeWorkItems(WorkerPool* pool, int itemCount,
                      VtFunctionRef<void(int recordIndex, int itemIndex)> body);
