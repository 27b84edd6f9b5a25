#pragma once

#include "toolkit/scanner.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/streams.h"

#include <ostream>

class VtAbstractEnv;

// Small steps shared by the readers and writers of the project's block entries.

// True when the newest message of the default status is an error: a block has failed.
bool newestMessageIsError();

// The value with $NAME references expanded from the environment (trailing '/' of values
// dropped); null stays null.
VtStr expandedPath(const VtStr& value, VtAbstractEnv& environment);
// The path with a leading data directory written as its variable; null stays null.
VtStr abbreviatedPath(const VtStr& path);

// The entries of a block body in order, read with the tag reader (messages on the default
// status).
class BlockEntries
{
public:
    explicit BlockEntries(const VtStr& body);
    // The next entry into tag, value and isValue; false at the end or after a syntax error.
    bool next();

    VtStr tag;
    VtStr value;
    bool isValue = false;

private:
    VtStr m_body;
    VtISStream m_in;
};

// Required single values of a scanner section, messages naming the path on the default
// status: "No value specified for <path>." when absent, "Error reading <path>." when the
// text is not of the kind, "Invalid value for <path>." for a number not above 0. Each
// leaves the value it entered; false on error with out unchanged.
bool readPositiveInt(VhScanner& scanner, const char* key, int32_t& out);
bool readQuotedText(VhScanner& scanner, const char* key, VtStr& out);
bool readFloatValue(VhScanner& scanner, const char* key, float& out);
// The quoted text of the scanner's current single value (the path named on failure).
bool readCurrentQuoted(VhScanner& scanner, VtStr& out);

// Writes the stream's standard float and integer forms (6 significant digits) while alive,
// restoring the stream's own format afterwards.
class StandardNumberFormat
{
public:
    explicit StandardNumberFormat(std::ostream& out);
    ~StandardNumberFormat();
    StandardNumberFormat(const StandardNumberFormat&) = delete;
    StandardNumberFormat& operator=(const StandardNumberFormat&) = delete;

private:
    std::ostream& m_out;
    std::ios::fmtflags m_flags;
    std::streamsize m_precision;
};
