/*
 * Runs the colour parsers, the colour printer, the red/blue swap and the name checks over tables
 * and single values. The parser returns success apart from the colour and also gives the offsets
 * of the colour text, while the whole-text variant refuses anything around it. A refused text must
 * leave the caller's colour alone.
 */
#include "toolkit/colour.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(ColourTest, ParsesHashAndHexNumberForms)
{
    struct Case
    {
        const char* text;
        bool ok;
        int color;
        int start;
        int end;  // checked on success
    };
    // Offsets are half open: in "  #ff0000 rest" two blanks give start 2, and seven characters
    // more give end 9. The hash form needs exactly six digits, so five and seven both fail.
    const Case cases[] = {
        {"#1a2B3c", true, 0x1a2b3c, 0, 7},
        {"  #ff0000 rest", true, 0xff0000, 2, 9},
        {"\t#000001", true, 0x000001, 1, 8},
        {"0x1f", true, 0x1f, 0, 4},
        {"0xDEADBEEF12", true, static_cast<int>(0xadbeef12u), 0, 12},  // low 32 bits of the number
        {"#12345", false, 0, 0, 0},
        {"#1234567", false, 0, 0, 0},
        {"#123456g", false, 0, 0, 0},
        {"0X1f", false, 0, 0, 0},
        {"0x", false, 0, 0, 0},
        {"123456", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"   ", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // None of the expected colours is -7, so a refused text that still wrote to color would
        // show.
        int color = -7;
        int start = -1;
        int end = -1;
        EXPECT_EQ(VtParseColorText(color, start, end, c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(color, c.color) << c.text;
            EXPECT_EQ(start, c.start) << c.text;
            EXPECT_EQ(end, c.end) << c.text;
        } else {
            EXPECT_EQ(color, -7) << c.text;
        }
    }
}

TEST(ColourTest, WholeTextMustBeTheColour)
{
    int color = 0;
    EXPECT_TRUE(VtParseColorWhole(color, "#00ff00"));
    EXPECT_EQ(color, 0x00ff00);
    color = 5;
    EXPECT_FALSE(VtParseColorWhole(color, " #00ff00"));
    EXPECT_FALSE(VtParseColorWhole(color, "#00ff00 "));
    EXPECT_EQ(color, 5);
}

TEST(ColourTest, PrintsAndSwapsChannels)
{
    EXPECT_EQ(VtColorToString(0x0a0b0c), "#0a0b0c");
    EXPECT_EQ(VtColorToString(0xffaa00), "#ffaa00");
    // Bits above the low 24 are dropped in printing.
    EXPECT_EQ(VtColorToString(static_cast<int>(0x7f123456)), "#123456");

    EXPECT_EQ(VtColorSwapRB(0x112233), 0x332211);
    EXPECT_EQ(VtColorSwapRB(static_cast<int>(0xff112233)), 0x332211);
    int swapped = 0;
    VtColorSwapRBInto(swapped, 0x0000ff);
    EXPECT_EQ(swapped, 0xff0000);
}

TEST(ColourTest, BodyNamesMustBePrintable)
{
    struct Case
    {
        const char* name;
        bool ok;
    };
    // An empty name passes; a blank, a control character or a byte above 0x7f refuses the name.
    const Case cases[] = {
        {"left_arm", true}, {"a-b.c#1", true}, {"", true},
        {"left arm", false}, {"left\tarm", false}, {"caf\xe9", false}, {"a\x01", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VtIsPrintableName(c.name), c.ok) << c.name;
        // A new status for each name, so that hasMessages() speaks for this name alone.
        VtStatus status;
        EXPECT_EQ(VtCheckBodyName(c.name, status), c.ok) << c.name;
        EXPECT_EQ(status.hasMessages(), !c.ok) << c.name;
    }

    VtStatus status;
    EXPECT_FALSE(VtCheckBodyName("left arm", status));
    ASSERT_TRUE(status.first() && status.first()->isError());
    EXPECT_EQ(status.first()->text(), "Body name \"left arm\" has invalid characters.");
    status.clear();
    EXPECT_FALSE(VtCheckBodyNameSuffix("_l r", status));
    ASSERT_TRUE(status.first() && status.first()->isError());
    EXPECT_EQ(status.first()->text(), "Body name suffix \"_l r\" has invalid characters.");
}

} // namespace
