#include "toolkit/compressed_stream.h"

#include "toolkit/toolkit_services.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Serial numbers of the streams' temporary names: unique within the process, so kept per
// process.
int32_t inputStreamCount = 0;
int32_t outputStreamCount = 0;

// The filter commands of one compression extension.
struct Filter
{
    const char* extension;
    const char* decompressor;
    const char* decompressorOption;
    const char* compressor;
    const char* compressorOption; // null: none
    // compress exits with 2 when its output is not smaller than its input;
    // the output is complete all the same.
    bool compressorExit2IsSuccess;
};

constexpr Filter kFilters[] = {
    {"Z", "uncompress", "-c", "compress", nullptr, true},
    {"gz", "gunzip", "-c", "gzip", "-9", false},
    {"jpeg", "djpeg", "-gsi", "cjpeg", "-gsi", false},
};

const Filter* filterFor(const VtStr& extension)
{
    for (const Filter& filter : kFilters)
        if (extension == filter.extension)
            return &filter;
    return nullptr;
}

// The compression extension of a name: "Z", "gz" or "jpeg" after a final dot
// with at least one character before it; null otherwise.
VtStr compressionExtension(const VtStr& name)
{
    const int n = name.length();
    if (n >= 3 && name.endsWith(".Z"))
        return VtStr("Z");
    if (n >= 4 && name.endsWith(".gz"))
        return VtStr("gz");
    if (n >= 6 && name.endsWith(".jpeg"))
        return VtStr("jpeg");
    return VtStr();
}

