#include "driver/worker_pool/thread_worker_pool.h"

#include "driver/shell/terminate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int failThirdStart(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                   void* record)
{
    static std::atomic<int> starts{0};
    if (++starts == 3) return EAGAIN;
    return pthread_create(thread, attributes, body, record);
}

// Returns once threads pool threads have spun out their window and sleep. The pool's spin is
// bounded in time, so this ends; how long it takes is not checked.
void waitUntilAsleep(const ThreadWorkerPool& pool, int threads)
{
    while (pool.sleepingThreads() < threads) ::usleep(200);
}

using RunItems = void (*)(WorkerPool*, int, VtFunctionRef<void(int, int)>);

// Runs itemCount items through the pool and returns, per item, how often it was processed;
// also checks that every call got a record index within the pool's records.
std::vector<int> processCounts(ThreadWorkerPool& pool, int itemCount,
                               RunItems run = &runWorkItems)
{
    std::vector<std::atomic<int>> counts(itemCount);
    std::atomic<bool> recordOutOfRange{false};
    run(&pool, itemCount, [&](int recordIndex, int itemIndex) {
        if (recordIndex < 0 || recordIndex > pool.threadCount()) recordOutOfRange = true;
        counts[itemIndex].fetch_add(1);
    });
    EXPECT_FALSE(recordOutOfRange.load());
    std::vector<int> result;
    for (const std::atomic<int>& c : counts) result.push_back(c.load());
    return result;
}

TEST(ThreadWorkerPoolTest, WithOneConfiguredThreadTheCallerProcessesEveryItem)
{
    ThreadWorkerPool pool;
    pool.start(0);
    EXPECT_EQ(pool.threadCount(), 0);
    const pthread_t caller = pthread_self();
    int onCaller = 0;
    runWorkItems(&pool, 5, [&](int recordIndex, int) {
        EXPECT_EQ(recordIndex, 0);
        if (pthread_equal(pthread_self(), caller)) ++onCaller;
    });
    EXPECT_EQ(onCaller, 5);
}

TEST(ThreadWorkerPoolTest, EveryItemIsProcessedExactlyOnceWhateverTheItemCount)
{
    ThreadWorkerPool pool;
    pool.start(4);
    ASSERT_EQ(pool.threadCount(), 4);
    for (RunItems run : {&runWorkItems, &runHomeWorkItems}) {
        for (int itemCount : {0, 1, 2, 3, 5, 64}) {
            for (int round = 0; round < 10; ++round) {
                EXPECT_EQ(processCounts(pool, itemCount, run), std::vector<int>(itemCount, 1))
                    << itemCount << " items, " << (run == &runWorkItems ? "shared" : "home")
                    << " counter";
            }
        }
    }
}

// Records take items in turn, one each, as threads would in some interleaving: every item is
// handed out exactly once, also with more records than ranges and with fewer items than
// records; when every range has items, the first record of each range opens it.
TEST(HomeWorkItemsTest, EachRecordStartsInItsOwnRangeAndEveryItemGoesOut)
{
    struct Case
    {
        int items;
        int records;
    };
    for (const Case& c : {Case{10, 1}, Case{10, 3}, Case{32, 4}, Case{3, 9}, Case{0, 4},
                          Case{100, 9}, Case{130, HomeWorkItems::kMaxHomeRanges + 6}}) {
        HomeWorkItems items(c.items, c.records);
        const int ranges = std::min(c.records, HomeWorkItems::kMaxHomeRanges);
        std::vector<int> counts(c.items, 0);
        std::vector<int> cursors(c.records, 0);
        std::vector<int> first(c.records, -2);
        for (bool left = true; left;) {
            left = false;
            for (int r = 0; r < c.records; ++r) {
                const int item = items.takeNext(r, cursors[r]);
                if (first[r] == -2) first[r] = item;
                if (item < 0) continue;
                ASSERT_LT(item, c.items);
                ++counts[item];
                left = true;
            }
        }
        EXPECT_EQ(counts, std::vector<int>(c.items, 1)) << c.items << " items";
        // The ranges a stage orders its items by are the ones handed out.
        EXPECT_EQ(HomeWorkItems::rangeCount(c.records), ranges);
        EXPECT_EQ(HomeWorkItems::rangeBegin(c.items, c.records, ranges), c.items);
        for (int r = 0; r < ranges; ++r)
            EXPECT_EQ(HomeWorkItems::rangeBegin(c.items, c.records, r), c.items * r / ranges);
        if (c.items < ranges) continue;
        for (int r = 0; r < ranges; ++r)
            EXPECT_EQ(first[r], c.items * r / ranges) << "record " << r;
    }
}

