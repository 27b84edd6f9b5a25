#pragma once

#include "capture/glob.h"
#include "capture/glob_data_file.h"
#include "capture/glob_read_logs.h"
#include "toolkit/timecode.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

// Reads the next frame of a glob data file on a thread of its own while the caller works on
// the frame before. The frame goes into a second set of lists that take() swaps with the
// caller's, so nothing is copied, and a steady frame allocates nothing. take() hands over
// what readGlobDataFileFrame would have delivered at that point: the lists it read, the
// timecode block's effect, its diagnostics (written to the caller's stream then) and how the
// read ended. Between start() and take() the descriptor and the reader belong to the thread.
// start() wakes nobody (a wake-up costs the caller more than the read): the thread looks for
// a request every half millisecond, and take() reads a frame itself when the thread has not
// begun it. Used from one thread (the main thread); the reading thread blocks every signal.
class GlobsFilePrefetch
{
public:
    GlobsFilePrefetch() = default;
    // Waits for a read under way and ends the thread (in a forked child, where the thread
    // does not run, it is left alone).
    ~GlobsFilePrefetch();
    GlobsFilePrefetch(const GlobsFilePrefetch&) = delete;
    GlobsFilePrefetch& operator=(const GlobsFilePrefetch&) = delete;

    // Starts reading the next frame of descriptor through reader into listCount lists
    // (listCount >= layout.cameraCount). The first call starts the thread and sizes the
    // lists. Not while pending().
    void start(int descriptor, const GlobFrameLayout& layout, GlobFileReadAhead& reader,
               int listCount);
    // True from start() until take().
    bool pending() const { return m_pending; }
    // Waits for the read and hands it over as readGlobDataFileFrame(descriptor, layout, lists,
    // timecode, frameNumber, errors, reader) would have done at this point, frameNumber naming
    // the frame in the glob-limit reports: a whole frame by swapping lists (which must hold
    // listCount lists) with the read ones; on any other end the lists read before it are
    // copied into lists. Only while pending(), with the layout start() was given.
    GlobFileFrameRead take(GlobLists& lists, const GlobFrameLayout& layout, VtTimecode& timecode,
                           int frameNumber, std::ostream& errors);
    // Waits for a read under way and forgets it; the bytes it took stay taken.
    void drop();
    // Waits until the read under way has ended (a read the thread has not begun is done
    // here); it stays pending. A process calls it before it forks, so that the child can
    // take the frame without the thread. A thread that has not begun its first read is
    // waited for until it runs: while it starts up it may hold locks of the run time that a
    // child forked then would wait for forever.
    void finishRead();

private:
    // The timecode diagnostics of one read as text; clearing keeps the capacity.
    class TextBuffer : public std::streambuf
    {
    public:
        std::string text;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
    };
    // A glob-limit report of the read, and where it came among the text.
    struct GlobLimitReport
    {
        size_t textEnd;
        int count;
        int limit;
        int cameraIndex;
    };
    // Keeps the read's glob-limit reports for take(), which numbers their frame.
    class GlobLimitRecorder : public AbstractReadGlobDataFrameErrorLog
    {
    public:
        explicit GlobLimitRecorder(GlobsFilePrefetch& owner) : m_owner(owner) {}
        void globLimitExceeded(int count, int limit, int cameraIndex) override;

    private:
        GlobsFilePrefetch& m_owner;
    };

    // False in a process forked from the one that started the thread.
    bool inOwnerProcess() const;
    void threadMain();
    void readFrame();
    // After finishRead: the read is the caller's again.
    void endRead();

    // The thread and what it and the caller share; made by the first start(). A forked
    // child leaves it alone: its thread does not run there and a waiter's record in the
    // condition variables would hold their destruction.
    struct Channel
    {
        std::mutex mutex;
        std::condition_variable wake;  // the thread's timed wait; woken only to end
        std::condition_variable done;  // the caller waits for the read
        bool requested = false;        // these four under mutex
        bool finished = false;
        bool quit = false;
        bool started = false;          // the thread runs its loop
        std::thread thread;
    };
    std::unique_ptr<Channel> m_channel;
    int m_ownerProcess = 0;  // the process that made the channel
    bool m_pending = false;

    // The request and the read, the thread's between start() and take().
    int m_descriptor = -1;
    GlobFrameLayout m_layout;
    GlobFileReadAhead* m_reader = nullptr;
    GlobLists m_lists;
    VtTimecode m_timecode;
    GlobFileFrameRead m_result;
    TextBuffer m_text;
    std::ostream m_errors{&m_text};
    std::vector<GlobLimitReport> m_limits;  // cleared per read, the capacity kept
    GlobLimitRecorder m_limitRecorder{*this};
};
