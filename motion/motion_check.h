#pragma once

#include <cstdio>
#include <cstdlib>

// Always-on precondition check of the motion operations: a broken one is a programming
// error, reported with file, line and condition before the process aborts.
inline void motionCheckFailed(const char* file, int line, const char* text)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text);
    std::abort();
}

#define MOTION_CHECK(condition) \
    ((condition) ? (void)0 : motionCheckFailed(__FILE__, __LINE__, #condition))
