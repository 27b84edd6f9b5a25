/*
 * Decodes sample files through libaudiofile, from disk or from a memory image, behind one State
 * object. Opening closes the previous file, obtains a handle while the library's messages are
 * routed to a status, and then lets readFormat fix the sample format and frame count that the
 * getters report. For a memory image the library calls back into memoryRead, memorySeek,
 * memoryTell and memoryLength, which find the State through the virtual file's closure and share
 * its position. Closing drops only the handle, so the format values and the image copy remain
 * afterwards.
 */
#include "audio/audio_file_reader.h"

#include "audio/virtual_audio_file.h"
#include "system/file_utils.h"

#include <audiofile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <vector>

// The virtual file refers to this object by plain pointer, so its address must not change while a
// file is open; the reader keeps it on the heap.
struct VtAudioFileReader::State
{
    int sampleSize = 0;
    int frameCount = 0;
    int channels = 0;
    double rate = 0.0;
    bool hasBroadcastInfo = false;
    VtBroadcastInfo broadcastInfo;
    std::vector<char> image;  // the private copy of a memory image
    size_t position = 0;
    bool positionSet = false;  // false until the first read or seek
    AFfilehandle file = AF_NULL_FILEHANDLE;
    int64_t fileBytes = 0;  // the file's or image's length, which bounds the frame count

    // Needs an open handle and fileBytes already set; on false the caller closes the file.
    bool readFormat(VtStatus& status);
};

namespace {

using State = VtAudioFileReader::State;

// Where the library's messages go while a file opens.
VtStatus* g_libraryStatus = nullptr;

void forwardLibraryError(long, const char* text)
{
    if (g_libraryStatus) g_libraryStatus->error(VtStr(text));
}

// Sets the library's error handler to report into status for one scope.
class LibraryErrorsInto
{
public:
    explicit LibraryErrorsInto(VtStatus& status)
    {
        g_libraryStatus = &status;
        m_previous = afSetErrorHandler(forwardLibraryError);
    }
    ~LibraryErrorsInto()
    {
        afSetErrorHandler(m_previous);
        // Resets to null rather than to an earlier status, so these scopes must not be nested.
        g_libraryStatus = nullptr;
    }

private:
    AFerrfunc m_previous = nullptr;
};

// Looks at the front message alone: it counts when it is an error and differs from the one that
// was in front at the mark.
bool newErrorSince(const VtStatus& status, const VtStatus::Message* mark)
{
    return status.first() != mark && status.first() != nullptr && status.first()->isError();
}

State& stateOf(AFvirtualfile* file)
{
    return *static_cast<State*>(file->closure);
}

ssize_t memoryRead(AFvirtualfile* file, void* data, size_t n)
{
    State& s = stateOf(file);
    s.positionSet = true;
    // A read near the end is cut short: with 100 bytes, position 90 and n 64 it copies 10, and at
    // the end it returns 0.
    const size_t count = std::min(n, s.image.size() - s.position);
    std::memcpy(data, s.image.data() + s.position, count);
    s.position += count;
    return static_cast<ssize_t>(count);
}

AFfileoffset memoryLength(AFvirtualfile* file)
{
    return static_cast<AFfileoffset>(stateOf(file).image.size());
}

AFfileoffset memoryTell(AFvirtualfile* file)
{
    const State& s = stateOf(file);
    return s.positionSet ? static_cast<AFfileoffset>(s.position) : 0;
}

AFfileoffset memorySeek(AFvirtualfile* file, AFfileoffset offset, int relative)
{
    State& s = stateOf(file);
    const AFfileoffset target =
        VtAudioMemorySeekTarget(!s.image.empty(), static_cast<AFfileoffset>(s.image.size()),
                                static_cast<AFfileoffset>(s.position), offset, relative);
    // A negative target or an empty image leaves the position as it was.
    if (target >= 0 && !s.image.empty()) {
        s.position = static_cast<size_t>(target);
        s.positionSet = true;
    }
    return target;
}

}  // namespace

