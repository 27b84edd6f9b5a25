/*
 * Turns samples between the device formats and 16-bit scale, plays silence through a device's own
 * write, and picks the process-wide device. Both devices are built together the first time one is
 * asked for and then shared; the environment is consulted on every call, so the objects persist
 * but the choice does not. The sample functions hold no state and name sizes 1 and 2, handling any
 * other size as 4 bytes.
 */
#include "audio/audio_device.h"

#include "audio/alsa_audio_device.h"
#include "audio/oss_audio_device.h"
#include "system/environment.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// The two process-wide devices and whether the fallback was announced; made on first use.
struct ProcessDevices
{
    VtOSSAudioDevice oss;
    VtAlsaAudioDevice alsa;
    bool fallbackAnnounced = false;
};

ProcessDevices& processDevices()
{
    // One device of each kind for the process: the sound card is a process-wide resource.
    static ProcessDevices devices;
    return devices;
}

}  // namespace

unsigned char VtAudioSilenceByte(int sampleSize)
{
    return sampleSize == 1 ? 128 : 0;
}

int VtAudioSampleAt16Bits(const unsigned char* p, int sampleSize)
{
    switch (sampleSize) {
        case 1: return static_cast<signed char>(p[0]) * 256;
        // Bytes ff ff give 65535, which the cast turns into -1.
        case 2: return static_cast<int16_t>(p[0] | (p[1] << 8));
        default: {
            const int32_t v = static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) |
                                                   (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24));
            // Division rounds toward zero, so -1 becomes 0, where a shift would give -1.
            return v / 65536;
        }
    }
}

void VtAudioPutSample16(unsigned char* p, int value, int sampleSize, bool unsignedBytes)
{
    value = std::clamp(value, -32768, 32767);
    switch (sampleSize) {
        case 1: {
            const int byte = value / 256;
            // Value 0 gives -128, masked to 128, the unsigned silence; 32767 gives 127 - 128 = -1,
            // masked to 255.
            p[0] = static_cast<unsigned char>((unsignedBytes ? byte - 128 : byte) & 0xff);
            break;
        }
        case 2:
            p[0] = static_cast<unsigned char>(value);
            p[1] = static_cast<unsigned char>(value >> 8);
            break;
        default: {
            // Shifting as unsigned keeps negative values well defined: -1 becomes 0xffff0000,
            // stored as 00 00 ff ff.
            const uint32_t v = static_cast<uint32_t>(value) << 16;
            for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
        }
    }
}

void VtAudioDevice::writeSilence(int count)
{
    if (count <= 0) return;
    const size_t bytes = static_cast<size_t>(count) * sampleSize() * channels();
    std::vector<unsigned char> silence(bytes, VtAudioSilenceByte(sampleSize()));
    write(silence.data(), count);
}

VtAudioDevice* VtGetAudioDevice()
{
    ProcessDevices& devices = processDevices();
    const VtStr value = VtEnvVar("Q_AUDIO");
    const char* name = value.isNull() ? "oss" : value.c_str();
    if (std::strcmp(name, "oss") == 0 && ::access("/dev/dsp", F_OK) != 0) {
        if (!devices.fallbackAnnounced) {
            std::fputs("No /dev/dsp -- falling back to ALSA\n", stderr);
            devices.fallbackAnnounced = true;
        }
        name = "alsa";
    }
    if (std::strcmp(name, "oss") == 0) return &devices.oss;
    if (std::strcmp(name, "alsa") == 0) return &devices.alsa;
    std::fputs("Invalid value for environment variable Q_AUDIO\n", stderr);
    std::fputs("  valid values are: oss alsa\n", stderr);
    // exit runs static destructors, so both devices, already built above, are destroyed on the way
    // out.
    std::exit(1);
}
