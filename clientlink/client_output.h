#pragma once

#include "system/select_loop.h"

#include <cstddef>

// The controller output: the descriptor results go to (the controller socket with
// -lumosocket, else the output pipe) and the non-blocking writer in front of it. Main
// thread only.

// The non-blocking writer of the controller output: writes to its descriptor without
// blocking (MSG_NOSIGNAL on sockets, so a gone reader gives an error, not a signal).
class LumoWriter : public VtNonBlockingWriter
{
public:
    explicit LumoWriter(int descriptor = -1) : m_descriptor(descriptor) {}
    ssize_t rawWrite(const void* data, size_t length) override;
    int descriptor() const { return m_descriptor; }
    void setDescriptor(int descriptor) { m_descriptor = descriptor; }

private:
    int m_descriptor;
};

// The current output; -1 and null when there is none.
struct ClientOutput
{
    int descriptor = -1;
    LumoWriter* writer = nullptr;
};
ClientOutput& clientOutput();

// Writes count bytes to descriptor: through the output's writer when it is the current
// output, else with plain writes; a short or failed plain write prints "Failed write".
void writeToClient(int descriptor, const void* bytes, size_t count);
