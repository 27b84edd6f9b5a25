#pragma once

#include "audio/audio_device.h"

class VtAudioSamples;

// An audio device whose sound card is a clip in memory: what is played into it is written
// into the clip (1-byte samples turned signed), recording reads from the clip. Opening
// always succeeds; closing a direction moves its position back to the start.
class VtBufferAudioDevice : public VtAudioDevice
{
public:
    // clip is not owned and must outlive the device.
    explicit VtBufferAudioDevice(VtAudioSamples& clip);

    // Sets the clip's format (the rate truncated); always true.
    bool configure(VtStr* errors, int sampleSize, int channels, float rate) override;
    bool isOpen(int direction) const override;
    bool open(VtStr* errors, int direction) override;
    void close(int direction) override;
    void write(const unsigned char* frames, int count) override;
    int sampleSize() const override;
    int channels() const override;
    float rate() const override;
    // Up to count frames from the read position on; 0 at the clip's end.
    int read(unsigned char* buffer, int count, bool waitAvailable) override;

private:
    VtAudioSamples& m_clip;
    bool m_recordOpen = false;
    bool m_playOpen = false;
    int m_readPosition = 0;
    int m_writePosition = 0;
};
