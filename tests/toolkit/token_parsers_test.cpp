/*
 * Checks the parsers that cut one item off the front of a VtStr. A parser gets the line by
 * reference, removes what it used, returns whether it succeeded and reports to a given VtStatus or
 * to the shared default one. The tables therefore compare four things: result, value, remaining
 * text and message. Outputs start from a preset such as 777 or "old", which shows whether a
 * refusal wrote to them; the parsers differ in this, so callers cannot assume one rule. Taking a
 * message empties its status for the next check.
 */
#include "toolkit/token_parsers.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

constexpr const char* kBadInt = "Invalid integer value.";

TEST(TokenParsersTest, ParseLongTakesSignedDecimalAndRefusesOverflow)
{
    struct Case
    {
        const char* text;
        bool ok;
        int64_t value; // written in every case
        const char* rest;
    };
    // Decimal is the only base here, so "0x1F" gives 0 and stops at the x. Failures write the
    // value too: 0 without digits, and the nearest limit on overflow. The row "
    // 9223372036854775808" shows that leading space is removed even on refusal, while the number
    // stays.
    const Case cases[] = {
        {"  42 rest", true, 42, " rest"},
        {"-17abc", true, -17, "abc"},
        {"\n+5", true, 5, ""},
        {"0x1F", true, 0, "x1F"},
        {"9223372036854775807", true, std::numeric_limits<int64_t>::max(), ""},
        {"abc", false, 0, "abc"},
        {"   ", false, 0, ""},
        {" 9223372036854775808", false, std::numeric_limits<int64_t>::max(), "9223372036854775808"},
        {"-9223372036854775809", false, std::numeric_limits<int64_t>::min(), "-9223372036854775809"},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        int64_t value = 777;
        VtStatus status;
        EXPECT_EQ(VtParseLong(line, value, status), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(status), c.ok ? "" : kBadInt) << c.text;

        // The first parse shortened the line, so it must be filled again before the variant with
        // the default status runs.
        line = c.text;
        value = 777;
        EXPECT_EQ(VtParseLongDefault(line, value), c.ok) << c.text;
        EXPECT_EQ(takeDefaultMessage(), c.ok ? "" : kBadInt) << c.text;
    }
}

