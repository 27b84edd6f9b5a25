/*
 * Delivers the globs of a raw data file one camera at a time and gives them marker ids from an
 * optional mapping file. Camera index 0 loads the next frame into m_frame and higher indexes are
 * served from that stored frame, so each frame must start with index 0 and go upwards. The mapping
 * is read one record ahead into m_pending, which waits until its frame and camera come up.
 * Messages collected on the default status are passed on and cleared by reportDefaultStatus, and
 * the free functions at the end forward to the object.
 */
#include "capture/raw_data_input.h"

#include "capture/default_status.h"
#include "toolkit/status.h"

#include <iostream>

namespace {

bool sortsBefore(int frameA, int cameraA, int frameB, int cameraB)
{
    // The frame decides first and the camera breaks ties: frame 3 camera 9 comes before frame 4
    // camera 1.
    return frameA < frameB || (frameA == frameB && cameraA < cameraB);
}

} // namespace

void reportDefaultStatus(RawDataErrorCallback error)
{
    if (!VtDefaultStatus.hasMessages())
        return;
    // The first message alone decides where the whole report goes: to the callback for an error,
    // otherwise to the error stream.
    const bool isError = VtDefaultStatus.first()->isError();
    const VtStr report = statusMessageText(VtDefaultStatus);
    // The text is taken before the clear, and the clear comes before the callback, so the callback
    // runs with an empty status.
    VtDefaultStatus.clear();
    if (isError)
        error(report.c_str());
    else
        std::cerr << report << "\n";
}

void RawDataInput::open(const VtStr& path, RawDataErrorCallback error)
{
    m_reader = IndexedRawDataReader::open(path);
    // The general message is added only when the failed open left no more precise one.
    if (!m_reader->hasStream() && !VtDefaultStatus.hasMessages())
        VtErrorf("Unable to open raw data file \"%s\".", path.c_str());
    reportDefaultStatus(error);
    std::cerr << "Opened rawdata file " << path << "\n";
}

void RawDataInput::close()
{
    m_reader.reset();
}

int RawDataInput::cameraCount() const
{
    return m_reader ? m_reader->cameraCount() : 0;
}

void RawDataInput::openMapping(const VtStr& path, RawDataErrorCallback error)
{
    // Opened in a local first, so a mapping that is already open stays in place when the new file
    // cannot be opened.
    auto stream = std::make_unique<std::ifstream>(path.c_str());
    if (!stream->is_open()) {
        const VtStr message = "Couldn't open mapping file " + path;
        error(message.c_str());
        return;
    }
    m_mapping = std::move(stream);
    std::cerr << "Opened mapping file " << path << "\n";
    int frame = 0;
    if (!(*m_mapping >> frame)) {
        // A file with no records just closes the mapping again; only content that is not a number
        // is reported as an error.
        if (m_mapping->eof())
            closeMapping();
        else
            error("Error reading map file.");
        return;
    }
    if (frame != m_pending.frameNumber)
        m_pending.modified = true;
    m_pending.frameNumber = frame;
    m_pending.read(*m_mapping);
    reportDefaultStatus(error);
}

void RawDataInput::closeMapping()
{
    if (!m_mapping)
        return;
    m_mapping.reset();
    std::cerr << "Closed mapping file\n";
}

void RawDataInput::readNextMappingRecord(RawDataErrorCallback error)
{
    int frame = 0;
    // Needs an open mapping. The end of the file and an unreadable frame number both close it, so
    // callers must test m_mapping again afterwards.
    if (!(*m_mapping >> frame)) {
        closeMapping();
        return;
    }
    if (frame != m_pending.frameNumber)
        m_pending.modified = true;
    m_pending.frameNumber = frame;
    m_pending.read(*m_mapping);
    reportDefaultStatus(error);
}

