/*
 * Plays and records interleaved audio through ALSA's default device, with blocking reads and
 * writes. One sample size, channel count and rate serve both directions, and each direction has
 * its own handle, null while closed. Playback pads a short write with leading silence when a
 * stream starts or has been recovered, and closing it first pushes a buffer of silence through.
 * Capture throws away what had gathered before the first read. Both directions retry after stream
 * errors up to a fixed number of recoveries per call.
 */
#include "audio/alsa_audio_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kDeviceName = "default";
// A request only: the device may settle on a nearby size, and closePlayback asks for the actual
// one.
constexpr snd_pcm_uframes_t kBufferFrames = 16384;
// Recoveries one read or write call may attempt before it gives up.
constexpr int kMaxRecoveries = 10;
constexpr int kDiscardChunkBytes = 1024;

// One-byte samples are unsigned, the wider ones signed little-endian. Other sizes give the unknown
// format, which open turns into an error.
snd_pcm_format_t formatOfSampleSize(int sampleSize)
{
    switch (sampleSize) {
        case 1: return SND_PCM_FORMAT_U8;
        case 2: return SND_PCM_FORMAT_S16_LE;
        case 4: return SND_PCM_FORMAT_S32_LE;
        default: return SND_PCM_FORMAT_UNKNOWN;
    }
}

// Rounds to the nearest whole rate, as ALSA takes an integer: 44099.6 becomes 44100.
int roundedRate(float rate)
{
    return static_cast<int>(std::floor(rate + 0.5f));
}

}  // namespace

struct VtAlsaAudioDevice::State
{
    float rate = 0.0f;
    int sampleSize = 0;
    int channels = 0;
    // True after opening or a recovery, when a short write would leave the device with less than a
    // period to start on; false once a write has gone through completely.
    bool padNextWrite = true;
    // Stays true until a read has finished discarding the old input, and is set again by opening
    // or closing capture.
    bool firstRead = true;
    snd_pcm_t* capture = nullptr;
    snd_pcm_t* playback = nullptr;
    std::vector<unsigned char> silence;  // one period of silence
    std::vector<unsigned char> padded;   // a short write padded in front to a period
    // Set by opening playback to a tenth of a second of frames, and the length of both silence and
    // padded.
    int periodFrames = 0;

    int frameBytes() const { return sampleSize * channels; }
    // Returns a reference to the member, so that open can store or clear the handle through it.
    snd_pcm_t*& handle(int direction) { return direction == kPlay ? playback : capture; }
    bool open(VtStr* errors, int direction);
    void closePlayback();
    void closeCapture();
    void writeFrames(const unsigned char* frames, int count);
    void writePadded(const unsigned char* frames, int count);
};

