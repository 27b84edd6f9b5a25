/*
 * Holds one sound clip in memory, loads, saves and edits it, and plays it through a mixer. All
 * state sits in one record: interleaved frames, their format, the video frame rate and the index
 * of an open mixer stream. Samples of 1 byte are kept signed. The queue methods turn seconds, clip
 * frames or video frames (counted from 1) into device frames and end in queueSamples(), which
 * converts to the device's format. Without an open stream queueSamples() does nothing, so
 * openStream() or updatePort() has to come first.
 */
#include "audio/audio_samples.h"

#include "audio/audio_device.h"
#include "audio/audio_file_reader.h"
#include "audio/audio_file_writer.h"
#include "audio/audio_mixer.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

struct VtAudioSamples::Record
{
    bool hasBroadcastInfo = false;
    VtBroadcastInfo broadcastInfo;
    int channels = 0;
    int frameCount = 0;
    int sampleSize = 0;
    int rate = 0;
    float videoFrameRate = 60.0f;
    bool portEnabled = false;
    std::vector<unsigned char> samples;
    VtAudioMixer* mixer = nullptr;  // null: the process-wide mixer
    int streamIndex = -1;

    int frameBytes() const { return channels * sampleSize; }
    VtAudioMixer& theMixer() const { return mixer ? *mixer : VtAudioMixer::instance(); }
};

VtAudioSamples::VtAudioSamples() : m_record(std::make_unique<Record>()) {}

VtAudioSamples::~VtAudioSamples()
{
    closeStream();
}

VtAudioSamples::VtAudioSamples(const VtAudioSamples& other)
    : m_record(std::make_unique<Record>(*other.m_record))
{
    // The stream belongs to the other object, and with a shared index both would close it. The
    // copy also goes back to the process-wide mixer.
    m_record->streamIndex = -1;
    m_record->mixer = nullptr;
}

VtAudioSamples& VtAudioSamples::operator=(const VtAudioSamples& other)
{
    if (this == &other) return *this;
    // Closed before the record is overwritten, because the index and mixer needed for closing
    // would be lost.
    closeStream();
    *m_record = *other.m_record;
    m_record->streamIndex = -1;
    m_record->mixer = nullptr;
    return *this;
}

bool VtAudioSamples::loadFile(const VtStr& path)
{
    VtAudioFileReader reader;
    // When open() fails, load() is not called and the old clip stays; when load() fails, the clip
    // is left empty.
    if (!reader.open(path, VtDefaultStatus) || !load(reader)) {
        VtDefaultStatus.error(VtStr("Could not read ") + path + ".");
        return false;
    }
    return true;
}

bool VtAudioSamples::loadMemory(const VtByteBuffer& image)
{
    VtAudioFileReader reader;
    return reader.openMemory(image) && load(reader);
}

bool VtAudioSamples::load(VtAudioFileReader& reader)
{
    Record& r = *m_record;
    // An open stream was made for the old format, which the new samples need not share.
    closeStream();
    r.samples.clear();
    r.frameCount = 0;
    r.hasBroadcastInfo = reader.hasBroadcastInfo();
    if (r.hasBroadcastInfo) r.broadcastInfo = reader.broadcastInfo();
    const int frames = std::max(0, reader.frameCount());
    const size_t frameBytes = static_cast<size_t>(reader.sampleSize()) * reader.channels();
    std::vector<unsigned char> samples(static_cast<size_t>(frames) * frameBytes);
    const int read = reader.readFrames(samples.data(), frames);
    reader.close();
    // A short read rejects the whole clip. The format fields are set only after this check, so
    // they keep their old values on failure.
    if (read < frames) return false;
    r.rate = reader.rate();
    r.channels = reader.channels();
    r.sampleSize = reader.sampleSize();
    r.samples = std::move(samples);
    r.frameCount = frames;
    return true;
}

