// The built mokar recording audio with -b and RECORD_AUDIO on the shipped recording, on
// ALSA's null device (a home directory whose ~/.asoundrc makes it the default), and the
// device choice that ends the program.

#include "audio/audio_file_reader.h"
#include "tests/support/null_sound_card.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using test_support::ProgramOptions;
using test_support::ProgramResult;
using test_support::SoundCard;
using test_support::TempDir;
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

    ProgramResult run(const std::string& audioDevice)
    {
        ProgramOptions options;
        options.directory = copy;
        options.environment = {"QUARN_MOKAR_DIR=" + copy, "HOME=" + writeSoundCardHome(home, SoundCard::Null),
                               "Q_AUDIO=" + audioDevice};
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
    EXPECT_EQ(reader.frameCount() % 273, 0);
    EXPECT_EQ(static_cast<long>(std::filesystem::file_size(copy + "/audio_data.wav")),
              44L + reader.frameCount());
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
