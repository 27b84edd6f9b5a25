#include "driver/checked_writes.h"

#include "driver/terminate.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The write error of a stream reports no errno of its own; ENOSPC and EIO stay from the
// failing call. Without one (errno cleared meanwhile) the text says so plainly.
const char* writeErrorText(int errorNumber)
{
    return errorNumber != 0 ? std::strerror(errorNumber) : "write failed";
}

[[noreturn]] void terminateWriteError(const char* fileName, int errorNumber)
{
    const std::string message =
        std::string("Error writing ") + fileName + ": " + writeErrorText(errorNumber);
    Terminate(message.c_str());
}

} // namespace

void flushOrTerminate(std::FILE* file, const char* fileName)
{
    if (std::fflush(file) != 0 || std::ferror(file)) terminateWriteError(fileName, errno);
}

void checkOrTerminate(std::FILE* file, const char* fileName)
{
    if (std::ferror(file)) terminateWriteError(fileName, errno);
}

void terminateOnWriteError(const char* fileName)
{
    terminateWriteError(fileName, errno);
}

WarnOnceWrites::WarnOnceWrites(std::FILE* file, const char* fileName)
    : m_file(file), m_fileName(fileName), m_failedBefore(std::ferror(file) != 0)
{
}

bool WarnOnceWrites::finish(bool flush)
{
    const bool flushFailed = flush && std::fflush(m_file) != 0;
    const int errorNumber = errno;
    const bool failed = flushFailed || std::ferror(m_file);
    if (failed && !m_failedBefore) {
        std::fprintf(stderr, "WARNING: Error writing %s: %s\n", m_fileName,
                     writeErrorText(errorNumber));
    }
    return !failed;
}
