/*
 * Takes values one at a time off the front of a text line: identifiers, integers, floats,
 * booleans, tokens and quoted text. The number parsers share one path: trim the line, let the C
 * library convert from its first character, check the range, then erase as many characters as the
 * conversion used. That count is measured from the trimmed front, so trimming has to come before
 * conversion and erasing after the checks. The line itself is the only position kept between
 * calls, which lets a caller chain parsers over one string. Variants without a status argument
 * report through the default status or VtError.
 */
#include "toolkit/token_parsers.h"

#include "toolkit/finite_float.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace {

constexpr const char* kInvalidInteger = "Invalid integer value.";

bool isIdentifierStart(char c)
{
    // The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
    // can hold for bytes above 127.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// strtol over the trimmed front of line. consumed is 0 when no digits were
// found; inRange is false when the number exceeds 64 bits.
int64_t convertSigned(const VtStr& line, int& consumed, bool& inRange)
{
    const char* start = line.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never resets it, so an ERANGE left by an earlier call
    // would make a good number look out of range.
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    inRange = errno != ERANGE;
    consumed = static_cast<int>(end - start);
    return value;
}

// strtoul (base 0) over the trimmed front of line. inRange is false when the
// magnitude exceeds 64 bits or the number is negative (and not zero), since
// strtoul would hand back the value wrapped modulo 2^64.
uint64_t convertUnsigned(const VtStr& line, int& consumed, bool& inRange)
{
    const char* start = line.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 reads a leading 0 as octal, so "08" converts only the "0" and leaves "8" on the line
    // as unread text.
    const unsigned long value = std::strtoul(start, &end, 0);
    consumed = static_cast<int>(end - start);
    // Looking for the sign at start[0] relies on the caller having trimmed: strtoul skips white
    // space itself, so " -1" would pass here as 2^64 - 1. "-0" is accepted.
    inRange = errno != ERANGE && !(consumed > 0 && start[0] == '-' && value != 0);
    return value;
}

// Shared body of the unsigned parsers: result written only on success when
// writeOnFailure is false.
template <typename T>
bool parseUnsignedInto(VtStr& line, T& result, bool writeOnFailure)
{
    line.trimLeading();
    int consumed = 0;
    bool inRange = true;
    const uint64_t value = convertUnsigned(line, consumed, inRange);
    // With a 32-bit T this refuses 4294967296, which strtoul converts without complaint. With a
    // 64-bit T the comparison always holds and inRange alone decides.
    const bool fits = inRange && value <= std::numeric_limits<T>::max();
    if (consumed == 0 || !fits) {
        // The value stored here is 0 when no digits were found and the largest 64-bit number after
        // an overflow.
        if (writeOnFailure)
            result = static_cast<T>(value);
        VtError(kInvalidInteger);
        return false;
    }
    result = static_cast<T>(value);
    line.erase(0, consumed);
    return true;
}

} // namespace

int VtIdentifierLength(const char* text)
{
    if (!text || !isIdentifierStart(text[0]))
        return 0;
    int n = 1;
    // The terminating zero is neither alphanumeric nor '_', so the scan stops at the end of the
    // text without a length check.
    while (isIdentifierChar(text[n]))
        ++n;
    return n;
}

bool VtParseIdentifier(VtStr& line, VtStr& result, VtStatus& status)
{
    line.trimLeading();
    if (line.length() == 0) {
        status.error("Expecting identifier.");
        result.clear();
        return false;
    }
    const int n = VtIdentifierLength(line.c_str());
    if (n == 0) {
        status.error("Invalid identifier.");
        result.clear();
        return false;
    }
    result = VtStr(line.c_str(), n);
    line.erase(0, n);
    return true;
}

VtStr VtParseIdentifier(VtStr& line, VtStatus& status)
{
    VtStr result;
    VtParseIdentifier(line, result, status);
    return result;
}

bool VtParseLong(VtStr& line, int64_t& result, VtStatus& status)
{
    line.trimLeading();
    int consumed = 0;
    bool inRange = true;
    // Stored before the check, so after a range error result holds the limit strtol clamps to, the
    // largest or smallest long.
    result = convertSigned(line, consumed, inRange);
    if (consumed == 0 || !inRange) {
        status.error(kInvalidInteger);
        return false;
    }
    line.erase(0, consumed);
    return true;
}

bool VtParseLongDefault(VtStr& line, int64_t& result)
{
    return VtParseLong(line, result, VtDefaultStatus);
}

bool VtParseInt(VtStr& line, int32_t& result, VtStatus& status)
{
    line.trimLeading();
    int consumed = 0;
    bool inRange = true;
    const int64_t value = convertSigned(line, consumed, inRange);
    // 2147483648 converts cleanly as a 64-bit number and is refused only by these bounds, with its
    // digits still on the line.
    if (consumed == 0 || !inRange || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        status.error(kInvalidInteger);
        return false;
    }
    result = static_cast<int32_t>(value);
    line.erase(0, consumed);
    return true;
}

bool VtParseIntDefault(VtStr& line, int32_t& result)
{
    return VtParseInt(line, result, VtDefaultStatus);
}

bool VtParseUnsigned(VtStr& line, uint64_t& result)
{
    return parseUnsignedInto(line, result, true);
}

bool VtParseUnsignedInt(VtStr& line, uint32_t& result)
{
    return parseUnsignedInto(line, result, false);
}

bool VtParseUnsignedLong(VtStr& line, uint64_t& result)
{
    return parseUnsignedInto(line, result, false);
}

