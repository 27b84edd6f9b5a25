#include "driver/worker_pool/worker_threads.h"

#include <csignal>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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

// Checks flag up to kWorkerSpinChecks times; true once it is set. The caller then takes the
// mutex and, if the spin ran out, sleeps on the condition as before.
bool spinUntilSet(const std::atomic<bool>& flag)
{
    for (int i = 0; i < kWorkerSpinChecks; ++i) {
        if (flag.load(std::memory_order_acquire)) return true;
        pauseProcessor();
    }
    return flag.load(std::memory_order_acquire);
}

void finishJob(VtThread& record, std::int64_t result)
{
    pthread_mutex_lock(&record.doneMutex);
    record.result = result;
    record.done.store(true);
    pthread_cond_signal(&record.doneCondition);
    pthread_mutex_unlock(&record.doneMutex);
}

void initialiseRecord(VtThread& record)
{
    ::new (static_cast<void*>(&record)) VtThread;
    record.posted.store(false);
    pthread_mutex_init(&record.jobMutex, nullptr);
    pthread_cond_init(&record.jobCondition, nullptr);
    record.jobFunction = nullptr;
    record.jobArgument = nullptr;
    pthread_mutex_init(&record.doneMutex, nullptr);
    pthread_cond_init(&record.doneCondition, nullptr);
    record.done.store(false);
    record.result = 0;
}

void destroyRecord(VtThread& record)
{
    pthread_cond_destroy(&record.doneCondition);
    pthread_mutex_destroy(&record.doneMutex);
    pthread_cond_destroy(&record.jobCondition);
    pthread_mutex_destroy(&record.jobMutex);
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
    const std::size_t bytes = sizeof(VtThread) * static_cast<std::size_t>(n);
    m_data = static_cast<VtThread*>(std::malloc(bytes));
    if (m_data == nullptr) VtReportAllocationFailure(n, bytes);
    for (int i = 0; i < n; ++i) {
        VtThread& record = m_data[i];
        initialiseRecord(record);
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
        spinUntilSet(record.posted);
        pthread_mutex_lock(&record.jobMutex);
        while (!record.posted.load()) pthread_cond_wait(&record.jobCondition, &record.jobMutex);
        const VtThreadJob function = record.jobFunction;
        void* const jobArgument = record.jobArgument;
        record.posted.store(false);
        pthread_mutex_unlock(&record.jobMutex);
        if (function == nullptr) return nullptr;

        finishJob(record, function(jobArgument));
    }
}

bool onWorkerThread()
{
    return t_currentRecord != nullptr;
}

void endWorkerJob()
{
    if (t_currentRecord) finishJob(*t_currentRecord, 0);
    pthread_exit(nullptr);
}

void postJob(VtThread& thread, VtThreadJob function, void* argument)
{
    pthread_mutex_lock(&thread.jobMutex);
    thread.jobFunction = function;
    thread.jobArgument = argument;
    thread.posted.store(true);
    pthread_cond_signal(&thread.jobCondition);
    pthread_mutex_unlock(&thread.jobMutex);
}

std::int64_t waitForJob(VtThread& thread)
{
    spinUntilSet(thread.done);
    pthread_mutex_lock(&thread.doneMutex);
    while (!thread.done.load()) pthread_cond_wait(&thread.doneCondition, &thread.doneMutex);
    thread.done.store(false);
    const std::int64_t result = thread.result;
    pthread_mutex_unlock(&thread.doneMutex);
    return result;
}

void freeMaskArrays(VtNullable<VtDArray<VhRectangularMask>>*& block, int& count)
{
    VtFreeElementBlock(block, count);
}
