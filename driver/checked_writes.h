#pragma once

#include <cstdio>

// Write checks of the driver's output files. Recordings and the motion file must be complete,
// so their failures end the run; the other result files only warn, once per file.

// Flushes file; when it has a write error or the flush fails, ends the run through Terminate
// with "Error writing <fileName>: <system text>".
void flushOrTerminate(std::FILE* file, const char* fileName);
// The same without the flush: ends the run when file has a write error.
void checkOrTerminate(std::FILE* file, const char* fileName);

// Ends the run through Terminate with "Error writing <fileName>: <system text>" (errno).
[[noreturn]] void terminateOnWriteError(const char* fileName);

// Watches one batch of writes to a file whose failures only warn: the first failure of the
// file prints "WARNING: Error writing <fileName>: <system text>" on the standard error stream;
// later failures of the same file (its error indicator stays set) print nothing.
class WarnOnceWrites
{
public:
    WarnOnceWrites(std::FILE* file, const char* fileName);
    // Flushes first when asked; returns false when the file has failed (now or before).
    bool finish(bool flush);

private:
    std::FILE* m_file;
    const char* m_fileName;
    bool m_failedBefore;
};