TEST(TokenParsersTest, ParseIntWritesOnlyValuesThatFit)
{
    struct Case
    {
        const char* text;
        bool ok;
        int32_t value; // 777 when unchanged
        const char* rest;
    };
    // Unlike the 64-bit parser, a refusal leaves the value alone. The range has to be checked
    // before narrowing: the low 32 bits of -4294967297 are -1 and would pass as a valid number. A
    // sign must stand directly before its digits.
    const Case cases[] = {
        {"12ab", true, 12, "ab"},
        {" -2147483648,", true, std::numeric_limits<int32_t>::min(), ","},
        {"2147483647", true, std::numeric_limits<int32_t>::max(), ""},
        {"2147483648", false, 777, "2147483648"},
        {"-4294967297", false, 777, "-4294967297"},
        {"ab", false, 777, "ab"},
        {"- 1", false, 777, "- 1"},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        int32_t value = 777;
        VtStatus status;
        EXPECT_EQ(VtParseInt(line, value, status), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(status), c.ok ? "" : kBadInt) << c.text;

        line = c.text;
        value = 777;
        EXPECT_EQ(VtParseIntDefault(line, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(takeDefaultMessage(), c.ok ? "" : kBadInt) << c.text;
    }
}

TEST(TokenParsersTest, UnsignedParsersReadAnyBaseAndRefuseWhatDoesNotFit)
{
    constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
    struct Case
    {
        const char* text;
        bool ok64;
        bool ok32;
        uint64_t value;
        const char* rest; // after the 64-bit parse
    };
    // The prefix selects the base: 0x is hexadecimal and a leading 0 is octal, so "017" is 1 * 8 +
    // 7 = 15. "-0" is accepted, but "-1" is refused instead of wrapping round to the largest
    // value.
    const Case cases[] = {
        {" 19 x", true, true, 19, " x"},
        {"0x1f", true, true, 31, ""},
        {"0X10g", true, true, 16, "g"},
        {"017", true, true, 15, ""},
        {"-0", true, true, 0, ""},
        {"4294967295", true, true, 4294967295u, ""},
        {"4294967296", true, false, 4294967296u, ""},
        {"18446744073709551615", true, false, kMax64, ""},
        {"18446744073709551616", false, false, 0, "18446744073709551616"},
        {"-1", false, false, 0, "-1"},
        {"z", false, false, 0, "z"},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        uint64_t value = 777;
        EXPECT_EQ(VtParseUnsigned(line, value), c.ok64) << c.text;
        // After a refusal this parser's value is not fixed by the test, while the two below must
        // leave 777 untouched.
        if (c.ok64) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeDefaultMessage(), c.ok64 ? "" : kBadInt) << c.text;

        line = c.text;
        uint64_t value64 = 777;
        EXPECT_EQ(VtParseUnsignedLong(line, value64), c.ok64) << c.text;
        EXPECT_EQ(value64, c.ok64 ? c.value : 777u) << c.text;
        // The message is discarded, not compared. If it stayed, it would be mixed into the check
        // of the 32-bit parser.
        takeDefaultMessage();

        line = c.text;
        uint32_t value32 = 777;
        EXPECT_EQ(VtParseUnsignedInt(line, value32), c.ok32) << c.text;
        // 4294967296 must leave 777 here; cut down to 32 bits it would read as 0.
        EXPECT_EQ(value32, c.ok32 ? static_cast<uint32_t>(c.value) : 777u) << c.text;
        EXPECT_EQ(takeDefaultMessage(), c.ok32 ? "" : kBadInt) << c.text;
    }
}

TEST(TokenParsersTest, ParseBoolReadsTheLeadingWord)
{
    struct Case
    {
        const char* text;
        bool ok;
        int32_t value; // 7 when unchanged
        const char* rest;
    };
    // The whole word has to match, in upper or lower case: "truely" begins with a valid word but
    // is refused, while "yes!" ends at the punctuation. Of the digits, 1 is accepted and 2 is not.
    const Case cases[] = {
        {"yes!", true, 1, "!"}, {" Off x", true, 0, " x"}, {"1", true, 1, ""},
        {"NO", true, 0, ""},    {"2", false, 7, "2"},     {"truely", false, 7, "truely"},
        {"", false, 7, ""},     {"-on", false, 7, "-on"},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        int32_t value = 7;
        VtStatus status;
        EXPECT_EQ(VtParseBool(line, value, status), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(status), c.ok ? "" : "Invalid boolean value.") << c.text;
    }
}

TEST(TokenParsersTest, ParseDoubleAcceptsOnlyFiniteNumbers)
{
    const double kUnset = 7.0;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* text;
        bool ok;
        double value; // NaN: a NaN was written
        const char* rest;
        const char* message;
    };
    // Failures leave three different values: nothing is written for blank text, 0 for text that is
    // no number, and the converted infinity or NaN for input that is not finite. "1e400" overflows
    // to infinity and falls into the last group. "0x1p4" is a hexadecimal float, 1 * 2^4 = 16.
    const Case cases[] = {
        {"1.5e3x", true, 1500.0, "x", ""},
        {" -2 3", true, -2.0, " 3", ""},
        {"0x1p4", true, 16.0, "", ""},
        {"", false, kUnset, "", "No value given."},
        {" \n ", false, kUnset, "", "No value given."},
        {"abc", false, 0.0, "abc", "Invalid floating point value."},
        {"inf", false, inf, "inf", "Invalid floating point value."},
        {"-infinity", false, -inf, "-infinity", "Invalid floating point value."},
        {"nan", false, std::nan(""), "nan", "Invalid floating point value."},
        {"1e400", false, inf, "1e400", "Invalid floating point value."},
    };
    for (const Case& c : cases) {
        // Switching the report off must change the message alone; result, value and remaining text
        // stay the same.
        for (bool report : {true, false}) {
            VtStr line(c.text);
            double value = kUnset;
            VtStatus status;
            EXPECT_EQ(VtParseDouble(line, value, report, status), c.ok) << c.text;
            // NaN is unequal to itself, so EXPECT_EQ would fail even on the right value.
            if (std::isnan(c.value)) {
                EXPECT_TRUE(std::isnan(value)) << c.text;
            } else {
                EXPECT_EQ(value, c.value) << c.text;
            }
            EXPECT_EQ(line, c.rest) << c.text;
            EXPECT_EQ(takeMessage(status), report ? c.message : "") << c.text;
        }
        VtStr line(c.text);
        double value = kUnset;
        EXPECT_EQ(VtParseDoubleDefault(line, value, true), c.ok) << c.text;
        EXPECT_EQ(takeDefaultMessage(), c.message) << c.text;
    }
}

