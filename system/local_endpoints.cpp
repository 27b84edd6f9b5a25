#include "system/local_endpoints.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

VtStr systemError(const char* what)
{
    return VtStr(what) + ": " + std::strerror(errno);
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

int createOutputPipe(const char* path, VtStr& error)
{
    if (::mkfifo(path, 0600) != 0) {
        error = errno == EEXIST ? VtStr(path) + " already exists" : systemError("mkfifo");
        return -1;
    }
    const int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = VtStr("Cannot open ") + path;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        error = VtStr(path) + " is not a pipe of this user; refusing to use it";
        return -1;
    }
    return fd;
}
