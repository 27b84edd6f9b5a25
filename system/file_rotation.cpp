/*
 * Renames an existing entry out of the way by trying numbered names until a rename succeeds, and
 * builds the move to ".tmp" on that same step.
 */
#include "system/file_rotation.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool hasEntry(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool VtMoveAside(const char* path, std::string& aside)
{
    aside.clear();
    if (!hasEntry(path)) return true;
    for (int n = 1;; ++n) {
        aside = std::string(path) + "." + std::to_string(n);
        if (hasEntry(aside)) continue;
        // RENAME_NOREPLACE makes the kernel refuse a name taken since the check, so that EEXIST
        // leads to the next number and not to a replaced file.
        if (::renameat2(AT_FDCWD, path, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EEXIST) continue;
        // A file system without the no-replace rename: the name was free a moment ago.
        if ((errno == EINVAL || errno == ENOSYS) && std::rename(path, aside.c_str()) == 0) {
            return true;
        }
        // Keeps the errno of the failed rename for the caller across the clearing of aside.
        const int error = errno;
        aside.clear();
        errno = error;
        return false;
    }
}

VtTemporaryMoveEnd VtMoveToTemporaryName(const char* path, std::string& aside)
{
    const std::string temporary = std::string(path) + ".tmp";
    if (!VtMoveAside(temporary.c_str(), aside)) return VtTemporaryMoveEnd::EarlierNotMovedAside;
    if (std::rename(path, temporary.c_str()) != 0) return VtTemporaryMoveEnd::NotMoved;
    return VtTemporaryMoveEnd::Moved;
}