TEST(TokenParsersTest, ParseFloatRefusesNumbersBeyondTheFloatRange)
{
    struct Case
    {
        const char* text;
        bool ok;
        float value; // 7 when unchanged
        const char* rest;
        const char* message;
    };
    // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so it is refused
    // instead of becoming infinity. Too small is no error: "1e-50" gives 0. In contrast to the
    // double parser, a refusal, NaN included, never writes the value in these rows.
    const Case cases[] = {
        {"2.5 x", true, 2.5f, " x", ""},
        {" 3.4e38", true, 3.4e38f, "", ""},
        {"1e-50", true, 0.0f, "", ""},
        {" 1e39 x", false, 7.0f, "1e39 x", "Invalid floating point value."},
        {"-3.5e38", false, 7.0f, "-3.5e38", "Invalid floating point value."},
        {"nan", false, 7.0f, "nan", "Invalid floating point value."},
        {"", false, 7.0f, "", "No value given."},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        float value = 7.0f;
        VtStatus status;
        EXPECT_EQ(VtParseFloat(line, value, status), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(status), c.message) << c.text;

        line = c.text;
        value = 7.0f;
        EXPECT_EQ(VtParseFloatDefault(line, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(takeDefaultMessage(), c.message) << c.text;
    }
}

TEST(TokenParsersTest, ParseIdentifierTakesLetterOrUnderscoreThenWordCharacters)
{
    EXPECT_EQ(VtIdentifierLength("a_1 b"), 3);
    EXPECT_EQ(VtIdentifierLength("9a"), 0);
    EXPECT_EQ(VtIdentifierLength(""), 0);

    struct Case
    {
        const char* text;
        const char* identifier; // null: refused
        const char* rest;
        const char* message;
    };
    // Two messages separate the causes: "Expecting" when only blanks or nothing is left, "Invalid"
    // when text is there but begins with a wrong character. Blank text is consumed, while the
    // wrong text stays.
    const Case cases[] = {
        {"  _ab1-c", "_ab1", "-c", ""},
        {"X", "X", "", ""},
        {"", nullptr, "", "Expecting identifier."},
        {" \t", nullptr, "", "Expecting identifier."},
        {"1abc", nullptr, "1abc", "Invalid identifier."},
        {"-x", nullptr, "-x", "Invalid identifier."},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        VtStr result("old");
        VtStatus status;
        EXPECT_EQ(VtParseIdentifier(line, result, status), c.identifier != nullptr) << c.text;
        // A null identifier in the row means that the preset "old" must be gone after a refusal as
        // well.
        EXPECT_EQ(result, c.identifier) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(status), c.message) << c.text;

        line = c.text;
        // This overload returns the identifier itself, so a null string is its sign of failure.
        // The status can be reused because takeMessage emptied it.
        EXPECT_EQ(VtParseIdentifier(line, status), c.identifier) << c.text;
        EXPECT_EQ(takeMessage(status), c.message) << c.text;
    }
}

TEST(TokenParsersTest, ParseTokenWalksAlongTheLine)
{
    VtStr line("a, b");
    VtStr token;
    VtStatus status;
    // The second argument is a set of delimiter characters, not a separator string. The comma that
    // ends "a" is consumed, and the blank before "b" is left for the next call to skip.
    ASSERT_TRUE(VtParseToken(line, ", ", token, status));
    EXPECT_EQ(token, "a");
    EXPECT_EQ(line, " b");
    ASSERT_TRUE(VtParseToken(line, ", ", token, status));
    EXPECT_EQ(token, "b");
    // Using up the line makes it null, which ends a loop over tokens. The further call fails with
    // a token that is empty but not null.
    EXPECT_TRUE(line.isNull());
    EXPECT_FALSE(VtParseToken(line, ", ", token, status));
    EXPECT_EQ(token, "");
    EXPECT_FALSE(token.isNull());
    EXPECT_EQ(takeMessage(status), "Expecting token.");

    // Skipping the delimiters uses up the line even though no token is found.
    VtStr onlyDelimiters(" ,, ");
    EXPECT_FALSE(VtParseToken(onlyDelimiters, ", ", token, status));
    EXPECT_TRUE(onlyDelimiters.isNull());
    EXPECT_EQ(takeMessage(status), "Expecting token.");
}

TEST(TokenParsersTest, ParseUpToAndExpectText)
{
    struct UpToCase
    {
        const char* text;
        char c;
        bool ok;
        const char* result;
        const char* rest;
    };
    // Leading space belongs to the result here, unlike in the other parsers. The character
    // searched for stays in the line, so the caller must remove it. Finding it at once is a
    // success with an empty result; not finding it leaves both strings alone.
    const UpToCase upTo[] = {
        {" key=value", '=', true, " key", "=value"},
        {"=v", '=', true, "", "=v"},
        {"abc", ',', false, "old", "abc"},
    };
    for (const UpToCase& c : upTo) {
        VtStr line(c.text);
        VtStr result("old");
        EXPECT_EQ(VtParseUpTo(line, c.c, result), c.ok) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        // The message can be a constant because the one failing row searches for a comma.
        EXPECT_EQ(takeDefaultMessage(), c.ok ? "" : "',' expected.") << c.text;
    }

    VtStatus status;
    VtStr line("  begin x");
    EXPECT_TRUE(VtExpectText(line, "begin", status));
    EXPECT_EQ(line, " x");
    // A partial match is not consumed: the blank goes, "beg" stays.
    line = " beg";
    EXPECT_FALSE(VtExpectText(line, "begin", status));
    EXPECT_EQ(line, "beg");
    EXPECT_EQ(takeMessage(status), "'begin' expected.");
}

TEST(TokenParsersTest, QuotedTextUnescapesQuoteThenBackslashPairs)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* result;
        const char* rest;
        const char* message;
    };
    // A backslash is removed before a quote or another backslash; "\n" keeps both of its
    // characters. In the fourth row the two backslashes form a pair, so the quote after them
    // closes the text, whereas in the sixth the quote is escaped and none is left to close it. A
    // missing end leaves the result alone, but the opening quote is already gone from the line.
    const Case cases[] = {
        {" \"a\\\"b\\\\c\" word", true, "a\"b\\c", " word", ""},
        {"\"a\\nb\"", true, "a\\nb", "", ""},
        {"\"\"x", true, "", "x", ""},
        {"\"a\\\\\"b", true, "a\\", "b", ""},
        {"\"abc", false, "old", "abc", "No closing '\"' found."},
        {"\"ab\\\"", false, "old", "ab\\\"", "No closing '\"' found."},
        {"abc\"", false, "old", "abc\"", "'\"' expected."},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        VtStr result("old");
        VtStatus status;
        EXPECT_EQ(VtParseQuoted(line, result, status), c.ok) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(status), c.message) << c.text;
    }

    // The same rules hold with the single quote as the delimiter, so it is the one that needs
    // escaping.
    VtStr line("'it\\'s' done");
    VtStr result;
    EXPECT_TRUE(VtParseSingleQuoted(line, result));
    EXPECT_EQ(result, "it's");
    EXPECT_EQ(line, " done");
    line = "'open";
    EXPECT_FALSE(VtParseSingleQuoted(line, result));
    EXPECT_EQ(takeDefaultMessage(), "No closing ''' found.");
}

