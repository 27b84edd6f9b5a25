#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

#include <cstdint>

// Parsers that take one item off the front of a line. Each removes exactly the
// characters it used, so a reader can walk along a value item by item. Unless
// noted otherwise a parser first removes leading white space (line ends
// included), returns true on success and, on failure, pushes its error on the
// given status (or on VtDefaultStatus for the *Default variants and the ones
// without a status argument) and leaves the line as it was after that removal.
// Integers that do not fit their result type are refused, never wrapped.

// Length of the identifier (a letter or '_', then letters, digits and '_') at
// the front of text; 0 when text does not begin with one.
int VtIdentifierLength(const char* text);

// Takes an identifier into result. An empty line gives "Expecting
// identifier.", any other non-identifier "Invalid identifier."; result is
// then the null string.
bool VtParseIdentifier(VtStr& line, VtStr& result, VtStatus& status);
// As above, returning the identifier (the null string on failure).
VtStr VtParseIdentifier(VtStr& line, VtStatus& status);

// Decimal integer with optional sign ("Invalid integer value."). result holds
// the converted number even on failure (0 when nothing was converted).
bool VtParseLong(VtStr& line, int64_t& result, VtStatus& status);
bool VtParseLongDefault(VtStr& line, int64_t& result);
// As VtParseLong for 32 bits; result written only on success.
bool VtParseInt(VtStr& line, int32_t& result, VtStatus& status);
bool VtParseIntDefault(VtStr& line, int32_t& result);

// Unsigned integer: "0x"/"0X" prefix hexadecimal, leading 0 octal, otherwise
// decimal ("Invalid integer value." on the default status). A negative number
// other than zero does not fit and is refused. result holds the converted
// number even on failure.
bool VtParseUnsigned(VtStr& line, uint64_t& result);
// As VtParseUnsigned; result written only on success.
bool VtParseUnsignedInt(VtStr& line, uint32_t& result);
bool VtParseUnsignedLong(VtStr& line, uint64_t& result);

// The run of letters and digits at the front as a boolean word (1, TRUE, ON,
// YES / 0, FALSE, OFF, NO, case ignored): result 1 or 0, written only on
// success ("Invalid boolean value.").
bool VtParseBool(VtStr& line, int32_t& result, VtStatus& status);

// A finite floating-point number (decimal, exponent or hexadecimal forms).
// With report set, an empty line gives "No value given." and anything else
// that is not a finite number "Invalid floating point value.". result holds
// the converted number even on failure (nothing is written for an empty line).
bool VtParseDouble(VtStr& line, double& result, bool report, VtStatus& status);
bool VtParseDoubleDefault(VtStr& line, double& result, bool report);
// VtParseDouble with reporting, narrowed to float on success. A number beyond
// the float range is refused like an infinite one ("Invalid floating point
// value."; the line as it was after the white space).
bool VtParseFloat(VtStr& line, float& result, VtStatus& status);
bool VtParseFloatDefault(VtStr& line, float& result);

// The next token by VtStrNextToken (no white-space removal): leading
// delimiters, the token and the one delimiter after it leave the line, which
// becomes null after its last token. Without a token: "Expecting token.", the
// line null and result the empty string.
bool VtParseToken(VtStr& line, const char* delimiters, VtStr& result, VtStatus& status);
// The text before the first c (no white-space removal); c stays on the line.
// "'<c>' expected." on the default status when c is absent.
bool VtParseUpTo(VtStr& line, char c, VtStr& result);
// Removes text, which must begin the line ("'<text>' expected.").
bool VtExpectText(VtStr& line, const char* text, VtStatus& status);

// Text between quote characters. A backslash hides the character after it
// from the search for the closing quote; in the result a backslash before the
// quote becomes the quote, then a pair of backslashes becomes one. Without a
// closing quote: "No closing '<quote>' found." (the opening quote is gone).
bool VtParseQuotedWith(VtStr& line, char quote, VtStr& result, VtStatus& status);
// VtParseQuotedWith with '"'.
bool VtParseQuoted(VtStr& line, VtStr& result, VtStatus& status);
// VtParseQuotedWith with '\'' on the default status.
bool VtParseSingleQuoted(VtStr& line, VtStr& result);

// Removes everything through the first line feed; without one the line
// becomes the empty string.
void VtSkipLine(VtStr& line);
// Removes leading white space (keeping CR and LF when keepLineEnds is set)
// and, when comments is set, every '#' comment line met at the front.
void VtSkipSpaceAndComments(VtStr& line, bool comments, bool keepLineEnds);
// VtSkipSpaceAndComments with line ends counted as white space.
void VtSkipBlanksAndComments(VtStr& line, bool comments);

// True for a non-empty text beginning with '-' that is not a finite number
// (so "-x" and "-inf" are option words, "-1.5" is not).
bool VtIsOptionWord(const VtStr& text);