int RawDataInput::readCamera(const VtDArray<int>& idTable, GlobList_t& list, int cameraIndex, VtTimecode& timecode,
                             const FrameNumbering& numbering, int lastValidId, RawDataErrorCallback error)
{
    if (cameraIndex == 0) {
        if (m_reader->framesRead() >= m_reader->frameCount()) {
            std::cerr << "End of raw data\n";
            // A null message is the signal for the end of the data, so the callback must accept
            // one. The result is 1 on every path; problems reach the caller through the callback
            // alone.
            error(nullptr);
            return 1;
        }
        m_reader->readNextFrameHeader();
        // The body is read only behind a good header, and the check has to come before
        // reportDefaultStatus clears the messages.
        if (!defaultStatusHasError())
            m_reader->readFrameBody(m_frame);
        reportDefaultStatus(error);
        // A frame without a timecode leaves the caller's value as it was.
        if (!m_frame.noTimecode) {
            const VtTimecode t = VtUnpackTimecode(m_frame.timecode);
            timecode.hours = t.hours;
            timecode.minutes = t.minutes;
            timecode.seconds = t.seconds;
            timecode.frames = t.frames;
        }
    }

    const int cameraNumber = cameraIndex + 1;
    // An index beyond the frame's cameras is treated like a null slot and delivers no globs.
    const VhRDCamera* camera = cameraIndex < m_frame.cameras.count() ? m_frame.cameras[cameraIndex] : nullptr;
    const int n = camera ? camera->globs.count() : 0;
    if (n > GlobList_t::kCapacity) {
        std::cerr << "Too many globs in camera " << cameraNumber << "\n";
        // Too many globs drop the whole camera instead of cutting it short. n keeps the true count
        // for the comparison with the mapping record below.
        list.count = 0;
    } else {
        for (int g = 0; g < n; ++g) {
            Glob_t& glob = list.globs[g];
            glob.x = camera->globs[g].x;
            glob.y = camera->globs[g].y;
            // Stands for no marker until a mapping record supplies one.
            glob.markerId = -1;
        }
        list.count = n;
    }

    const int rawFrame = m_frame.frameNumber;
    // A record for a frame and camera already delivered can never match: skip it, so that it
    // does not hold back the records behind it.
    while (m_mapping && sortsBefore(m_pending.frameNumber, m_pending.cameraNumber, rawFrame, cameraNumber)) {
        VtWarningf("Skipped the mapping record of frame %d, camera %d: that frame and camera were already read.",
                   numbering.shown(m_pending.frameNumber), m_pending.cameraNumber);
        reportDefaultStatus(error);
        readNextMappingRecord(error);
    }
    // A record for a later frame or camera stays pending: one for frame 8 camera 2 waits while
    // frame 7 is delivered.
    if (!m_mapping || m_pending.frameNumber != rawFrame || m_pending.cameraNumber != cameraNumber)
        return 1;

    const int shownFrame = numbering.shown(rawFrame);
    const int e = m_pending.ids.count();
    // Ids are matched to globs by position, so the counts must agree. On a mismatch the record
    // stays pending, and the loop above skips it once a later camera is read.
    if (e != n) {
        VtStr message;
        message.format("On frame %d camera %d, the map has %d globs, but the rawdata file has %d globs.\n", shownFrame,
                       cameraNumber, e, list.count);
        error(message.c_str());
        return 1;
    }
    for (int i = 0; i < e; ++i) {
        const int k = m_pending.ids[i];
        if (k > lastValidId) {
            VtStr message;
            message.format("On frame %d in camera %d, there is a glob ided as %d, but the last valid id is %d",
                           shownFrame, cameraNumber, k, lastValidId);
            error(message.c_str());
            return 1;
        }
        // Ids count from 1: id 3 takes idTable[2], while 0, a negative id or one beyond the table
        // gives -1. The test on list.count avoids touching globs that were dropped for lack of
        // room.
        if (i < list.count)
            list.globs[i].markerId = (k >= 1 && k <= idTable.count()) ? idTable[k - 1] : -1;
    }
    // The used record is replaced right away, so that m_pending holds the next one when the next
    // camera is read.
    readNextMappingRecord(error);
    return 1;
}

void openRawDataInput(RawDataInput& input, const VtStr& path, RawDataErrorCallback error)
{
    input.open(path, error);
}

void closeRawDataInput(RawDataInput& input)
{
    input.close();
}

int rawDataCameraCount(const RawDataInput& input)
{
    return input.cameraCount();
}

void openGlobIdMappingFile(RawDataInput& input, const VtStr& path, RawDataErrorCallback error)
{
    input.openMapping(path, error);
}

bool globIdMappingIsOpen(const RawDataInput& input)
{
    return input.mappingIsOpen();
}

void closeGlobIdMappingFile(RawDataInput& input)
{
    input.closeMapping();
}

int readRawDataFrameWithMapping(RawDataInput& input, const VtDArray<int>& idTable,
                                GlobList_t& list, int cameraIndex, VtTimecode& timecode,
                                const FrameNumbering& numbering, int lastValidId,
                                RawDataErrorCallback error)
{
    return input.readCamera(idTable, list, cameraIndex, timecode, numbering, lastValidId, error);
}
