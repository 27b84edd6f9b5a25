/*
 * Queues frames per stream and sums them onto one playback device. queue appends a block and calls
 * mixWhatIsAllowed, which finds how many frames every open stream can supply and passes that count
 * to mix; mix adds, clamps, writes and then removes those frames from each queue. Opening or
 * closing a stream reruns configureDevice over the slots still in use. A closed stream keeps its
 * slot until its queue is empty, no longer holds the others back, and still sounds with what it
 * has left.
 */
#include "audio/audio_mixer.h"

#include "audio/audio_device.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>

VtAudioMixer& VtAudioMixer::instance()
{
    static VtAudioMixer mixer(VtGetAudioDevice());
    return mixer;
}

VtAudioMixer::VtAudioMixer(VtAudioDevice* device, bool manageDevice)
    : m_device(device), m_manageDevice(manageDevice)
{
}

VtAudioMixer::~VtAudioMixer() = default;

int VtAudioMixer::frameBytes() const
{
    return m_device->channels() * m_device->sampleSize();
}

int VtAudioMixer::openStream(int sampleSize, int channels, VtStr* errors, float rate)
{
    int index = 0;
    while (index < streamCount() && !m_streams[index].isFree()) ++index;
    if (index == streamCount()) m_streams.emplace_back();
    // Taken after emplace_back, which may move the streams to new storage.
    Stream& stream = m_streams[index];
    stream.rate = rate;
    stream.sampleSize = sampleSize;
    stream.channels = channels;
    // Marked open before configuring, so that the new format counts; on failure the empty slot
    // becomes free again.
    stream.open = 1;
    stream.buffer.clear();
    if (!configureDevice(errors)) {
        stream.open = 0;
        return -1;
    }
    return index;
}

void VtAudioMixer::closeStream(int index)
{
    if (index < 0 || index >= streamCount()) return;
    // Clearing the flag first lets the other streams go on without waiting for this one; if none
    // is open, everything left is played before the device is reconfigured.
    m_streams[index].open = 0;
    mixWhatIsAllowed();
    VtStr errors;
    if (!configureDevice(&errors)) std::cerr << errors.c_str() << "\n";
}

void VtAudioMixer::queue(int index, const unsigned char* frames, int count)
{
    if (index < 0 || index >= streamCount() || count <= 0) return;
    std::vector<unsigned char>& buffer = m_streams[index].buffer;
    const size_t at = buffer.size();
    const size_t bytes = static_cast<size_t>(count) * frameBytes();
    buffer.resize(at + bytes);
    // Null frames mean silence; 0 fits each width because queued 1-byte samples are signed.
    if (frames) std::memcpy(buffer.data() + at, frames, bytes);
    else std::memset(buffer.data() + at, 0, bytes);
    mixWhatIsAllowed();
}

void VtAudioMixer::queueSilence(int index, int count)
{
    queue(index, nullptr, count);
}

int VtAudioMixer::queuedFrames(int index) const
{
    if (index < 0 || index >= streamCount() || frameBytes() <= 0) return 0;
    return static_cast<int>(m_streams[index].buffer.size()) / frameBytes();
}

void VtAudioMixer::mixWhatIsAllowed()
{
    if (frameBytes() <= 0) return;
    // Staying at -1 means no stream is open, while 0 means an open one is empty and nothing may
    // play yet. Open queues of 300 and 200 frames give 200, leaving 100 on the first.
    int allowed = -1;
    for (const Stream& stream : m_streams) {
        if (!stream.open) continue;
        const int frames = static_cast<int>(stream.buffer.size()) / frameBytes();
        allowed = allowed < 0 ? frames : std::min(allowed, frames);
    }
    if (allowed < 0) flushAll();
    else if (allowed > 0) mix(allowed);
}

void VtAudioMixer::flushAll()
{
    if (frameBytes() <= 0) return;
    int fullest = 0;
    for (const Stream& stream : m_streams) fullest = std::max(fullest, static_cast<int>(stream.buffer.size()) / frameBytes());
    if (fullest > 0) mix(fullest);
}

