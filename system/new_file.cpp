#include "system/new_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int createNewFile(const char* path)
{
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
}

std::FILE* createNewStdioFile(const char* path, const char* mode)
{
    const int fd = createNewFile(path);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::unique_ptr<std::ofstream> createNewFileStream(const char* path, std::ios::openmode mode)
{
    const int fd = createNewFile(path);
    if (fd < 0) return nullptr;
    // The stream opens the file just made through the descriptor's name, which leads to the
    // same file whatever the path has become meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    auto out = std::make_unique<std::ofstream>(self, mode | std::ios::out);
    const int error = errno;
    ::close(fd);
    if (out->is_open()) return out;
    errno = error != 0 ? error : EIO;
    return nullptr;
}
