#pragma once

#include "toolkit/str.h"
#include "toolkit/streams.h"

// Output file that replaces path only once it is complete. The text goes to a fresh
// temporary file beside path; commit() moves it into place, so a failed or interrupted
// write never leaves path half-written. A path that names something other than a regular
// file (a device or a FIFO) is written directly.
class VtReplacingFile : public VtOFStream
{
public:
    // Opens the temporary file; is_open() tells whether that worked.
    explicit VtReplacingFile(const VtStr& path, std::ios::openmode mode = std::ios::out);
    // Removes the temporary file unless commit() succeeded.
    ~VtReplacingFile() override;
    VtReplacingFile(const VtReplacingFile&) = delete;
    VtReplacingFile& operator=(const VtReplacingFile&) = delete;

    // Closes the stream and moves the file into place, keeping the mode of the file it
    // replaces. False, with path untouched, when opening, writing, closing or moving failed.
    bool commit();

private:
    VtStr m_path;
    VtStr m_temporary; // null when path is written directly
    bool m_done = false;
};
