/*
 * Checks parsers that take one value off the front of a line and leave the remainder in it. Each
 * table row gives the verdict, the value and the remaining text. A refusal puts its message on the
 * status passed in, or on VtDefaultStatus for the variants without one.
 */
#include "toolkit/composite_parsers.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(CompositeParsersTest, ColourIsTakenOffTheLine)
{
    VtDefaultStatus.clear();
    struct Case
    {
        const char* text;
        bool ok;
        int color;
        const char* rest;
    };
    // Leading blanks go even when the colour is refused, but the refused word stays on the line
    // and color keeps its -1.
    const Case cases[] = {
        {"  #102030 next", true, 0x102030, " next"},
        {"\n0xff", true, 0xff, ""},
        {"  #1020 next", false, -1, "#1020 next"},
        {"red", false, -1, "red"},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        int color = -1;
        EXPECT_EQ(VtParseColor(line, color), c.ok) << c.text;
        EXPECT_EQ(color, c.color) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(VtDefaultStatus), c.ok ? "" : "Invalid color value.") << c.text;
    }
}

TEST(CompositeParsersTest, TimecodeRateNamesFromTheTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        int code;
        const char* rest;
    };
    // Names match by case: "29.97DF" is refused, yet sets code to 11. A blank line leaves code as
    // it was.
    const Case cases[] = {
        {" 29.97df\tnext", true, 4, "\tnext"},
        {"25", true, 2, ""},
        {"  29.97DF rest", false, 11, "29.97DF rest"},
        {"   ", false, -1, ""},
    };
    for (const Case& c : cases) {
        VtStr line(c.text);
        int code = -1;
        VtStatus status;
        EXPECT_EQ(VtParseTimecodeRate(line, code, status), c.ok) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_EQ(takeMessage(status), c.ok ? "" : "Unsupported timecode rate.") << c.text;

        // The first call consumed the line, so text and code are set again for the default-status
        // variant.
        line = c.text;
        code = -1;
        VtDefaultStatus.clear();
        EXPECT_EQ(VtParseTimecodeRateDefault(line, code), c.ok) << c.text;
        EXPECT_EQ(takeMessage(VtDefaultStatus), c.ok ? "" : "Unsupported timecode rate.") << c.text;
    }
}

} // namespace
