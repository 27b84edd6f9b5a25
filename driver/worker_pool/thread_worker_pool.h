#pragma once

#include "driver/worker_pool/worker_threads.h"
#include "tracking/worker_pool.h"

#include <atomic>

// The run's worker pool behind the interface that the stages use: a VtDArray<VtThread>
// made once; a stage is one step posted to every thread, so posting allocates nothing.
// Main thread only.
class ThreadWorkerPool final : public WorkerPool
{
public:
    ThreadWorkerPool() = default;
    ThreadWorkerPool(const ThreadWorkerPool&) = delete;
    ThreadWorkerPool& operator=(const ThreadWorkerPool&) = delete;
    // Stops and joins the threads.
    ~ThreadWorkerPool() override;

    // Starts threadCount pool threads (the calling thread works too, so a run with N threads
    // passes N - 1); threads already running are stopped first. A thread that fails to
    // start leaves a smaller pool (see VtDArray<VtThread>::resize). The calling thread
    // becomes the pool's owner.
    void start(int threadCount, VtThreadStart startThread = &pthread_create);
    // Stops and joins every thread; the pool is empty afterwards.
    void stop();

    int threadCount() const override { return m_threads.count(); }
    void runOnAllThreads(VtFunctionRef<void(int recordIndex)> body) override;
    void runOnAvailableThreads(VtFunctionRef<void(int recordIndex)> body) override;

    // The shutdown step's work: stops the pool when called on the owner thread outside a
    // stage; elsewhere (a pool thread, or a signal that interrupted a stage) it leaves the
    // threads to the process exit, since stopping them there could deadlock.
    void stopForShutdown();

    // The pool threads asleep until the next step (see VtDArray<VtThread>::sleepingThreads).
    int sleepingThreads() const { return m_threads.sleepingThreads(); }

private:
    void runStep(VtFunctionRef<void(int recordIndex)> body, VtStepWait wait);
    static void runStepJob(void* pool, int threadIndex);

    VtDArray<VtThread> m_threads;
    VtFunctionRef<void(int)> m_body;
    pthread_t m_owner{};
    std::atomic<bool> m_inStage{false};
};

// Adds the shutdown step that stops and joins the pool before the process exits
// (stopForShutdown). The pool must live until the process ends. False when the table of
// shutdown steps is full.
bool addWorkerPoolShutdownStep(ThreadWorkerPool& pool);
