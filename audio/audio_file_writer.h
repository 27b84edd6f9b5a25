#pragma once

#include "toolkit/str.h"
#include "toolkit/tag_tree.h"

#include <memory>

// Writes a WAV or AIFF sample file through libaudiofile, or a WAV image into a memory
// buffer. Errors go on the process-wide status. The destructor closes an open file.
class VtAudioFileWriter
{
public:
    VtAudioFileWriter();
    ~VtAudioFileWriter();
    VtAudioFileWriter(const VtAudioFileWriter&) = delete;
    VtAudioFileWriter& operator=(const VtAudioFileWriter&) = delete;

    // Creates the file; its type follows the extension in any case ("wav" or "aiff"), else
    // "Unknown file format: .<extension>". "Couldn't create file." when it cannot be made.
    // 1-byte samples are handed in unsigned, wider ones signed little-endian.
    bool create(const VtStr& path, int rate, int sampleSize, int channels);
    // Creates a WAV image in target (an empty buffer that the writer grows; the caller owns
    // it, and it holds the image's bytes from begin to end once closed). 1-byte samples are
    // handed in signed.
    bool createInMemory(VtByteBuffer& target, int rate, int sampleSize, int channels);
    bool isOpen() const;
    // Appends count frames; the frames written.
    int writeFrames(const void* frames, int count);
    // Brings the file's header up to date with the frames written so far.
    void sync();
    // False with "Error closing file." when the library reports a failure.
    bool close();

    struct State;

private:
    std::unique_ptr<State> m_state;
};
