#include "driver/worker_pool/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Thread starts that count the threads that have left workerThreadMain, and fail from a
// chosen start on.
std::atomic<int> g_starts{0};
std::atomic<int> g_exited{0};
int g_failFromStart = 1 << 30;

void* countingBody(void* record)
{
    workerThreadMain(record);
    g_exited.fetch_add(1);
    return nullptr;
}

int countingStart(pthread_t* thread, const pthread_attr_t* attributes, void* (*)(void*),
                  void* record)
{
    if (g_starts.fetch_add(1) + 1 >= g_failFromStart) return EAGAIN;
    return pthread_create(thread, attributes, &countingBody, record);
}

class WorkerThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_starts = 0;
        g_exited = 0;
        g_failFromStart = 1 << 30;
    }
};

std::int64_t doubleIt(void* argument)
{
    return 2 * *static_cast<int*>(argument);
}

TEST_F(WorkerThreadsTest, PostedJobsRunOnEveryThreadAndReturnTheirResults)
{
    VtDArray<VtThread> pool;
    pool.resize(3, &countingStart);
    ASSERT_EQ(pool.count(), 3);
    for (int round = 0; round < 20; ++round) {
        int values[3] = {round, round + 1, round + 2};
        for (int i = 0; i < 3; ++i) postJob(pool[i], &doubleIt, &values[i]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(waitForJob(pool[i]), 2 * values[i]);
    }
}

TEST_F(WorkerThreadsTest, StopWorkerThreadsJoinsEveryThreadAndEmptiesTheBlock)
{
    VtDArray<VtThread> pool;
    pool.resize(4, &countingStart);
    ASSERT_EQ(pool.count(), 4);
    pool.resize(0);
    EXPECT_EQ(pool.count(), 0);
    EXPECT_EQ(g_exited.load(), 4);

    VtThread* none = nullptr;
    int count = 7;
    stopWorkerThreads(none, count);
    EXPECT_EQ(count, 7) << "a null block is left alone";
}

TEST_F(WorkerThreadsTest, ShrinkingStopsTheSurplusAndKeepsTheRestWorking)
{
    VtDArray<VtThread> pool;
    pool.resize(4, &countingStart);
    pool.resize(2, &countingStart);
    EXPECT_EQ(pool.count(), 2);
    EXPECT_EQ(g_exited.load(), 2);
    int value = 5;
    postJob(pool[1], &doubleIt, &value);
    EXPECT_EQ(waitForJob(pool[1]), 10);
}

TEST_F(WorkerThreadsTest, GrowingRestartsThePoolWithFreshRecords)
{
    VtDArray<VtThread> pool;
    pool.resize(2, &countingStart);
    pool.resize(3, &countingStart);
    EXPECT_EQ(pool.count(), 3);
    EXPECT_EQ(g_exited.load(), 2);
    EXPECT_EQ(g_starts.load(), 5);
}

TEST_F(WorkerThreadsTest, AThreadThatFailsToStartShrinksThePoolWithAMessage)
{
    g_failFromStart = 3;
    VtDArray<VtThread> pool;
    testing::internal::CaptureStderr();
    pool.resize(4, &countingStart);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool.count(), 2);
    EXPECT_EQ(g_starts.load(), 3) << "no start is tried after the failed one";
    EXPECT_NE(message.find("Unable to start worker thread 3 of 4"), std::string::npos) << message;
    EXPECT_NE(message.find("Continuing with 2 worker threads."), std::string::npos) << message;
    for (int i = 0; i < 2; ++i) {
        int value = i;
        postJob(pool[i], &doubleIt, &value);
        EXPECT_EQ(waitForJob(pool[i]), 2 * i);
    }
}

TEST_F(WorkerThreadsTest, NoThreadStartingLeavesAnEmptyPool)
{
    g_failFromStart = 1;
    VtDArray<VtThread> pool;
    testing::internal::CaptureStderr();
    pool.resize(2, &countingStart);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool.count(), 0);
}

struct StepCalls
{
    std::atomic<int> calls[4];
};

void countStepCall(void* argument, int threadIndex)
{
    static_cast<StepCalls*>(argument)->calls[threadIndex].fetch_add(1);
}

std::atomic<bool> g_release{false};

std::int64_t waitForRelease(void*)
{
    while (!g_release.load()) std::this_thread::yield();
    return 7;
}

TEST_F(WorkerThreadsTest, AStepClosedByThePosterWaitsOnlyForTheThreadsThatJoinedIt)
{
    // Thread 0 is kept busy by a single job, so it cannot join the step: closing the step
    // must not wait for it, and once free it must not run the closed step late.
    VtDArray<VtThread> pool;
    pool.resize(3, &countingStart);
    ASSERT_EQ(pool.count(), 3);
    g_release = false;
    postJob(pool[0], &waitForRelease, nullptr);
    StepCalls closed{};
    pool.postStep(&countStepCall, &closed);
    pool.collectStep(VtStepWait::ThreadsThatJoined);
    g_release = true;
    EXPECT_EQ(waitForJob(pool[0]), 7);

    // Every thread, thread 0 included, runs the next step exactly once.
    StepCalls every{};
    pool.postStep(&countStepCall, &every);
    pool.collectStep(VtStepWait::EveryThread);
    EXPECT_EQ(closed.calls[0].load(), 0) << "the closed step ran on the thread that came late";
    for (int i = 1; i < 3; ++i) EXPECT_LE(closed.calls[i].load(), 1) << "thread " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(every.calls[i].load(), 1) << "thread " << i;
}