// A record whose own range is empty helps from the back of the range with the most items
// left, so it meets that range's owner only at the owner's last item.
TEST(HomeWorkItemsTest, AHelperTakesTheLastItemOfTheFullestRange)
{
    struct Case
    {
        int items;
        int records;
        int ownerTakes[3];  // items records 1..3 take from their own ranges first
        int helped;         // the item record 0 gets once its range is empty
    };
    // 40 items in 4 ranges of 10: 0-9, 10-19, 20-29, 30-39.
    for (const Case& c : {Case{40, 4, {0, 0, 0}, 19}, Case{40, 4, {2, 5, 1}, 39},
                          Case{40, 4, {9, 3, 8}, 29}, Case{40, 4, {10, 10, 10}, -1}}) {
        HomeWorkItems items(c.items, c.records);
        std::vector<int> cursors(c.records, 0);
        for (int r = 1; r < c.records; ++r)
            for (int k = 0; k < c.ownerTakes[r - 1]; ++k)
                EXPECT_EQ(items.takeNext(r, cursors[r]), c.items * r / c.records + k);
        for (int k = 0; k < c.items / c.records; ++k) EXPECT_EQ(items.takeNext(0, cursors[0]), k);
        EXPECT_EQ(items.takeNext(0, cursors[0]), c.helped)
            << "owners took " << c.ownerTakes[0] << ", " << c.ownerTakes[1] << ", "
            << c.ownerTakes[2];
    }
}

// Threads take items at once from the front and the back of the same ranges, and one record
// never calls, so its whole range goes to helpers: still every item goes out exactly once.
TEST(HomeWorkItemsTest, ConcurrentOwnersAndHelpersTakeEveryItemOnce)
{
    constexpr int kThreads = 4;
    for (int itemCount : {5, 37, 1000}) {
        for (int round = 0; round < 20; ++round) {
            HomeWorkItems items(itemCount, kThreads + 1);
            std::vector<std::atomic<int>> counts(itemCount);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    int cursor = 0;
                    for (int i = items.takeNext(t, cursor); i >= 0; i = items.takeNext(t, cursor))
                        counts[i].fetch_add(1);
                });
            }
            for (std::thread& thread : threads) thread.join();
            for (int i = 0; i < itemCount; ++i)
                ASSERT_EQ(counts[i].load(), 1) << "item " << i << " of " << itemCount;
        }
    }
}

TEST(ThreadWorkerPoolTest, ASingleItemRunsOnTheCaller)
{
    ThreadWorkerPool pool;
    pool.start(3);
    const pthread_t caller = pthread_self();
    std::atomic<int> onCaller{0};
    std::atomic<int> calls{0};
    for (int round = 0; round < 20; ++round) {
        runWorkItems(&pool, 1, [&](int recordIndex, int itemIndex) {
            calls.fetch_add(1);
            if (recordIndex == 0 && itemIndex == 0 && pthread_equal(pthread_self(), caller))
                onCaller.fetch_add(1);
        });
    }
    EXPECT_EQ(calls.load(), 20);
    EXPECT_EQ(onCaller.load(), 20);
}

TEST(ThreadWorkerPoolTest, EachThreadRunsTheBodyWithItsOwnRecord)
{
    ThreadWorkerPool pool;
    pool.start(3);
    std::vector<std::atomic<int>> calls(4);
    pool.runOnAllThreads([&](int recordIndex) { calls[recordIndex].fetch_add(1); });
    for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[i].load(), 1) << "record " << i;
}

TEST(ThreadWorkerPoolTest, AvailableThreadsRunTheCallerAlwaysAndEveryOtherRecordAtMostOnce)
{
    ThreadWorkerPool pool;
    pool.start(3);
    const pthread_t caller = pthread_self();
    for (int round = 0; round < 50; ++round) {
        if (round % 10 == 9) waitUntilAsleep(pool, 3);
        std::vector<std::atomic<int>> calls(4);
        std::atomic<bool> recordZeroElsewhere{false};
        pool.runOnAvailableThreads([&](int recordIndex) {
            if (recordIndex == 0 && !pthread_equal(pthread_self(), caller))
                recordZeroElsewhere = true;
            calls[recordIndex].fetch_add(1);
        });
        EXPECT_FALSE(recordZeroElsewhere.load());
        EXPECT_EQ(calls[0].load(), 1) << "round " << round;
        for (int i = 1; i < 4; ++i) EXPECT_LE(calls[i].load(), 1) << "round " << round;
    }
}

