#pragma once

#include "acquisition/rectangular_mask.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/cost_matrices.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// The run's pool of POSIX worker threads: the thread record, the pool's creation and
// shutdown, the worker loop and the job hand-over. The jobs belong to the stages that post
// them (ThreadWorkerPool is the form they use).

// A job: called on a pool thread with its argument; the value is kept as the job's result.
using VtThreadJob = std::int64_t (*)(void* argument);

// A step's job: called with the step's argument and the 0-based index of the pool thread.
using VtStepJob = void (*)(void* argument, int threadIndex);

// How a pool thread is started: pthread_create, or a stand-in given by a test.
using VtThreadStart = int (*)(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument);

// The record that every thread of a pool shares: the step posted to all of them, and the
// words that sleeping threads wait on. A post and a collection touch only atomics here; a
// futex call is made only when a thread sleeps (after its timed spin) or must be woken.
struct VtPoolStep
{
    // Written by the poster, read by every pool thread.
    alignas(64) std::atomic<std::uint32_t> postings{0};  // bumped by every post; the sleep word
    std::atomic<int> sleepers{0};                        // pool threads asleep on postings
    std::atomic<std::uint32_t> wokenPosting{0};          // the last post that woke the sleepers
    std::atomic<bool> posterWoke{false};  // the poster woke a thread that has not yet got up
    std::atomic<std::uint32_t> serial{0};                // the current (or last) step
    VtStepJob job = nullptr;
    void* argument = nullptr;
    // Written by the threads that take part in a step, read by the poster.
    alignas(64) std::atomic<std::uint32_t> participants{0};  // open flag, joined and running
    std::atomic<bool> collectorSleeping{false};              // the poster sleeps on a word
};

// Which pool threads a step waits for.
enum class VtStepWait
{
    EveryThread,        // every pool thread runs the job once
    ThreadsThatJoined,  // only the threads that joined before the poster closed the step
};

// One pool thread. jobFunction and jobArgument are published by setting posted, result by
// setting done. The thread keeps a pointer to its record for its whole life, so a record
// never moves while its thread runs; records sit on cache lines of their own.
struct alignas(64) VtThread
{
    std::atomic<bool> posted;         // a job (or the stop request) waits to be taken
    VtThreadJob jobFunction;          // null: stop
    void* jobArgument;
    std::atomic<std::uint32_t> done;  // 1: the last job has finished and was not yet collected
    std::int64_t result;              // value returned by the last job
    pthread_t thread;
    VtPoolStep* step;                 // the pool's shared step record
    int index;                        // 0-based position in the pool
    std::uint32_t seenPostings;       // the last post this thread looked at
    std::uint32_t lastStep;           // serial of the last step this thread ran
    bool inStep;                      // the thread is running a step's job (its own use only)
};

// The pool: a block of thread records, each with its running thread. Not copyable; the
// destructor stops and joins every thread.
template <>
class VtDArray<VtThread>
{
public:
    VtDArray() = default;
    VtDArray(const VtDArray&) = delete;
    VtDArray& operator=(const VtDArray&) = delete;
    virtual ~VtDArray();

    // Sets the number of pool threads. n equal to the count: nothing. n < 1: every thread is
    // stopped and the block freed (stopWorkerThreads). n below the count: the threads from
    // index n on are stopped and joined one by one. n above the count: the running threads
    // (if any) are stopped, then n records are initialised and their threads started with
    // start running workerThreadMain; records never move under a running thread. A thread
    // that fails to start is reported on the standard error stream and no further thread is
    // started, so the pool ends smaller. Allocation failure prints the toolkit's allocation
    // report and aborts.
    void resize(int n, VtThreadStart start = &pthread_create);

    int count() const { return m_count; }
    VtThread& operator[](int i) { return m_data[i]; }
    const VtThread& operator[](int i) const { return m_data[i]; }

    // Posts a step to every pool thread: a thread takes part by calling job(argument, index)
    // once. Threads that still spin see it without a syscall, and the first to see it wakes
    // those that sleep; the poster makes a futex call only when every pool thread sleeps.
    // The poster then does its own share and calls collectStep. Only one step (or single
    // job) is posted at a time.
    void postStep(VtStepJob job, void* argument);
    // Waits until the step posted last is over: with EveryThread, until every pool thread
    // has run the job; with ThreadsThatJoined, the step is closed first (a thread that comes
    // later skips it) and the wait is only for the threads that are running the job. Spins
    // for up to kWorkerSpinNanoseconds before it sleeps.
    void collectStep(VtStepWait wait);

    // The pool threads that have spun out their window and sleep (or are about to) until the
    // next post. For tests and benches that need the sleeping path.
    int sleepingThreads() const;

private:
    VtThread* m_data = nullptr;
    int m_count = 0;
    VtPoolStep m_step;
};

// Stops every thread of a block of count records, in order: posts the stop request, joins
// the thread (not when it is the calling thread) and destroys the record; then frees the
// block and sets it to null and count to 0. A null block is left alone.
void stopWorkerThreads(VtThread*& records, int& count);

// --- Steps ---

// The body of a pool thread; record is its VtThread. Takes posted jobs until it is given
// the stop request (a null job function); returns null (exit value 0).
void* workerThreadMain(void* record);

// True on a pool thread (inside workerThreadMain).
bool onWorkerThread();
// Ends the pool thread it is called on: its current job or step counts as done (result 0),
// so the poster's wait returns, and the thread exits; the pool's stop joins it as usual.
[[noreturn]] void endWorkerJob();

// How long a waiter keeps spinning on its flag (a processor pause between checks) before it
// sleeps on a futex word, counted from the start of its wait: for a pool thread, from the
// end of its last job. A frame's pooled steps are separated by serial stretches of up to a
// couple of milliseconds, so a thread spins through them and takes the next step without a
// futex wake or a late start; once posts stop (between frames, an idle pool) every thread
// sleeps after this long. The poster waits for a step's threads the same way.
constexpr std::int64_t kWorkerSpinNanoseconds = 2'500'000;
// Checks between two reads of the clock while spinning (a pause and a clock read each cost
// some 30 ns): a wait shorter than this many checks never reads the clock.
constexpr int kSpinChecksPerClockRead = 64;

// Posts a job to one idle thread: stores function and argument, sets posted and wakes the
// pool's sleeping threads, if any.
void postJob(VtThread& thread, VtThreadJob function, void* argument);

// Waits until the thread's posted job has finished (spinning for up to kWorkerSpinNanoseconds
// before it sleeps), collects it (done cleared) and returns its result.
std::int64_t waitForJob(VtThread& thread);

// Releases a block of per-thread glob query records: destroys every record in index order
// (a record releases its point array, then its two int arrays: the reverse of the order in
// which they are declared), frees the block and sets it to null and count to 0. A null
// block is left alone.
template <class GlobQuery>
void freeQueryPointArrays(GlobQuery*& block, int& count)
{
    VtFreeElementBlock(block, count);
}
// The run loop's form, over the per-thread grid scratch of the cost matrices.
inline void freeQueryPointArrays(DefaultGlobQuery*& block, int& count)
{
    VtFreeElementBlock(block, count);
}

// Releases a block of per-camera mask lists: every entry that is not null is destroyed, then
// the block is freed and set to null and count to 0. A null block is left alone.
void freeMaskArrays(VtNullable<VtDArray<VhRectangularMask>>*& block, int& count);
