#pragma once

// Always-on precondition check. A broken precondition (an index past the end, a null that
// must not be) is a programming error: MOKAR_CHECK(condition) prints
// "<file>:<line>: check failed: <condition>" on the standard error stream and aborts.
// Meant for the entry of public functions, not per-element hot paths.
#define MOKAR_CHECK(condition) \
    ((condition) ? (void)0 : VtCheckFailed(__FILE__, __LINE__, #condition))

// The failure path of MOKAR_CHECK: prints the line above and aborts.
[[noreturn]] void VtCheckFailed(const char* file, int line, const char* condition);
