#pragma once

#include <af_vfs.h>
#include <sys/types.h>

// libaudiofile virtual files over memory images, for the memory forms of the audio file
// reader and writer.

struct VtAudioVirtualFileCallbacks
{
    ssize_t (*read)(AFvirtualfile* file, void* data, size_t bytes) = nullptr;  // null: refused
    ssize_t (*write)(AFvirtualfile* file, const void* data, size_t bytes) = nullptr;  // null: refused
    AFfileoffset (*length)(AFvirtualfile* file) = nullptr;
    AFfileoffset (*seek)(AFvirtualfile* file, AFfileoffset offset, int relative) = nullptr;
    AFfileoffset (*tell)(AFvirtualfile* file) = nullptr;
};

// A new virtual file that hands closure to the callbacks (file->closure). The library frees
// it when the file it was opened for is closed; its own destroy does nothing.
AFvirtualfile* VtNewAudioVirtualFile(void* closure, const VtAudioVirtualFileCallbacks& callbacks);

// Where a seek over an image of size bytes lands: (relative ? position : 0) + offset, or -1
// outside 0..size. An image without storage allows offset 0 only.
AFfileoffset VtAudioMemorySeekTarget(bool hasStorage, AFfileoffset size, AFfileoffset position,
                                     AFfileoffset offset, int relative);