// Configures the device step by step with the current format. The first refused step puts its text
// in errors, if given, closes the handle and leaves it null, so isOpen reports false after a
// failure.
bool VtAlsaAudioDevice::State::open(VtStr* errors, int direction)
{
    snd_pcm_t*& pcm = handle(direction);
    const snd_pcm_stream_t stream =
        direction == kPlay ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    auto fail = [&](const char* step, int error) {
        if (errors) *errors = VtStr((std::string(step) + ": " + snd_strerror(error)).c_str());
        if (pcm) {
            snd_pcm_close(pcm);
            pcm = nullptr;
        }
        return false;
    };
    int error = snd_pcm_open(&pcm, kDeviceName, stream, 0);
    if (error < 0) {
        // Cleared first so that fail does not try to close a handle that was never opened.
        pcm = nullptr;
        return fail("Can't open device", error);
    }
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    snd_pcm_hw_params_any(pcm, params);
    // The library asserts on the unknown format instead of refusing it: refused here, with
    // the text it would give.
    const snd_pcm_format_t format = formatOfSampleSize(sampleSize);
    if (format == SND_PCM_FORMAT_UNKNOWN) return fail("Unsupported audio sample size", -EINVAL);
    if ((error = snd_pcm_hw_params_set_format(pcm, params, format)) < 0)
        return fail("Unsupported audio sample size", error);
    if ((error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return fail("Can't set interleaved mode", error);
    // The rate has to be matched exactly, while the buffer size below may be adjusted to the
    // nearest one possible.
    if ((error = snd_pcm_hw_params_set_rate(pcm, params, roundedRate(rate), 0)) < 0)
        return fail("Unsupported rate", error);
    if ((error = snd_pcm_hw_params_set_channels(pcm, params, channels)) < 0)
        return fail("Unsupported number of channels", error);
    snd_pcm_uframes_t bufferFrames = kBufferFrames;
    if ((error = snd_pcm_hw_params_set_buffer_size_near(pcm, params, &bufferFrames)) < 0)
        return fail("Unsupported buffer size", error);
    if ((error = snd_pcm_hw_params(pcm, params)) < 0)
        return fail("Unable to configure device", error);
    if (direction == kPlay) {
        // At a rate of 44100 a period is 4410 frames; the lower bound of 1 keeps very low rates
        // from giving an empty period.
        periodFrames = std::max(1, roundedRate(rate) / 10);
        silence.assign(static_cast<size_t>(periodFrames) * frameBytes(),
                       VtAudioSilenceByte(sampleSize));
        padded = silence;
        padNextWrite = true;
    } else {
        firstRead = true;
    }
    return true;
}

void VtAlsaAudioDevice::State::closePlayback()
{
    if (!playback) return;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodSize = 0;
    if (snd_pcm_get_params(playback, &bufferFrames, &periodSize) == 0 && periodFrames > 0) {
        // One whole buffer of silence, so that what was played before it is heard out.
        for (snd_pcm_uframes_t written = 0; written < bufferFrames;) {
            // The silence buffer holds one period, so longer stretches go out in pieces: a
            // 16384-frame buffer with 4410-frame periods takes three full pieces and one of 3154.
            const int n = static_cast<int>(
                std::min<snd_pcm_uframes_t>(bufferFrames - written, periodFrames));
            writeFrames(silence.data(), n);
            written += n;
        }
    }
    padNextWrite = true;
    snd_pcm_close(playback);
    playback = nullptr;
}

void VtAlsaAudioDevice::State::closeCapture()
{
    if (!capture) return;
    firstRead = true;
    snd_pcm_close(capture);
    capture = nullptr;
}

// Needs count no larger than periodFrames, which write checks. With a period of 4410 and 1000
// frames to play, 3410 frames of silence go in front, so the sound ends exactly at the period's
// end.
void VtAlsaAudioDevice::State::writePadded(const unsigned char* frames, int count)
{
    const size_t lead = static_cast<size_t>(periodFrames - count) * frameBytes();
    std::memset(padded.data(), VtAudioSilenceByte(sampleSize), lead);
    std::memmove(padded.data() + lead, frames, static_cast<size_t>(count) * frameBytes());
    writeFrames(padded.data(), periodFrames);
}

// The device may take fewer frames than offered, so the loop advances by what was accepted until
// nothing is left.
void VtAlsaAudioDevice::State::writeFrames(const unsigned char* frames, int count)
{
    int recoveries = 0;
    while (count > 0) {
        const snd_pcm_sframes_t n = snd_pcm_writei(playback, frames, count);
        if (n < 0) {
            // The count runs over the whole call and is not reset by a successful write. The
            // eleventh failure drops the remaining frames and leaves padNextWrite set by the
            // earlier recoveries.
            if (++recoveries > kMaxRecoveries) return;
            snd_pcm_recover(playback, static_cast<int>(n), 1);
            padNextWrite = true;
            if (count < periodFrames) {
                // After an underrun the rest starts a new period, padded in front.
                const size_t lead = static_cast<size_t>(periodFrames - count) * frameBytes();
                // The frames may already lie in padded, after writePadded or an earlier recovery;
                // memmove allows that overlap.
                std::memmove(padded.data() + lead, frames, static_cast<size_t>(count) * frameBytes());
                std::memset(padded.data(), VtAudioSilenceByte(sampleSize), lead);
                frames = padded.data();
                count = periodFrames;
            }
            continue;
        }
        frames += static_cast<size_t>(n) * frameBytes();
        count -= static_cast<int>(n);
    }
    // The stream is now running, so a following short write joins on without silence in between.
    padNextWrite = false;
}

VtAlsaAudioDevice::VtAlsaAudioDevice() : m_state(std::make_unique<State>()) {}

VtAlsaAudioDevice::~VtAlsaAudioDevice()
{
    m_state->closePlayback();
    m_state->closeCapture();
    // Frees ALSA's cached global configuration, after both handles are closed.
    snd_config_update_free_global();
}

bool VtAlsaAudioDevice::configure(VtStr* errors, int sampleSize, int channels, float rate)
{
    State& s = *m_state;
    const bool playing = s.playback != nullptr;
    const bool recording = s.capture != nullptr;
    // Closing comes before the format changes, because the final silence is written with the old
    // frame size and buffers.
    s.closePlayback();
    s.closeCapture();
    s.sampleSize = sampleSize;
    s.channels = channels;
    s.rate = rate;
    // Only directions that were open are reopened, capture first; if capture fails, playback stays
    // closed.
    if (recording && !s.open(errors, kRecord)) return false;
    if (playing) return s.open(errors, kPlay);
    return true;
}

bool VtAlsaAudioDevice::isOpen(int direction) const
{
    return (direction == kPlay ? m_state->playback : m_state->capture) != nullptr;
}

bool VtAlsaAudioDevice::open(VtStr* errors, int direction)
{
    return m_state->open(errors, direction == kPlay ? kPlay : kRecord);
}

void VtAlsaAudioDevice::close(int direction)
{
    if (direction == kPlay) m_state->closePlayback();
    else m_state->closeCapture();
}

void VtAlsaAudioDevice::write(const unsigned char* frames, int count)
{
    State& s = *m_state;
    if (!s.playback || count <= 0) return;
    if (s.padNextWrite && s.periodFrames > count) {
        s.writePadded(frames, count);
        return;
    }
    s.writeFrames(frames, count);
}

int VtAlsaAudioDevice::sampleSize() const { return m_state->sampleSize; }
int VtAlsaAudioDevice::channels() const { return m_state->channels; }
float VtAlsaAudioDevice::rate() const { return m_state->rate; }

// Returns the number of frames read, which may be less than count. With waitAvailable it blocks
// only until some input is there and takes no more than that; otherwise it goes on reading until
// count frames have arrived.
int VtAlsaAudioDevice::read(unsigned char* buffer, int count, bool waitAvailable)
{
    State& s = *m_state;
    snd_pcm_t* pcm = s.capture;
    if (!pcm || count <= 0 || s.frameBytes() <= 0) return 0;
    int recoveries = 0;
    // The limit is shared by the discarding, waiting and reading below; false means it is used up.
    auto recover = [&](long error) {
        if (++recoveries > kMaxRecoveries) return false;
        snd_pcm_recover(pcm, static_cast<int>(error), 1);
        return true;
    };
    if (s.firstRead) {
        // What was captured before this first read is not wanted: start, then discard.
        snd_pcm_start(pcm);
        unsigned char discard[kDiscardChunkBytes];
        // Whole frames that fit the local buffer: 256 for 4-byte frames. A frame larger than the
        // buffer still gives 1, and the size test in the loop then skips discarding.
        const snd_pcm_sframes_t chunk = std::max(1, kDiscardChunkBytes / s.frameBytes());
        // Taken once, so the loop ends even though new input keeps arriving meanwhile.
        snd_pcm_sframes_t left = snd_pcm_avail_update(pcm);
        while (left > 0 && chunk * s.frameBytes() <= kDiscardChunkBytes) {
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm, discard, std::min(left, chunk));
            if (n < 0) {
                if (!recover(n)) return 0;
                continue;
            }
            if (n == 0) break;
            left -= n;
        }
        // Reached only when discarding did not give up, so a failed attempt is repeated by the
        // next read.
        s.firstRead = false;
    }
    if (waitAvailable) {
        snd_pcm_sframes_t available;
        while ((available = snd_pcm_avail_update(pcm)) < 0) {
            if (!recover(available)) return 0;
        }
        if (available == 0) {
            int waited;
            while ((waited = snd_pcm_wait(pcm, -1)) < 0) {
                if (!recover(waited)) return 0;
            }
            // At least one frame is asked for even if this query returns an error; the read loop
            // then meets the error and recovers.
            available = std::max<snd_pcm_sframes_t>(1, snd_pcm_avail_update(pcm));
        }
        // With 300 frames available, a request for 1024 becomes 300.
        count = static_cast<int>(std::min<snd_pcm_sframes_t>(count, available));
    }
    int total = 0;
    while (total < count) {
        const snd_pcm_sframes_t n = snd_pcm_readi(
            pcm, buffer + static_cast<size_t>(total) * s.frameBytes(), count - total);
        if (n < 0) {
            // Giving up here still returns the frames read so far.
            if (!recover(n)) break;
            continue;
        }
        if (n == 0) break;
        total += static_cast<int>(n);
    }
    return total;
}
