#pragma once

#include "math/point.h"
#include "system/select_loop.h"
#include "toolkit/str.h"

#include <cstddef>

// The controller output and the senders that write to it. Main thread only.

// The non-blocking writer of the controller output: writes to its descriptor without
// blocking (MSG_NOSIGNAL on sockets, so a gone reader gives an error, not a signal). For an
// output pipe with a name, a reader that went away (EPIPE) is reported once, "Output reader
// closed <name>" on the standard error stream, and every later write fails at once.
class LumoWriter : public VtNonBlockingWriter
{
public:
    explicit LumoWriter(int descriptor = -1) : m_descriptor(descriptor) {}
    ssize_t rawWrite(const void* data, size_t length) override;
    int descriptor() const { return m_descriptor; }
    // A new descriptor, with the pipe's name (null: not a named pipe); the reader counts as there.
    void setDescriptor(int descriptor, const VtStr& pipeName = VtStr())
    {
        m_descriptor = descriptor;
        m_pipeName = pipeName;
        m_readerClosed = false;
    }
    bool readerClosed() const { return m_readerClosed; }

private:
    int m_descriptor;
    VtStr m_pipeName;
    bool m_readerClosed = false;
};

// The controller output of a run: the descriptor results go to (the controller socket with
// -lumosocket, else the output pipe; -1 while there is none) and the one non-blocking writer
// in front of it. Owned by the run; the descriptor stays owned by whoever opened it.
class ClientOutput
{
public:
    // Makes descriptor the output (-1: none); the writer's queue carries over. pipeName names
    // an output pipe for the report of a reader that went away (null: the controller socket).
    void set(int descriptor, const VtStr& pipeName = VtStr())
    {
        m_writer.setDescriptor(descriptor, pipeName);
        m_descriptor = descriptor;
    }
    int descriptor() const { return m_descriptor; }
    LumoWriter& writer() { return m_writer; }

private:
    int m_descriptor = -1;
    LumoWriter m_writer;
};

// Writes count bytes to descriptor: through the output's writer when it is the output's
// descriptor, else with plain writes; a short or failed plain write prints "Failed write".
void writeToClient(ClientOutput& output, int descriptor, const void* bytes, size_t count);

// A message's type word: the 16-bit value 0, then the 16-bit type, through writeToClient.
void writeMessageType(ClientOutput& output, int descriptor, int type);

// Writes value as 4 bytes, most significant first, through writeToClient.
void writeBigEndianInt(ClientOutput& output, int descriptor, int value);

// Message type 10 (end of a frame without results) on the output, one 4-byte write; nothing
// without an output.
void sendFrameEnd(ClientOutput& output);

// The value-record payload on the output: the 16-bit length 12 count + 1 (low 16 bits), the
// count's low 8 bits, then the count records of x, y, z in host order, in one write after the
// length. Nothing without an output.
void sendValueRecords(ClientOutput& output, const Point* records, int count);

constexpr int kFrameEndMessageType = 10;
