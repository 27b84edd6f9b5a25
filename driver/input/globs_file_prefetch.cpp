#include "driver/input/globs_file_prefetch.h"

#include "toolkit/check.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace {

// A list count no read leaves behind: the lists that still hold it were not read.
constexpr int kUnreadList = -1;
// How often the waiting thread looks for a request.
constexpr std::chrono::microseconds kPollInterval{500};
// Hours no timecode block sets (they give 0 .. 254): the block left the record as it was.
constexpr int kUntouchedHours = -2;
// The channel a forked child leaves alone (volatile: the store must stay, so that the
// memory stays reachable).
void* volatile g_abandonedChannel = nullptr;

}  // namespace

bool GlobsFilePrefetch::inOwnerProcess() const
{
    return static_cast<int>(::getpid()) == m_ownerProcess;
}

GlobsFilePrefetch::~GlobsFilePrefetch()
{
    if (!m_channel) return;
    if (!inOwnerProcess()) {
        // Left in place, and kept reachable, as its thread does not run in this process.
        g_abandonedChannel = m_channel.release();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        m_channel->quit = true;
    }
    m_channel->wake.notify_one();
    m_channel->thread.join();
}

std::streambuf::int_type GlobsFilePrefetch::TextBuffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize GlobsFilePrefetch::TextBuffer::xsputn(const char* s, std::streamsize n)
{
    text.append(s, static_cast<size_t>(n));
    return n;
}

void GlobsFilePrefetch::GlobLimitRecorder::globLimitExceeded(int count, int limit, int cameraIndex)
{
    m_owner.m_limits.push_back(GlobLimitReport{m_owner.m_text.text.size(), count, limit, cameraIndex});
}

void GlobsFilePrefetch::start(int descriptor, const GlobFrameLayout& layout,
                              GlobFileReadAhead& reader, int listCount)
{
    MOKAR_CHECK(!m_pending && listCount >= layout.cameraCount);
    if (m_lists.count() != listCount) m_lists.resize(listCount);
    m_descriptor = descriptor;
    m_layout = layout;
    m_reader = &reader;
    m_pending = true;
    if (!m_channel) {
        m_channel = std::make_unique<Channel>();
        m_ownerProcess = static_cast<int>(::getpid());
        m_errors.imbue(std::locale::classic());
        m_channel->requested = true;
        // The thread inherits a mask that blocks every signal: they stay with the threads
        // that wait for them.
        sigset_t all;
        sigset_t kept;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &kept);
        m_channel->thread = std::thread(&GlobsFilePrefetch::threadMain, this);
        pthread_sigmask(SIG_SETMASK, &kept, nullptr);
        return;
    }
    // No wake-up call: waking a thread costs the caller far more than the thread's polling
    // costs it (finishRead takes back a read the thread has not begun).
    if (!inOwnerProcess()) {
        m_channel->requested = true;
        return;
    }
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    m_channel->requested = true;
}

GlobFileFrameRead GlobsFilePrefetch::take(GlobLists& lists, const GlobFrameLayout& layout,
                                          VtTimecode& timecode, int frameNumber,
                                          std::ostream& errors)
{
    MOKAR_CHECK(m_pending && lists.count() == m_lists.count() &&
                layout.cameraCount == m_layout.cameraCount &&
                layout.shortForm == m_layout.shortForm &&
                layout.hasTimecode == m_layout.hasTimecode &&
                layout.rollover24 == m_layout.rollover24);
    finishRead();
    endRead();
    // The diagnostics in the order they came.
    const std::string& text = m_text.text;
    size_t written = 0;
    for (const GlobLimitReport& report : m_limits) {
        errors.write(text.data() + written, static_cast<std::streamsize>(report.textEnd - written));
        written = report.textEnd;
        writeGlobLimitMessage(errors, report.count, report.limit, report.cameraIndex, frameNumber);
    }
    if (written < text.size())
        errors.write(text.data() + written, static_cast<std::streamsize>(text.size() - written));
    if (m_timecode.hours != kUntouchedHours) timecode = m_timecode;
    if (m_result.end == GlobFileFrameEnd::Frame) {
        std::swap(lists, m_lists);
        return m_result;
    }
    // What the reader wrote: the positions, the cleared ids and the count of each list read.
    for (int c = 0; c < m_layout.cameraCount; ++c) {
        const GlobList_t& read = m_lists[c];
        if (read.count == kUnreadList) continue;
        GlobList_t& list = lists[c];
        for (int g = 0; g < read.count; ++g) {
            list.globs[g].x = read.globs[g].x;
            list.globs[g].y = read.globs[g].y;
            list.globs[g].markerId = read.globs[g].markerId;
        }
        list.count = read.count;
    }
    return m_result;
}

void GlobsFilePrefetch::drop()
{
    if (!m_pending) return;
    finishRead();
    endRead();
}

void GlobsFilePrefetch::finishRead()
{
    if (!m_pending) return;
    Channel& channel = *m_channel;
    if (!inOwnerProcess()) {
        // A forked child has no reading thread, and its copy of the lock may have been taken
        // by that thread when the process forked: the child reads alone, without it. A read
        // the thread had begun was finished before the fork.
        if (channel.requested) {
            channel.requested = false;
            readFrame();
            channel.finished = true;
        }
        MOKAR_CHECK(channel.finished);
        return;
    }
    std::unique_lock<std::mutex> lock(channel.mutex);
    if (channel.requested) {
        // The thread has not begun (a busy machine has not run it yet): reading here is
        // sooner than waiting for it.
        channel.requested = false;
        lock.unlock();
        readFrame();
        lock.lock();
        channel.finished = true;
        // Not forked from while the thread is still starting up (once only).
        channel.done.wait(lock, [&channel] { return channel.started; });
        return;
    }
    channel.done.wait(lock, [&channel] { return channel.finished; });
}

void GlobsFilePrefetch::endRead()
{
    if (!inOwnerProcess()) {
        m_channel->finished = false;
        m_pending = false;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        m_channel->finished = false;
    }
    m_pending = false;
}

void GlobsFilePrefetch::threadMain()
{
    Channel& channel = *m_channel;
    std::unique_lock<std::mutex> lock(channel.mutex);
    channel.started = true;
    channel.done.notify_one();
    for (;;) {
        channel.wake.wait_for(lock, kPollInterval,
                              [&channel] { return channel.requested || channel.quit; });
        if (!channel.requested && !channel.quit) continue;
        if (!channel.requested) return;
        channel.requested = false;
        lock.unlock();
        readFrame();
        lock.lock();
        channel.finished = true;
        channel.done.notify_one();
    }
}

void GlobsFilePrefetch::readFrame()
{
    for (int c = 0; c < m_layout.cameraCount; ++c) m_lists[c].count = kUnreadList;
    m_timecode = VtTimecode();
    m_timecode.hours = kUntouchedHours;
    m_text.text.clear();
    m_limits.clear();
    m_result = readGlobDataFileFrame(m_descriptor, m_layout, m_lists, m_timecode,
                                     m_limitRecorder, m_errors, *m_reader);
}
