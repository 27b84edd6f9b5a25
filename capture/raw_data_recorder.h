#pragma once

#include "capture/raw_data.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/str.h"

#include <memory>

// Writes a raw data file frame by frame while a run goes on. The frame count in the file's
// counts is the number of frames written, patched at close: in place in a plain binary file;
// a text file or a compressed one is recorded into a plain temporary file beside the target
// and written out whole at close. Failures go on the default status.
class RawDataRecorder
{
public:
    RawDataRecorder() = default;
    // close().
    ~RawDataRecorder();
    RawDataRecorder(const RawDataRecorder&) = delete;
    RawDataRecorder& operator=(const RawDataRecorder&) = delete;

    // Opens a recording of type 1 (text) or 2 (binary; any other type writes nothing). The
    // frame count given is replaced by the frames written at close. False, recorder closed,
    // when the path cannot be written or the file cannot be opened ('Unable to open "<path>".').
    bool open(const VtStr& path, int frameCount, int cameraCount, int type);
    // Appends one frame; false when the write failed. Allocates nothing.
    bool writeFrame(const VhRDFrame& frame);
    // Flushes the file; false when writing failed.
    bool flush();
    // Patches the frame count and closes the file; false (with a message) when anything failed.
    // A closed recorder answers true.
    bool close();

    bool isOpen() const { return m_out != nullptr; }

private:
    void writeCounts(std::ostream& out, int frameCount) const;

    std::unique_ptr<VtCompOFStream> m_out;
    int m_type = 0;
    VtStr m_path;
    VtStr m_temporary; // null when the target is written in place
    int m_cameraCount = 0;
    int m_framesWritten = 0;
};
