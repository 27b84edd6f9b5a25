// The audio devices: the factory's choice by Q_AUDIO, ALSA on sound cards without hardware
// (null for capture, a file for playback), and the OSS device's failure paths on a machine
// without /dev/dsp.

#include "audio/alsa_audio_device.h"
#include "audio/audio_device.h"
#include "audio/oss_audio_device.h"
#include "tests/support/null_sound_card.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using test_support::SoundCard;
using test_support::TempDir;
using test_support::fileText;
using test_support::writeSoundCardHome;

// Checks only that the device file exists, not that it can be opened. The tests that expect OSS to
// fail use this to skip themselves on a machine that has it.
bool hasDsp()
{
    return ::access("/dev/dsp", F_OK) == 0;
}

// Which device the factory returns in a fresh child process, and what it printed.
std::string factoryChoiceInChild(const char* value, int calls)
{
    // The factory is called in a child so that neither the changed environment nor a device it has
    // already made carries over between cases. The child's error output goes to a file, which the
    // parent returns as the result.
    TempDir dir("mokar_audio");
    const std::string log = dir.file("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Descriptor 2 is redirected before the factory runs, so its messages and the device kind
        // written afterwards end up in the same file, in that order.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        // A null value means that the variable is unset, which is not the same as setting it to an
        // empty string.
        if (value) ::setenv("Q_AUDIO", value, 1);
        else ::unsetenv("Q_AUDIO");
        VtAudioDevice* device = nullptr;
        for (int i = 0; i < calls; ++i) device = VtGetAudioDevice();
        const char* kind = dynamic_cast<VtAlsaAudioDevice*>(device) ? "alsa\n" : "oss\n";
        // The kind is written directly to the descriptor because _exit does not flush stdio
        // buffers. _exit is used so that the child does not run the exit handlers inherited from
        // the test program.
        if (::write(2, kind, std::strlen(kind)) < 0) ::_exit(2);
        ::_exit(0);
    }
    // The parent waits for the child to end before it reads the log, otherwise the text could be
    // incomplete.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return fileText(log);
}

