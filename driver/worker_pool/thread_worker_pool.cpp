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
    m_jobRecords.resize(m_threads.count());
    for (int i = 0; i < m_jobRecords.count(); ++i) m_jobRecords[i] = JobRecord{this, i + 1};
}

void ThreadWorkerPool::stop()
{
    m_threads.resize(0);
    m_jobRecords.resize(0);
}

void ThreadWorkerPool::runOnAllThreads(VtFunctionRef<void(int recordIndex)> body)
{
    m_inStage.store(true);
    m_body = body;
    const int n = m_threads.count();
    for (int i = 0; i < n; ++i) postJob(m_threads[i], &runJobRecord, &m_jobRecords[i]);
    body(0);
    for (int i = 0; i < n; ++i) waitForJob(m_threads[i]);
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

std::int64_t ThreadWorkerPool::runJobRecord(void* argument)
{
    const JobRecord& record = *static_cast<const JobRecord*>(argument);
    record.pool->m_body(record.recordIndex);
    return 0;
}

bool addWorkerPoolShutdownStep(ThreadWorkerPool& pool)
{
    return addShutdownStep(&stopPoolStep, &pool);
}
