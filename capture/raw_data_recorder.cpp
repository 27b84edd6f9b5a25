/*
 * Records raw data frames into a file whose counts stand ahead of the frames, although the number
 * of frames is known only at the end. A plain binary file gets provisional counts at open, and
 * close overwrites the frame count. A text or compressed target has its frames alone collected in
 * a temporary file, and close then writes the counts and those frames to the target. A null
 * m_temporary tells close that the target was written directly; a null m_out means the recorder is
 * closed.
 */
#include "capture/raw_data_recorder.h"

#include "capture/raw_data_file.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A plain file beside path, created exclusively; null when none could be made.
VtStr createTemporaryBeside(const VtStr& path)
{
    // Tries up to 100 names; for path a.rd and process 42 they are a.rd.rec42.0, a.rd.rec42.1 and
    // so on. O_EXCL makes a taken name fail with EEXIST instead of overwriting that file, and
    // another error ends the search.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            std::string(path.c_str()) + ".rec" + std::to_string(::getpid()) + "." + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return VtStr();
        }
        ::close(fd);
        return VtStr(name.c_str());
    }
    return VtStr();
}

} // namespace

RawDataRecorder::~RawDataRecorder()
{
    // The result is dropped here, so a caller that must know whether the file is complete calls
    // close itself.
    close();
}

void RawDataRecorder::writeCounts(std::ostream& out, int frameCount) const
{
    if (m_type == VhRawData::kText) {
        writeRawDataCountsText(out, m_cameraCount, frameCount);
    } else if (m_type == VhRawData::kBinary) {
        writeRawDataHeader(out);
        writeRawDataCountsBinary(out, m_cameraCount, frameCount);
    }
}

bool RawDataRecorder::open(const VtStr& path, int frameCount, int cameraCount, int type)
{
    // Must come first: finishing an earlier recording still needs its type, path and frame count,
    // which are overwritten below.
    close();
    m_type = type;
    m_cameraCount = cameraCount;
    m_framesWritten = 0;
    m_path = path;
    m_temporary = VtStr();
    if (!VtFileCheckWritable(path, VtDefaultStatus))
        return false;

    // Only a plain binary file has a fixed-width count that can be patched in place.
    const bool inPlace = type != VhRawData::kText && !VtFileCompressionType(path);
    if (!inPlace) {
        m_temporary = createTemporaryBeside(path);
        if (m_temporary.isNull()) {
            VtErrorf("Unable to open \"%s\".", path.c_str());
            return false;
        }
    }
    auto out = std::make_unique<VtCompOFStream>();
    out->open(inPlace ? path : m_temporary, VtDefaultStatus, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out->fail()) {
        if (!m_temporary.isNull())
            std::remove(m_temporary.c_str());
        m_temporary = VtStr();
        VtErrorf("Unable to open \"%s\".", path.c_str());
        return false;
    }
    if (inPlace)
        writeCounts(*out, frameCount);
    m_out = std::move(out);
    return true;
}

bool RawDataRecorder::writeFrame(const VhRDFrame& frame)
{
    if (!m_out)
        return false;
    if (m_type == VhRawData::kText) {
        writeRawDataFrameHeadText(*m_out, frame);
        writeRawDataCamerasText(*m_out, frame);
    } else if (m_type == VhRawData::kBinary) {
        writeRawDataFrameHeadBinary(*m_out, frame);
        writeRawDataCamerasBinary(*m_out, frame);
    } else {
        return true;
    }
    // Counted before the stream is checked. That does no harm, because close does not use the
    // count once the stream has failed.
    ++m_framesWritten;
    return !m_out->fail();
}

bool RawDataRecorder::flush()
{
    if (!m_out)
        return true;
    m_out->flush();
    if (m_out->fail()) {
        VtErrorf("Unable to write \"%s\".", m_path.c_str());
        return false;
    }
    return true;
}

bool RawDataRecorder::close()
{
    if (!m_out)
        return true;
    // Taking the stream out of m_out leaves the recorder closed whatever fails below, and a second
    // close returns true.
    std::unique_ptr<VtCompOFStream> out = std::move(m_out);
    bool ok = !out->fail();
    if (m_temporary.isNull()) {
        if (ok && m_type == VhRawData::kBinary) {
            out->flush();
            out->seekp(kRawDataBinaryFrameCountOffset);
            char count[4];
            // Stores the count lowest byte first whatever the machine's byte order: 300 frames
            // (0x12c) become the bytes 2c 01 00 00.
            for (int i = 0; i < 4; ++i)
                count[i] = static_cast<char>((static_cast<unsigned>(m_framesWritten) >> (8 * i)) & 0xff);
            out->write(count, 4);
        }
        out->close();
        ok = ok && !out->fail();
    } else {
        out->close();
        ok = ok && !out->fail();
        if (ok) {
            VtCompOFStream target;
            target.open(m_path, VtDefaultStatus, std::ios::out | std::ios::binary | std::ios::trunc);
            std::ifstream frames(m_temporary.c_str(), std::ios::binary);
            ok = !target.fail() && frames.is_open();
            if (ok) {
                writeCounts(target, m_framesWritten);
                // Inserting a stream buffer that yields no characters sets failbit, so without
                // this test a recording of zero frames would count as a failed write.
                if (frames.peek() != std::ifstream::traits_type::eof())
                    target << frames.rdbuf();
                target.close();
                ok = !target.fail();
            }
        }
        // A recording that could not be written out stays in the temporary file.
        if (ok)
            std::remove(m_temporary.c_str());
        else
            VtErrorf("The recorded frames remain in \"%s\".", m_temporary.c_str());
        m_temporary = VtStr();
    }
    if (!ok)
        VtErrorf("Unable to write \"%s\".", m_path.c_str());
    return ok;
}