TEST(AudioDeviceFactoryTest, QAudioChoosesTheDeviceAndOssFallsBackToAlsaWithoutDsp)
{
    if (hasDsp()) GTEST_SKIP() << "this machine has /dev/dsp";
    struct Case { const char* name; const char* value; std::string output; };
    // The factory is called twice in each case, yet the fallback message is expected once, so the
    // second call must not repeat the choice.
    const Case cases[] = {
        {"unset, twice", nullptr, "No /dev/dsp -- falling back to ALSA\nalsa\n"},
        {"oss", "oss", "No /dev/dsp -- falling back to ALSA\nalsa\n"},
        {"alsa", "alsa", "alsa\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(factoryChoiceInChild(c.value, 2), c.output) << c.name;
}

TEST(AudioDeviceFactoryDeathTest, AnyOtherValueEndsTheProcess)
{
    // The name must match exactly, including its case, and an empty value is an error, not a
    // default. Each attempt runs in a child process, so the parent's environment is unchanged.
    for (const char* value : {"OSS", "", "pulse"}) {
        EXPECT_EXIT(
            {
                ::setenv("Q_AUDIO", value, 1);
                VtGetAudioDevice();
            },
            ::testing::ExitedWithCode(1),
            "^Invalid value for environment variable Q_AUDIO\n  valid values are: oss alsa\n$")
            << "'" << value << "'";
    }
}

// ALSA with the default PCM of a home directory's ~/.asoundrc.
class AlsaDeviceTest : public ::testing::Test
{
protected:
    void use(SoundCard card)
    {
        // ALSA keeps its configuration in a global cache. It has to be dropped, or a later open
        // could still use the settings read from the previous home directory.
        snd_config_update_free_global();
        ::setenv("HOME", writeSoundCardHome(home, card).c_str(), 1);
    }
    void TearDown() override
    {
        snd_config_update_free_global();
        if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
    }

    TempDir home{"mokar_home"};
    // Copied when the fixture is constructed, before use() replaces HOME. A copy is needed because
    // the text returned by getenv may change once setenv is called.
    std::unique_ptr<std::string> savedHome =
        std::getenv("HOME") ? std::make_unique<std::string>(std::getenv("HOME")) : nullptr;
};

TEST_F(AlsaDeviceTest, OpenStepsReportTheirMessageAndLeaveTheDirectionClosed)
{
    struct Case { const char* name; SoundCard card; int sampleSize; const char* message; };
    const Case cases[] = {
        {"sample size 3", SoundCard::Null, 3, "Unsupported audio sample size: "},
        {"no card", SoundCard::Missing, 2, "Can't open device: "},
    };
    for (const Case& c : cases) {
        use(c.card);
        VtAlsaAudioDevice device;
        VtStr errors;
        // Configuring accepts even the sample size 3; the unsupported size is reported only when
        // the device is opened.
        ASSERT_TRUE(device.configure(&errors, c.sampleSize, 1, 16384.0f)) << c.name;
        EXPECT_FALSE(device.open(&errors, VtAudioDevice::kRecord)) << c.name;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The rest of the text depends on the case, and the next check requires that there
        // is some.
        EXPECT_EQ(std::string(errors.c_str()).rfind(c.message, 0), 0u) << c.name << ": " << errors.c_str();
        EXPECT_GT(errors.length(), static_cast<int>(std::strlen(c.message))) << c.name;
        EXPECT_FALSE(device.isOpen(VtAudioDevice::kRecord)) << c.name;
    }
}

TEST_F(AlsaDeviceTest, CaptureOnTheNullCardReadsWholeBlocks)
{
    use(SoundCard::Null);
    VtAlsaAudioDevice device;
    VtStr errors;
    ASSERT_TRUE(device.configure(&errors, 1, 1, 16384.0f));
    ASSERT_TRUE(device.open(&errors, VtAudioDevice::kRecord)) << errors.c_str();
    std::vector<unsigned char> buffer(273);
    // With one byte per sample and one channel, 273 is both the number of frames and the size of
    // the buffer. Passing false asks for the whole block.
    for (int block = 0; block < 3; ++block) ASSERT_EQ(device.read(buffer.data(), 273, false), 273);
    EXPECT_GE(device.read(buffer.data(), 273, true), 1) << "what is available, at least a frame";
    device.close(VtAudioDevice::kRecord);
    EXPECT_FALSE(device.isOpen(VtAudioDevice::kRecord));
}

// Playback into a file: a short first write is padded in front to a period (a tenth of a
// second) and the close plays a whole buffer of silence.
TEST_F(AlsaDeviceTest, AShortFirstWriteIsPaddedToAPeriodWithLeadingSilence)
{
    use(SoundCard::PlaybackToFile);
    {
        VtAlsaAudioDevice device;
        VtStr errors;
        // At 8000 frames per second a tenth of a second is 800 frames, so the first write of 10 is
        // preceded by 790 frames of silence.
        ASSERT_TRUE(device.configure(&errors, 2, 1, 8000.0f));
        ASSERT_TRUE(device.open(&errors, VtAudioDevice::kPlay)) << errors.c_str();
        const int16_t frames[10] = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
        device.write(reinterpret_cast<const unsigned char*>(frames), 10);
        // Once padded, later writes go as they are.
        device.write(reinterpret_cast<const unsigned char*>(frames), 10);
        device.close(VtAudioDevice::kPlay);
    }
    const std::string played = fileText(home.file("played.raw"));
    // The padded period and the second write make 810 samples, and the closing silence must add at
    // least 10 more. Each sample takes two bytes.
    ASSERT_GE(played.size(), 2u * 820);
    std::vector<int16_t> samples(played.size() / 2);
    std::memcpy(samples.data(), played.data(), samples.size() * 2);
    for (int i = 0; i < 790; ++i) ASSERT_EQ(samples[i], 0) << i;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(samples[790 + i], 100 * (i + 1));
        EXPECT_EQ(samples[800 + i], 100 * (i + 1));
    }
    for (size_t i = 810; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;
}

TEST(OssDeviceTest, FailuresWithoutDspOrWithoutAFormat)
{
    if (hasDsp()) GTEST_SKIP() << "this machine has /dev/dsp";
    VtOSSAudioDevice device;
    VtStr errors;
    // Opening before configure has to fail with its own message, without trying the device file.
    EXPECT_FALSE(device.open(&errors, VtAudioDevice::kPlay));
    EXPECT_STREQ(errors.c_str(), "Audio device is not configured.");
    ASSERT_TRUE(device.configure(&errors, 1, 1, 16384.0f));
    for (const int direction : {VtAudioDevice::kRecord, VtAudioDevice::kPlay}) {
        // The text is reset for each direction, so the second comparison cannot pass on the
        // message left by the first.
        errors = VtStr();
        EXPECT_FALSE(device.open(&errors, direction));
        EXPECT_STREQ(errors.c_str(), "Couldn't open /dev/dsp.  No such file or directory");
        EXPECT_FALSE(device.isOpen(direction));
    }
    // Without an errors string the text is dropped.
    EXPECT_FALSE(device.open(nullptr, VtAudioDevice::kRecord));
    EXPECT_FALSE(device.isOpen(3));
}

}  // namespace
