#pragma once

#include <cstdio>

// The program's identity and its three informational forms: usage, version and change log.

extern const char* const kProgramName;  // "mokar"
extern const char* const kProgramVersion;  // "0.54.1"

// A line end, the usage text and a line end, to the standard error stream.
void printUsage();
// "mokar", "Release <version> (<bits>-bit)", an empty line and the release notices.
void printVersion(std::FILE* out);
// An empty line, the change log (newest entry first) and an empty line.
void printChangeLog(std::FILE* out);

// The change log itself.
const char* changeLogText();