TEST(ThreadWorkerPoolTest, WorkItemsAreAllDoneAndSeenWhetherThePoolSpinsOrSleeps)
{
    // Rounds close together find the threads spinning; before every tenth round the caller
    // waits until every pool thread has spun out its window and sleeps. Each round's item
    // values are written by whichever thread takes the item and read by the caller.
    ThreadWorkerPool pool;
    pool.start(7);
    ASSERT_EQ(pool.threadCount(), 7);
    std::vector<long long> values(200, 0);
    for (int round = 1; round <= 60; ++round) {
        if (round % 10 == 0) waitUntilAsleep(pool, 7);
        runWorkItems(&pool, 200, [&values, round](int, int item) {
            values[item] = 1000LL * round + item;
        });
        for (int item = 0; item < 200; ++item)
            ASSERT_EQ(values[item], 1000LL * round + item) << "round " << round;
    }
}

TEST(ThreadWorkerPoolTest, JobsReachThreadsThatStillSpinAndThreadsThatWentToSleep)
{
    // Back-to-back rounds find the threads spinning on the step record; before every fifth
    // round every pool thread has gone to sleep. Either way every record runs once per round
    // and sees what the caller wrote before the round, and the caller sees what every record
    // wrote.
    ThreadWorkerPool pool;
    pool.start(4);
    ASSERT_EQ(pool.threadCount(), 4);
    int roundValue = 0;
    std::vector<int> seen(5, -1);
    for (int round = 1; round <= 40; ++round) {
        if (round % 5 == 0) waitUntilAsleep(pool, 4);
        roundValue = round;
        pool.runOnAllThreads([&](int recordIndex) { seen[recordIndex] = roundValue; });
        EXPECT_EQ(seen, std::vector<int>(5, round)) << "round " << round;
    }
}

TEST(ThreadWorkerPoolTest, AFailedThreadStartLeavesASmallerWorkingPool)
{
    ThreadWorkerPool pool;
    testing::internal::CaptureStderr();
    pool.start(5, &failThirdStart);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool.threadCount(), 2);
    EXPECT_NE(message.find("Unable to start worker thread 3 of 5"), std::string::npos) << message;
    EXPECT_EQ(processCounts(pool, 7), std::vector<int>(7, 1));
}

void printThreadCount(const char*, void* pool)
{
    std::fprintf(stderr, "threads %d\n", static_cast<ThreadWorkerPool*>(pool)->threadCount());
}

TEST(ThreadWorkerPoolDeathTest, TheShutdownStepJoinsThePoolBeforeExit)
{
    EXPECT_EXIT(
        {
            static ThreadWorkerPool pool;
            pool.start(3);
            addWorkerPoolShutdownStep(pool);
            addShutdownStep(&printThreadCount, &pool);
            Terminate(nullptr);
        },
        ::testing::ExitedWithCode(0), "^threads 0\n$");
}

TEST(ThreadWorkerPoolDeathTest, TerminateInAWorkItemEndsTheRunOnThePostersThreadAfterTheStage)
{
    EXPECT_EXIT(
        {
            static ThreadWorkerPool pool;
            pool.start(3);
            addWorkerPoolShutdownStep(pool);
            addShutdownStep(&printThreadCount, &pool);
            // The caller holds its item until a pool thread has taken the other one, so a
            // pool thread ends inside the stage.
            static std::atomic<bool> workerTookAnItem{false};
            runWorkItems(&pool, 2, [](int recordIndex, int) {
                if (recordIndex == 0) {
                    while (!workerTookAnItem.load()) std::this_thread::yield();
                    return;
                }
                workerTookAnItem = true;
                Terminate("item failed");
            });
            std::fputs("not reached\n", stderr);
        },
        ::testing::ExitedWithCode(1), "^Terminate: message=item failed\nthreads 0\nitem failed\n$");
}

}  // namespace
