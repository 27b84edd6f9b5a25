#include "driver/worker_pool/worker_threads.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The participants word of a step: the open flag, the threads that joined it, and the threads
// still running its job.
constexpr std::uint32_t kStepOpen = 1u << 31;
constexpr std::uint32_t kJoinedOne = 1u << 16;
constexpr std::uint32_t kRunningMask = kJoinedOne - 1;

std::uint32_t joinedThreads(std::uint32_t participants)
{
    return (participants & ~kStepOpen) >> 16;
}

// The record of the pool thread this code runs on; null on other threads.
thread_local VtThread* t_currentRecord = nullptr;

void pauseProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Checks ready, with a processor pause between checks, until it holds (true) or the wait has
// lasted kWorkerSpinNanoseconds (false: the caller sleeps). The clock is read only every
// kSpinChecksPerClockRead checks and first after that many, so a short wait never reads it;
// the window counts from that first read, a couple of microseconds into the wait.
template <class Ready>
bool spinUntil(Ready ready)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};
    for (bool started = false;; started = true) {
        for (int i = 0; i < kSpinChecksPerClockRead; ++i) {
            if (ready()) return true;
            pauseProcessor();
        }
        const Clock::time_point now = Clock::now();
        if (!started)
            deadline = now + std::chrono::nanoseconds(kWorkerSpinNanoseconds);
        else if (now >= deadline)
            return ready();
    }
}

// Sleeps while word still holds expected (it may also return spuriously); the memory order
// comes from the atomics around it, the futex only saves the spinning.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
              nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word, int threads)
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, threads,
              nullptr, nullptr, 0);
}

// Makes a post seen: bumps the postings word and sees that sleeping pool threads wake. (A
// thread counts itself a sleeper before it checks the word for the last time, and both sides
// use sequentially consistent operations, so no wake is lost.) With delegate, the poster
// makes no futex call while some pool thread is awake, since the first thread to see the
// post wakes the sleepers (wakeSleepers); when all sleep it wakes one, which wakes the rest.
// A thread that the poster woke still counts as a sleeper until it is up, so the next post
// (a frame's first step follows its wake-up at once) would wake another for nothing: the
// poster wakes only when no thread it woke is still on its way up.
// A single job goes to one thread, which may be asleep: then every sleeper is woken.
void announcePost(VtPoolStep& step, int threadCount, bool delegate)
{
    step.postings.fetch_add(1, std::memory_order_seq_cst);
    const int sleepers = step.sleepers.load(std::memory_order_seq_cst);
    if (sleepers == 0) return;
    if (!delegate)
        futexWake(step.postings, INT_MAX);
    else if (sleepers >= threadCount && !step.posterWoke.exchange(true, std::memory_order_seq_cst))
        futexWake(step.postings, 1);
}

// Called by a pool thread that has seen post posting: the first such thread wakes every
// thread still asleep, so they join while it works, and the poster pays no wake.
void wakeSleepers(VtPoolStep& step, std::uint32_t posting)
{
    if (step.sleepers.load(std::memory_order_seq_cst) == 0) return;
    if (step.wokenPosting.exchange(posting, std::memory_order_relaxed) == posting) return;
    futexWake(step.postings, INT_MAX);
}

// The poster's wait for a condition on word that a pool thread makes true, spinning first;
// the thread that makes it true wakes the poster when collectorSleeping is set.
template <class Ready>
void collect(VtPoolStep& step, std::atomic<std::uint32_t>& word, Ready ready)
{
    if (spinUntil([&] { return ready(word.load(std::memory_order_acquire)); })) return;
    step.collectorSleeping.store(true, std::memory_order_seq_cst);
    for (;;) {
        const std::uint32_t value = word.load(std::memory_order_seq_cst);
        if (ready(value)) break;
        futexWait(word, value);
    }
    step.collectorSleeping.store(false, std::memory_order_relaxed);
}

