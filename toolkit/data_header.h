#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

// Two-line header that opens every text data file: the format's identifier
// line, then "v" and the format version with two decimals ("v1.00").
// Versions are compatible when their whole-number parts are equal.

// Writes the identifier line and the version line. A null identifier sets the
// stream's bad flag, so nothing is written. The stream's notation and
// precision are restored afterwards.
void VtWriteDataFileHeader(std::ostream& out, const char* identifier, float version);

// Reads and checks the header of a file expected to be of kind identifier with
// the reader's own version. Every failure pushes errors on status (the caller
// tests it afterwards); on success the stream stands at the first line after
// the header.
void VtReadDataFileHeader(std::istream& in, const VtStr& identifier, VtStatus& status, float version);