TEST(TokenParsersTest, SkippersRemoveSpaceCommentsAndLines)
{
    struct Case
    {
        const char* text;
        bool comments;
        bool keepLineEnds;
        const char* rest;
    };
    // Without the comments flag '#' is ordinary text and stops the skipping. In the fourth row the
    // comments go together with their line ends, "\r\n" included, while the line end of the empty
    // line is kept.
    const Case cases[] = {
        {"  # c\n  # d\n x", true, false, "x"},
        {"  # c\n x", false, false, "# c\n x"},
        {" \t\n x", false, true, "\n x"},
        {"# c\r\n# d\n\n y", true, true, "\n y"},
        {"# only", true, false, ""},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        VtSkipSpaceAndComments(line, c.comments, c.keepLineEnds);
        EXPECT_EQ(line, c.rest) << c.text;
        // The second skipper has no such flag and goes past line ends, so just the rows without
        // keepLineEnds apply to it.
        if (!c.keepLineEnds) {
            line = c.text;
            VtSkipBlanksAndComments(line, c.comments);
            EXPECT_EQ(line, c.rest) << c.text;
        }
    }

    VtStr line("a\nb\n");
    VtSkipLine(line);
    EXPECT_EQ(line, "b\n");
    // With no line feed the whole text is skipped. The line is then empty but not null, unlike
    // after the last token of VtParseToken.
    line = "no line feed";
    VtSkipLine(line);
    EXPECT_EQ(line, "");
    EXPECT_FALSE(line.isNull());
}

TEST(TokenParsersTest, OptionWordsBeginWithMinusAndAreNotNumbers)
{
    struct Case
    {
        const char* text;
        bool option;
    };
    // Numbers need a digit to count as such here: "-inf" and "-nan" are options, although floating
    // point parsing would recognise them. A lone minus is an option too, and a null string is not.
    const Case cases[] = {
        {"-x", true},   {"-", true},     {"-inf", true}, {"-nan", true}, {"-1.5", false},
        {"-2e3", false}, {"x-", false}, {"", false},    {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VtIsOptionWord(VtStr(c.text)), c.option) << (c.text ? c.text : "(null)");
}

} // namespace
