#pragma once

#include "toolkit/str.h"

#include <cstdio>
#include <istream>

// Where a reader found a value: a line of a text file, for the messages that refuse it.

struct VtFileLine
{
    VtStr path;    // null: not known
    int line = 0;  // 1-based; 0: not known

    // The line offset lines further down; unknown when this one is.
    VtFileLine below(int offset) const { return VtFileLine{path, line > 0 ? line + offset : 0}; }
};

// "<path>, line <line>: <message>"; "Line <line>: <message>" without a path; the message
// alone without a line.
VtStr VtFileLineMessage(const VtFileLine& where, const VtStr& message);

// The 1-based line of the stream's read position (the line ends before it, plus one); 0 when
// the stream cannot tell its position. The position and state of the stream are kept.
int VtStreamLine(std::istream& in);
// The same for a C stream.
int VtStreamLine(std::FILE* file);
