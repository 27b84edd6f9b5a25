/*
 * Runs a stage's body on the calling thread as record 0 and on the pool threads beside it. The
 * body reaches them through m_body. Collecting waits for every thread, or closes the step to
 * latecomers and waits for those that joined.
 */
#include "driver/worker_pool/thread_worker_pool.h"

#include "driver/shell/terminate.h"

namespace {

void stopPoolStep(const char*, void* pool)
{
    static_cast<ThreadWorkerPool*>(pool)->stopForShutdown();
}

}  // namespace

ThreadWorkerPool::~ThreadWorkerPool()
{
    stop();
}

void ThreadWorkerPool::start(int threadCount, VtThreadStart startThread)
{
    stop();
    m_owner = pthread_self();
    m_threads.resize(threadCount, startThread);
}

void ThreadWorkerPool::stop()
{
    m_threads.resize(0);
}

void ThreadWorkerPool::runOnAllThreads(VtFunctionRef<void(int recordIndex)> body)
{
    runStep(body, VtStepWait::EveryThread);
}

void ThreadWorkerPool::runOnAvailableThreads(VtFunctionRef<void(int recordIndex)> body)
{
    runStep(body, VtStepWait::ThreadsThatJoined);
}

void ThreadWorkerPool::runStep(VtFunctionRef<void(int recordIndex)> body, VtStepWait wait)
{
    if (m_threads.count() == 0) {
        body(0);
        return;
    }
    m_inStage.store(true);
    m_body = body;
    m_threads.postStep(&runStepJob, this);
    body(0);
    m_threads.collectStep(wait);
    // Cleared only after the collect: by then no thread is running the job, and a latecomer finds
    // the step closed.
    m_body = VtFunctionRef<void(int)>();
    m_inStage.store(false);
    // A job that called Terminate ended its thread; the run ends now, on this thread.
    terminateIfWorkerEnded();
}

void ThreadWorkerPool::stopForShutdown()
{
    if (m_threads.count() == 0 || m_inStage.load()) return;
    if (!pthread_equal(m_owner, pthread_self())) return;
    stop();
}

void ThreadWorkerPool::runStepJob(void* pool, int threadIndex)
{
    // Record 0 is the caller's, so 3 pool threads, indexed 0 to 2, use records 1 to 3.
    static_cast<ThreadWorkerPool*>(pool)->m_body(threadIndex + 1);
}

bool addWorkerPoolShutdownStep(ThreadWorkerPool& pool)
{
    return addShutdownStep(&stopPoolStep, &pool);
}