bool VtParseBool(VtStr& line, int32_t& result, VtStatus& status)
{
    line.trimLeading();
    const char* text = line.c_str();
    int n = 0;
    // The whole run is judged as one word, so "yesterday" is refused instead of being read as
    // "yes", while "on,off" yields 1 and leaves ",off".
    while (std::isalnum(static_cast<unsigned char>(text[n])))
        ++n;
    bool value = false;
    if (n == 0 || !VtStr(text, n).toBool(value)) {
        status.error("Invalid boolean value.");
        return false;
    }
    result = value ? 1 : 0;
    line.erase(0, n);
    return true;
}

bool VtParseDouble(VtStr& line, double& result, bool report, VtStatus& status)
{
    line.trimLeading();
    if (line.length() == 0) {
        if (report)
            status.error("No value given.");
        return false;
    }
    const char* start = line.c_str();
    char* end = nullptr;
    result = std::strtod(start, &end);
    const int consumed = static_cast<int>(end - start);
    // strtod also accepts "inf" and "nan" and returns infinity for 1e999; the finite test refuses
    // all three, though result has already been overwritten.
    if (consumed == 0 || !std::isfinite(result)) {
        if (report)
            status.error("Invalid floating point value.");
        return false;
    }
    line.erase(0, consumed);
    return true;
}

bool VtParseDoubleDefault(VtStr& line, double& result, bool report)
{
    return VtParseDouble(line, result, report, VtDefaultStatus);
}

bool VtParseFloat(VtStr& line, float& result, VtStatus& status)
{
    line.trimLeading();
    // VtParseDouble erases the number once it is valid as a double. 1e39 passes there but exceeds
    // the float range, so this copy, taken after trimming, puts the digits back.
    const VtStr before = line;
    double value = 0.0;
    if (!VtParseDouble(line, value, true, status))
        return false;
    const std::optional<float> narrowed = VtFiniteFloat(value);
    if (!narrowed) {
        line = before;
        status.error("Invalid floating point value.");
        return false;
    }
    result = *narrowed;
    return true;
}

bool VtParseFloatDefault(VtStr& line, float& result)
{
    return VtParseFloat(line, result, VtDefaultStatus);
}

bool VtParseToken(VtStr& line, const char* delimiters, VtStr& result, VtStatus& status)
{
    result = VtStrNextToken(line, delimiters);
    if (result.isNull()) {
        line.clear();
        result = "";
        status.error("Expecting token.");
        return false;
    }
    return true;
}

bool VtParseUpTo(VtStr& line, char c, VtStr& result)
{
    int pos = 0;
    if (!line.find(c, &pos)) {
        VtErrorf("'%c' expected.", c);
        return false;
    }
    // For "a=b" and '=', pos is 1: result is "a" and "=b" remains. A caller that loops must remove
    // c itself, or the next call finds it at position 0 and makes no progress.
    result = VtStrSubstring(line, 0, pos);
    if (pos > 0)
        line.erase(0, pos);
    return true;
}

bool VtExpectText(VtStr& line, const char* text, VtStatus& status)
{
    line.trimLeading();
    // startsWith compares in the manner of strcmp here: 0 means the line does begin with text.
    if (line.startsWith(text) != 0) {
        status.errorf("'%s' expected.", text);
        return false;
    }
    line.erase(0, static_cast<int>(std::strlen(text)));
    return true;
}

bool VtParseQuotedWith(VtStr& line, char quote, VtStr& result, VtStatus& status)
{
    const char quoteText[2] = {quote, '\0'};
    if (!VtExpectText(line, quoteText, status))
        return false;

    // Fetched only after VtExpectText has removed the opening quote, so index 0 is the first
    // character inside the quotes.
    const char* text = line.c_str();
    int close = 0;
    for (;;) {
        const char c = text[close];
        if (c == '\0') {
            status.errorf("No closing '%c' found.", quote);
            return false;
        }
        if (c == quote)
            break;
        // A backslash hides the next character, unless the line ends there.
        close += (c == '\\' && text[close + 1] != '\0') ? 2 : 1;
    }

    const char escapedQuote[3] = {'\\', quote, '\0'};
    VtStr inner(text, close);
    // Three backslashes and a quote become two backslashes and a quote here, then one backslash
    // and a quote below. Other sequences, such as a backslash before n, stay as two characters.
    inner.replaceAll(escapedQuote, quoteText);
    inner.replaceAll("\\\\", "\\");
    result = inner;
    line.erase(0, close + 1);
    return true;
}

bool VtParseQuoted(VtStr& line, VtStr& result, VtStatus& status)
{
    return VtParseQuotedWith(line, '"', result, status);
}

bool VtParseSingleQuoted(VtStr& line, VtStr& result)
{
    return VtParseQuotedWith(line, '\'', result, VtDefaultStatus);
}

void VtSkipLine(VtStr& line)
{
    int pos = 0;
    if (line.find('\n', &pos))
        line.erase(0, pos + 1);
    else
        line = "";
}

void VtSkipSpaceAndComments(VtStr& line, bool comments, bool keepLineEnds)
{
    line.trimLeading(keepLineEnds);
    if (!comments)
        return;
    // With keepLineEnds set, a blank line ends the loop, since its line end stays at the front; a
    // comment after it is not removed. A last comment without a line feed empties the line, which
    // also ends the loop.
    while (line.c_str()[0] == '#') {
        VtSkipLine(line);
        line.trimLeading(keepLineEnds);
    }
}

void VtSkipBlanksAndComments(VtStr& line, bool comments)
{
    VtSkipSpaceAndComments(line, comments, false);
}

bool VtIsOptionWord(const VtStr& text)
{
    if (text.isNull() || text.length() == 0 || text.c_str()[0] != '-')
        return false;
    return !text.toFloat(nullptr, false);
}
