/*
 * Plays into and records from a clip by copying frames at two separate positions. write and read
 * each move their own position on by the frames handled, so playing does not disturb recording
 * progress. The format lives in the clip alone: configure changes it there and the getters ask the
 * clip.
 */
#include "audio/buffer_audio_device.h"

#include "audio/audio_samples.h"

#include <algorithm>
#include <vector>

VtBufferAudioDevice::VtBufferAudioDevice(VtAudioSamples& clip) : m_clip(clip) {}

bool VtBufferAudioDevice::configure(VtStr*, int sampleSize, int channels, float rate)
{
    m_clip.setFormat(sampleSize, channels, static_cast<int>(rate));
    return true;
}

bool VtBufferAudioDevice::isOpen(int direction) const
{
    // Any direction other than kPlay counts as recording, here and in open and close.
    return direction == kPlay ? m_playOpen : m_recordOpen;
}

bool VtBufferAudioDevice::open(VtStr*, int direction)
{
    (direction == kPlay ? m_playOpen : m_recordOpen) = true;
    return true;
}

void VtBufferAudioDevice::close(int direction)
{
    if (direction == kPlay) {
        m_playOpen = false;
        m_writePosition = 0;
    } else {
        m_recordOpen = false;
        m_readPosition = 0;
    }
}

void VtBufferAudioDevice::write(const unsigned char* frames, int count)
{
    if (count <= 0) return;
    if (m_clip.sampleSize() == 1) {
        // The clip holds 1-byte samples signed.
        std::vector<unsigned char> copy(frames, frames + static_cast<size_t>(count) * m_clip.channels());
        // Moves the midpoint from 128 to 0: 128 becomes 0, 255 becomes 127, and 0 becomes 128,
        // which is -128 as a signed byte.
        for (unsigned char& b : copy) b = static_cast<unsigned char>(b - 128);
        m_clip.writeFrames(copy.data(), count, m_writePosition);
    } else {
        m_clip.writeFrames(frames, count, m_writePosition);
    }
    m_writePosition += count;
}

int VtBufferAudioDevice::sampleSize() const { return m_clip.sampleSize(); }
int VtBufferAudioDevice::channels() const { return m_clip.channels(); }
float VtBufferAudioDevice::rate() const { return static_cast<float>(m_clip.rate()); }

int VtBufferAudioDevice::read(unsigned char* buffer, int count, bool)
{
    // With 100 frames in the clip and the position at 90, a request for 20 gives 10 and the next
    // one 0. The lower bound covers a clip that has become shorter than the position.
    const int frames = std::max(0, std::min(count, m_clip.frameCount() - m_readPosition));
    if (frames > 0) m_clip.copyFrames(buffer, frames, m_readPosition);
    m_readPosition += frames;
    return frames;
}
