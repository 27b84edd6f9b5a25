// The mixer on a device that keeps what it is told: how much is mixed while streams are
// open, the sums at 16-bit scale with clamping, 8-bit output, and the device format the
// active streams call for.

#include "audio/audio_device.h"
#include "audio/audio_mixer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A device that records its format, its playback state and every frame written.
class KeepingDevice : public VtAudioDevice
{
public:
    // Accepts any format and counts the calls, so a test can tell whether the mixer touched the
    // format at all. Frames kept earlier are not cleared or converted.
    bool configure(VtStr*, int sampleSize, int channels, float rate) override
    {
        m_sampleSize = sampleSize;
        m_channels = channels;
        m_rate = rate;
        ++configures;
        return true;
    }
    bool isOpen(int direction) const override { return direction == kPlay && playing; }
    bool open(VtStr*, int direction) override
    {
        if (direction == kPlay) playing = true;
        return true;
    }
    void close(int direction) override
    {
        if (direction == kPlay) playing = false;
    }
    // The count is in frames, so the bytes kept are count * sample size * channels: 3 frames of
    // 16-bit stereo are 12 bytes. Before the first configure() both factors are 0 and nothing
    // would be kept.
    void write(const unsigned char* frames, int count) override
    {
        played.insert(played.end(), frames, frames + static_cast<size_t>(count) * m_sampleSize * m_channels);
        writes.push_back(count);
    }
    int sampleSize() const override { return m_sampleSize; }
    int channels() const override { return m_channels; }
    float rate() const override { return m_rate; }
    // There is never anything to record; these tests use playback only.
    int read(unsigned char*, int, bool) override { return 0; }

    bool playing = false;
    int configures = 0;
    std::vector<unsigned char> played;
    std::vector<int> writes;  // frames per write

private:
    int m_sampleSize = 0;
    int m_channels = 0;
    float m_rate = 0.0f;
};