bool VtAudioFileReader::State::readFormat(VtStatus& status)
{
    rate = afGetRate(file, AF_DEFAULT_TRACK);
    channels = afGetChannels(file, AF_DEFAULT_TRACK);
    int kind = 0;
    int width = 0;
    afGetSampleFormat(file, AF_DEFAULT_TRACK, &kind, &width);
    // Unsigned 8-bit samples are converted to signed ones of the same width and 24-bit ones to 32;
    // signed 16-bit data passes unconverted. Widths other than 8, 16 and 32 fail in the switch
    // below.
    if (kind != AF_SAMPFMT_TWOSCOMP || width == 24) {
        if (width == 24) width = 32;
        afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, width);
    }
    // A data chunk may claim more than the file holds: only the frames there are counted.
    int64_t frames = afGetFrameCount(file, AF_DEFAULT_TRACK);
    // The size as stored, with 24-bit samples taking 3 bytes: a stereo frame is 6 bytes here but 8
    // in the caller's buffer.
    const float fileFrameBytes = afGetFrameSize(file, AF_DEFAULT_TRACK, 0);
    if (fileFrameBytes > 0.0f) {
        const int64_t dataBytes = std::max<int64_t>(0, fileBytes - afGetDataOffset(file, AF_DEFAULT_TRACK));
        // With 1044 bytes, data at offset 44 and 4-byte frames, a header claiming 1000 frames is
        // cut to 250.
        frames = std::min(frames, static_cast<int64_t>(dataBytes / fileFrameBytes));
    }
    frameCount = static_cast<int>(std::clamp<int64_t>(frames, 0, INT32_MAX));
    switch (width) {
        case 8: sampleSize = 1; return true;
        case 16: sampleSize = 2; return true;
        case 32: sampleSize = 4; return true;
        default:
            status.errorf("Unsupported sample width (%d bits).", width);
            status.error("Unable to read audio sample file.");
            return false;
    }
}

VtAudioFileReader::VtAudioFileReader() : m_state(std::make_unique<State>()) {}

VtAudioFileReader::~VtAudioFileReader()
{
    close();
}

bool VtAudioFileReader::open(const VtStr& path, VtStatus& status)
{
    State& s = *m_state;
    close();
    if (!VtFileCheckReadable(path, status)) return false;
    const VtStatus::Message* mark = status.first();
    s.broadcastInfo = VtBroadcastInfo();
    s.hasBroadcastInfo = VtReadBroadcastInfo(path, s.broadcastInfo, status);
    if (newErrorSince(status, mark)) return false;
    mark = status.first();
    struct stat fileInfo {};
    s.fileBytes = ::stat(path.c_str(), &fileInfo) == 0 ? fileInfo.st_size : 0;
    {
        LibraryErrorsInto errors(status);
        s.file = afOpenFile(path.c_str(), "r", nullptr);
    }
    // A handle alone is not enough: an error reported during the open also fails it.
    if (s.file != AF_NULL_FILEHANDLE && !newErrorSince(status, mark)) {
        if (s.readFormat(status)) return true;
        close();
        return false;
    }
    close();
    status.error("Unable to open audio sample file.");
    return false;
}

bool VtAudioFileReader::openMemory(const VtByteBuffer& image)
{
    State& s = *m_state;
    if (s.file != AF_NULL_FILEHANDLE) {
        afCloseFile(s.file);
        s.file = AF_NULL_FILEHANDLE;
    }
    // Assigning a vector from its own storage is undefined, so an image already held here is used
    // in place. The old file is closed first because its callbacks read these bytes.
    if (image.begin != s.image.data()) s.image.assign(image.begin, image.end);
    s.fileBytes = static_cast<int64_t>(s.image.size());
    s.hasBroadcastInfo = false;
    s.position = 0;
    s.positionSet = false;
    VtAudioVirtualFileCallbacks callbacks;
    callbacks.read = memoryRead;
    callbacks.length = memoryLength;
    callbacks.seek = memorySeek;
    callbacks.tell = memoryTell;
    AFvirtualfile* virtualFile = VtNewAudioVirtualFile(&s, callbacks);
    {
        LibraryErrorsInto errors(VtDefaultStatus);
        s.file = afOpenVirtualFile(virtualFile, "r", nullptr);
    }
    if (s.file != AF_NULL_FILEHANDLE && s.readFormat(VtDefaultStatus)) return true;
    close();
    VtDefaultStatus.error("Unable to setup audio data for decoding.");
    return false;
}

bool VtAudioFileReader::isOpen() const
{
    return m_state->file != AF_NULL_FILEHANDLE;
}

int VtAudioFileReader::readFrames(void* buffer, int count)
{
    if (!isOpen() || count <= 0) return 0;
    // The buffer must hold count x channels x sampleSize bytes, in the converted format.
    return afReadFrames(m_state->file, AF_DEFAULT_TRACK, buffer, count);
}

void VtAudioFileReader::close()
{
    if (m_state->file != AF_NULL_FILEHANDLE) {
        afCloseFile(m_state->file);
        m_state->file = AF_NULL_FILEHANDLE;
    }
}

bool VtAudioFileReader::hasBroadcastInfo() const { return m_state->hasBroadcastInfo; }
VtBroadcastInfo VtAudioFileReader::broadcastInfo() const { return m_state->broadcastInfo; }
int VtAudioFileReader::frameCount() const { return m_state->frameCount; }
int VtAudioFileReader::sampleSize() const { return m_state->sampleSize; }
int VtAudioFileReader::channels() const { return m_state->channels; }
// Drops any fraction of the rate.
int VtAudioFileReader::rate() const { return static_cast<int>(m_state->rate); }
