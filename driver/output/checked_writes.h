#pragma once

#include <cstdio>

// Write checks of the driver's output files. Recordings and result files must be complete, so
// a failed write, flush or close ends the run through Terminate with "Error writing
// <fileName>: <system text>".

// Flushes file; when it has a write error or the flush fails, ends the run through Terminate
// with "Error writing <fileName>: <system text>".
void flushOrTerminate(std::FILE* file, const char* fileName);
// The same without the flush: ends the run when file has a write error.
void checkOrTerminate(std::FILE* file, const char* fileName);
// Flushes and closes file; ends the run as flushOrTerminate when that fails. The stream is
// gone either way.
void closeOrTerminate(std::FILE* file, const char* fileName);

// Ends the run through Terminate with "Error writing <fileName>: <system text>" (errno).
[[noreturn]] void terminateOnWriteError(const char* fileName);
