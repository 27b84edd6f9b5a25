/*
 * Encodes frames through libaudiofile into a named file or into a caller's growing buffer. Both
 * creators build a setup, open a handle with it, free the setup, choose how 1-byte samples are
 * handed in, and store the handle only on success; writeFrames, sync and close then work on that
 * handle alike. In the memory case the library calls memoryWrite, memorySeek, memoryTell and
 * memoryLength, which share the State's position inside the target buffer. That buffer must stay
 * alive until close, since closing may still write the header.
 */
#include "audio/audio_file_writer.h"

#include "audio/virtual_audio_file.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <audiofile.h>

#include <cstring>
#include <strings.h>

// The unique_ptr keeps this object's address fixed, which the virtual file's closure relies on.
struct VtAudioFileWriter::State
{
    AFfilehandle file = AF_NULL_FILEHANDLE;
    AFvirtualfile* virtualFile = nullptr;
    VtByteBuffer* target = nullptr;
    char* position = nullptr;  // null until the first write
    int sampleSize = 0;
    int channels = 0;
};

namespace {

using State = VtAudioFileWriter::State;

// 1-byte samples are unsigned in WAV files; AIFF files hold them signed (the library
// converts what callers hand in).
int fileSampleFormat(int fileFormat, int sampleSize)
{
    return sampleSize == 1 && fileFormat == AF_FILE_WAVE ? AF_SAMPFMT_UNSIGNED : AF_SAMPFMT_TWOSCOMP;
}

AFfilesetup newSetup(int fileFormat, int rate, int sampleSize, int channels)
{
    AFfilesetup setup = afNewFileSetup();
    afInitRate(setup, AF_DEFAULT_TRACK, static_cast<double>(rate));
    afInitFileFormat(setup, fileFormat);
    afInitSampleFormat(setup, AF_DEFAULT_TRACK, fileSampleFormat(fileFormat, sampleSize),
                       sampleSize * 8);
    afInitChannels(setup, AF_DEFAULT_TRACK, channels);
    return setup;
}

State& stateOf(AFvirtualfile* file)
{
    return *static_cast<State*>(file->closure);
}

ssize_t memoryWrite(AFvirtualfile* file, const void* data, size_t n)
{
    State& s = stateOf(file);
    VtByteBuffer& buffer = *s.target;
    if (s.position == nullptr) s.position = buffer.begin;
    // Writing inside the existing bytes overwrites without growing: with 1044 bytes, 4 bytes at
    // offset 40 end at 44 and fit, which lets a header be rewritten after the data.
    if (buffer.begin == nullptr || s.position + n > buffer.end) {
        // The buffer grows to hold everything before the position and the n bytes.
        if (s.position == nullptr) s.position = buffer.begin;
        VtGrowBuffer(buffer, s.position, n);
    }
    std::memcpy(s.position, data, n);
    s.position += n;
    return static_cast<ssize_t>(n);
}

AFfileoffset memoryLength(AFvirtualfile* file)
{
    const State& s = stateOf(file);
    return s.target->end - s.target->begin;
}

AFfileoffset memoryTell(AFvirtualfile* file)
{
    const State& s = stateOf(file);
    return s.position == nullptr ? 0 : s.position - s.target->begin;
}

AFfileoffset memorySeek(AFvirtualfile* file, AFfileoffset offset, int relative)
{
    State& s = stateOf(file);
    VtByteBuffer& buffer = *s.target;
    const AFfileoffset target =
        VtAudioMemorySeekTarget(buffer.begin != nullptr, buffer.end - buffer.begin,
                                s.position ? s.position - buffer.begin : 0, offset, relative);
    // A negative target or a buffer without storage leaves the position alone.
    if (target >= 0 && buffer.begin != nullptr) s.position = buffer.begin + target;
    return target;
}

}  // namespace

VtAudioFileWriter::VtAudioFileWriter() : m_state(std::make_unique<State>()) {}

