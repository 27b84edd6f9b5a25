// Audio clips and the buffer device: cropping by frames and video frames with the broadcast
// time reference, timecodes, saving and loading 8-bit clips, playing a clip through a mixer
// onto a buffer device at another rate, and the buffer device's own reads and writes.

#include "audio/audio_mixer.h"
#include "audio/audio_samples.h"
#include "audio/buffer_audio_device.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using test_support::TempDir;

// A mono clip of 4-byte samples whose value is the frame's index.
VtAudioSamples indexClip(int frames, int rate)
{
    // Sample value equals frame index, so a sample read back after a crop names the source frame
    // it came from. The format is set first because setData gets a bare pointer and a frame count:
    // 4 bytes times 1 channel gives the size of a frame.
    VtAudioSamples clip;
    clip.setFormat(4, 1, rate);
    std::vector<int32_t> values(static_cast<size_t>(frames));
    std::iota(values.begin(), values.end(), 0);
    clip.setData(values.data(), frames);
    return clip;
}

int32_t sampleAt(const VtAudioSamples& clip, int frame)
{
    int32_t value = 0;
    clip.copyFrames(&value, 1, frame);
    return value;
}

TEST(AudioSamplesTest, CroppingToVideoFramesKeepsTheirAudio)
{
    VtAudioSamples clip = indexClip(48000, 48000);
    clip.cropToVideoFrames(2, 3);  // 800 frames per video frame at 60 per second
    // Video frames count from 1 and both ends are kept: frame 2 starts at (2 - 1) * 800 = 800 and
    // frame 3 ends at 3 * 800 - 1 = 2399, which leaves 1600 audio frames.
    ASSERT_EQ(clip.frameCount(), 1600);
    EXPECT_EQ(sampleAt(clip, 0), 800);
    EXPECT_EQ(sampleAt(clip, 1599), 2399);
    EXPECT_EQ(clip.durationInVideoFrames(), 2);
}

TEST(AudioSamplesTest, CroppingMovesTheTimeReferenceWithTheFirstFrameKept)
{
    VtAudioSamples clip = indexClip(1000, 48000);
    VtBroadcastInfo info;
    // This is 64 below 2^32, so moving on by 100 frames must give high word 3 and low word 36.
    // Adding to the low word alone would lose the carry.
    info.timeReferenceLow = 0xffffffc0u;  // the move carries into the high word
    info.timeReferenceHigh = 2;
    clip.setBroadcastInfo(info);
    clip.crop(100, 199);
    EXPECT_EQ(clip.frameCount(), 100);
    EXPECT_EQ(sampleAt(clip, 0), 100);
    EXPECT_EQ(clip.broadcastInfo().timeReference(), (uint64_t{2} << 32) + 0xffffffc0u + 100);
}

TEST(AudioSamplesTest, TimecodesCountFromTheTimeReference)
{
    VtAudioSamples clip = indexClip(48000, 48000);
    VtBroadcastInfo info;
    info.setTimeReference(uint64_t{48000} * 3600);  // one hour after midnight
    clip.setBroadcastInfo(info);
    VtPackedTimecode code = 0;
    ASSERT_TRUE(clip.timecodeAtVideoFrame(code, 31, false, 30.0f));
    VtTimecode expected;
    expected.hours = 1;
    expected.seconds = 0;
    expected.frames = 15;  // video frame 31 at 60 per second is half a second in
    expected.rate = 30;
    EXPECT_EQ(code, expected.pack());
    // 48000 frames at 48000 per second last one second, which is 60 video frames, so 61 is the
    // first one past the end.
    EXPECT_FALSE(clip.timecodeAtVideoFrame(code, 61, false, 30.0f)) << "beyond the clip";
    EXPECT_FALSE(clip.timecodeAtSeconds(code, false, -0.5, 30.0f));
}

