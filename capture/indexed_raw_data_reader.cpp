/*
 * Walks the frames of a raw data file in order, text or binary, and can note where each head
 * starts so that a later call seeks straight to a frame. Attaching picks the form once from the
 * first byte and reads the counts; each frame then takes a head read and a body read, with its
 * number and timecode carried between the two in members. Failures show in the step's result, the
 * stream state and the default status, so an error left pending there makes later reads fail too.
 * The free functions at the end search forward without the index.
 */
#include "capture/indexed_raw_data_reader.h"

#include "capture/raw_data_file.h"
#include "toolkit/status.h"

#include <algorithm>
#include <limits>
#include <string>

// The reader receives the stream only after it has opened, so a failed open leaves m_in null. A
// failing attach() still returns a reader with a stream; that failure shows only on the default
// status.
std::unique_ptr<IndexedRawDataReader> IndexedRawDataReader::open(const VtStr& path)
{
    std::unique_ptr<IndexedRawDataReader> reader(new IndexedRawDataReader);
    auto stream = std::make_unique<VtCompIFStream>();
    stream->open(path, VtDefaultStatus, std::ios::in | std::ios::binary);
    if (stream->fail())
        return reader;
    reader->m_owned = std::move(stream);
    reader->m_in = reader->m_owned.get();
    reader->attach();
    return reader;
}

IndexedRawDataReader::IndexedRawDataReader(std::istream& in) : m_in(&in)
{
    attach();
}

IndexedRawDataReader::~IndexedRawDataReader() = default;

bool IndexedRawDataReader::attach()
{
    // peek() leaves the byte in the stream, so the text form can still parse it as part of its
    // counts.
    m_binary = m_in->peek() == kRawDataBinaryMark;
    if (m_binary) {
        readRawDataHeader(*m_in);
        if (defaultStatusHasError() || m_in->fail()) {
            VtError("File is not a a Vyr Raw Data file.");
            return false;
        }
        readRawDataCountsBinary(*m_in, m_cameraCount, m_frameCount);
    } else {
        readRawDataCountsText(*m_in, m_cameraCount, m_frameCount);
    }
    if (defaultStatusHasError()) {
        VtError("Unable to read raw data statistics.");
        return false;
    }
    return true;
}

bool IndexedRawDataReader::readFrameHeader(VhRDFrame& frame)
{
    const bool ok = m_binary ? readRawDataFrameHeadBinary(*m_in, frame) : readRawDataFrameHeadText(*m_in, frame);
    if (!ok)
        return false;
    m_currentFrameNumber = frame.frameNumber;
    m_noTimecode = frame.noTimecode;
    // Without a timecode, m_timecode keeps an older frame's value, so it may be used only while
    // m_noTimecode is false.
    if (!frame.noTimecode)
        m_timecode = frame.timecode;
    return true;
}

int IndexedRawDataReader::readNextFrameHeader(VtPackedTimecode* timecode)
{
    VhRDFrame head;
    const bool ok = readFrameHeader(head);
    if (!ok || defaultStatusHasError())
        return 0;
    if (timecode)
        *timecode = head.noTimecode ? -1 : head.timecode;
    return head.frameNumber;
}

bool IndexedRawDataReader::readFrameBody(VhRDFrame& frame)
{
    // The head may have been read into another object, as readNextFrameHeader() does with its
    // scratch frame, so its values come from the members.
    frame.frameNumber = m_currentFrameNumber;
    // A frame without timecode must not keep the timecode of a frame read into it before.
    frame.noTimecode = m_noTimecode;
    if (!m_noTimecode)
        frame.timecode = m_timecode;
    const bool ok = m_binary ? readRawDataCamerasBinary(*m_in, frame, m_cameraCount)
                             : readRawDataCamerasText(*m_in, frame, m_cameraCount);
    if (!ok || m_in->fail() || defaultStatusHasError()) {
        VtErrorf("Unable to read frame %d", m_currentFrameNumber);
        return false;
    }
    ++m_framesRead;
    return true;
}

bool IndexedRawDataReader::readFrame(VhRDFrame& frame)
{
    if (readFrameHeader(frame) && !defaultStatusHasError())
        readFrameBody(frame);
    return defaultStatusHasError();
}

