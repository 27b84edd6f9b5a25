#pragma once

#include "problem/definition_reading.h"
#include "problem/problem_definition.h"
#include "toolkit/status.h"

#include <iosfwd>

class VtIncludeChain;

// The text form of a VhPDD, "Vyr Problem Definition File" v1.00: counted sections of system
// variables, bodies and real, fix, double and artificial markers, found by position, with
// names in fixed 20-character fields unless quoted, then INCLUDE blocks in tag syntax.
// Every reader reports on the default status and stops at the first error, leaving the
// record with what was read up to the failing item.

// The identifier line of the format.
extern const char* const problemDefinitionFileId;

// Highest system variable id a file may hold (the run's limit); the marker id limit is in
// definition_reading.h.
constexpr int kMaxProblemSysVarId = 1999;

// Reads the file (decompressed on the fly for a compressed name). Messages: the opener's,
// "Unable to open '<path>'.", or the reader's followed by "Unable to read '<path>'.".
void readProblemDefinition(VhPDD& record, const VtStr& path, bool resolveIncludes);
// Clears the record and reads the file's text; with resolveIncludes set, merges the
// INCLUDE files (problem_definition_includes.h). canceled is asked every third item of a
// section from its fourth on; when it answers true (it pushes "Canceled." itself) the read
// ends with the warning "Read aborted.", keeping the items read.
void readProblemDefinitionStream(VhPDD& record, std::istream& in, bool resolveIncludes,
                                 bool (*canceled)() = VtCheckCanceled);
// Reads the header and tells whether it was accepted (its messages stay on the default status).
bool isProblemDefinitionStream(std::istream& in);
// Writes the file, replacing it only once it is complete. Messages: the writability check's,
// "Couldn't create file \"<path>\".", "Couldn't write file \"<path>\"." (the old file stays).
void writeProblemDefinition(const VhPDD& record, const VtStr& path);
// The text form in the layout the reader expects; global-direction markers are not written.
void writeProblemDefinitionStream(const VhPDD& record, std::ostream& out);

// --- Steps ---

// One name field: a double-quoted name followed by a blank, or 20 characters (fewer when a
// line feed, which is consumed, or the end of the input comes first). Null on failure, with
// the message pushed. Untrimmed.
VtStr readBodyName(std::istream& in);
// Up to 20 characters left-justified in 20; a longer name quoted and followed by a blank.
void writeBodyName(std::ostream& out, const VtStr& name);
// One mapping: the variable, for a negative one the constant and its terms, then the rest
// of the line. highestSysVarId bounds the variable and the term ids. False, with the
// messages pushed, on failure.
bool readVarMapping(std::istream& in, int highestSysVarId, VhBasicVarMapping<float>& mapping);
// readProblemDefinition within an include chain: the file must be entered in guard already.
void readProblemDefinition(VhPDD& record, const VtStr& path, bool resolveIncludes,
                           VtIncludeChain& guard);
