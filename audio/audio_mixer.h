#pragma once

#include "toolkit/str.h"

#include <iosfwd>
#include <memory>
#include <vector>

class VtAudioDevice;

// Plays several streams at once through one audio device. Each stream is opened with its
// own format and queues blocks of frames already in the device's format (1-byte samples
// signed); the mixer adds the streams sample by sample at 16-bit scale, clamps the sums and
// writes them to the device as soon as every open stream has data. With the manage-device
// flag it keeps the device configured for the widest format of the active streams and closes
// playback when none is left. Single-threaded.
class VtAudioMixer
{
public:
    // The process-wide mixer on VtGetAudioDevice's device, made on first use.
    static VtAudioMixer& instance();

    // device is not owned.
    explicit VtAudioMixer(VtAudioDevice* device, bool manageDevice = true);
    ~VtAudioMixer();
    VtAudioMixer(const VtAudioMixer&) = delete;
    VtAudioMixer& operator=(const VtAudioMixer&) = delete;

    // The new stream's index (a free slot is reused), or -1 with the device's message in
    // errors when the device cannot be configured or opened for it.
    int openStream(int sampleSize, int channels, VtStr* errors, float rate);
    // Closes the stream; its queued frames are still mixed. A device that cannot be
    // configured afterwards is reported on the standard error stream.
    void closeStream(int index);
    // Appends count frames in the device's format to the stream, then mixes what the open
    // streams allow (their smallest queue; everything when no stream is open).
    void queue(int index, const unsigned char* frames, int count);
    void queueSilence(int index, int count);
    // Mixes as many frames as the fullest queue holds.
    void flushAll();
    void setDevice(VtAudioDevice* device, bool manageDevice);

    VtAudioDevice* device() const;
    int deviceChannels() const;
    int deviceSampleSize() const;
    float deviceRate() const;
    // Frames queued on a stream (0 for an index out of range).
    int queuedFrames(int index) const;
    // Writes the streams' states.
    void printState(std::ostream& out) const;

    struct Stream
    {
        float rate = 0.0f;
        int sampleSize = 0;
        int channels = 0;
        int open = 0;
        std::vector<unsigned char> buffer;  // queued frames in the device's format
        bool isFree() const { return !open && buffer.empty(); }
    };

private:
    bool configureDevice(VtStr* errors);
    // Mixes count frames of every stream's queue onto the device and consumes them.
    void mix(int count);
    void mixWhatIsAllowed();
    int frameBytes() const;
    int streamCount() const { return static_cast<int>(m_streams.size()); }

    VtAudioDevice* m_device;
    bool m_manageDevice;
    std::vector<Stream> m_streams;  // indexed by stream index; slots are reused
    int m_activeStreams = 0;
    std::vector<int> m_sums;              // scratch: one channel's sums
    std::vector<unsigned char> m_output;  // scratch: the mixed block
};
