#include "tools/rawconv/raw_conversion.h"

#include "capture/default_status.h"
#include "capture/glob_data_file.h"
#include "capture/indexed_raw_data_reader.h"
#include "capture/raw_data_recorder.h"
#include "toolkit/str.h"
#include "toolkit/timecode.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Hours 255 in a frame's timecode block: the frame has no timecode.
constexpr int kNoTimecodeHours = 255;
// Glob data coordinates are u16 steps of 1/128 pixel, so positions stop short of 512.
constexpr float kImageLimit = 512.0f;

// Owns a FILE opened by the conversion.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Owns a descriptor opened by the conversion.
class OwnedDescriptor
{
public:
    explicit OwnedDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~OwnedDescriptor()
    {
        if (m_descriptor >= 0) ::close(m_descriptor);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// The frame's timecode as the glob data file holds it: hours 255 (the rest 0) for none.
VtTimecode globFrameTimecode(const VhRDFrame& frame)
{
    VtTimecode result;
    if (frame.noTimecode) {
        result.hours = kNoTimecodeHours;
        return result;
    }
    const VtTimecode unpacked = VtUnpackTimecode(frame.timecode);
    for (int part = 1; part <= 4; ++part)
        result[VtTimecodePartIndex(part)] = unpacked[VtTimecodePartIndex(part)];
    return result;
}

// Copies the camera's in-range globs, at most the list's capacity, into list.
void fillGlobList(const VhRDCamera* camera, int frameId, int cameraIndex, GlobList_t& list,
                  std::ostream& messages)
{
    list.count = 0;
    if (camera == nullptr) return;
    const int globCount = camera->globs.count();
    for (int g = 0; g < globCount; ++g) {
        if (list.count == kGlobListLimit) {
            messages << "Warning: only using " << kGlobListLimit << " out of " << globCount
                     << " globs in frame " << frameId << " camera " << cameraIndex + 1 << "\n";
            break;
        }
        const VhRDGlob& glob = camera->globs[g];
        if (!(glob.x >= 0.0f && glob.x < kImageLimit && glob.y >= 0.0f && glob.y < kImageLimit)) {
            messages << "Warning: discarding out of range glob.\n";
            continue;
        }
        Glob_t& slot = list.globs[list.count++];
        slot.x = glob.x;
        slot.y = glob.y;
    }
}

// Opens the glob data file and reads its header; CannotOpenInput or BadHeader after the
// message, else Converted with the descriptor in *descriptor.
RawConversionEnd openGlobData(const char* path, bool oldHeaderForm, std::ostream& messages,
                              int& descriptor, int& cameraCount, bool& hasTimecode)
{
    descriptor = openGlobDataFile(path);
    if (descriptor < 0) {
        messages << "Couldn't open " << path << "\n";
        return RawConversionEnd::CannotOpenInput;
    }
    VtTimecode startTimecode;
    int timecodeFlag = 0;
    int timecodeFlagCopy = 0;
    const char* error = readGlobDataFileHeader(descriptor, oldHeaderForm, cameraCount,
                                               startTimecode, timecodeFlag, timecodeFlagCopy,
                                               readGlobDataFileBytes);
    if (error != nullptr) {
        messages << error;
        ::close(descriptor);
        descriptor = -1;
        return RawConversionEnd::BadHeader;
    }
    hasTimecode = timecodeFlag != 0;
    return RawConversionEnd::Converted;
}

// Reads frame n; false at the end of the file, and after "Error reading glob data file" when
// the frame is damaged or cut short (a plain end-of-list read would take that for the end).
bool readGlobFrame(int descriptor, const GlobFrameLayout& layout, GlobLists& lists,
                   VtTimecode& timecode, int n, std::ostream& messages)
{
    const GlobFileFrameRead read =
        readGlobDataFileFrame(descriptor, layout, lists, timecode, n, messages, readGlobDataFileBytes);
    if (read.end == GlobFileFrameEnd::Frame) return true;
    if (read.end != GlobFileFrameEnd::End) messages << "Error reading glob data file\n";
    return false;
}

}  // namespace

RawConversionEnd convertRawToGlobData(const char* rawPath, const char* globPath,
                                      bool newHeaderForm, std::ostream& messages)
{
    const std::unique_ptr<IndexedRawDataReader> reader = IndexedRawDataReader::open(VtStr(rawPath));
    if (defaultStatusHasError() || !reader->hasStream()) return RawConversionEnd::ReaderError;
    const OwnedFile output(std::fopen(globPath, "w"));
    if (!output) {
        messages << "Couldn't open output file " << globPath << "\n";
        return RawConversionEnd::CannotCreateOutput;
    }
    const int cameraCount = reader->cameraCount();
    writeGlobDataFileHeader(output.get(), cameraCount, newHeaderForm ? 1 : 0);

    // The frame and the lists are reused: after the first frames nothing is allocated.
    VhRDFrame frame;
    GlobLists lists(cameraCount);
    while (reader->framesRead() < reader->frameCount()) {
        const int frameId = reader->readNextFrameHeader();
        if (defaultStatusHasError()) return RawConversionEnd::ReaderError;
        if (frameId % 100 == 0) messages << "Generating frame " << frameId << "\n";
        if (!reader->readFrameBody(frame) || defaultStatusHasError())
            return RawConversionEnd::ReaderError;
        for (int c = 0; c < cameraCount; ++c) {
            const VhRDCamera* camera = c < frame.cameras.count() ? frame.cameras[c] : nullptr;
            fillGlobList(camera, frameId, c, lists[c], messages);
        }
        writeGlobDataFrame(output.get(), lists, cameraCount, true, true, globFrameTimecode(frame));
    }
    return RawConversionEnd::Converted;
}

RawConversionEnd convertGlobDataToRaw(const char* globPath, const char* rawPath,
                                      bool oldHeaderForm, bool shortForm,
                                      std::ostream& messages)
{
    messages << "Determining frame count\n";
    int descriptor = -1;
    int cameraCount = 0;
    bool hasTimecode = false;
    RawConversionEnd opened =
        openGlobData(globPath, oldHeaderForm, messages, descriptor, cameraCount, hasTimecode);
    if (opened != RawConversionEnd::Converted) return opened;

    GlobFrameLayout layout;
    layout.cameraCount = cameraCount;
    layout.shortForm = shortForm;
    layout.hasTimecode = hasTimecode;
    GlobLists lists(cameraCount);
    VtTimecode timecode;
    int frameCount = 0;
    {
        const OwnedDescriptor counting(descriptor);
        while (readGlobFrame(counting.get(), layout, lists, timecode, frameCount + 1, messages))
            ++frameCount;
    }
    messages << frameCount << " frames in the globs file.\n";

    opened = openGlobData(globPath, oldHeaderForm, messages, descriptor, cameraCount, hasTimecode);
    if (opened != RawConversionEnd::Converted) return opened;
    const OwnedDescriptor input(descriptor);

    RawDataRecorder recorder;
    recorder.open(VtStr(rawPath), frameCount, cameraCount, 2);
    if (defaultStatusHasError()) return RawConversionEnd::ReaderError;

    VhRDFrame frame;
    frame.setCameraCount(cameraCount);
    for (int c = 0; c < cameraCount; ++c)
        frame.cameraAt(c).id = c + 1;
    for (int n = 1;; ++n) {
        // A block with hours 255 leaves the record as it is: start each frame with none.
        timecode = VtTimecode();
        timecode.hours = kNoTimecodeHours;
        if (!readGlobFrame(input.get(), layout, lists, timecode, n, messages)) break;
        for (int c = 0; c < cameraCount; ++c) {
            const GlobList_t& list = lists[c];
            VhRDCamera& camera = frame.cameraAt(c);
            camera.globs.resize(list.count);
            for (int g = 0; g < list.count; ++g)
                camera.globs[g] = {0, list.globs[g].x, list.globs[g].y};
        }
        frame.frameNumber = n;
        frame.noTimecode = true;
        if (hasTimecode && timecode.hours != kNoTimecodeHours) {
            frame.timecode = VtPackTimecode(timecode.hours, timecode.minutes, timecode.seconds,
                                            timecode.frames, 0);
            frame.noTimecode = false;
        }
        if (!recorder.writeFrame(frame)) break;
    }
    recorder.close();
    return defaultStatusHasError() ? RawConversionEnd::ReaderError : RawConversionEnd::Converted;
}
