#pragma once

#include "project/project.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

// The four numbers that tune a subject's (or one body's) minimiser. A search parameters
// file holds them one per line, without a header, in the order initial step, step
// tolerance, gradient tolerance, fourth parameter; anything after a number on its line
// is ignored. Messages go to the default status.

struct VhSearchParameters
{
    float gradientTolerance = 0.0f;
    float stepTolerance = 0.0f;
    float initialStep = 0.0f;
    float fourthParameter = 0.0f;
};

// Reads the file at path into parameters. A path that fails the readable check keeps its
// messages and reads nothing; "Unable to open "<path>"." when it cannot be opened; after a
// failed read "Unable to read "<path>"." follows the reader's messages. False on error.
bool readBodySearchDataFile(VhSearchParameters& parameters, const VtStr& path);
// Writes the four lines to path through a temporary file: the writable check's messages,
// "Unable to create "<path>"." or "Unable to save "<path>"." on failure; false then.
bool writeSearchParametersFile(const VhSearchParameters& parameters, const VtStr& path);

// The search parameters of single bodies, in the order of the project's entries.
struct VhBodySearchData
{
    struct Entry
    {
        VtStr bodyName;
        VhSearchParameters parameters;
    };

    // Reads every entry's file (each record starting at 0) into a new list and makes it the
    // output. At the first file that fails, an error on status, the output stays as it was
    // and the result is false.
    static bool build(VhBodySearchData& output,
                      const VtDArray<VhBodySearchParamsPaths::Entry>& entries, VtStatus& status);

    VtDArray<Entry> entries;
};

// --- Steps ---

// The four numbers in file order. The first one that cannot be read gives "Error reading
// file." and "Unable to read entry #<n>." (n from 1); the numbers before it stay. False then.
bool readSearchParameters(VhSearchParameters& parameters, std::istream& in);
// The four lines; when one cannot be written, "Unable to write entry #<n>." follows and the
// rest is left out. False then.
bool writeSearchParameters(const VhSearchParameters& parameters, std::ostream& out);
// "  %.6f" and a line feed, flushed; on a stream that has already failed, "Error while
// writing." and nothing written (false).
bool writeSearchParameterLine(std::ostream& out, float value);
