/*
 * Writes and reads a small text table: a count line, then one line per entry with a decimal key
 * and two hexadecimal values. Writing goes through a replacing file whose commit comes last, so an
 * early return leaves the old file in place. Reading checks the count first and then appends entry
 * by entry, emptying the caller's array again if one cannot be parsed.
 */
#include "analysis/emg_map_file.h"

#include "toolkit/replacing_file.h"
#include "toolkit/status.h"

#include <cstdio>
#include <memory>

namespace {

struct FileCloser
{
    // unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null
    // after a failed fopen.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool writeEmgMapFile(const VtStr& path, const VtDArray<EmgMapEntry>& entries)
{
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtError("Couldn't open file '" + path + "'.");
        return false;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%d\n", entries.count());
    out << line;
    for (const EmgMapEntry& entry : entries) {
        // Six digits is a minimum width: 0x1a is written as 00001a, a full 32-bit value with eight
        // digits.
        std::snprintf(line, sizeof line, "%d %06x %06x\n", entry.key,
                      static_cast<unsigned>(entry.values[0]),
                      static_cast<unsigned>(entry.values[1]));
        out << line;
    }
    if (!out.commit()) {
        VtError("Couldn't write file '" + path + "'.");
        return false;
    }
    return true;
}

bool readEmgMapFile(const VtStr& path, VtDArray<EmgMapEntry>& entries)
{
    entries.resize(0);
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        VtError("Cannot open '" + path + "'.");
        return false;
    }
    int count = 0;
    if (std::fscanf(file.get(), "%d", &count) != 1) {
        VtError("Invalid emg map file - no entry count.");
        return false;
    }
    if (count < 1) {
        VtError("Invalid emg map file - entry count < 1.");
        return false;
    }
    // The entries are appended as they are read, so a count larger than the file cannot
    // make a large block.
    for (int i = 0; i < count; ++i) {
        EmgMapEntry entry;
        unsigned first = 0;
        unsigned second = 0;
        if (std::fscanf(file.get(), "%d%x%x", &entry.key, &first, &second) != 3) {
            entries.resize(0);
            VtError("Invalid emg map file - file is incomplete.");
            return false;
        }
        entry.values[0] = first;
        entry.values[1] = second;
        entries.append(entry);
    }
    return true;
}