bool IndexedRawDataReader::buildIndex()
{
    // Call this before reading frames: the scan starts at the stream's current position, so frames
    // read earlier would be left out. An empty file returns here, as 0 >= 0.
    if (m_framesRead >= m_frameCount)
        return true;
    // tellg() returns -1 on a stream in a failed state, which the test below would mistake for a
    // stream that cannot seek.
    m_in->clear();
    const std::streamoff start = m_in->tellg();
    if (start < 0) {
        VtError("Cannot index a raw data stream that cannot seek.");
        return false;
    }
    // Positions and numbers are collected aside and m_index is assigned after the last frame,
    // which is what keeps the old index whole when a frame fails.
    std::vector<std::streamoff> positions;
    std::vector<int> numbers;
    int highest = 0;
    VhRDFrame scratch;
    while (m_framesRead < m_frameCount) {
        const std::streamoff position = m_in->tellg();
        const int number = readNextFrameHeader();
        if (defaultStatusHasError() || !readFrameBody(scratch))
            return false;
        if (number < 1 || number > kMaxRawDataFrameNumber) {
            VtErrorf("Invalid frame number %d in raw data file.", number);
            return false;
        }
        positions.push_back(position);
        numbers.push_back(number);
        highest = std::max(highest, number);
    }
    m_framesRead = 0;
    m_in->clear();
    m_in->seekg(positions.empty() ? start : positions.front());
    // Frames numbered 2, 5 and 4 give five entries, with entries 0 and 2 left at 0. If a number
    // occurs twice, the later position wins.
    m_index.assign(highest, 0);
    for (size_t i = 0; i < positions.size(); ++i)
        m_index[numbers[i] - 1] = positions[i];
    return true;
}

bool IndexedRawDataReader::readFrameAt(int frameNumber, VhRDFrame& frame)
{
    if (frameNumber >= 1 && frameNumber <= indexLength()) {
        const std::streamoff position = m_index[frameNumber - 1];
        // No head starts at offset 0, because the counts precede the first frame; that leaves 0
        // free as the mark for a gap.
        if (position == 0)
            return false;
        m_in->clear();
        m_in->seekg(position);
        m_currentFrameNumber = frameNumber;
        // readFrameBody() adds the last one: frame 7 sets 6 here and ends at 7.
        m_framesRead = frameNumber - 1;
        readNextFrameHeader();
        if (!defaultStatusHasError())
            readFrameBody(frame);
        return !defaultStatusHasError();
    }
    VtErrorf("Frame %d does not exist.", frameNumber);
    return false;
}

bool IndexedRawDataReader::skipCameras(int count)
{
    for (int c = 0; c < count; ++c) {
        int globs = 0;
        bool ok = true;
        if (!(*m_in >> globs)) {
            VtError("Unable to read number of globs.");
            ok = false;
        } else {
            // Drops the rest of the count line. Each glob then takes one line, so 2 globs consume
            // three lines in all.
            m_in->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            for (int g = 0; g < globs && ok; ++g) {
                m_in->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
                // Meeting the end inside ignore() sets only the end-of-file bit, so a last line
                // without a line end passes and the next ignore() fails.
                if (!*m_in) {
                    VtError("Unable to read glob data.");
                    ok = false;
                }
            }
        }
        if (!ok) {
            VtError("Unable to read camera data.");
            return false;
        }
    }
    return true;
}

namespace {

// Missing and Failed are kept apart because the path form adds its read message only for Failed.
enum class FrameSearch { Found, Missing, Failed };

// Reads frames in order until frame n; Missing has pushed "Frame <n> does not exist.".
FrameSearch searchFrame(std::istream& in, int frameNumber, VhRDFrame& frame)
{
    IndexedRawDataReader reader(in);
    if (defaultStatusHasError())
        return FrameSearch::Failed;
    while (reader.framesRead() < reader.frameCount()) {
        const int number = reader.readNextFrameHeader();
        if (defaultStatusHasError() || !reader.readFrameBody(frame))
            return FrameSearch::Failed;
        if (number == frameNumber)
            return FrameSearch::Found;
        // Relies on ascending frame numbers: with frames 1, 2, 5 a search for 3 stops at 5, even
        // if a 3 follows later.
        if (number > frameNumber)
            break;
    }
    VtErrorf("Frame %d does not exist.", frameNumber);
    return FrameSearch::Missing;
}

} // namespace

bool readRawDataFrameNumber(std::istream& in, int frameNumber, VhRDFrame& frame)
{
    return searchFrame(in, frameNumber, frame) == FrameSearch::Found;
}

bool readRawDataFrameNumber(const VtStr& path, int frameNumber, VhRDFrame& frame)
{
    VtCompIFStream in;
    in.open(path, VtDefaultStatus, std::ios::in | std::ios::binary);
    if (in.fail()) {
        VtErrorf("Unable to open raw data file \"%s\".", path.c_str());
        return false;
    }
    const FrameSearch result = searchFrame(in, frameNumber, frame);
    if (result == FrameSearch::Failed)
        VtErrorf("Unable to read raw data file \"%s\".", path.c_str());
    return result == FrameSearch::Found;
}
