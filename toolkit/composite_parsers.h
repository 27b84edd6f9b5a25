#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

// Parsers of composite values that take one item off the front of a line, by
// the rules of the token parsers: leading white space (line ends included) is
// removed first, the characters used leave the line, true on success, and on
// failure the line stays as it was after the white space was removed. The
// point parsers live with the points in math/point_parsers.h.

// A colour as VtParseColorText reads it, written only on success; "Invalid
// color value." on VtDefaultStatus.
bool VtParseColor(VtStr& line, int& color);
// A frame-rate name (the run of characters other than blank, tab, CR and LF)
// looked up with VtTimecodeRateFromName. No run, or a name outside the rate
// table, gives "Unsupported timecode rate." on status; an unknown name writes
// the code 11.
bool VtParseTimecodeRate(VtStr& line, int& code, VtStatus& status);
bool VtParseTimecodeRateDefault(VtStr& line, int& code);
