#pragma once

#include "toolkit/str.h"

// A sound card: capture and playback, each direction opened and closed on its own, both in
// one format (sample size, channel count, rate). Frames are interleaved, one frame being
// sample size x channels bytes; 1-byte samples are unsigned (silence 128), 2- and 4-byte
// samples signed little-endian (silence 0). Not thread-safe: one thread uses a device.

class VtAudioDevice;

// The process-wide device that the environment variable Q_AUDIO names: "oss" (also when it
// is unset) or "alsa". "oss" without /dev/dsp falls back to ALSA, printing "No /dev/dsp --
// falling back to ALSA" once per process. Any other value, an empty one included, prints
// "Invalid value for environment variable Q_AUDIO" with the valid values and exits with
// status 1. The devices live until the process ends; the caller never frees them.
VtAudioDevice* VtGetAudioDevice();

class VtAudioDevice
{
public:
    // Directions of open, close and isOpen.
    static constexpr int kRecord = 1;
    static constexpr int kPlay = 2;

    virtual ~VtAudioDevice() = default;

    // Takes the format; the open directions are closed and opened again in it. False, with
    // the reason in errors, when reopening fails.
    virtual bool configure(VtStr* errors, int sampleSize, int channels, float rate) = 0;
    virtual bool isOpen(int direction) const = 0;
    // Opens a direction in the current format; false with the reason in errors.
    virtual bool open(VtStr* errors, int direction) = 0;
    virtual void close(int direction) = 0;
    // Plays count frames.
    virtual void write(const unsigned char* frames, int count) = 0;
    virtual int sampleSize() const = 0;
    virtual int channels() const = 0;
    virtual float rate() const = 0;
    // Records up to count frames into buffer and returns the frames read (less than 1 on
    // failure). With waitAvailable only what is available is read (waiting for at least one
    // frame); otherwise the call blocks until count frames are there.
    virtual int read(unsigned char* buffer, int count, bool waitAvailable) = 0;

    // Plays count frames of silence (nothing for a count of 0).
    void writeSilence(int count);
};

// --- Steps ---

// The byte of silence in the format: 128 for 1-byte samples, else 0.
unsigned char VtAudioSilenceByte(int sampleSize);
// A sample of a mixing buffer (1-byte samples signed) at 16-bit scale: 1-byte samples x 256,
// 2-byte ones as they are, 4-byte ones / 65536.
int VtAudioSampleAt16Bits(const unsigned char* sample, int sampleSize);
// Writes a 16-bit-scale value, clamped to -32768..32767, as one sample: 1-byte samples take
// value / 256 (unsigned, silence 128, when unsignedBytes; else signed), 2-byte ones the
// value, 4-byte ones the value x 65536.
void VtAudioPutSample16(unsigned char* sample, int value, int sampleSize, bool unsignedBytes);
