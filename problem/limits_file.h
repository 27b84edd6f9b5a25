#pragma once

#include "problem/limits.h"
#include "toolkit/status.h"

#include <iosfwd>

class VtIncludeChain;

// The limits file: "Vyr System Variable Limits File" v2.00 in tag syntax (VARIABLE blocks
// with ID, LOWER, UPPER and GUIDE, INCLUDE blocks, GUIDE_WEIGHT_SCALE), or an older numeric
// form without header, told apart by the first character. System variable ids below 1 are
// refused ("Invalid system variable id <id> in limits.").

extern const char* const limitsFileId;

// Reads the keyword or the numeric form into list, then, with resolveIncludes set and no
// error, merges the INCLUDE files. A failed keyword read leaves the list as it was; the
// numeric form clears it first. canceled is asked after the 6th numeric record and every
// 5th further one; when it answers true the read ends with the warning "Read aborted.".
void readLimitsStream(VhSysVarLimitList& list, std::istream& in, bool resolveIncludes, VtStatus& status,
                      bool (*canceled)() = VtCheckCanceled);
// Writes the keyword form to path, replacing the file only once it is complete. Messages on
// the default status: the writability check's, "Couldn't create file \"<path>\".", and, when
// the text did not reach the file (the old file stays), "Couldn't write file \"<path>\".".
void writeLimitsFile(const VhSysVarLimitList& list, const VtStr& path);
void writeLimitsFileStrict(const VhSysVarLimitList& list, const VtStr& path);
// The keyword form; header failures on status.
void writeLimitsStream(const VhSysVarLimitList& list, std::ostream& out, VtStatus& status);
// The numeric form (bounds only).
void writeLimitsNumericStream(const VhSysVarLimitList& list, std::ostream& out);
// Opens the file and reads only its identifier and version lines; false with the messages
// on the default status.
bool readLimitsFileVersion(const VtStr& path, float& version);

// --- Steps ---

// Reads the identifier line and the version; false with the message on status.
bool readLimitsHeader(std::istream& in, VtStatus& status, float& version);
// result = first's records and the second's with offset added to their ids (-1: first's
// highest id); false, with result cleared, when a shifted id is below 1 or already taken.
bool combineLimits(VhSysVarLimitList& result, const VhSysVarLimitList& first,
                   const VhSysVarLimitList& second, int offset, VtStatus& status);