// Gives the samples as bytes in the machine's own order, the form in which queue() takes them.
std::vector<unsigned char> samples16(const std::vector<int16_t>& values)
{
    std::vector<unsigned char> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Reads everything played as 16-bit values, so it only makes sense while the device was configured
// with a sample size of 2.
std::vector<int16_t> played16(const KeepingDevice& device)
{
    std::vector<int16_t> values(device.played.size() / 2);
    std::memcpy(values.data(), device.played.data(), values.size() * 2);
    return values;
}

TEST(AudioMixerTest, OpenStreamsAreMixedAsFarAsTheShortestQueue)
{
    KeepingDevice device;
    VtAudioMixer mixer(&device);
    VtStr errors;
    const int a = mixer.openStream(2, 1, &errors, 48000.0f);
    const int b = mixer.openStream(2, 1, &errors, 48000.0f);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    EXPECT_TRUE(device.playing);
    // The temporary vector is gone after this statement, yet 60 of its frames are mixed later, so
    // the mixer must keep its own copy of what is queued.
    mixer.queue(a, samples16(std::vector<int16_t>(100, 10)).data(), 100);
    EXPECT_TRUE(device.writes.empty()) << "nothing is mixed until every open stream has data";
    mixer.queue(b, samples16(std::vector<int16_t>(40, 5)).data(), 40);
    // The shorter queue sets the amount, min(100, 40) = 40 frames, each 10 + 5 = 15. The first
    // stream keeps the other 60.
    EXPECT_EQ(device.writes, std::vector<int>{40});
    EXPECT_EQ(played16(device), std::vector<int16_t>(40, 15));
    EXPECT_EQ(mixer.queuedFrames(a), 60);
    EXPECT_EQ(mixer.queuedFrames(b), 0);

    // Closing one stream leaves the other, which alone is then mixed as it queues.
    mixer.closeStream(b);
    EXPECT_EQ(device.writes, (std::vector<int>{40, 60}));
    EXPECT_TRUE(device.playing);
    // The freed slot is taken again.
    EXPECT_EQ(mixer.openStream(2, 1, &errors, 48000.0f), b);
}

// A closed stream keeps its unplayed frames, and an open stream with an empty queue still holds
// back the mixing. Only when no stream is open are the leftovers played without waiting for more
// data.
TEST(AudioMixerTest, ClosingTheLastOpenStreamMixesWhatIsLeftAndClosesPlayback)
{
    KeepingDevice device;
    VtAudioMixer mixer(&device);
    VtStr errors;
    const int a = mixer.openStream(2, 1, &errors, 48000.0f);
    const int b = mixer.openStream(2, 1, &errors, 48000.0f);
    mixer.queue(a, samples16(std::vector<int16_t>(10, 7)).data(), 10);
    mixer.closeStream(a);  // closed with 10 frames left; b is open and empty
    EXPECT_TRUE(device.writes.empty());
    EXPECT_TRUE(device.playing);
    mixer.closeStream(b);  // no open stream: everything is flushed
    EXPECT_EQ(device.writes, std::vector<int>{10});
    EXPECT_EQ(played16(device), std::vector<int16_t>(10, 7));
    EXPECT_FALSE(device.playing);
}

// Two one-frame streams are added: 30000 + 30000 = 60000 is limited to 32767. In 8 bits the input
// is signed and the output unsigned, so 100 + 100 = 200 is limited to 127 and written as 127 + 128
// = 255. The 32-bit values lie in the upper half: the bytes 0, 0, 1, 0 are 65536, which is 1 at
// 16-bit scale.
TEST(AudioMixerTest, SumsAreClampedAndWrittenInTheDeviceFormat)
{
    struct Case
    {
        const char* name;
        int sampleSize;
        std::vector<unsigned char> a, b;  // one frame of each stream, mono
        std::vector<unsigned char> out;
    };
    const Case cases[] = {
        {"16-bit clamped high", 2, samples16({30000}), samples16({30000}), samples16({32767})},
        {"16-bit clamped low", 2, samples16({-30000}), samples16({-30000}), samples16({-32768})},
        {"8-bit silence", 1, {0}, {0}, {128}},
        {"8-bit signed in, unsigned out", 1, {0x10}, {0xf0}, {128}},  // 16 + (-16)
        {"8-bit full scale", 1, {100}, {100}, {255}},
        {"32-bit", 4, {0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        KeepingDevice device;
        VtAudioMixer mixer(&device);
        VtStr errors;
        const int a = mixer.openStream(c.sampleSize, 1, &errors, 8000.0f);
        // Both streams must be open before either queues. With one open stream the first frame
        // would be played alone and nothing would be summed.
        const int b = mixer.openStream(c.sampleSize, 1, &errors, 8000.0f);
        mixer.queue(a, c.a.data(), 1);
        mixer.queue(b, c.b.data(), 1);
        EXPECT_EQ(device.played, c.out) << c.name;
    }
}

// Channels and rate follow the streams that are open, upwards when one opens and down again when
// it closes. Each property is checked after both steps.
TEST(AudioMixerTest, TheDeviceTakesTheWidestFormatOfTheActiveStreams)
{
    KeepingDevice device;
    VtAudioMixer mixer(&device);
    VtStr errors;
    const int mono = mixer.openStream(2, 1, &errors, 44100.0f);
    EXPECT_EQ(device.channels(), 1);
    EXPECT_EQ(device.rate(), 44100.0f);
    const int stereo = mixer.openStream(2, 2, &errors, 48000.0f);
    EXPECT_EQ(device.channels(), 2);
    EXPECT_EQ(device.rate(), 48000.0f);
    EXPECT_EQ(device.sampleSize(), 2);
    mixer.closeStream(stereo);
    EXPECT_EQ(device.channels(), 1);
    EXPECT_EQ(device.rate(), 44100.0f);

    std::ostringstream state;
    mixer.printState(state);
    // The closed stereo stream still counts in "num streams: 2", so that figure is the number of
    // slots and not of open streams.
    EXPECT_NE(state.str().find("  mixer streams open flag: 1\n  num streams: 2\n  stream 0 {\n"
                               "    is open: true\n    bytes per samp: 2\n    channels: 1\n"),
              std::string::npos)
        << state.str();
    mixer.closeStream(mono);
    EXPECT_FALSE(device.playing);
}

// With false as the second argument the mixer neither configures the device nor opens playback,
// but it still writes to it in the format it finds there.
TEST(AudioMixerTest, WithoutManagingTheDeviceTheMixerLeavesItsFormatAlone)
{
    KeepingDevice device;
    // The test has to set the format itself, since the mixer will not. This is the one call that
    // the count below allows.
    device.configure(nullptr, 2, 2, 44100.0f);
    VtAudioMixer mixer(&device, false);
    VtStr errors;
    const int a = mixer.openStream(1, 1, &errors, 8000.0f);
    EXPECT_EQ(device.configures, 1);
    EXPECT_FALSE(device.playing);
    mixer.queueSilence(a, 3);
    // Three frames of 8-bit mono silence come out as three 16-bit stereo frames, 3 * 2 * 2 = 12
    // bytes. They are zero because 16-bit silence is 0, where 8-bit output would use 128.
    EXPECT_EQ(device.played, std::vector<unsigned char>(12, 0));
}

}  // namespace
