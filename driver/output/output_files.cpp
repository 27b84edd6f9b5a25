#include "driver/output/output_files.h"

#include "driver/shell/error_reports.h"
#include "system/file_rotation.h"
#include "system/new_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The stream buffer of the output map: a frame of 1700 globs on each of a dozen cameras in
// the wide form fits. Static, so that no exit path can flush the stream after its buffer is
// gone; the first output map of the process takes it, any later one keeps stdio's own.
constexpr size_t kOutputMapBufferBytes = size_t{1} << 18;
char g_outputMapBuffer[kOutputMapBufferBytes];
bool g_outputMapBufferTaken = false;


// A character device or FIFO opened for writing as it is: no link followed, nothing
// created or truncated. Anything else found there once open fails with EEXIST.
std::FILE* openInPlace(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
        ::close(fd);
        errno = EEXIST;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) ::close(fd);
    return file;
}

} // namespace

void announceRenamed(const char* path, const std::string& aside)
{
    std::fprintf(stderr, "Renamed earlier %s to %s\n", path, aside.c_str());
}

void renameAside(const char* path)
{
    std::string aside;
    if (!VtMoveAside(path, aside)) {
        terminateOnErrno((std::string("renaming earlier '") + path + "'").c_str());
    }
    if (!aside.empty()) announceRenamed(path, aside);
}

std::FILE* createBackupFile(const char* path, const char* mode)
{
    renameAside(path);
    return createNewStdioFile(path, mode);
}

std::FILE* createResultFile(const char* path)
{
    struct stat info;
    if (::lstat(path, &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            std::string aside;
            if (!VtMoveAside(path, aside)) return nullptr;
            announceRenamed(path, aside);
        } else if (S_ISREG(info.st_mode)) {
            if (::unlink(path) != 0) return nullptr;
        } else if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
            return openInPlace(path);
        }
    }
    return createNewStdioFile(path, "w");
}

std::FILE* createOutputMapFile(const char* path)
{
    std::FILE* file = createNewStdioFile(path, "w");
    if (file != nullptr && !g_outputMapBufferTaken) {
        if (std::setvbuf(file, g_outputMapBuffer, _IOFBF, sizeof g_outputMapBuffer) == 0) {
            g_outputMapBufferTaken = true;
        }
    }
    return file;
}
