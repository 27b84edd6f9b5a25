#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/streams.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ios>
#include <sys/types.h>

// File streams that read and write compressed files through an external
// filter command chosen by the file name's extension ("Z": compress and
// uncompress, "gz": gzip and gunzip, "jpeg": cjpeg and djpeg); any other name
// is an ordinary file. The command is found in PATH and started directly with
// an argument vector (no shell): it reads or writes the file on its standard
// input or output and talks to the stream through an anonymous pipe, so no
// file name ever reaches a command line.
//
// Closing waits for the command; a command that fails (non-zero exit status,
// or killed by a signal) sets the stream's fail state and pushes an error, so
// a truncated file is never taken for a complete one. A program that writes
// compressed files should ignore SIGPIPE, so that a compressor that dies early
// shows as a write failure rather than ending the process.

// Input stream. open() reads a compressed file through its decompressor, or
// the plain file; a name without extension that does not exist is also tried
// with ".gz" and ".Z" appended.
class VtCompIFStream : public std::ifstream
{
public:
    // Takes the next serial of the process-wide input stream counter.
    VtCompIFStream();
    // close(), then releases the pipe.
    ~VtCompIFStream() override;
    VtCompIFStream(const VtCompIFStream&) = delete;
    VtCompIFStream& operator=(const VtCompIFStream&) = delete;

    // Opens path for reading (the input mode is added to mode). Nothing is
    // returned: on failure the fail state is set and the reason is on status.
    void open(const VtStr& path, VtStatus& status, std::ios_base::openmode mode = std::ios_base::in);
    // Closes the file. With a decompressor: when everything it wrote was read,
    // its failure sets the fail state and pushes an error on status; a stream
    // closed before the end stops the command without a report.
    void close(VtStatus& status);
    // close() reporting on the default status.
    void close();

    // VtFileCheckReadable of the path or of its compressed variant.
    static bool checkReadable(const VtStr& path, VtStatus& status);

    // True when the last open went through a decompressor.
    bool compressed() const { return m_compressed; }
    int32_t serial() const { return m_serial; }
    // Closes the stream's ends of the pipe, if any remain.
    void removePipe();

private:
    // Creates the pipe and starts the filter command on it.
    bool startCommand(const VtStr& extension, VtStatus& status);

    int32_t m_serial;
    bool m_compressed = false;
    int m_pipe[2] = {-1, -1};
    pid_t m_pid = -1;
    VtStr m_command;
    VtStr m_path;
};

// Output stream. open() writes a file whose name has a compression extension
// through its compressor, any other file directly.
class VtCompOFStream : public VtOFStream
{
public:
    // Takes the next serial of the process-wide output stream counter.
    VtCompOFStream();
    // close(), then releases the pipe.
    ~VtCompOFStream() override;
    VtCompOFStream(const VtCompOFStream&) = delete;
    VtCompOFStream& operator=(const VtCompOFStream&) = delete;

    // Opens path for writing (the output mode is added to mode); failures as
    // for VtCompIFStream::open.
    void open(const VtStr& path, VtStatus& status, std::ios_base::openmode mode = std::ios_base::out);
    // Flushes and closes the file; with a compressor, waits until it has
    // written the file. A failing close or compressor sets the fail state (and
    // for the compressor pushes an error on status).
    void close(VtStatus& status);
    // close() reporting on the default status.
    void close();

    int32_t serial() const { return m_serial; }
    // Closes the stream's ends of the pipe, if any remain.
    void removePipe();

private:
    // Creates the pipe and starts the filter command on it.
    bool startCommand(const VtStr& extension, VtStatus& status);

    int32_t m_serial;
    int m_pipe[2] = {-1, -1};
    pid_t m_pid = -1;
    VtStr m_command;
    VtStr m_path;
};

// The standard fopen.
std::FILE* VtOpenFile(const char* path, const char* mode);
// True when the path exists (a file, directory or anything else).
bool VtPathExists(const char* path);
inline bool VtPathExists(const VtStr& path)
{
    return VtPathExists(path.c_str());
}