bool VtAudioSamples::save(const VtStr& path) const
{
    const Record& r = *m_record;
    VtAudioFileWriter writer;
    if (!writer.create(path, r.rate, r.sampleSize, r.channels)) return false;
    int written = 0;
    if (r.sampleSize == 1) {
        // The file holds 8-bit samples unsigned.
        std::vector<unsigned char> unsignedSamples(r.samples);
        // Samples in memory are signed: -128 becomes 0, 0 becomes 128 and 127 becomes 255. The
        // change is made on a copy, so the clip itself stays as it is.
        for (unsigned char& b : unsignedSamples) b = static_cast<unsigned char>(b + 128);
        written = writer.writeFrames(unsignedSamples.data(), r.frameCount);
    } else {
        written = writer.writeFrames(r.samples.data(), r.frameCount);
    }
    const bool closed = writer.close();
    return closed && written == r.frameCount;
}

void VtAudioSamples::setFormat(int sampleSize, int channels, int rate)
{
    Record& r = *m_record;
    r.sampleSize = sampleSize;
    r.channels = channels;
    r.rate = rate;
    // The frame count is kept but the bytes are not converted: 100 frames going from 2 to 4 bytes
    // each keep their old 200 bytes and get 200 zero bytes after them.
    r.samples.resize(static_cast<size_t>(r.frameCount) * r.frameBytes());
}

void VtAudioSamples::setData(const void* frames, int count)
{
    Record& r = *m_record;
    const auto* bytes = static_cast<const unsigned char*>(frames);
    r.samples.assign(bytes, bytes + static_cast<size_t>(count) * r.frameBytes());
    r.frameCount = count;
}

void VtAudioSamples::setFrameCount(int n)
{
    Record& r = *m_record;
    // Added frames are zero, which is silence for signed samples; a negative n counts as 0.
    r.samples.resize(static_cast<size_t>(std::max(0, n)) * r.frameBytes(), 0);
    r.frameCount = std::max(0, n);
}

void VtAudioSamples::writeFrames(const void* frames, int count, int at)
{
    if (count <= 0 || at < 0) return;
    Record& r = *m_record;
    // Writing 10 frames at 120 into a clip of 100 grows it to 130 and leaves frames 100 to 119
    // silent.
    if (at + count > r.frameCount) setFrameCount(at + count);
    std::memcpy(r.samples.data() + static_cast<size_t>(at) * r.frameBytes(), frames,
                static_cast<size_t>(count) * r.frameBytes());
}

void VtAudioSamples::copyFrames(void* destination, int count, int from) const
{
    const Record& r = *m_record;
    // A range that does not fit whole copies nothing, and the destination stays untouched.
    if (count <= 0 || from < 0 || from + count > r.frameCount) return;
    std::memcpy(destination, r.samples.data() + static_cast<size_t>(from) * r.frameBytes(),
                static_cast<size_t>(count) * r.frameBytes());
}

void VtAudioSamples::crop(int first, int last)
{
    Record& r = *m_record;
    first = std::max(0, first);
    // The last frame is included: with 10 frames, crop(3, 20) ends at frame 9 and keeps 7.
    last = std::min(last, r.frameCount - 1);
    const int kept = std::max(0, last - first + 1);
    const size_t bytes = static_cast<size_t>(r.frameBytes());
    std::vector<unsigned char> samples(r.samples.begin() + static_cast<std::ptrdiff_t>(first * bytes),
                                       r.samples.begin() +
                                           static_cast<std::ptrdiff_t>((first + kept) * bytes));
    r.samples = std::move(samples);
    r.frameCount = kept;
    if (r.hasBroadcastInfo) {
        // The time reference counts samples, so cutting at the front moves it on by the number
        // cut; cutting at the end leaves it alone.
        r.broadcastInfo.setTimeReference(r.broadcastInfo.timeReference() + static_cast<uint64_t>(first));
    }
}

void VtAudioSamples::cropToVideoFrames(int firstVideoFrame, int lastVideoFrame)
{
    const Record& r = *m_record;
    const float perVideoFrame = static_cast<float>(r.rate) / r.videoFrameRate;
    // Both ends are included. At 48000 samples and 60 video frames per second, video frames 2 to 3
    // cover samples 800 to 2399.
    const int first = static_cast<int>((firstVideoFrame - 1) * perVideoFrame);
    const int end = std::min(r.frameCount, static_cast<int>(lastVideoFrame * perVideoFrame));
    crop(first, end - 1);
}

