#include "toolkit/replacing_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mode for a new file: what open() with 0666 would give under the process's umask.
mode_t newFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

VtReplacingFile::VtReplacingFile(const VtStr& path, std::ios::openmode mode) : m_path(path)
{
    struct stat info;
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        open(path.c_str(), mode | std::ios::out | std::ios::trunc);
        return;
    }
    std::string pattern = std::string(path.c_str()) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return; // not open: the caller reports it
    ::fchmod(fd, exists ? (info.st_mode & 07777) : newFileMode());
    ::close(fd);
    m_temporary = pattern.c_str();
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
    close();
    if (fail()) return false;
    if (!m_temporary.isNull() && std::rename(m_temporary.c_str(), m_path.c_str()) != 0) return false;
    m_done = true;
    return true;
}
