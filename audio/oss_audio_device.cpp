/*
 * Drives the sound card through a State that holds one descriptor per direction and a single
 * format shared by both. The format has to be set with configure before open, which passes it to
 * the driver and stores back the channel count and sample size settled on. Calling configure on an
 * open device closes and reopens the directions in use, recording first. write and read count in
 * frames and use the stored format to turn them into bytes.
 */
#include "audio/oss_audio_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kDevicePath = "/dev/dsp";

void setError(VtStr* errors, const std::string& text)
{
    if (errors) *errors = VtStr(text.c_str());
}

const char* readErrorWord(int error)
{
    switch (error) {
        case EINTR: return "interrupted\n";
        case EIO: return "I/O Error\n";
        case EBADF: return "invalid file descriptor\n";
        case EAGAIN: return "not a socket, or would block\n";
        case EFAULT: return "buf outside address space\n";
        case EISDIR: return "file descriptor is a directory\n";
        case EINVAL: return "object unsuitible for reading, or data alignment error\n";
        default: return "Unknown error\n";
    }
}

}  // namespace

struct VtOSSAudioDevice::State
{
    VtOSSAudioDevice* device = nullptr;
    int playDescriptor = -1;
    int recordDescriptor = -1;
    float rate = 0.0f;
    int sampleSize = 0;
    int channels = 0;

    int& descriptor(int direction) { return direction == kPlay ? playDescriptor : recordDescriptor; }
    bool open(VtStr* errors, int direction);
    void closeDescriptor(int direction);
    void drain();
};

bool VtOSSAudioDevice::State::open(VtStr* errors, int direction)
{
    const int bytesPerSecond = static_cast<int>(sampleSize * channels * rate);
    const int fragmentBytes = static_cast<int>(bytesPerSecond * (1.0f / 60.0f));
    // fragmentBytes is the divisor of the fragment count below, so it must be at least 1 before
    // going on.
    if ((direction == kPlay || direction == kRecord) && fragmentBytes <= 0) {
        setError(errors, "Audio device is not configured.");
        return false;
    }
    int fd = -1;
    if (direction == kPlay) {
        fd = ::open(kDevicePath, O_WRONLY);
        if (fd >= 0) {
            // The request holds the fragment count in the upper 16 bits and the size as a power of
            // two in the lower ones. For 48000 Hz, 2-byte stereo, fragmentBytes is 192000 / 60 =
            // 3200, so the exponent is 12 (4096 bytes) and the count 38400 / 3200 = 12. A count of
            // at least 2 lets one fragment be filled while another plays.
            int exponent = 0;
            while (fragmentBytes > 1 && (1 << exponent) < fragmentBytes) ++exponent;
            int count = static_cast<int>(bytesPerSecond * 0.2) / fragmentBytes;
            if (count < 2) count = 2;
            int fragment = (count << 16) | exponent;
            ::ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &fragment);
        }
    } else if (direction == kRecord) {
        fd = ::open(kDevicePath, O_RDONLY);
    } else {
        // Gives strerror a reason to report below for a direction that is neither play nor record,
        // where no system call has set one.
        errno = EINVAL;
    }
    if (fd < 0) {
        setError(errors, std::string("Couldn't open ") + kDevicePath + ".  " + std::strerror(errno));
        return false;
    }
    // A failed step closes the device again.
    auto fail = [&](const std::string& text) {
        setError(errors, text);
        ::close(fd);
        return false;
    };
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Each of these ioctls takes the wanted setting in value and overwrites it with the driver's
    // choice, which can differ without an error. That is why channels and sampleSize are taken
    // from value afterwards.
    int value = channels;
    if (::ioctl(fd, SNDCTL_DSP_CHANNELS, &value) == -1)
        return fail("Couldn't set audio device to " + std::to_string(channels) + " channels");
    channels = value;
    value = static_cast<int>(rate);
    if (::ioctl(fd, SNDCTL_DSP_SPEED, &value) == -1)
        return fail("Couldn't set audio output rate to " + std::to_string(static_cast<int>(rate)) +
                    " samples per second.");
    // 1-byte samples travel unsigned; sizes other than 1 and 2, such as the 4-byte samples a clip
    // can hold, are refused.
    if (sampleSize == 1) value = AFMT_U8;
    else if (sampleSize == 2) value = AFMT_S16_LE;
    else return fail("Unsupported audio sample size: " + std::to_string(sampleSize * 8) + " bits");
    if (::ioctl(fd, SNDCTL_DSP_SETFMT, &value) == -1) return fail("Couldn't set audio sample size.\n");
    sampleSize = value == AFMT_U8 ? 1 : 2;
    if (direction == kRecord) {
        // One frame starts the capture.
        std::vector<unsigned char> frame(static_cast<size_t>(sampleSize) * channels);
        if (::read(fd, frame.data(), frame.size()) < 0) {
            std::fprintf(stderr, "read error: %s", readErrorWord(errno));
            return fail("Read error.");
        }
    }
    // Stored only after the last step has succeeded, so isOpen does not report a descriptor that
    // fail has closed.
    descriptor(direction) = fd;
    return true;
}

