#pragma once

#include "capture/raw_data.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/str.h"

#include <istream>
#include <memory>
#include <vector>

// Reads a raw data file (text or binary, possibly compressed) frame by frame, and can index
// its frames by number for random access. Failures go on the default status; callers test it
// after each call.
//
// In order: while framesRead() < frameCount(), readNextFrameHeader() then readFrameBody().
class IndexedRawDataReader
{
public:
    // A reader on a new stream opened on path (decompressed by its extension). When the open
    // fails the reader has no stream (hasStream() false, the open's message on the default
    // status) and must not be read.
    static std::unique_ptr<IndexedRawDataReader> open(const VtStr& path);
    // A reader on the caller's stream (not owned), attached at once.
    explicit IndexedRawDataReader(std::istream& in);
    // Closes an owned stream (and any decompression command).
    ~IndexedRawDataReader();
    IndexedRawDataReader(const IndexedRawDataReader&) = delete;
    IndexedRawDataReader& operator=(const IndexedRawDataReader&) = delete;

    // Reads the next frame head into frame. Afterwards the current frame number is the frame's
    // and the reader holds its timecode state. False on failure.
    bool readFrameHeader(VhRDFrame& frame);
    // readFrameHeader into a scratch frame: the frame number (0 on an error), and through
    // timecode (when given) the packed timecode or -1 when the frame has none.
    int readNextFrameHeader(VtPackedTimecode* timecode = nullptr);
    // Reads the cameras of the frame whose head was read last into frame (its cameras are reused),
    // giving it the current frame number and the reader's timecode state. Success counts the frame
    // as read; failure: "Unable to read frame <n>". Allocates nothing once frame has held as
    // many globs per camera.
    bool readFrameBody(VhRDFrame& frame);
    // readFrameHeader, then readFrameBody; true when an error is pending afterwards.
    bool readFrame(VhRDFrame& frame);

    // Indexes all frames of the file (positions of each head, by frame number) and rewinds to
    // the first frame. False, index unchanged, when a frame fails to read, a frame number lies
    // outside 1..10,000,000, or the stream cannot seek ("Cannot index a raw data stream that
    // cannot seek."). An empty file leaves an empty index.
    bool buildIndex();
    // Reads frame n through the index. A number inside the index whose frame is missing gives
    // false without a message; any other number outside the index "Frame <n> does not exist.".
    // Afterwards sequential reading continues with the frame that follows n in the file.
    bool readFrameAt(int frameNumber, VhRDFrame& frame);
    // Text form only: skips count cameras. False with "Unable to read camera data." on failure.
    bool skipCameras(int count);

    bool hasStream() const { return m_in != nullptr; }
    bool isBinary() const { return m_binary; }
    int cameraCount() const { return m_cameraCount; }
    int frameCount() const { return m_frameCount; }
    int framesRead() const { return m_framesRead; }
    // Length of the index (the highest frame number indexed).
    int indexLength() const { return static_cast<int>(m_index.size()); }

    // --- Steps ---

    // Detects the form and reads the counts: "File is not a a Vyr Raw Data file." for a binary
    // form whose lines fail, "Unable to read raw data statistics." for any error on the way.
    bool attach();

private:
    IndexedRawDataReader() = default;

    std::istream* m_in = nullptr;
    std::unique_ptr<VtCompIFStream> m_owned;
    bool m_binary = false;
    int m_frameCount = 0;
    VtPackedTimecode m_timecode = 0;
    bool m_noTimecode = true;
    int m_cameraCount = 0;
    int m_framesRead = 0;
    int m_currentFrameNumber = 0;
    std::vector<std::streamoff> m_index; // entry n - 1: head of frame n; 0 = not in the file
};

// Reads the frames of a raw data file in order into frame until frame n has been read (true).
// A higher number first: "Frame <n> does not exist." (frame then holds that frame); the file
// ending first gives the same message. The path form adds 'Unable to open raw data file
// "<path>".' or 'Unable to read raw data file "<path>".' on failure.
bool readRawDataFrameNumber(const VtStr& path, int frameNumber, VhRDFrame& frame);
bool readRawDataFrameNumber(std::istream& in, int frameNumber, VhRDFrame& frame);
