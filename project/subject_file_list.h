#pragma once

#include "system/file_utils.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <map>
#include <ostream>
#include <string>

// A subject's file list ("Vyr Problem Specification File", v1.00): the
// files that belong to the subject, the match identifier that goes with a problem definition,
// and free user values, one "KEY: value" line each.

inline constexpr const char* kSubjectFileListIdentifier = "Vyr Problem Specification File";

// The match identifier: how a problem definition's bodies are matched.
enum VhProblemMatch : int { kMatchBodyId = 0, kMatchBodyName = 1 };

struct VhProblemSpecification
{
    VtFileTimestamp model;             // MODEL
    VtFileTimestamp probDef;           // PROBDEF
    VtFileTimestamp unscaledBodyDef;   // UNSCALEDBODYDEF (older files: UNSCALEDMODELS)
    VtFileTimestamp scaleDef;          // SCALEDEF
    VtFileTimestamp limits;            // LIMITS
    VtFileTimestamp searchParameters;  // SEARCHPARAMETERS
    // Every other key, in byte order of the keys.
    std::map<std::string, VtStr> userValues;

    int matchIdentifier() const { return m_matchIdentifier; }
    void setMatchIdentifier(int identifier) { m_matchIdentifier = identifier; }

    // Nulls the six paths and their times (the match identifier and user values stay), then
    // reads the header and the entries. Errors on status; after a bad header also "File is
    // not a valid subject file list.". False when an error was pushed.
    bool readStream(std::istream& in, VtStatus& status);
    // One entry per line up to the end; the first bad line ends the parse with its error.
    // False when an error was pushed.
    bool parseEntries(std::istream& in, VtStatus& status);
    // The header lines, then writeEntries.
    void writeWithHeader(std::ostream& out) const;
    // MODEL always; the other paths when set, with the data directory abbreviated to its
    // variable; Match only with a problem definition; user values that are not empty.
    void writeEntries(std::ostream& out) const;
    // The current modification time of every set path (the model's also of a compressed form).
    void updateTimestamps();
    // All six paths null.
    bool isEmpty() const;

    // Paths with their times, the match identifier and the user values equal.
    bool operator==(const VhProblemSpecification& other) const;
    bool operator!=(const VhProblemSpecification& other) const { return !(*this == other); }

private:
    int m_matchIdentifier = kMatchBodyId;
};

// Reads the file (decompressing .gz, .Z) into fileList. A path that fails the readable
// check keeps its messages; "Unable to open '<path>'." when it does not open. False when an
// error was pushed on status.
bool readProblemSpecification(VhProblemSpecification& fileList, const VtStr& path,
                              VtStatus& status);
// Writes the file through a temporary file: the writable check's messages, "Unable to open
// '<path>'." or "Couldn't write file "<path>"." on failure, and false.
bool writeProblemSpecification(const VhProblemSpecification& fileList, const VtStr& path,
                               VtStatus& status);

// --- Steps ---

// The identifier line (at most 79 characters: "Unable to read from file.", "Invalid datafile
// type.") and the version line ("Unable to read version identifier.", "Version identifier
// not found.", "Unable to read datafile version number.", "Unsupported datafile version
// <v>.  Application supports version 1.00."). True when status holds no message afterwards
// (one from before the call also makes it false); version, when given, gets the version.
bool readProblemSpecificationHeader(std::istream& in, float* version, VtStatus& status);
