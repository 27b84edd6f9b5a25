/*
 * Builds libaudiofile virtual files from a set of callbacks and works out where seeks over a
 * memory image land.
 */
#include "audio/virtual_audio_file.h"

namespace {

ssize_t refuseRead(AFvirtualfile*, void*, size_t)
{
    return -1;
}

ssize_t refuseWrite(AFvirtualfile*, const void*, size_t)
{
    return -1;
}

void destroyNothing(AFvirtualfile*) {}

}  // namespace

AFvirtualfile* VtNewAudioVirtualFile(void* closure, const VtAudioVirtualFileCallbacks& callbacks)
{
    AFvirtualfile* file = af_virtual_file_new();
    file->closure = closure;
    file->read = callbacks.read ? callbacks.read : refuseRead;
    file->write = callbacks.write ? callbacks.write : refuseWrite;
    file->length = callbacks.length;
    file->seek = callbacks.seek;
    file->tell = callbacks.tell;
    file->destroy = destroyNothing;
    return file;
}

AFfileoffset VtAudioMemorySeekTarget(bool hasStorage, AFfileoffset size, AFfileoffset position,
                                     AFfileoffset offset, int relative)
{
    if (!hasStorage) return offset == 0 ? 0 : -1;
    // The end itself is a valid target: with size 100 and position 90, a relative offset of 10
    // gives 100, and 11 gives -1.
    const AFfileoffset target = (relative ? position : 0) + offset;
    return target < 0 || target > size ? -1 : target;
}
