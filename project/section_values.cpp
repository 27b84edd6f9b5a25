/*
 * Holds the common steps for taking values out of block bodies and for writing them back. The
 * scanner readers follow one pattern: enter the key, parse its value buffer, report under the
 * current path, then leave the section. BlockEntries instead walks a body entry by entry with the
 * tag reader. Messages meant for the user go to the default status.
 */
#include "project/section_values.h"

#include "system/env_expansion.h"
#include "system/environment.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

bool newestMessageIsError()
{
    return VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError();
}

VtStr expandedPath(const VtStr& value, VtAbstractEnv& environment)
{
    if (value.isNull()) return value;
    return VtStrExpandPathVariables(value, environment);
}

VtStr abbreviatedPath(const VtStr& path)
{
    if (path.isNull()) return path;
    return VtStrAbbreviateWithSystemVariable(path, VtDataDirVariableName());
}

// m_in is built from m_body's characters, so m_body has to stay declared before it in the class.
BlockEntries::BlockEntries(const VtStr& body)
    : m_body(body.isNull() ? VtStr("") : body), m_in(m_body.c_str())
{
}

bool BlockEntries::next()
{
    tag = VtStr();
    value = VtStr();
    isValue = false;
    if (!VtReadTag(m_in, tag, value, &isValue, VtDefaultStatus)) return false;
    // The tag reader succeeds with a null tag at the end of the body, so false alone does not tell
    // the end from a syntax error; the messages on the default status do.
    return !tag.isNull();
}

namespace {

// Enters the key's only value and copies it into the value buffer; false (nothing left
// entered) when it is absent or a section.
bool enterSingleValue(VhScanner& scanner, const char* key)
{
    if (!scanner.enterValueDefault(key)) return false;
    if (scanner.takeValue(VtDefaultStatus)) return true;
    scanner.leaveSection();
    return false;
}

void errorReading(const VhScanner& scanner)
{
    VtError("Error reading " + scanner.currentPath() + ".");
}

}  // namespace

bool readPositiveInt(VhScanner& scanner, const char* key, int32_t& out)
{
    if (!enterSingleValue(scanner, key)) return false;
    // Collects the parser's own messages and is then dropped, so the caller sees just the message
    // that names the path.
    VtStatus scratch;
    int32_t value = 0;
    bool ok = VtParseInt(scanner.valueBuffer, value, scratch);
    if (!ok) {
        errorReading(scanner);
    } else if (value <= 0) {
        VtError("Invalid value for " + scanner.currentPath() + ".");
        ok = false;
    } else {
        scanner.checkValueConsumed(VtDefaultStatus);
        out = value;
    }
    // Left only after the messages are made, because currentPath has to name this key while they
    // are written.
    scanner.leaveSection();
    return ok;
}

bool readCurrentQuoted(VhScanner& scanner, VtStr& out)
{
    VtStatus scratch;
    VtStr text;
    VtSkipBlanksAndComments(scanner.valueBuffer, true);
    // startsWith gives 0 on a match, so this rejects text without an opening quote before the
    // parser is tried. The section stays entered; leaving it is up to the caller.
    if (scanner.valueBuffer.startsWith("\"") != 0 ||
        !VtParseQuoted(scanner.valueBuffer, text, scratch)) {
        errorReading(scanner);
        return false;
    }
    scanner.checkValueConsumed(VtDefaultStatus);
    out = text;
    return true;
}

bool readQuotedText(VhScanner& scanner, const char* key, VtStr& out)
{
    if (!enterSingleValue(scanner, key)) return false;
    const bool ok = readCurrentQuoted(scanner, out);
    scanner.leaveSection();
    return ok;
}

bool readFloatValue(VhScanner& scanner, const char* key, float& out)
{
    if (!enterSingleValue(scanner, key)) return false;
    VtStatus scratch;
    float value = 0.0f;
    const bool ok = VtParseFloat(scanner.valueBuffer, value, scratch);
    if (ok) {
        scanner.checkValueConsumed(VtDefaultStatus);
        out = value;
    } else {
        errorReading(scanner);
    }
    scanner.leaveSection();
    return ok;
}

StandardNumberFormat::StandardNumberFormat(std::ostream& out)
    : m_out(out), m_flags(out.flags()), m_precision(out.precision())
{
    // Replacing all flags clears fixed and scientific, which gives the general form: with
    // precision 6, 0.5 prints as 0.5 and 1234567.0 as 1.23457e+06.
    m_out.flags(std::ios::dec | std::ios::skipws);
    m_out.precision(6);
}

StandardNumberFormat::~StandardNumberFormat()
{
    m_out.flags(m_flags);
    m_out.precision(m_precision);
}