TEST(AudioSamplesTest, AnEightBitClipSavedAndLoadedIsUnchanged)
{
    TempDir dir("mokar_audio");
    VtAudioSamples clip;
    clip.setFormat(1, 2, 16384);
    // Two channels of one byte make 2 bytes per frame, so these 8 bytes are 4 frames. The extremes
    // and the values around zero would expose a sign mix-up, since 8-bit WAV data is unsigned
    // while the clip holds signed samples.
    const signed char frames[8] = {-128, 127, -1, 0, 1, 64, -64, 5};
    clip.setData(frames, 4);
    ASSERT_TRUE(clip.save(dir.file("clip.wav").c_str()));
    VtAudioSamples loaded;
    ASSERT_TRUE(loaded.loadFile(dir.file("clip.wav").c_str()));
    EXPECT_EQ(loaded.sampleSize(), 1);
    EXPECT_EQ(loaded.channels(), 2);
    EXPECT_EQ(loaded.rate(), 16384);
    ASSERT_EQ(loaded.frameCount(), 4);
    EXPECT_EQ(std::memcmp(loaded.data(), frames, 8), 0);
    // An 8-bit sample is scaled to the 16-bit range by 256, so -128 becomes -32768; the float
    // value divides that by 32768, so 127 becomes about 0.992.
    EXPECT_EQ(loaded.sampleValue(0, 0).scaled, -128 * 256);
    EXPECT_FLOAT_EQ(loaded.sampleValue(0, 1).value, 127 * 256 / 32768.0f);

    // The default status is shared, so it is emptied first to make the failed load's message the
    // first one, and emptied again afterwards for the tests that follow.
    VtDefaultStatus.clear();
    EXPECT_FALSE(loaded.loadFile(dir.file("missing.wav").c_str()));
    EXPECT_EQ(std::string(VtDefaultStatus.first()->text().c_str()),
              "Could not read " + dir.file("missing.wav") + ".");
    VtDefaultStatus.clear();
}

TEST(AudioSamplesTest, AClipAtHalfTheDeviceRateIsQueuedWithEveryFrameTwice)
{
    // Locals are destroyed in reverse order: the mixer goes before the device it was given, and
    // the device before the clip it plays into.
    VtAudioSamples output;
    VtBufferAudioDevice device(output);
    device.configure(nullptr, 2, 2, 44100.0f);
    device.open(nullptr, VtAudioDevice::kPlay);
    VtAudioMixer mixer(&device, false);

    VtAudioSamples clip;
    clip.setFormat(2, 1, 22050);
    const int16_t frames[3] = {1000, -2000, 3000};
    clip.setData(frames, 3);
    clip.setMixer(&mixer);
    VtStr errors;
    // Samples and mixer are already set here, so the disabled port is what is left to refuse the
    // stream.
    EXPECT_FALSE(clip.openStream(&errors));
    EXPECT_STREQ(errors.c_str(), "Audio port not enabled.");
    clip.setPortEnabled(true);
    ASSERT_TRUE(clip.openStream(&errors)) << errors.c_str();
    clip.queueAll();
    clip.closeStream();

    // Mono into both device channels, each clip frame twice.
    ASSERT_EQ(output.frameCount(), 6);
    // Three clip frames at 22050 fill six device frames at 44100, and six frames of two channels
    // are 12 values.
    std::vector<int16_t> played(12);
    output.copyFrames(played.data(), 6, 0);
    EXPECT_EQ(played, (std::vector<int16_t>{1000, 1000, 1000, 1000, -2000, -2000, -2000, -2000,
                                            3000, 3000, 3000, 3000}));

    // Mixer and port are set as before, so this time the missing samples are the reason for the
    // refusal.
    VtAudioSamples empty;
    empty.setMixer(&mixer);
    empty.setPortEnabled(true);
    EXPECT_FALSE(empty.openStream(&errors));
    EXPECT_STREQ(errors.c_str(), "No audio samples.");
}

TEST(BufferAudioDeviceTest, PlaysIntoTheClipAndRecordsFromIt)
{
    VtAudioSamples clip;
    VtBufferAudioDevice device(clip);
    ASSERT_TRUE(device.configure(nullptr, 1, 1, 8000.5f));
    EXPECT_EQ(clip.rate(), 8000);
    ASSERT_TRUE(device.open(nullptr, VtAudioDevice::kPlay));
    const unsigned char unsignedFrames[5] = {128, 0, 255, 129, 127};
    device.write(unsignedFrames, 5);
    ASSERT_EQ(clip.frameCount(), 5);
    // Device bytes are unsigned with 128 as silence, and the clip holds each one less 128: 0
    // becomes -128, 255 becomes 127 and 127 becomes -1.
    const signed char held[5] = {0, -128, 127, 1, -1};
    EXPECT_EQ(std::memcmp(clip.data(), held, 5), 0) << "held signed";

    ASSERT_TRUE(device.open(nullptr, VtAudioDevice::kRecord));
    unsigned char read[4] = {};
    // The clip holds five frames, so reads of four return 4, then 1, then 0 at the end.
    EXPECT_EQ(device.read(read, 4, false), 4);
    EXPECT_EQ(device.read(read, 4, false), 1) << "fewer than asked near the end";
    EXPECT_EQ(device.read(read, 4, false), 0);
    device.close(VtAudioDevice::kRecord);
    EXPECT_EQ(device.read(read, 4, false), 4) << "a close moves back to the start";
}

}  // namespace
