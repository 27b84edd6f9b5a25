#pragma once

#include "audio/audio_device.h"

#include <memory>

// The sound card through ALSA's PCM device "default" in blocking mode, interleaved access,
// a 16384-frame buffer. Playback is written in whole periods of a tenth of a second: the
// first write after an open, a close or an underrun is padded in front with silence to a
// period. Capture starts at the first read, which first discards what was buffered. Read
// and write errors are handed to the library's recovery, at most 10 times per call; then
// the call gives up (a read returns the frames read so far).
class VtAlsaAudioDevice : public VtAudioDevice
{
public:
    VtAlsaAudioDevice();
    // Closes both directions as configure does and frees the library's global configuration.
    ~VtAlsaAudioDevice() override;
    VtAlsaAudioDevice(const VtAlsaAudioDevice&) = delete;
    VtAlsaAudioDevice& operator=(const VtAlsaAudioDevice&) = delete;

    bool configure(VtStr* errors, int sampleSize, int channels, float rate) override;
    bool isOpen(int direction) const override;
    // A failed step sets errors to its message, ": " and the library's error text ("Can't
    // open device", "Unsupported audio sample size", ...) and closes what it opened.
    bool open(VtStr* errors, int direction) override;
    // Playback first plays one whole buffer of silence.
    void close(int direction) override;
    void write(const unsigned char* frames, int count) override;
    int sampleSize() const override;
    int channels() const override;
    float rate() const override;
    int read(unsigned char* buffer, int count, bool waitAvailable) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