void VtAudioSamples::extractVideoFrame(VtAudioSamples& destination, int videoFrame) const
{
    const Record& r = *m_record;
    const float perVideoFrame = static_cast<float>(r.rate) / r.videoFrameRate;
    const int first = std::max(0, static_cast<int>((videoFrame - 1) * perVideoFrame));
    const int end = std::min(r.frameCount, static_cast<int>(videoFrame * perVideoFrame));
    // The format must be set first, because setData() works out its byte count from the
    // destination's own frame size.
    destination.setFormat(r.sampleSize, r.channels, r.rate);
    destination.setVideoFrameRate(r.videoFrameRate);
    const int count = std::max(0, end - first);
    destination.setData(r.samples.data() + static_cast<size_t>(first) * r.frameBytes(), count);
}

VtAudioSamples::SampleValue VtAudioSamples::sampleValue(int frame, int channel) const
{
    const Record& r = *m_record;
    SampleValue value;
    if (frame < 0 || frame >= r.frameCount || channel < 0 || channel >= r.channels) return value;
    value.scaled = VtAudioSampleAt16Bits(
        r.samples.data() + static_cast<size_t>(frame) * r.frameBytes() + channel * r.sampleSize,
        r.sampleSize);
    value.value = static_cast<float>(value.scaled) * (1.0f / 32768.0f);
    return value;
}

float VtAudioSamples::sampleOfVideoFrame(int videoFrame) const
{
    const Record& r = *m_record;
    return (videoFrame - 1) * static_cast<float>(r.rate) / r.videoFrameRate;
}

float VtAudioSamples::deviceSampleOfVideoFrame(int videoFrame) const
{
    const Record& r = *m_record;
    // Counted at the device's rate and not the clip's, which is the unit queueSamples() takes.
    return (videoFrame - 1) * r.theMixer().deviceRate() / r.videoFrameRate;
}

int VtAudioSamples::durationInVideoFrames() const
{
    const Record& r = *m_record;
    if (r.rate <= 0) return 0;
    // A video frame that has begun counts whole: 801 samples at 48000 per second and 60 video
    // frames per second make 1.00125, so 2.
    return static_cast<int>(std::ceil(static_cast<double>(r.frameCount) * r.videoFrameRate / r.rate));
}

bool VtAudioSamples::timecodeAtSeconds(VtPackedTimecode& timecode, bool dropFrame, double seconds,
                                       float videoRate) const
{
    const Record& r = *m_record;
    if (seconds < 0.0 || r.rate <= 0) return false;
    // The reference is in samples, so dividing by the clip's rate gives seconds that can be added
    // to the position.
    const double reference = static_cast<double>(r.broadcastInfo.timeReference()) / r.rate;
    const int64_t frames = static_cast<int64_t>(std::floor(videoRate * (seconds + reference)));
    VtTimecode code;
    // The frame count uses the exact rate, the timecode the nearest whole one: at 29.97, 10 s from
    // a zero reference give 299 frames and a rate of 30.
    if (!code.fromFrameCount(frames, static_cast<int>(std::floor(videoRate + 0.5f)), dropFrame))
        return false;
    timecode = code.pack();
    return true;
}

bool VtAudioSamples::timecodeAtVideoFrame(VtPackedTimecode& timecode, int videoFrame,
                                          bool dropFrame, float videoRate) const
{
    const Record& r = *m_record;
    if (r.rate <= 0) return false;
    // Video frame 1 is sample 0. A position at or past the clip's end gets no timecode.
    const int sample = static_cast<int>(r.rate / r.videoFrameRate * (videoFrame - 1));
    if (sample >= r.frameCount) return false;
    return timecodeAtSeconds(timecode, dropFrame, static_cast<double>(sample) / r.rate, videoRate);
}

