#pragma once

#include "toolkit/str.h"

#include <iosfwd>

// One INCLUDE section: another model-data file pulled in with a body-id offset and a suffix
// for its body names.
class VaMDInclude
{
public:
    // Reads the text of one INCLUDE block (FILE_NAME with $NAME references expanded,
    // BODY_ID_OFFSET, BODY_NAME_SUFFIX; keys in any case). Errors on the default status.
    void read(std::istream& in);
    // The INCLUDE block with every line behind indent (two blanks, or none at the top level
    // of a file); a file name under the data directory is written with its variable.
    void write(std::ostream& out, const char* indent = "  ") const;

    // Null until given.
    VtStr fileName;
    int bodyIdOffset = 0;
    VtStr bodyNameSuffix = "";
};