void VtAudioMixer::mix(int count)
{
    const int channels = m_device->channels();
    const int sampleSize = m_device->sampleSize();
    const int stride = channels * sampleSize;
    m_output.resize(static_cast<size_t>(count) * stride);
    m_sums.resize(static_cast<size_t>(count));
    for (int c = 0; c < channels; ++c) {
        std::fill(m_sums.begin(), m_sums.end(), 0);
        for (const Stream& stream : m_streams) {
            // A shorter queue adds nothing past its end, so it sounds as silence there.
            const int frames = std::min(count, static_cast<int>(stream.buffer.size()) / stride);
            const unsigned char* p = stream.buffer.data() + c * sampleSize;
            for (int k = 0; k < frames; ++k) m_sums[k] += VtAudioSampleAt16Bits(p + k * stride, sampleSize);
        }
        for (int k = 0; k < count; ++k) {
            // Two samples of 20000 sum to 40000 and are clamped to 32767 only here, after all
            // streams are added; 1-byte output turns unsigned for the device.
            VtAudioPutSample16(m_output.data() + k * stride + c * sampleSize, m_sums[k], sampleSize, true);
        }
    }
    m_device->write(m_output.data(), count);
    // What was mixed leaves every queue; the storage stays for the next blocks.
    const size_t used = static_cast<size_t>(count) * stride;
    for (Stream& stream : m_streams) {
        std::vector<unsigned char>& buffer = stream.buffer;
        if (buffer.size() <= used) buffer.clear();
        else buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

bool VtAudioMixer::configureDevice(VtStr* errors)
{
    int active = 0;
    int sampleSize = 0;
    int channels = 0;
    float rate = 0.0f;
    for (const Stream& stream : m_streams) {
        if (stream.isFree()) continue;
        ++active;
        // Each maximum is taken on its own: 2 bytes mono at 44100 with 1 byte stereo at 22050 asks
        // for 2 bytes stereo at 44100.
        sampleSize = std::max(sampleSize, stream.sampleSize);
        channels = std::max(channels, stream.channels);
        rate = std::max(rate, stream.rate);
    }
    m_activeStreams = active;
    if (!m_manageDevice) return true;
    if (active > 0) {
        if (!m_device->configure(errors, sampleSize, channels, rate)) return false;
        // configure reopens only directions that were open, so the first stream needs this
        // separate open.
        if (!m_device->isOpen(VtAudioDevice::kPlay)) return m_device->open(errors, VtAudioDevice::kPlay);
        return true;
    }
    if (m_device->isOpen(VtAudioDevice::kPlay)) m_device->close(VtAudioDevice::kPlay);
    return true;
}

void VtAudioMixer::setDevice(VtAudioDevice* device, bool manageDevice)
{
    // Only swaps the pointer and flag: the old device is left as it is, and a managed new one is
    // configured at the next openStream or closeStream.
    m_device = device;
    m_manageDevice = manageDevice;
}

VtAudioDevice* VtAudioMixer::device() const { return m_device; }
int VtAudioMixer::deviceChannels() const { return m_device->channels(); }
int VtAudioMixer::deviceSampleSize() const { return m_device->sampleSize(); }
float VtAudioMixer::deviceRate() const { return m_device->rate(); }

void VtAudioMixer::printState(std::ostream& out) const
{
    out << "mixer stream states:\n";
    out << "  mixer streams open flag: " << m_activeStreams << "\n";
    out << "  num streams: " << streamCount() << "\n";
    for (int i = 0; i < streamCount(); ++i) {
        const Stream& stream = m_streams[i];
        out << "  stream " << i << " {\n";
        out << "    is open: " << (stream.open == 1 ? "true\n" : "false\n");
        out << "    bytes per samp: " << stream.sampleSize << "\n";
        out << "    channels: " << stream.channels << "\n";
        // The cast prints an address; an unsigned char pointer would be printed as text.
        out << "    buf: " << static_cast<const void*>(stream.buffer.empty() ? nullptr : stream.buffer.data()) << "\n";
        out << "    bufsize: " << stream.buffer.size() << "\n";
        out << "  }\n";
    }
}