bool VtAudioSamples::openStream(VtStr* errors)
{
    Record& r = *m_record;
    if (!r.portEnabled) {
        if (errors) *errors = "Audio port not enabled.";
        return false;
    }
    if (r.frameCount == 0) {
        if (errors) *errors = "No audio samples.";
        return false;
    }
    // The refusals above leave an open stream alone; from here on the old one is replaced, so the
    // object holds at most one.
    closeStream();
    VtStr text;
    r.streamIndex = r.theMixer().openStream(r.sampleSize, r.channels, &text,
                                            static_cast<float>(r.rate));
    if (errors) *errors = text;
    return text.isNull() || text.length() == 0;
}

void VtAudioSamples::closeStream()
{
    Record& r = *m_record;
    if (r.streamIndex < 0) return;
    r.theMixer().closeStream(r.streamIndex);
    r.streamIndex = -1;
}

void VtAudioSamples::updatePort()
{
    const Record& r = *m_record;
    // setPortEnabled() only sets the flag; the stream follows when this method is called.
    if (r.portEnabled && r.streamIndex < 0) openStream(nullptr);
    else if (!r.portEnabled && r.streamIndex >= 0) closeStream();
}

// Both first and count are in device frames. The block is built whole in the mixer's channel count
// and sample size, with silence where it reaches outside the clip, and is then queued in one call.
void VtAudioSamples::queueSamples(int first, int count, float startGain, float endGain)
{
    const Record& r = *m_record;
    if (count <= 0 || r.streamIndex < 0) return;
    VtAudioMixer& mixer = r.theMixer();
    const int deviceChannels = mixer.deviceChannels();
    const int deviceSampleSize = mixer.deviceSampleSize();
    const int deviceRate = static_cast<int>(mixer.deviceRate());
    if (deviceRate <= 0 || r.rate <= 0 || r.channels <= 0) return;
    const size_t stride = static_cast<size_t>(deviceChannels) * deviceSampleSize;
    std::vector<unsigned char> block(static_cast<size_t>(count) * stride);
    // A plain copy will do only when nothing has to change. The range test is part of that: memcpy
    // would read outside the clip, where the other path gives silence.
    if (r.rate == deviceRate && startGain == 1.0f && endGain == 1.0f && first >= 0 &&
        first + count <= r.frameCount && r.sampleSize == deviceSampleSize &&
        r.channels == deviceChannels) {
        std::memcpy(block.data(), r.samples.data() + static_cast<size_t>(first) * stride, block.size());
    } else {
        // The clip position of device frame first, then nearest-sample steps at the ratio.
        const double position = static_cast<double>(first) * r.rate / deviceRate;
        // Rounded down and not towards zero, so a position of -0.5 becomes frame -1 with half a
        // frame as remainder, and not frame 0.
        int64_t frame = static_cast<int64_t>(std::floor(position));
        int64_t remainder = static_cast<int64_t>(std::floor((position - frame) * deviceRate));
        for (int j = 0; j < count; ++j) {
            // The ramp ends one step short of endGain: 4 frames from 0 to 1 get 0, 0.25, 0.5 and
            // 0.75, so a following block can begin at 1 without a repeated step.
            const float gain = startGain + (static_cast<float>(j) / count) * (endGain - startGain);
            for (int i = 0; i < deviceChannels; ++i) {
                int value = 0;
                if (frame >= 0 && frame < r.frameCount) {
                    // Device channels beyond the clip's repeat its last one, so a mono clip fills
                    // both channels of a stereo device.
                    const int channel = std::min(i, r.channels - 1);
                    value = VtAudioSampleAt16Bits(r.samples.data() + static_cast<size_t>(frame) * r.frameBytes() +
                                               channel * r.sampleSize,
                                           r.sampleSize);
                }
                const int scaled = static_cast<int>(std::floor(value * gain + 0.5f));
                // Mixer buffers hold 1-byte samples signed.
                VtAudioPutSample16(block.data() + j * stride + i * deviceSampleSize, scaled,
                                   deviceSampleSize, false);
            }
            // Whole-number steps gather no rounding error. From 22050 to 44100 the sum is first
            // 22050 (step 0, remainder 22050), then 44100 (step 1, remainder 0), so each clip
            // frame is used twice.
            frame += (r.rate + remainder) / deviceRate;
            remainder = (r.rate + remainder) % deviceRate;
        }
    }
    mixer.queue(r.streamIndex, block.data(), count);
}

