#pragma once

#include "problem/body_definition.h"
#include "problem/problem_definition.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <iosfwd>

class VtIncludeChain;

// The text form of a VhBD, "Vyr Model File" v1.00: the camera count, then counted sections
// of bodies (name line, four matrix rows, the type-one lines the problem definition's body
// type asks for) and of real, fixed, double and artificial markers, then INCLUDE blocks in
// tag syntax (FILE_NAME, BODY_NAME_SUFFIX). Messages go to the default status.

// The identifier line of the format.
extern const char* const bodyDefinitionHeaderId;

// Reads the file: its readability check's message, "Unable to open model file '<path>'.",
// or the reader's followed by "Unable to read '<path>'."; then, with resolveIncludes set,
// merges the INCLUDE files.
void readBodyDefinitionFile(VhBD& record, const VtStr& path, const VhPDD& definition, const VtStr& suffix,
                            bool resolveIncludes);
// The reader proper: clears the record and reads the text. Each body's name with suffix
// appended is looked up in definition for its type. A structural failure clears the record;
// a body the definition lacks or a zero type-one length stops the read keeping the bodies
// read. canceled is asked after items 4, 7, 10, ... of each section; when it answers true
// (it pushes "Canceled." itself) the read ends with the warning "Read aborted.".
void readBodyDefinitionStream(VhBD& record, std::istream& in, const VhPDD& definition, const VtStr& suffix,
                              bool (*canceled)() = VtCheckCanceled);
// Reads with an empty suffix; without errors resolves includes when asked, then checks the
// body count against the definition (VhBD::checkBodyCount).
void readBodyDefinitionForProblem(VhBD& record, std::istream& in, const VhPDD& definition,
                                  bool resolveIncludes);
// Writes the file, replacing it only once complete; definition (may be null) gives the body
// types that decide the type-one lines. Messages: the writability check's, "Couldn't create
// file \"<path>\".", "Couldn't write file \"<path>\"." (the old file stays).
void writeBodyDefinition(const VhBD& record, const VtStr& path, const VhPDD* definition);
// The text form in the layout the reader expects.
void writeBodyDefinitionStream(const VhBD& record, std::ostream& out, const VhPDD* definition);
// True when the file is readable and its two header lines are valid; otherwise its messages
// and "Error reading '<path>'." on the default status.
bool checkBodyDefinitionFileHeader(const VtStr& path);

// --- Steps ---

// The record's INCLUDE sections up to the end of the input: on success they replace the
// record's include list; an error leaves it empty.
void readBodyDefinitionTags(VhBD& record, std::istream& in);
// readBodyDefinitionFile within an include chain: the file must be entered in guard already.
void readBodyDefinitionFile(VhBD& record, const VtStr& path, const VhPDD& definition, const VtStr& suffix,
                            bool resolveIncludes, VtIncludeChain& guard);
