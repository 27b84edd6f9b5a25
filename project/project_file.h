#pragma once

#include "project/project.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

class VtAbstractEnv;

// Project files on disk ("Vyr Project File", version 3.00): line entries (a tag, ':' and a
// value) and block entries (a tag and '{', body lines, a "}" line), in any order, with
// blank and '#' lines between them. Tags are matched without regard to case; unknown
// entries are kept as user values and written back. Errors go to the default status;
// the caller hands it over without a pending error.

// A name beginning with '.' or '/' unchanged; else ".prj" appended unless present, and then
// its absolute path when that file exists in the working directory, else the capture
// directory followed by the name.
VtStr projectFileName(const VtStr& name);
// True when the file begins with a project file's header lines. "Unable to open file
// '<path>'." when it cannot be opened; a bad header leaves the header check's messages.
bool isProjectFile(const VtStr& path);

// readProjectFile with the process environment.
bool readProject(VhProject& project, const VtStr& fileName);
// Reads the file into project: file name (absolute) and modification time, then every entry
// reset to its default and the file's entries applied in order; the changed list ends null.
// $NAME references in paths are expanded from environment. A temporary project
// (PROJECT_IS_TEMPORARY) ends with a null file name. False with the errors on the default
// status ("Unable to open file '<path>'.", "Unable to parse project entry." ...); the
// project is then partly filled.
bool readProjectFile(VhProject& project, const VtStr& fileName, VtAbstractEnv& environment);
// The same from an open stream, without the file steps; the section readers' notes on
// unknown tags go to messages. The second form uses the process environment and the
// standard error stream.
bool readProjectStream(VhProject& project, std::istream& in, VtAbstractEnv& environment,
                       std::ostream& messages);
bool readProjectStream(VhProject& project, std::istream& in);

// Writes the header and every entry that differs from its default, then the user values.
// Always true.
bool writeProjectStream(const VhProject& project, std::ostream& out);
// Writes the project to path through a temporary file moved into place; with temporary set
// it ends with "PROJECT_IS_TEMPORARY: yes". False when the path cannot be written (the
// check's message), cannot be created ("Unable to create <path>.") or the writing failed
// ("Couldn't write file "<path>"."); the old file then stays.
bool writeProjectFile(const VhProject& project, const VtStr& path, bool temporary);

// --- Steps ---

// The header lines: "Not a project file.", "VyrProject file is corrupted." or "Incompatible
// project file." (any version but 3.00) on the default status; false on error.
bool readProjectHeader(std::istream& in);
// Length of the tag at the front of a trimmed line (a letter or '_', then letters, digits
// and '_'); 0 when there is none.
int readProjectIdentifier(const char* line);
// The label of a written line entry: its name and ':' padded with blanks to 35 characters.
VtStr entryLabel(int32_t entryType);
// A block of free text: tag " {", the text (a line end added when missing) and "}", or
// "*END*" when a "}" line would not end the block on reading.
void writeTextBlock(std::ostream& out, const VtStr& tag, const VtStr& text);
