/*
 * Writes output to a temporary file and renames it over the target on commit. The constructor
 * chooses which file to open, commit closes and renames it, and the destructor deletes a temporary
 * that was not committed. A null m_temporary means there is nothing to rename or delete.
 */
#include "toolkit/replacing_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

VtReplacingFile::VtReplacingFile(const VtStr& path, std::ios::openmode mode) : m_path(path)
{
    struct stat info;
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        open(path.c_str(), mode | std::ios::out | std::ios::trunc);
        return;
    }
    // A fresh name beside path, created exclusively: 0666 under the umask for a new file,
    // the mode of the file it replaces otherwise.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = std::string(path.c_str()) + ".tmp" + std::to_string(::getpid()) +
                                 "." + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return; // not open: the caller reports it
        }
        // The umask cuts the mode given to open, so the old file's permission bits are set
        // explicitly.
        if (exists) ::fchmod(fd, info.st_mode & 07777);
        ::close(fd);
        m_temporary = name.c_str();
        break;
    }
    if (m_temporary.isNull()) return;
    open(m_temporary.c_str(), mode | std::ios::out | std::ios::trunc);
}

VtReplacingFile::~VtReplacingFile()
{
    if (is_open()) close();
    if (!m_done && !m_temporary.isNull()) std::remove(m_temporary.c_str());
}

bool VtReplacingFile::commit()
{
    if (m_done) return true;
    if (!is_open()) return false;
    // Closing flushes the buffered text, so a failed last write shows in fail() before path is
    // replaced.
    close();
    if (fail()) return false;
    if (!m_temporary.isNull() && std::rename(m_temporary.c_str(), m_path.c_str()) != 0) return false;
    m_done = true;
    return true;
}
