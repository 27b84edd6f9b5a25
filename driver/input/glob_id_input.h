#pragma once

#include "capture/glob.h"

#include <cstdio>

// The binary glob id file that accompanies a recorded glob data file (-input_map with a
// globs file): its records give the globs of matching frames and cameras their marker ids.
// One record is held ahead; the file is closed for good at the first camera after its last
// record. Owns the file, the error text and the record.
struct GlobIdInput
{
    GlobIdInput() = default;
    ~GlobIdInput() { close(); }
    GlobIdInput(const GlobIdInput&) = delete;
    GlobIdInput& operator=(const GlobIdInput&) = delete;

    // Opens path, checks its header and reads the first record (none: at end). Returns null,
    // or the error text: "Could not open <path>" or the header check's text.
    const char* open(const char* path);
    // Closes the file and frees the error text and the record.
    void close();

    // Applies the held records to the frame's lists (cameras with globs, numbered from 1) and
    // reads on. markerCount bounds the ids: a larger one gives -1 and, once per file, a
    // warning. A record of an earlier frame or camera, or with another glob count, ends the
    // run (Terminate). Nothing without a file.
    void applyToFrame(GlobLists& lists, int frameNumber, int markerCount);

    std::FILE* file = nullptr;     // null: none
    char* error = nullptr;         // malloc'ed, owned
    bool atEnd = false;
    unsigned char* record = nullptr;  // from readGlobIdRecord; null: none
    int recordFrameId = 0;
    int recordCameraNumber = 0;    // 1-based
    int recordGlobCount = 0;
    bool idWarningGiven = false;

private:
    void readNext();
};