void finishJob(VtThread& record, std::int64_t result)
{
    record.result = result;
    record.done.store(1, std::memory_order_seq_cst);
    if (record.step->collectorSleeping.load(std::memory_order_seq_cst)) futexWake(record.done, 1);
}

// Leaves the step this thread runs; the last running thread wakes a sleeping poster.
void leaveStep(VtPoolStep& step)
{
    const std::uint32_t before = step.participants.fetch_sub(1, std::memory_order_seq_cst);
    if ((before & kRunningMask) == 1 && step.collectorSleeping.load(std::memory_order_seq_cst))
        futexWake(step.participants, 1);
}

// Spins, then sleeps, until the thread's own job is posted or something was posted since it
// last looked. The spin counts from the end of the thread's last job, so the thread stays
// awake through the serial stretches between a frame's steps and sleeps once posts stop.
void waitForPost(VtThread& record)
{
    VtPoolStep& step = *record.step;
    const auto news = [&] {
        return record.posted.load(std::memory_order_acquire) ||
               step.postings.load(std::memory_order_acquire) != record.seenPostings;
    };
    if (spinUntil(news)) return;
    step.sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const std::uint32_t postings = step.postings.load(std::memory_order_seq_cst);
        if (postings != record.seenPostings || record.posted.load(std::memory_order_seq_cst))
            break;
        futexWait(step.postings, postings);
    }
    step.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    // Up, and no longer counted asleep: a later post that finds every thread asleep wakes
    // one again.
    step.posterWoke.store(false, std::memory_order_seq_cst);
}

// Runs the posted step's job unless this thread ran it already or the step is closed. The
// serial is read again after joining: the poster cannot post the next step while this thread
// runs, so it names the step joined.
void takePartInStep(VtThread& record)
{
    VtPoolStep& step = *record.step;
    if (step.serial.load(std::memory_order_acquire) == record.lastStep) return;
    std::uint32_t participants = step.participants.load(std::memory_order_acquire);
    do {
        if ((participants & kStepOpen) == 0) return;
    } while (!step.participants.compare_exchange_weak(participants,
                                                      participants + kJoinedOne + 1,
                                                      std::memory_order_seq_cst,
                                                      std::memory_order_acquire));
    record.lastStep = step.serial.load(std::memory_order_relaxed);
    record.inStep = true;
    step.job(step.argument, record.index);
    record.inStep = false;
    leaveStep(step);
}

void initialiseRecord(VtThread& record, VtPoolStep& step, int index)
{
    ::new (static_cast<void*>(&record)) VtThread;
    record.posted.store(false);
    record.jobFunction = nullptr;
    record.jobArgument = nullptr;
    record.done.store(0);
    record.result = 0;
    record.step = &step;
    record.index = index;
    record.seenPostings = step.postings.load();
    record.lastStep = step.serial.load();
    record.inStep = false;
}

void destroyRecord(VtThread& record)
{
    record.~VtThread();
}

// Posts the stop request, joins the thread and destroys the record. A thread is never
// joined by itself (the crash path may end the process from a pool thread).
void stopRecord(VtThread& record)
{
    postJob(record, nullptr, nullptr);
    if (!pthread_equal(record.thread, pthread_self())) pthread_join(record.thread, nullptr);
    destroyRecord(record);
}

}  // namespace

VtDArray<VtThread>::~VtDArray()
{
    stopWorkerThreads(m_data, m_count);
}