VtAudioFileWriter::~VtAudioFileWriter()
{
    // A failure here reaches only the process-wide status, as the result is dropped; call close
    // directly to learn of it.
    if (isOpen()) close();
}

bool VtAudioFileWriter::create(const VtStr& path, int rate, int sampleSize, int channels)
{
    VtStr extension;
    VtFileSplit(path, nullptr, nullptr, &extension);
    int format = AF_FILE_UNKNOWN;
    if (::strcasecmp(extension.c_str(), "wav") == 0) format = AF_FILE_WAVE;
    else if (::strcasecmp(extension.c_str(), "aiff") == 0) format = AF_FILE_AIFF;
    else {
        VtDefaultStatus.error(VtStr("Unknown file format: .") + extension);
        return false;
    }
    AFfilesetup setup = newSetup(format, rate, sampleSize, channels);
    AFfilehandle file = afOpenFile(path.c_str(), "w", setup);
    // The library keeps its own copy of the setup, so it is freed here, before the check, on
    // success and failure alike.
    afFreeFileSetup(setup);
    if (file == AF_NULL_FILEHANDLE) {
        VtDefaultStatus.error("Couldn't create file.");
        return false;
    }
    // Callers hand in unsigned 1-byte samples whatever the file holds.
    if (sampleSize == 1 && format != AF_FILE_WAVE)
        afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_UNSIGNED, 8);
    m_state->file = file;
    m_state->sampleSize = sampleSize;
    m_state->channels = channels;
    return true;
}

bool VtAudioFileWriter::createInMemory(VtByteBuffer& target, int rate, int sampleSize,
                                       int channels)
{
    State& s = *m_state;
    s.target = &target;
    // A position left from an earlier image would point into another buffer; null makes the first
    // write start at target's beginning.
    s.position = nullptr;
    VtAudioVirtualFileCallbacks callbacks;
    callbacks.write = memoryWrite;
    callbacks.length = memoryLength;
    callbacks.seek = memorySeek;
    callbacks.tell = memoryTell;
    AFvirtualfile* virtualFile = VtNewAudioVirtualFile(&s, callbacks);
    AFfilesetup setup = newSetup(AF_FILE_WAVE, rate, sampleSize, channels);
    AFfilehandle file = afOpenVirtualFile(virtualFile, "w", setup);
    afFreeFileSetup(setup);
    if (file == AF_NULL_FILEHANDLE) {
        VtDefaultStatus.error("Couldn't create file.");
        return false;
    }
    // Signed 8-bit samples in, unsigned ones in the file.
    if (sampleSize == 1) afSetVirtualSampleFormat(file, AF_DEFAULT_TRACK, AF_SAMPFMT_TWOSCOMP, 8);
    s.virtualFile = virtualFile;
    s.file = file;
    s.sampleSize = sampleSize;
    s.channels = channels;
    return true;
}

bool VtAudioFileWriter::isOpen() const
{
    return m_state->file != AF_NULL_FILEHANDLE;
}

int VtAudioFileWriter::writeFrames(const void* frames, int count)
{
    if (!isOpen() || count <= 0) return 0;
    // The library takes count x channels samples from frames, so the buffer must hold that many at
    // the width given at creation.
    return afWriteFrames(m_state->file, AF_DEFAULT_TRACK, frames, count);
}

void VtAudioFileWriter::sync()
{
    if (isOpen()) afSyncFile(m_state->file);
}

bool VtAudioFileWriter::close()
{
    // Closing a writer that is not open counts as success, so a second call returns true.
    if (!isOpen()) return true;
    const int result = afCloseFile(m_state->file);
    // Cleared before the result is checked: the handle is gone even after a failed close, and the
    // destructor must not close it again.
    m_state->file = AF_NULL_FILEHANDLE;
    if (result != 0) {
        VtDefaultStatus.error("Error closing file.");
        return false;
    }
    m_state->virtualFile = nullptr;
    return true;
}
