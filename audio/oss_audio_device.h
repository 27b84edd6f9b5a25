#pragma once

#include "audio/audio_device.h"

#include <memory>

// The sound card through the OSS device /dev/dsp: 1- and 2-byte samples, playback in
// power-of-two fragments of about a sixtieth of a second (about 0.2 s in all). Read and
// write errors are printed (perror) and give no frames. The destructor closes what is open.
class VtOSSAudioDevice : public VtAudioDevice
{
public:
    VtOSSAudioDevice();
    ~VtOSSAudioDevice() override;
    VtOSSAudioDevice(const VtOSSAudioDevice&) = delete;
    VtOSSAudioDevice& operator=(const VtOSSAudioDevice&) = delete;

    // On a failed reopen the previous format is put back.
    bool configure(VtStr* errors, int sampleSize, int channels, float rate) override;
    bool isOpen(int direction) const override;
    // errors may be null (the text is dropped). A format with no bytes in a sixtieth of a
    // second fails with "Audio device is not configured." before the device is opened.
    bool open(VtStr* errors, int direction) override;
    // Playback first plays one fragment of silence.
    void close(int direction) override;
    void write(const unsigned char* frames, int count) override;
    int sampleSize() const override;
    int channels() const override;
    float rate() const override;
    int read(unsigned char* buffer, int count, bool waitAvailable) override;

    // The playback fragment in bytes, and its duration in seconds.
    int outputFragmentBytes() const;
    float outputFragmentSeconds() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