// Returns once threads pool threads have spun out their window and sleep (the spin is
// bounded in time, so this ends).
void waitUntilAsleep(const VtDArray<VtThread>& pool, int threads)
{
    while (pool.sleepingThreads() < threads) ::usleep(200);
}

TEST_F(WorkerThreadsTest, AStepReachesSleepingThreadsThroughAThreadThatStillSpins)
{
    // Thread 0 is held in a single job while the others spin out their window and sleep.
    // Collected just before the step is posted, thread 0 is spinning when the step comes:
    // the poster leaves the sleepers to it, and it must wake them so that every thread runs
    // the step. A second step after every thread sleeps goes through the poster's own wake.
    VtDArray<VtThread> pool;
    pool.resize(4, &countingStart);
    ASSERT_EQ(pool.count(), 4);
    for (int round = 0; round < 5; ++round) {
        g_release = false;
        postJob(pool[0], &waitForRelease, nullptr);
        waitUntilAsleep(pool, 3);
        g_release = true;
        EXPECT_EQ(waitForJob(pool[0]), 7);
        StepCalls partlyAsleep{};
        pool.postStep(&countStepCall, &partlyAsleep);
        pool.collectStep(VtStepWait::EveryThread);

        waitUntilAsleep(pool, 4);
        StepCalls allAsleep{};
        pool.postStep(&countStepCall, &allAsleep);
        pool.collectStep(VtStepWait::EveryThread);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(partlyAsleep.calls[i].load(), 1) << "round " << round << " thread " << i;
            EXPECT_EQ(allAsleep.calls[i].load(), 1) << "round " << round << " thread " << i;
        }
    }
}

void doNothing(void*, int) {}

TEST_F(WorkerThreadsTest, AStepRightAfterTheWakeOfASleepingPoolReachesEveryThread)
{
    // A frame's start: every thread sleeps, a step that no thread needs to join wakes them
    // and the real step follows at once, while the woken thread is still on its way up. The
    // poster wakes no second thread for it; the first one up must wake the rest.
    VtDArray<VtThread> pool;
    pool.resize(4, &countingStart);
    ASSERT_EQ(pool.count(), 4);
    for (int round = 0; round < 4; ++round) {
        waitUntilAsleep(pool, 4);
        pool.postStep(&doNothing, nullptr);
        pool.collectStep(VtStepWait::ThreadsThatJoined);
        StepCalls next{};
        pool.postStep(&countStepCall, &next);
        pool.collectStep(VtStepWait::EveryThread);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(next.calls[i].load(), 1) << "round " << round << " thread " << i;
    }
}

// A job that returns only once the poster, done spinning, sleeps on its futex word: the job's
// end must wake it.
std::int64_t waitForSleepingPoster(void* step)
{
    while (!static_cast<VtPoolStep*>(step)->collectorSleeping.load()) std::this_thread::yield();
    return 3;
}

struct PosterSleepStep
{
    VtPoolStep* step;
    std::atomic<int> joined{0};
};

void waitForSleepingPosterInStep(void* argument, int)
{
    PosterSleepStep& s = *static_cast<PosterSleepStep*>(argument);
    s.joined.fetch_add(1);
    waitForSleepingPoster(s.step);
}

TEST_F(WorkerThreadsTest, APosterThatWentToSleepIsWokenWhenTheJobsEnd)
{
    // Each wait outlasts the poster's spin, so it sleeps; a lost wake would hang here.
    VtDArray<VtThread> pool;
    pool.resize(2, &countingStart);
    ASSERT_EQ(pool.count(), 2);
    VtPoolStep* const step = pool[0].step;

    postJob(pool[1], &waitForSleepingPoster, step);
    EXPECT_EQ(waitForJob(pool[1]), 3);

    for (const VtStepWait wait : {VtStepWait::EveryThread, VtStepWait::ThreadsThatJoined}) {
        PosterSleepStep s{step};
        pool.postStep(&waitForSleepingPosterInStep, &s);
        // A closed step waits only for threads that joined: let one join first.
        while (s.joined.load() == 0) std::this_thread::yield();
        pool.collectStep(wait);
        EXPECT_GE(s.joined.load(), 1);
        EXPECT_FALSE(step->collectorSleeping.load());
    }
}

struct FakeGlobQuery
{
    VtDArray<int> nextGlob;
    VtDArray<int> cellHeads;
    VtDArray<float> points;
};

TEST(FreeBlocksTest, FreeMaskArraysDestroysTheListsAndClearsTheBlock)
{
    using MaskList = VtNullable<VtDArray<VhRectangularMask>>;
    int count = 3;
    MaskList* block = static_cast<MaskList*>(std::malloc(sizeof(MaskList) * count));
    new (&block[0]) MaskList();
    VtDArray<VhRectangularMask> masks;
    masks.append(VhRectangularMask{1, 2, 3, 4});
    masks.append(VhRectangularMask{5, 6, 7, 8});
    new (&block[1]) MaskList(masks);
    new (&block[2]) MaskList(VtDArray<VhRectangularMask>());
    freeMaskArrays(block, count);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, 0);
    freeMaskArrays(block, count);  // a null block is left alone
    EXPECT_EQ(block, nullptr);
}

TEST(FreeBlocksTest, FreeQueryPointArraysReleasesEveryRecord)
{
    int count = 2;
    FakeGlobQuery* block = static_cast<FakeGlobQuery*>(std::malloc(sizeof(FakeGlobQuery) * count));
    for (int i = 0; i < count; ++i) {
        new (&block[i]) FakeGlobQuery();
        block[i].nextGlob.resize(1700, -1);
        block[i].cellHeads.resize(324, -1);
        block[i].points.resize(3400, 0.0f);
    }
    freeQueryPointArrays(block, count);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, 0);
}

}  // namespace
