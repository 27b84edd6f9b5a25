#pragma once

#include "audio/broadcast_info.h"
#include "toolkit/str.h"
#include "toolkit/tag_tree.h"
#include "toolkit/timecode.h"

#include <iosfwd>
#include <memory>

class VtAudioFileReader;
class VtAudioMixer;

// One clip of audio in memory: interleaved frames with their format, loaded from and saved
// to audio files, with the WAV broadcast information that gives a timecode for any point of
// the clip, conversions between video frames (1-based) and audio frames (0-based) at a video
// frame rate, and playing through an audio mixer. 1-byte samples are held signed; 2- and
// 4-byte samples signed little-endian. Copies copy the samples but not the mixer stream.
class VtAudioSamples
{
public:
    VtAudioSamples();
    ~VtAudioSamples();  // closes an open mixer stream
    VtAudioSamples(const VtAudioSamples& other);
    VtAudioSamples& operator=(const VtAudioSamples& other);

    // Loads a sample file; on failure the error "Could not read <path>." on the process-wide
    // status after the reader's own messages.
    bool loadFile(const VtStr& path);
    // Loads a file image in memory; the reader's messages on failure.
    bool loadMemory(const VtByteBuffer& image);
    // Takes everything from an open reader, then closes it; false when fewer frames than it
    // announced could be read.
    bool load(VtAudioFileReader& reader);
    // Writes the clip as a sample file (type from the extension); 1-byte samples are written
    // unsigned. False when the file cannot be created or written whole.
    bool save(const VtStr& path) const;

    void setFormat(int sampleSize, int channels, int rate);
    // Replaces the samples by a copy of count frames.
    void setData(const void* frames, int count);
    // Resizes to n frames, keeping the first ones; new frames are zero bytes.
    void setFrameCount(int n);
    // Copies count frames to frame at, growing the clip as needed.
    void writeFrames(const void* frames, int count, int at);
    void copyFrames(void* destination, int count, int from) const;
    // Keeps frames first..last (inclusive); the broadcast time reference moves by first.
    void crop(int first, int last);
    // Keeps the audio of video frames first..last (inclusive).
    void cropToVideoFrames(int firstVideoFrame, int lastVideoFrame);
    // The audio of one video frame into destination, with this clip's format.
    void extractVideoFrame(VtAudioSamples& destination, int videoFrame) const;

    // A sample at 16-bit scale (1-byte x 256, 4-byte / 65536) and as a float (x 2^-15).
    struct SampleValue
    {
        int scaled = 0;
        float value = 0.0f;
    };
    SampleValue sampleValue(int frame, int channel) const;

    // The clip frame where a video frame starts (in the clip's rate, or the mixer device's).
    float sampleOfVideoFrame(int videoFrame) const;
    float deviceSampleOfVideoFrame(int videoFrame) const;
    // The clip's duration in video frames, rounded up.
    int durationInVideoFrames() const;

    // The timecode at seconds into the clip at the video rate; false for negative seconds.
    bool timecodeAtSeconds(VtPackedTimecode& timecode, bool dropFrame, double seconds,
                           float videoRate) const;
    // The timecode at the start of a video frame; false beyond the clip.
    bool timecodeAtVideoFrame(VtPackedTimecode& timecode, int videoFrame, bool dropFrame,
                              float videoRate) const;

    // Opens a mixer stream in the clip's format: "Audio port not enabled." or "No audio
    // samples." in errors (may be null) when it cannot.
    bool openStream(VtStr* errors);
    void closeStream();
    // Opens or closes the stream to match the port flag.
    void updatePort();
    // Queues count device frames from device frame first on, converted to the mixer device's
    // format and rate (nearest-sample stepping) with a gain going from startGain to endGain.
    void queueSamples(int first, int count, float startGain, float endGain);
    void queueSeconds(double start, double duration, float startGain, float endGain);
    void queueFrames(int first, int count);
    void queueVideoFrames(int firstVideoFrame, int count);
    void queueAll();
    void printStreamState(std::ostream& out) const;

    int channels() const;
    int frameCount() const;
    int sampleSize() const;
    int rate() const;
    int bytesPerSecond() const;
    int totalBytes() const;
    const unsigned char* data() const;
    float videoFrameRate() const;
    void setVideoFrameRate(float rate);
    bool portEnabled() const;
    void setPortEnabled(bool enabled);
    bool hasBroadcastInfo() const;
    const VtBroadcastInfo& broadcastInfo() const;
    void setBroadcastInfo(const VtBroadcastInfo& info);
    int streamIndex() const;
    bool streamOpen() const;
    // The mixer it plays through: the process-wide one unless another was set.
    VtAudioMixer* mixer() const;
    void setMixer(VtAudioMixer* mixer);

    struct Record;

private:
    std::unique_ptr<Record> m_record;
};