void VtDArray<VtThread>::resize(int n, VtThreadStart start)
{
    if (n == m_count) return;
    if (n < 1) {
        stopWorkerThreads(m_data, m_count);
        return;
    }
    if (n < m_count) {
        for (int i = n; i < m_count; ++i) stopRecord(m_data[i]);
        m_count = n;
        return;
    }
    // Growing would move the records of running threads: start again from an empty pool.
    stopWorkerThreads(m_data, m_count);
    m_step.posterWoke.store(false, std::memory_order_relaxed);
    const std::size_t bytes = sizeof(VtThread) * static_cast<std::size_t>(n);
    m_data = static_cast<VtThread*>(std::aligned_alloc(alignof(VtThread), bytes));
    if (m_data == nullptr) VtReportAllocationFailure(n, bytes);
    for (int i = 0; i < n; ++i) {
        VtThread& record = m_data[i];
        initialiseRecord(record, m_step, i);
        const int error = start(&record.thread, nullptr, &workerThreadMain, &record);
        if (error != 0) {
            destroyRecord(record);
            std::fprintf(stderr,
                         "mokar: Unable to start worker thread %d of %d: %s. Continuing with "
                         "%d worker threads.\n",
                         i + 1, n, std::strerror(error), i);
            break;
        }
        m_count = i + 1;
    }
    if (m_count == 0) {
        std::free(m_data);
        m_data = nullptr;
    }
}

void VtDArray<VtThread>::postStep(VtStepJob job, void* argument)
{
    m_step.serial.store(m_step.serial.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    m_step.job = job;
    m_step.argument = argument;
    m_step.participants.store(kStepOpen, std::memory_order_release);
    announcePost(m_step, m_count, true);
}

void VtDArray<VtThread>::collectStep(VtStepWait wait)
{
    const std::uint32_t threads = static_cast<std::uint32_t>(m_count);
    if (wait == VtStepWait::EveryThread) {
        collect(m_step, m_step.participants, [threads](std::uint32_t participants) {
            return joinedThreads(participants) == threads && (participants & kRunningMask) == 0;
        });
    } else {
        m_step.participants.fetch_and(~kStepOpen, std::memory_order_seq_cst);
        collect(m_step, m_step.participants, [](std::uint32_t participants) {
            return (participants & kRunningMask) == 0;
        });
    }
    m_step.participants.store(0, std::memory_order_relaxed);
}

int VtDArray<VtThread>::sleepingThreads() const
{
    return m_step.sleepers.load(std::memory_order_seq_cst);
}

void stopWorkerThreads(VtThread*& records, int& count)
{
    if (records == nullptr) return;
    for (int i = 0; i < count; ++i) stopRecord(records[i]);
    std::free(records);
    records = nullptr;
    count = 0;
}

void* workerThreadMain(void* argument)
{
    VtThread& record = *static_cast<VtThread*>(argument);
    t_currentRecord = &record;
    // Kill signals go to the main thread, whose waits they interrupt.
    sigset_t killSignals;
    sigemptyset(&killSignals);
    sigaddset(&killSignals, SIGINT);
    sigaddset(&killSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &killSignals, nullptr);
    for (;;) {
        waitForPost(record);
        record.seenPostings = record.step->postings.load(std::memory_order_acquire);
        wakeSleepers(*record.step, record.seenPostings);
        if (record.posted.load(std::memory_order_acquire)) {
            const VtThreadJob function = record.jobFunction;
            void* const jobArgument = record.jobArgument;
            record.posted.store(false, std::memory_order_relaxed);
            if (function == nullptr) return nullptr;
            finishJob(record, function(jobArgument));
            continue;
        }
        takePartInStep(record);
    }
}

bool onWorkerThread()
{
    return t_currentRecord != nullptr;
}

void endWorkerJob()
{
    if (t_currentRecord) {
        if (t_currentRecord->inStep)
            leaveStep(*t_currentRecord->step);
        else
            finishJob(*t_currentRecord, 0);
    }
    pthread_exit(nullptr);
}

void postJob(VtThread& thread, VtThreadJob function, void* argument)
{
    thread.jobFunction = function;
    thread.jobArgument = argument;
    thread.posted.store(true, std::memory_order_release);
    announcePost(*thread.step, 1, false);
}

std::int64_t waitForJob(VtThread& thread)
{
    collect(*thread.step, thread.done, [](std::uint32_t done) { return done != 0; });
    thread.done.store(0, std::memory_order_relaxed);
    return thread.result;
}

void freeMaskArrays(VtNullable<VtDArray<VhRectangularMask>>*& block, int& count)
{
    VtFreeElementBlock(block, count);
}
