#pragma once

#include "toolkit/array.h"
#include "toolkit/file_line.h"
#include "toolkit/str.h"
#include "toolkit/tag_reader.h"

#include <cstdio>

// Tag-and-value parameter files: pairs of a tag, a ':' and a value, one pair a line, with
// '#' comment lines between pairs. There is no header line.

// One (tag, value) pair; both are non-null after reading, either may be empty.
struct ProblemParamEntry
{
    ProblemParamEntry() = default;
    ProblemParamEntry(const VtStr& tag, const VtStr& value, const VtFileLine& source = VtFileLine())
        : tag(tag), value(value), source(source) {}

    VtStr tag;
    VtStr value;
    VtFileLine source;  // the file and line it was read from; unknown for a live pair
};

// Reads the next pair of an open file into tag and value (strings of any length) and leaves
// the file at the start of the following pair. Returns 1 when a pair was read, 0 at the end
// of the file. A line end (or the end of the file) before any ':' prints
// "No colon after tag <tag>" to the standard error stream and gives the tag with an empty
// value. Blank means the space character only.
int readTagValueLine(FILE* file, VtStr& tag, VtStr& value);
// As above, counting the lines it takes in lines (one per file, kept across the calls):
// lines.entry becomes the line of the pair's tag.
int readTagValueLine(FILE* file, VtStr& tag, VtStr& value, VtTagLines& lines);

// Appends every pair of the file at path, with its line, to the end of list (entries
// already there stay).
// A file that cannot be opened ends the run through Terminate with
// "Cannot read <path>: <system error text>".
void readParamFile(VtDArray<ProblemParamEntry>& list, const VtStr& path);
