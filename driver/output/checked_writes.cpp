#include "driver/output/checked_writes.h"

#include "driver/shell/terminate.h"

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

void closeOrTerminate(std::FILE* file, const char* fileName)
{
    const bool failed = std::fflush(file) != 0 || std::ferror(file);
    const int errorNumber = errno;
    const bool closed = std::fclose(file) == 0;
    if (failed) terminateWriteError(fileName, errorNumber);
    if (!closed) terminateWriteError(fileName, errno);
}

void terminateOnWriteError(const char* fileName)
{
    terminateWriteError(fileName, errno);
}