bool exists(const VtStr& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The path when it exists, else with ".gz" or ".Z" appended when that exists,
// else the path.
VtStr findCompressed(const VtStr& path)
{
    if (exists(path))
        return path;
    for (const char* suffix : {".gz", ".Z"}) {
        const VtStr candidate = path + suffix;
        if (exists(candidate))
            return candidate;
    }
    return path;
}

// The first PATH component (empty ones skipped) holding an executable of
// that name.
bool findInPath(const char* name, VtStr& found)
{
    const char* list = std::getenv("PATH");
    if (!list)
        return false;
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, ':');
        const int n = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        if (n > 0) {
            VtStr candidate(p, n);
            if (p[n - 1] != '/')
                candidate.append("/");
            candidate.append(name);
            if (::access(candidate.c_str(), F_OK) == 0 && ::access(candidate.c_str(), X_OK) == 0) {
                found = candidate;
                return true;
            }
        }
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

bool makePipe(int fds[2], const VtStr& path, VtStatus& status)
{
    if (::pipe2(fds, O_CLOEXEC) == 0)
        return true;
    fds[0] = fds[1] = -1;
    status.error(std::strerror(errno));
    status.errorf("Unable to create pipe for \"%s\".", path.c_str());
    return false;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Starts program with argv[0] name and an optional option, standard input
// and output on the given descriptors; SIGPIPE at its default and no signal
// blocked in the child. 0 or the error number.
int spawnFilter(const VtStr& program, const char* name, const char* option, int input, int output,
                pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = posix_spawn_file_actions_init(&actions))
        return rc;
    if (int rc = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    sigemptyset(&mask);
    int rc = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attributes, &mask);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) {
        char* argv[] = {const_cast<char*>(name), const_cast<char*>(option), nullptr};
        rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Waits for the command; 0 or the error number of waitpid.
int waitFor(pid_t pid, int& waitStatus)
{
    while (::waitpid(pid, &waitStatus, 0) < 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// Reaps the command and reports how it failed, if it did. verb is
// "uncompressing" or "compressing".
bool finishCommand(pid_t pid, const VtStr& command, const VtStr& path, const char* verb,
                   bool exit2IsSuccess, VtStatus& status)
{
    int waitStatus = 0;
    if (int rc = waitFor(pid, waitStatus)) {
        status.error(std::strerror(rc));
        status.errorf("Unable to wait for command '%s' while %s\n'%s'.", command.c_str(), verb,
                      path.c_str());
        return false;
    }
    if (WIFEXITED(waitStatus)) {
        const int code = WEXITSTATUS(waitStatus);
        if (code == 0 || (code == 2 && exit2IsSuccess))
            return true;
        status.errorf("Command '%s' failed with exit status %d while %s\n'%s'.", command.c_str(), code,
                      verb, path.c_str());
        return false;
    }
    status.errorf("Command '%s' was ended by signal %d while %s\n'%s'.", command.c_str(),
                  WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0, verb, path.c_str());
    return false;
}

// The name under which the process reaches one of its descriptors; opening it
// gives the stream's file buffer its own descriptor on the same pipe.
VtStr descriptorPath(int fd)
{
    VtStr path;
    path.format("/proc/self/fd/%d", fd);
    return path;
}

// Starts the filter of the extension between the file at path and a new pipe:
// the decompressor reads the file on its standard input and writes the pipe,
// the compressor reads the pipe and writes the file. The name is never handed
// to the command. command receives the command's name. False with the
// reasons on status; the pipe is then closed and pid is -1.
bool startFilter(bool compress, const VtStr& extension, const VtStr& path, int pipe[2], pid_t& pid,
                 VtStr& command, VtStatus& status)
{
    const Filter* filter = filterFor(extension);
    if (!filter) {
        status.errorf("Unknown compression extension '%s'.", extension.c_str());
        return false;
    }
    const char* name = compress ? filter->compressor : filter->decompressor;
    command = name;
    VtStr program;
    if (!findInPath(name, program)) {
        status.errorf("Cannot find command '%s' to %s\n'%s'.\nThis command needs to be in your path.", name,
                      compress ? "compress" : "uncompress", path.c_str());
        return false;
    }
    // A decompressor that cannot be started adds this after the system's text.
    const char* startFailure = compress ? nullptr : "Unable to decompress file.";
    int file = compress ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                        : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        status.error(std::strerror(errno));
        if (startFailure)
            status.error(startFailure);
        return false;
    }
    if (!makePipe(pipe, path, status)) {
        closeFd(file);
        return false;
    }
    const int rc = compress ? spawnFilter(program, name, filter->compressorOption, pipe[0], file, pid)
                            : spawnFilter(program, name, filter->decompressorOption, file, pipe[1], pid);
    closeFd(file);
    if (rc != 0) {
        pid = -1;
        closeFd(pipe[0]);
        closeFd(pipe[1]);
        status.error(std::strerror(rc));
        if (startFailure)
            status.error(startFailure);
        return false;
    }
    return true;
}

} // namespace

// --- VtCompIFStream ---

VtCompIFStream::VtCompIFStream() : m_serial(inputStreamCount++) {}

VtCompIFStream::~VtCompIFStream()
{
    if (is_open() || m_pid >= 0)
        close();
    removePipe();
}

bool VtCompIFStream::checkReadable(const VtStr& path, VtStatus& status)
{
    return VtToolkitCheckReadable(findCompressed(path), status);
}

void VtCompIFStream::open(const VtStr& path, VtStatus& status, std::ios_base::openmode mode)
{
    if (is_open() || m_pid >= 0) {
        setstate(std::ios_base::failbit);
        return;
    }
    VtStr extension = compressionExtension(path);
    VtStr actualPath = extension.isNull() ? findCompressed(path) : path;
    extension = compressionExtension(actualPath);
    m_compressed = !extension.isNull();
    m_path = actualPath;

    if (!m_compressed || !exists(actualPath)) {
        if (VtToolkitCheckReadable(path, status))
            std::ifstream::open(actualPath.c_str(), mode | std::ios_base::in);
        else
            setstate(std::ios_base::failbit);
        return;
    }

    if (!VtToolkitCheckReadable(actualPath, status) || !startCommand(extension, status)) {
        setstate(std::ios_base::failbit);
        return;
    }
    // The write end is still held here, so opening the read end cannot wait
    // for a writer even when the command has already ended.
    std::ifstream::open(descriptorPath(m_pipe[0]).c_str(), mode | std::ios_base::in);
    const int openError = errno;
    removePipe();
    if (!is_open()) {
        status.error(std::strerror(openError));
        status.error("Unable to decompress file.");
        VtStatus ignored;
        finishCommand(m_pid, m_command, m_path, "uncompressing", false, ignored);
        m_pid = -1;
        setstate(std::ios_base::failbit);
        return;
    }
    clear();
}

bool VtCompIFStream::startCommand(const VtStr& extension, VtStatus& status)
{
    return startFilter(false, extension, m_path, m_pipe, m_pid, m_command, status);
}

void VtCompIFStream::close(VtStatus& status)
{
    if (m_pid < 0) {
        std::ifstream::close();
        return;
    }
    // Whether the command's whole output was taken decides whether its exit
    // matters: closing early ends it with a broken pipe on purpose.
    const bool readToEnd = !is_open() || rdbuf()->sgetc() == traits_type::eof();
    if (is_open())
        std::ifstream::close();
    removePipe();
    const pid_t pid = m_pid;
    m_pid = -1;
    VtStatus ignored;
    if (!finishCommand(pid, m_command, m_path, "uncompressing", false, readToEnd ? status : ignored)
        && readToEnd)
        setstate(std::ios_base::failbit);
}

void VtCompIFStream::close()
{
    close(VtDefaultStatus);
}

void VtCompIFStream::removePipe()
{
    closeFd(m_pipe[0]);
    closeFd(m_pipe[1]);
}

// --- VtCompOFStream ---

VtCompOFStream::VtCompOFStream() : m_serial(outputStreamCount++) {}

VtCompOFStream::~VtCompOFStream()
{
    if (is_open() || m_pid >= 0)
        close();
    removePipe();
}

void VtCompOFStream::open(const VtStr& path, VtStatus& status, std::ios_base::openmode mode)
{
    if (is_open() || m_pid >= 0) {
        setstate(std::ios_base::failbit);
        return;
    }
    m_path = path;
    const VtStr extension = compressionExtension(path);
    if (extension.isNull()) {
        if (VtToolkitCheckWritable(path, status))
            std::ofstream::open(path.c_str(), mode | std::ios_base::out);
        else
            setstate(std::ios_base::failbit);
        return;
    }
    if (!VtToolkitCheckWritable(path, status) || !startCommand(extension, status)) {
        setstate(std::ios_base::failbit);
        return;
    }
    std::ofstream::open(descriptorPath(m_pipe[1]).c_str(), mode | std::ios_base::out);
    const int openError = errno;
    removePipe();
    if (!is_open()) {
        status.error(std::strerror(openError));
        VtStatus ignored;
        finishCommand(m_pid, m_command, m_path, "compressing", true, ignored);
        m_pid = -1;
        setstate(std::ios_base::failbit);
        return;
    }
    clear();
}

bool VtCompOFStream::startCommand(const VtStr& extension, VtStatus& status)
{
    return startFilter(true, extension, m_path, m_pipe, m_pid, m_command, status);
}

void VtCompOFStream::close(VtStatus& status)
{
    if (m_pid < 0) {
        std::ofstream::close();
        return;
    }
    // Closing the write end gives the compressor the end of its input.
    if (is_open())
        std::ofstream::close();
    removePipe();
    const pid_t pid = m_pid;
    m_pid = -1;
    const Filter* filter = filterFor(compressionExtension(m_path));
    const bool exit2IsSuccess = filter && filter->compressorExit2IsSuccess;
    if (!finishCommand(pid, m_command, m_path, "compressing", exit2IsSuccess, status))
        setstate(std::ios_base::failbit);
}

void VtCompOFStream::close()
{
    close(VtDefaultStatus);
}

void VtCompOFStream::removePipe()
{
    closeFd(m_pipe[0]);
    closeFd(m_pipe[1]);
}

// --- Files ---

std::FILE* VtOpenFile(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

bool VtPathExists(const char* path)
{
    return ::access(path, F_OK) == 0;
}
