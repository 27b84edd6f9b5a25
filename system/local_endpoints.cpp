/*
 * Opens the program's listening IPv4 socket and the write end of its output FIFO, giving back a
 * descriptor or -1 with a text in error. Both FIFO functions wait for a reader in openOnceRead,
 * then check the descriptor itself with fstat, because the path may have changed hands since it
 * was examined. createOutputPipe also stores the FIFO's identity in a MadeFifo, and remove() later
 * compares that identity with the path before unlinking.
 */
#include "system/local_endpoints.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to run before a cleanup call such as close can overwrite the value.
VtStr systemError(const char* what)
{
    return VtStr(what) + ": " + std::strerror(errno);
}

VtStr notOwnedFifo(const char* path)
{
    return VtStr(path) + " is not a FIFO owned by this user";
}

bool isOwnedFifo(const struct stat& info)
{
    return S_ISFIFO(info.st_mode) && info.st_uid == ::geteuid();
}

// Opens the FIFO at path write-only and non-blocking once a reader has it open; a FIFO
// without a reader refuses the open (ENXIO), so the open is tried again after whileWaiting
// and a short sleep. The descriptor, or -1 with errno of the failed open.
int openOnceRead(const char* path, VtFunctionRef<void()> whileWaiting)
{
    constexpr long kRetryNanoseconds = 10 * 1000 * 1000;
    for (;;) {
        // With O_NOFOLLOW a symbolic link as the last path component fails with ELOOP, which both
        // callers report as not being an owned FIFO.
        const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || (errno != ENXIO && errno != EINTR)) return fd;
        whileWaiting();
        const timespec pause{0, kRetryNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

int listenOnLocalPort(int port, int backlog, VtAbstractEnv& environment, VtStr& error)
{
    char* value = environment.getValue("QUARN_MOKAR_LISTEN");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const char* text = value ? value : "127.0.0.1";
    const bool valid = ::inet_pton(AF_INET, text, &address.sin_addr) == 1;
    if (!valid) error = VtStr("Invalid QUARN_MOKAR_LISTEN address '") + text + "'";
    // text may point into value, so the error message is built before this free. For an unset
    // variable value is null and free does nothing.
    std::free(value);
    if (!valid) return -1;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("socket");
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = systemError("bind");
        ::close(fd);
        return -1;
    }
    if (::listen(fd, backlog) != 0) {
        error = systemError("listen");
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenOnLocalPort(int port, int backlog, VtStr& error)
{
    VtSystemEnv environment;
    return listenOnLocalPort(port, backlog, environment, error);
}

int createOutputPipe(const char* path, MadeFifo& made, VtFunctionRef<void()> whileWaiting,
                     VtStr& error)
{
    if (::mkfifo(path, 0600) != 0) {
        error = errno == EEXIST ? VtStr(path) + " already exists" : systemError("mkfifo");
        return -1;
    }
    struct stat madeInfo {};
    if (::lstat(path, &madeInfo) != 0) {
        error = VtStr("Cannot open ") + path;
        return -1;
    }
    // Recorded before the wait for a reader, so made.remove() already works if whileWaiting
    // decides to end the process.
    made.m_path = path;
    made.m_device = madeInfo.st_dev;
    made.m_inode = madeInfo.st_ino;
    made.m_owner = ::getpid();
    made.m_made = true;
    const int fd = openOnceRead(path, whileWaiting);
    if (fd < 0) {
        // The text depends on errno, so it is chosen before remove(), whose own system calls may
        // change errno.
        error = errno == ELOOP ? notOwnedFifo(path) : VtStr("Cannot open ") + path;
        made.remove();
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !isOwnedFifo(info) || info.st_dev != made.m_device ||
        info.st_ino != made.m_inode) {
        ::close(fd);
        error = notOwnedFifo(path);
        made.remove();
        return -1;
    }
    return fd;
}

int openOutputPipe(const char* path, VtFunctionRef<void()> whileWaiting, VtStr& error)
{
    // Checked before the open too: opening something that is no FIFO may block or act.
    struct stat named {};
    if (::lstat(path, &named) != 0) {
        error = VtStr("Cannot open ") + path;
        return -1;
    }
    if (!isOwnedFifo(named)) {
        error = notOwnedFifo(path);
        return -1;
    }
    const int fd = openOnceRead(path, whileWaiting);
    if (fd < 0) {
        error = errno == ELOOP ? notOwnedFifo(path) : VtStr("Cannot open ") + path;
        return -1;
    }
    struct stat info {};
    // Repeats the check on the opened descriptor, since the path could have been replaced between
    // lstat and open.
    if (::fstat(fd, &info) != 0 || !isOwnedFifo(info)) {
        ::close(fd);
        error = notOwnedFifo(path);
        return -1;
    }
    return fd;
}

bool MadeFifo::remove()
{
    // A forked child inherits a copy with m_made set; the pid comparison keeps its destructor from
    // deleting the parent's FIFO.
    if (!m_made || m_owner != ::getpid()) return false;
    // Cleared before the checks, so a later call returns false whether or not this one unlinks
    // anything.
    m_made = false;
    struct stat info {};
    if (::lstat(m_path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_dev != m_device ||
        info.st_ino != m_inode) {
        return false;
    }
    return ::unlink(m_path.c_str()) == 0;
}
