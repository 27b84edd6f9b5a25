// The audio recorder with its child forked for real over the socket pair, recording from
// ALSA's null device (a home directory whose ~/.asoundrc makes it the default): a
// recording, a stop before the start, a rotation, the parent's death, and the fatal errors
// of the child as the parent receives them.

#include "audio/audio_file_reader.h"
#include "audio/audio_recorder.h"
#include "system/socket_functions.h"
#include "tests/support/null_sound_card.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using test_support::SoundCard;
using test_support::TempDir;
using test_support::fileText;
using test_support::writeSoundCardHome;

// The error handler as a test sees it: every message, in order.
struct RecordedErrors : AudioRecorder::TerminateFunc
{
    std::vector<std::string> messages;
    void operator()(const char* message) override { messages.emplace_back(message); }
};

// The child's set-up: the sound card of a home directory.
struct UseSoundCard : AudioRecorder::InitChildProcess
{
    std::string home;
    void operator()() override
    {
        snd_config_update_free_global();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("Q_AUDIO", "alsa", 1);
    }
};

// The standard error stream sent to a file while it lives (the child writes there too).
class ErrorStreamCapture
{
public:
    explicit ErrorStreamCapture(const std::string& path)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~ErrorStreamCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

off_t fileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Waits until the file holds more than bytes (no time limit: the test's own limit applies).
void waitForSize(const std::string& path, off_t bytes)
{
    while (fileSize(path) <= bytes) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct Recording
{
    bool opened = false;
    int rate = 0, sampleSize = 0, channels = 0, frames = 0;
};

Recording readRecording(const std::string& path)
{
    Recording r;
    VtAudioFileReader reader;
    VtStatus status;
    r.opened = reader.open(path.c_str(), status);
    r.rate = reader.rate();
    r.sampleSize = reader.sampleSize();
    r.channels = reader.channels();
    r.frames = reader.frameCount();
    return r;
}

bool childReaped(pid_t child)
{
    return ::waitpid(child, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class AudioRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        // The device is chosen in this process before the fork.
        ::setenv("Q_AUDIO", "alsa", 1);
        init.home = writeSoundCardHome(homeDir, SoundCard::Null);
        path = dir.file("audio_data.wav");
    }

    TempDir dir{"mokar_recorder"};
    TempDir homeDir{"mokar_home"};
    UseSoundCard init;
    RecordedErrors errors;
    std::string path;
};

TEST_F(AudioRecorderTest, RecordsBlocksUntilStoppedAndLeavesAValidWav)
{
    const std::string log = dir.file("stderr.txt");
    pid_t child = -1;
    bool stopped = false;
    {
        ErrorStreamCapture capture(log);
        AudioRecorder recorder(errors);
        recorder.start(init, path.c_str());
        child = recorder.child();
        recorder.startRecording();
        waitForSize(path, 44 + 3 * 273);
        stopped = recorder.stop();
        EXPECT_FALSE(recorder.isStarted());
        EXPECT_EQ(recorder.socket(), -1);
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_TRUE(childReaped(child));
    const std::string text = fileText(log);
    EXPECT_NE(text.find("Closing writer\nSending stopped to parent\nAudio thread exiting\n"),
              std::string::npos)
        << text;
    const Recording r = readRecording(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.rate, 16384);
    EXPECT_EQ(r.sampleSize, 1);
    EXPECT_EQ(r.channels, 1);
    // Whole blocks of a sixtieth of a second, every one counted in the header.
    EXPECT_GE(r.frames, 3 * 273);
    EXPECT_EQ(r.frames % 273, 0);
    EXPECT_EQ(fileSize(path), 44 + r.frames);
}

TEST_F(AudioRecorderTest, AStopBeforeTheStartLeavesAnEmptyValidWav)
{
    AudioRecorder recorder(errors);
    recorder.start(init, path.c_str());
    const pid_t child = recorder.child();
    EXPECT_TRUE(recorder.stop());
    EXPECT_TRUE(childReaped(child));
    EXPECT_TRUE(errors.messages.empty());
    const Recording r = readRecording(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.frames, 0);
    EXPECT_EQ(r.rate, 16384);
}

TEST_F(AudioRecorderTest, ARotationMovesTheFileToItsTemporaryNameAndStartsANewOne)
{
    // An earlier ".tmp" is moved aside, not replaced, and an earlier recording is kept too.
    dir.write("audio_data.wav.tmp", "earlier tmp");
    dir.write("audio_data.wav", "earlier recording");
    AudioRecorder recorder(errors);
    recorder.start(init, path.c_str());
    recorder.startRecording();
    waitForSize(path, 44 + 273);
    recorder.restartWriter();
    waitForSize(path + ".tmp", 44 + 273);
    waitForSize(path, 44 + 273);
    EXPECT_TRUE(recorder.stop());
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(fileText(path + ".1"), "earlier recording");
    EXPECT_EQ(fileText(path + ".tmp.1"), "earlier tmp");
    const Recording first = readRecording(path + ".tmp");
    const Recording second = readRecording(path);
    ASSERT_TRUE(first.opened);
    ASSERT_TRUE(second.opened);
    EXPECT_GT(first.frames, 0);
    EXPECT_GT(second.frames, 0);
    EXPECT_EQ(fileSize(path + ".tmp"), 44 + first.frames);
}

// The recorder in a process of its own, which the test kills; the test adopts the orphaned
// recorder child (a subreaper) to see how it ends.
TEST_F(AudioRecorderTest, TheChildClosesTheFileAndEndsWhenTheParentIsKilled)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool recording : {true, false}) {
        const std::string name = recording ? "recording" : "waiting for the start";
        const std::string file = dir.file(recording ? "a.wav" : "b.wav");
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t parent = ::fork();
        if (parent == 0) {
            ::close(pipeEnds[0]);
            AudioRecorder recorder(errors);
            recorder.start(init, file.c_str());
            if (recording) recorder.startRecording();
            const pid_t child = recorder.child();
            if (::write(pipeEnds[1], &child, sizeof child) != sizeof child) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(pipeEnds[1]);
        pid_t child = -1;
        ASSERT_EQ(::read(pipeEnds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        ::close(pipeEnds[0]);
        waitForSize(file, recording ? 44 + 273 : 0);
        ::kill(parent, SIGKILL);
        ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child) << name;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
        const Recording r = readRecording(file);
        ASSERT_TRUE(r.opened) << name;
        EXPECT_EQ(fileSize(file), 44 + r.frames) << name;
        if (recording) EXPECT_GT(r.frames, 0);
        else EXPECT_EQ(r.frames, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A child that cannot record sends its text and ends; the parent hands the text to the error
// handler at its next request, and stop still reaps the child.
TEST_F(AudioRecorderTest, TheChildsFatalErrorReachesTheErrorHandler)
{
    TempDir missingCardHome("mokar_home");
    struct Case
    {
        const char* name;
        bool missingCard;
        std::string path;
        std::string message;  // the start of the handler's first message
    };
    const Case cases[] = {
        {"no sound card", true, path, "Cannot open audio device to record\nCan't open device: "},
        {"unwritable path", false, dir.file("no/such/dir/audio_data.wav"),
         "Cannot create " + dir.file("no/such/dir/audio_data.wav") + "\n"},
    };
    for (const Case& c : cases) {
        RecordedErrors handler;
        UseSoundCard card;
        card.home = c.missingCard ? writeSoundCardHome(missingCardHome, SoundCard::Missing)
                                  : init.home;
        AudioRecorder recorder(handler);
        {
            ErrorStreamCapture quiet(dir.file("stderr.txt"));
            recorder.start(card, c.path.c_str());
            // The child's packet, then its end.
            ASSERT_GT(VtSocketWaitReadableTimeout(recorder.socket(), -1, 0), 0) << c.name;
            recorder.startRecording();
        }
        ASSERT_FALSE(handler.messages.empty()) << c.name;
        EXPECT_EQ(handler.messages[0].rfind(c.message, 0), 0u) << c.name << ": " << handler.messages[0];
        const pid_t child = recorder.child();
        recorder.stop();
        EXPECT_TRUE(childReaped(child)) << c.name;
        EXPECT_NE(fileText(dir.file("stderr.txt")).find("Received error from child process\n"),
                  std::string::npos)
            << c.name;
    }
}

// A child that never answers (here: its set-up never returns) is killed after 5 s and reaped.
TEST_F(AudioRecorderTest, AChildThatDoesNotAnswerTheStopIsKilledAndReaped)
{
    struct NeverReturns : AudioRecorder::InitChildProcess
    {
        void operator()() override
        {
            for (;;) ::pause();
        }
    } hang;
    AudioRecorder recorder(errors);
    recorder.start(hang, path.c_str());
    const pid_t child = recorder.child();
    recorder.startRecording();
    bool stopped = true;
    {
        ErrorStreamCapture capture(dir.file("stderr.txt"));
        stopped = recorder.stop();
    }
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(childReaped(child));
    EXPECT_TRUE(errors.messages.empty()) << "never the error handler: stop runs inside the end";
    EXPECT_NE(fileText(dir.file("stderr.txt")).find("The audio recorder did not stop within 5 s; killing it\n"),
              std::string::npos);
}

TEST_F(AudioRecorderTest, ARequestToARecorderNotStartedGoesToTheErrorHandler)
{
    AudioRecorder recorder(errors);
    recorder.startRecording();
    EXPECT_EQ(errors.messages, std::vector<std::string>{"Failure sending to child audio process."});
    EXPECT_TRUE(recorder.stop());
}

}  // namespace
