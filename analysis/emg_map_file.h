#pragma once

#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstdint>

// The emg map file: a first line with the number of entries, then one line per entry with
// its key (decimal) and two values (at least six lower-case hexadecimal digits). Fields may
// be separated by any white space when read. Messages go to the default status.

struct EmgMapEntry
{
    int key = -1;
    uint32_t values[2] = {0, 0};
};

// Replaces the file at path with the entries. False with "Couldn't open file '<path>'." (or
// "Couldn't write file '<path>'.") when it cannot be written; the old file then stays.
bool writeEmgMapFile(const VtStr& path, const VtDArray<EmgMapEntry>& entries);

// Reads the file into entries (emptied first). False, entries empty, with "Cannot open
// '<path>'.", "Invalid emg map file - no entry count.", "Invalid emg map file - entry count
// < 1." or "Invalid emg map file - file is incomplete." (fewer entries than counted).
bool readEmgMapFile(const VtStr& path, VtDArray<EmgMapEntry>& entries);
