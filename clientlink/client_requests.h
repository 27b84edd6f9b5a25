#pragma once

#include <cstdint>

// The client pipe protocol requests that follow the controller's command byte 'Z'. Requests
// are not acted on yet: each is read whole and dropped, so the command stream stays in step.

// The longest request body taken; a longer length means the stream is out of step.
constexpr int kMaxClientRequestLength = 1 << 20;

enum class ClientRequestEnd
{
    Read,        // read whole (and dropped)
    BadLength,   // a negative length or one above kMaxClientRequestLength
    Incomplete,  // the deadline passed before the whole request came
    Closed,      // the controller closed its end, or a read failed
};

struct ClientRequestSummary
{
    ClientRequestEnd end = ClientRequestEnd::Read;
    int bytes = 0;  // taken from the stream, the length word included
};

// Reads the 32-bit big-endian length L and then L bytes from controllerDescriptor, through a
// fixed buffer, all by deadline (microseconds on the clock of timingNow), and prints "Client
// pipe protocol requests are not supported yet." on the standard error stream. A bad L
// prints "Invalid message length" and reads nothing more. The caller ends the run on every
// end but Read.
ClientRequestSummary readClientMessage(int controllerDescriptor, int64_t deadline);