void VtAudioSamples::queueSeconds(double start, double duration, float startGain, float endGain)
{
    if (start < 0.0) return;
    const double deviceRate = m_record->theMixer().deviceRate();
    const int first = static_cast<int>(deviceRate * start);
    // The count is the difference of two truncated positions and not a truncated duration, so
    // rounding opens no gap between ranges that share an end.
    queueSamples(first, static_cast<int>(deviceRate * (start + duration)) - first, startGain, endGain);
}

void VtAudioSamples::queueFrames(int first, int count)
{
    const Record& r = *m_record;
    // Cuts the request at the clip's end, where queueSamples() would go on with silence.
    count = std::min(count, r.frameCount - first);
    if (count <= 0 || r.rate <= 0) return;
    const double deviceRate = r.theMixer().deviceRate();
    const int deviceFirst = static_cast<int>(deviceRate * first / r.rate);
    const int deviceEnd = static_cast<int>(deviceRate * (first + count) / r.rate);
    queueSamples(deviceFirst, deviceEnd - deviceFirst, 1.0f, 1.0f);
}

void VtAudioSamples::queueVideoFrames(int firstVideoFrame, int count)
{
    const Record& r = *m_record;
    const double perVideoFrame = r.theMixer().deviceRate() / r.videoFrameRate;
    // At a device rate of 44100 and 24 video frames per second, one video frame is 1837.5 device
    // frames: frame 1 takes 0 to 1836 and frame 2 takes 1837 to 3674, with no gap or overlap.
    const int deviceFirst = static_cast<int>(perVideoFrame * (firstVideoFrame - 1));
    const int deviceEnd = static_cast<int>(perVideoFrame * (firstVideoFrame + count - 1));
    queueSamples(deviceFirst, deviceEnd - deviceFirst, 1.0f, 1.0f);
}

void VtAudioSamples::queueAll()
{
    queueFrames(0, m_record->frameCount);
}

void VtAudioSamples::printStreamState(std::ostream& out) const
{
    const Record& r = *m_record;
    if (!r.mixer) {
        out << "audio samples stream state: mixer does not exist\n";
        return;
    }
    r.mixer->printState(out);
}

int VtAudioSamples::channels() const { return m_record->channels; }
int VtAudioSamples::frameCount() const { return m_record->frameCount; }
int VtAudioSamples::sampleSize() const { return m_record->sampleSize; }
int VtAudioSamples::rate() const { return m_record->rate; }
int VtAudioSamples::bytesPerSecond() const { return m_record->frameBytes() * m_record->rate; }
int VtAudioSamples::totalBytes() const { return static_cast<int>(m_record->samples.size()); }
// The pointer holds only until the samples are next resized, replaced or loaded.
const unsigned char* VtAudioSamples::data() const { return m_record->samples.data(); }
float VtAudioSamples::videoFrameRate() const { return m_record->videoFrameRate; }
void VtAudioSamples::setVideoFrameRate(float rate) { m_record->videoFrameRate = rate; }
bool VtAudioSamples::portEnabled() const { return m_record->portEnabled; }
void VtAudioSamples::setPortEnabled(bool enabled) { m_record->portEnabled = enabled; }
bool VtAudioSamples::hasBroadcastInfo() const { return m_record->hasBroadcastInfo; }
const VtBroadcastInfo& VtAudioSamples::broadcastInfo() const { return m_record->broadcastInfo; }
void VtAudioSamples::setBroadcastInfo(const VtBroadcastInfo& info)
{
    m_record->broadcastInfo = info;
    m_record->hasBroadcastInfo = true;
}
int VtAudioSamples::streamIndex() const { return m_record->streamIndex; }
bool VtAudioSamples::streamOpen() const { return m_record->streamIndex != -1; }
VtAudioMixer* VtAudioSamples::mixer() const { return &m_record->theMixer(); }
// An open stream is not closed here, and closeStream() would use its index on the new mixer, so
// close the stream before changing the mixer.
void VtAudioSamples::setMixer(VtAudioMixer* mixer) { m_record->mixer = mixer; }