void VtOSSAudioDevice::State::drain()
{
    audio_buf_info info {};
    if (::ioctl(playDescriptor, SNDCTL_DSP_GETOSPACE, &info) == -1) return;
    if (channels <= 0 || sampleSize <= 0) return;
    // A 4096-byte fragment of 2-byte stereo gives 4096 / 2 / 2 = 1024 silent frames, enough to
    // complete a partly filled last fragment.
    const int frames = info.fragsize / channels / sampleSize;
    if (frames > 0) device->writeSilence(frames);
}

void VtOSSAudioDevice::State::closeDescriptor(int direction)
{
    int& fd = descriptor(direction);
    if (fd < 0) return;
    // The silence goes out through this descriptor, so it has to come before the close. Setting -1
    // afterwards makes a second call do nothing.
    if (direction == kPlay) drain();
    ::close(fd);
    fd = -1;
}

VtOSSAudioDevice::VtOSSAudioDevice() : m_state(std::make_unique<State>())
{
    // drain reaches writeSilence through this pointer, which stays valid because the device cannot
    // be copied.
    m_state->device = this;
}

VtOSSAudioDevice::~VtOSSAudioDevice()
{
    // Closes the descriptors directly, without the silence that close plays.
    if (m_state->playDescriptor >= 0) ::close(m_state->playDescriptor);
    if (m_state->recordDescriptor >= 0) ::close(m_state->recordDescriptor);
}

bool VtOSSAudioDevice::configure(VtStr* errors, int sampleSize, int channels, float rate)
{
    State& s = *m_state;
    const State previous = s;
    s.sampleSize = sampleSize;
    s.channels = channels;
    s.rate = rate;
    // Restores the format fields only. Assigning the whole of previous would bring back descriptor
    // numbers that have been closed in the meantime.
    auto putBack = [&]() {
        s.sampleSize = previous.sampleSize;
        s.channels = previous.channels;
        s.rate = previous.rate;
    };
    if (s.recordDescriptor >= 0) {
        s.closeDescriptor(kRecord);
        if (!s.open(errors, kRecord)) {
            if (s.playDescriptor >= 0) {
                s.closeDescriptor(kPlay);
                s.open(nullptr, kPlay);
            }
            putBack();
            return false;
        }
    }
    if (s.playDescriptor >= 0) {
        s.closeDescriptor(kPlay);
        if (!s.open(errors, kPlay)) {
            putBack();
            return false;
        }
    }
    return true;
}

bool VtOSSAudioDevice::isOpen(int direction) const
{
    if (direction == kPlay) return m_state->playDescriptor != -1;
    if (direction == kRecord) return m_state->recordDescriptor != -1;
    return false;
}

bool VtOSSAudioDevice::open(VtStr* errors, int direction)
{
    return m_state->open(errors, direction);
}

void VtOSSAudioDevice::close(int direction)
{
    // descriptor() maps anything but kPlay to recording, so without this test an unknown direction
    // would close the recording.
    if (direction == kPlay || direction == kRecord) m_state->closeDescriptor(direction);
}

void VtOSSAudioDevice::write(const unsigned char* frames, int count)
{
    const State& s = *m_state;
    const size_t bytes = static_cast<size_t>(count) * s.channels * s.sampleSize;
    if (::write(s.playDescriptor, frames, bytes) == -1)
        std::perror("Unable to \"write\" data to audio device");
}

int VtOSSAudioDevice::sampleSize() const { return m_state->sampleSize; }
int VtOSSAudioDevice::channels() const { return m_state->channels; }
float VtOSSAudioDevice::rate() const { return m_state->rate; }

int VtOSSAudioDevice::read(unsigned char* buffer, int count, bool waitAvailable)
{
    const State& s = *m_state;
    const int frameBytes = s.channels * s.sampleSize;
    if (frameBytes <= 0) return 0;
    // Lowers count to what has already been captured, so that the read need not wait for more. Two
    // fragments of 4096 bytes with 4-byte frames hold 2048 frames, so a request for 3000 becomes
    // 2048. If the query fails, count stays as asked.
    if (waitAvailable) {
        audio_buf_info info {};
        if (::ioctl(s.recordDescriptor, SNDCTL_DSP_GETISPACE, &info) != -1) {
            const int available = info.fragments * info.fragsize / frameBytes;
            if (available < count) count = available;
        }
    }
    const ssize_t n = ::read(s.recordDescriptor, buffer, static_cast<size_t>(count) * frameBytes);
    if (n == -1) {
        std::perror("Unable to \"read\" data from audio device");
        return 0;
    }
    return static_cast<int>(n / frameBytes);
}

int VtOSSAudioDevice::outputFragmentBytes() const
{
    audio_buf_info info {};
    // With playback closed the descriptor is -1, the query fails and the result is 0.
    if (::ioctl(m_state->playDescriptor, SNDCTL_DSP_GETOSPACE, &info) == -1) return 0;
    return info.fragsize;
}

float VtOSSAudioDevice::outputFragmentSeconds() const
{
    const State& s = *m_state;
    if (s.sampleSize <= 0 || s.channels <= 0 || s.rate <= 0.0f) return 0.0f;
    // 4096 bytes of 2-byte stereo are 1024 frames, about 0.021 s at 48000 Hz.
    return static_cast<float>(outputFragmentBytes() / s.sampleSize / s.channels) / s.rate;
}
