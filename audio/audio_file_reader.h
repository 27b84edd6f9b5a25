#pragma once

#include "audio/broadcast_info.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/tag_tree.h"

#include <memory>

// Reads a sample file (WAV, AIFF, anything libaudiofile knows) or a memory image of one;
// samples come out signed, 1, 2 or 4 bytes wide (24-bit samples as 4 bytes). The
// destructor closes an open file and frees the memory copy. Not thread-safe: the library's
// error handler is process-wide.
class VtAudioFileReader
{
public:
    VtAudioFileReader();
    ~VtAudioFileReader();
    VtAudioFileReader(const VtAudioFileReader&) = delete;
    VtAudioFileReader& operator=(const VtAudioFileReader&) = delete;

    // Opens the file, with the WAV broadcast information when present; errors (the library's
    // own messages too) on status, then "Unable to open audio sample file.".
    bool open(const VtStr& path, VtStatus& status);
    // Opens an image in memory (copied; no broadcast information); errors on the process-wide
    // status, then "Unable to setup audio data for decoding.".
    bool openMemory(const VtByteBuffer& image);
    bool isOpen() const;
    // Reads up to count frames into buffer; the frames read.
    int readFrames(void* buffer, int count);
    void close();

    bool hasBroadcastInfo() const;
    VtBroadcastInfo broadcastInfo() const;
    int frameCount() const;
    int sampleSize() const;  // bytes per sample: 1, 2 or 4
    int channels() const;
    int rate() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
