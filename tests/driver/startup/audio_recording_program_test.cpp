// The built mokar recording audio with -b and RECORD_AUDIO on the shipped recording, on
// ALSA's null device (a home directory whose ~/.asoundrc makes it the default), and the
// device choice that ends the program.

#include "audio/audio_file_reader.h"
#include "tests/support/null_sound_card.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using test_support::ProgramOptions;
using test_support::ProgramResult;
using test_support::SoundCard;
using test_support::TempDir;
using test_support::fileText;
using test_support::runProgram;
using test_support::writeSoundCardHome;

// The glob data file header of the compact form: version, camera count, timecode flag.
constexpr std::uintmax_t kGlobDataHeaderBytes = 9;

class AudioRecordingProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        copy = dir.file("capture");
        std::filesystem::copy(MOKAR_SAMPLE_CAPTURE_DIR, copy, std::filesystem::copy_options::recursive);
        std::ofstream(copy + "/mokar_params.dat", std::ios::app) << "RECORD_AUDIO: 1\n";
    }

    ProgramResult run(const std::string& audioDevice, SoundCard card = SoundCard::Null,
                      std::function<void(pid_t)> whileRunning = nullptr)
    {
        ProgramOptions options;
        options.directory = copy;
        options.environment = {"QUARN_MOKAR_DIR=" + copy, "HOME=" + writeSoundCardHome(home, card),
                               "Q_AUDIO=" + audioDevice};
        options.whileRunning = std::move(whileRunning);
        return runProgram(MOKAR_PROGRAM, {"-b", "-nodrift", "capture.glb"}, options);
    }

    TempDir dir{"mokar_audio_run"};
    TempDir home{"mokar_home"};
    std::string copy;
};

TEST_F(AudioRecordingProgramTest, BackupsRecordAudioBesideTheOtherBackups)
{
    const ProgramResult r = run("alsa");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Terminate: message="), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Closing writer\nSending stopped to parent\nAudio thread exiting\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(std::filesystem::exists(copy + "/glob_data.dat"));
    VtAudioFileReader reader;
    VtStatus status;
    ASSERT_TRUE(reader.open((copy + "/audio_data.wav").c_str(), status)) << r.output;
    EXPECT_EQ(reader.rate(), 16384);
    EXPECT_EQ(reader.sampleSize(), 1);
    EXPECT_EQ(reader.channels(), 1);
    // Blocks of a sixtieth of a second; the last read may end early when recording stops.
    EXPECT_GT(reader.frameCount(), 0);
    // The header and every frame (one byte each), and at most one pad byte after the data.
    const long frames = reader.frameCount();
    const long size = static_cast<long>(std::filesystem::file_size(copy + "/audio_data.wav"));
    EXPECT_GE(size, 44L + frames);
    EXPECT_LE(size, 44L + frames + 1);
}

// No frame is read, so recording never starts; the end still stops the waiting child.
TEST_F(AudioRecordingProgramTest, ARunThatEndsBeforeItsFirstFrameStopsTheWaitingRecorder)
{
    const std::string globs = copy + "/capture.glb";
    std::filesystem::resize_file(globs, kGlobDataHeaderBytes);
    const ProgramResult r = run("alsa");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Closing writer\nSending stopped to parent\n"), std::string::npos)
        << r.output;
    VtAudioFileReader reader;
    VtStatus status;
    ASSERT_TRUE(reader.open((copy + "/audio_data.wav").c_str(), status)) << r.output;
    EXPECT_EQ(reader.frameCount(), 0);
}

// The first child process of a program, once it has one (0 while it has none).
pid_t firstChild(pid_t pid)
{
    const std::string children =
        fileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
}

// Whether a process has ended (a zombie until its parent reaps it, or gone).
bool hasEnded(pid_t pid)
{
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// The recorder child cannot open the device. The capture is a FIFO whose frames are held
// back until the child has sent its report and ended, so the program meets the report when
// it asks the child to start at its first frame.
TEST_F(AudioRecordingProgramTest, AChildThatCannotOpenTheDeviceEndsTheRunThroughTerminate)
{
    const std::string globs = copy + "/capture.glb";
    const std::string bytes = fileText(globs);
    ASSERT_TRUE(std::filesystem::remove(globs));
    ASSERT_EQ(::mkfifo(globs.c_str(), 0600), 0);
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);  // the run ends before reading all
    const ProgramResult r = run("alsa", SoundCard::Missing, [&](pid_t pid) {
        const int fd = ::open(globs.c_str(), O_WRONLY);
        if (fd < 0) return;
        if (::write(fd, bytes.data(), kGlobDataHeaderBytes) < 0) return;
        pid_t child = 0;
        while ((child = firstChild(pid)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (!hasEnded(child)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const ssize_t ignored = ::write(fd, bytes.data() + kGlobDataHeaderBytes,
                                        bytes.size() - kGlobDataHeaderBytes);
        (void)ignored;
        ::close(fd);
    });
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Received error from child process\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Terminate: message=Cannot open audio device to record\nCan't open device: "),
              std::string::npos)
        << r.output;
}

TEST_F(AudioRecordingProgramTest, AnInvalidQAudioEndsTheProgramBeforeAnyRecording)
{
    const ProgramResult r = run("OSS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Invalid value for environment variable Q_AUDIO\n  valid values are: oss alsa\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(copy + "/audio_data.wav"));
}

}  // namespace
