/*
 * Checks how VtTextCursor reads floats, indices, names, ints and blocks from text in memory. A
 * table row holds the input and the expected outcome; the loop builds a new cursor, makes one
 * call, then compares the result, the text left at the cursor and the messages in VtDefaultStatus.
 * That status is shared, so the loops clear it after a row and the fixture clears it around a
 * test.
 */
#include "toolkit/text_cursor.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Clearing before as well as after keeps messages left by code outside this fixture out of the
// first comparison, and leaves none behind for later tests.
class TextCursorTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// The rest of the text at the cursor.
std::string rest(const VtTextCursor& cursor)
{
    // The std::string makes EXPECT_EQ compare characters; two plain char pointers would be
    // compared by address.
    return cursor.position();
}

TEST_F(TextCursorTest, FloatsTakeZeroAndOneDirectlyAndConvertTheRest)
{
    struct Case { const char* text; bool ok; float value; const char* rest; };
    // "1e3" begins with a 1 but must give 1000, so the direct path for 0 and 1 has to look at what
    // follows the digit. That path also leaves the line end after "0" in place.
    const Case cases[] = {
        {"1 2", true, 1.0f, " 2"},
        {"  0\nx", true, 0.0f, "\nx"},
        {"1.5 x", true, 1.5f, " x"},
        {"1e3", true, 1000.0f, ""},
        {".5\n", true, 0.5f, "\n"},
        {"\n 2.5", true, 2.5f, ""},  // the conversion skips line ends
        {"x", false, 0.0f, "x"},
    };
    for (const Case& c : cases) {
        VtTextCursor cursor(c.text);
        // No row expects -7, so the row "x" proves that a failed read still writes 0.
        float value = -7.0f;
        EXPECT_EQ(cursor.readFloat(value, VtDefaultStatus), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(rest(cursor), c.rest) << c.text;
        EXPECT_EQ(statusTexts(), c.ok ? std::vector<std::string>{}
                                      : std::vector<std::string>{"Invalid float value."})
            << c.text;
        VtDefaultStatus.clear();
    }

    VtTextCursor point("1 2 y");
    // The nines show that a failure at the third number zeroes the whole array, including the 1
    // and 2 that had already been read.
    float xyz[3] = {9, 9, 9};
    EXPECT_FALSE(point.readFloats(xyz, 3, VtDefaultStatus));
    EXPECT_EQ(std::vector<float>(xyz, xyz + 3), (std::vector<float>{0, 0, 0}));
}

TEST_F(TextCursorTest, VertexIndicesHaveOneToNineDigits)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int. Ten digits are refused by
    // length: 1234567890 would fit too, yet it fails. Zero is refused as well, so valid indices
    // start at 1.
    struct Case { const char* text; bool ok; int index; };
    const Case cases[] = {
        {" 7 ", true, 7}, {"123456789", true, 123456789}, {"1234567890", false, 0},
        {"0", false, 0}, {"-3", false, 0}, {"x", false, 0},
    };
    for (const Case& c : cases) {
        VtTextCursor cursor(c.text);
        int index = 0;
        EXPECT_EQ(cursor.readVertexIndex(index, VtDefaultStatus), c.ok) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
        if (!c.ok) {
            EXPECT_EQ(rest(cursor), c.text) << "the cursor stays: " << c.text;
            EXPECT_EQ(statusTexts(), std::vector<std::string>{"Invalid vertex index value."});
        }
        VtDefaultStatus.clear();
    }
}

TEST_F(TextCursorTest, NameEntriesNeedTheColonRightAfterTheKey)
{
    // NotHere means the key did not match and the cursor has not moved, so a caller can try
    // another key. Failed means the key matched but its value was refused. Spaces around the name
    // are dropped, while a tab after the colon counts against the name.
    struct Case { const char* text; VtCursorEntry result; const char* name;
                  std::vector<std::string> messages; };
    const Case cases[] = {
        {"NAME:face\nx", VtCursorEntry::Read, "face", {}},
        {"NAME:   face  \nx", VtCursorEntry::Read, "face", {}},
        {"NAME: a,b;c\nx", VtCursorEntry::Read, "a,b;c", {}},
        {"NAME:\nx", VtCursorEntry::Read, "", {}},
        {"NAME: two words\nx", VtCursorEntry::Failed, "",
         {"Invalid value for NAME.", "Names cannot contain spaces."}},
        {"NAME:\tface\nx", VtCursorEntry::Failed, "",
         {"Invalid value for NAME.", "Names cannot contain spaces."}},
        {"NAME: face\\\nx", VtCursorEntry::Failed, "",
         {"Invalid value for NAME.", "Names cannot contain spaces."}},
        {"NAME : face\nx", VtCursorEntry::NotHere, "", {}},
        {"NAMES: face\nx", VtCursorEntry::NotHere, "", {}},
    };
    for (const Case& c : cases) {
        VtTextCursor cursor(c.text);
        VtStr name;
        EXPECT_EQ(cursor.readNameEntry("NAME", name, VtDefaultStatus), c.result) << c.text;
        EXPECT_EQ(statusTexts(), c.messages) << c.text;
        // The name and the remaining text are compared after a Read; for Failed rows this test
        // fixes neither.
        if (c.result == VtCursorEntry::Read) {
            EXPECT_EQ(name, c.name) << c.text;
            EXPECT_EQ(rest(cursor), "x") << c.text;
        }
        if (c.result == VtCursorEntry::NotHere) {
            EXPECT_EQ(rest(cursor), c.text) << c.text;
        }
        VtDefaultStatus.clear();
    }
}

TEST_F(TextCursorTest, UnknownEntriesAreSkippedWholeOrRefused)
{
    struct Case { const char* name; const char* text; bool ok; const char* rest;
                  std::vector<std::string> messages; };
    const Case cases[] = {
        {"value line", "COLOR: red\nNEXT", true, "NEXT", {}},
        {"continued value", "COLOR: red \\\n  blue\nNEXT", true, "NEXT", {}},
        {"block with an inner block", "EXTRA {  # note\nINNER {\n}\nvalue\n}\nNEXT", true, "NEXT", {}},
        {"space before the colon", "NAME : x\n", false, "NAME : x\n",
         {"No ':' or '{' following tag 'NAME'."}},
        {"empty line", "\nNEXT", false, "\nNEXT", {"No ':' or '{' following tag ''."}},
        {"unclosed block", "EXTRA {\nvalue\n", false, "EXTRA {\nvalue\n",
         {"Hit end of file without reading '}' for tag EXTRA"}},
    };
    for (const Case& c : cases) {
        VtTextCursor cursor(c.text);
        EXPECT_EQ(cursor.skipUnknownEntry(VtDefaultStatus), c.ok) << c.name;
        EXPECT_EQ(rest(cursor), c.rest) << c.name;
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(TextCursorTest, BlocksOpenTakeTheirTextAndClose)
{
    VtTextCursor cursor("LIST  {  # comment\n1 2\nSUB {\n3\n}\n}  # done\nAFTER");
    EXPECT_FALSE(VtTextCursor("LIST { 1\n").openBlock("LIST")) << "text after the brace";
    // The steps below need the cursor to stand behind the opening line, hence ASSERT instead of
    // EXPECT.
    ASSERT_TRUE(cursor.openBlock("LIST"));
    VtStr text;
    ASSERT_TRUE(cursor.takeBlockText("LIST", text, VtDefaultStatus));
    // The inner block keeps its braces in the text, while the outer closing line is consumed
    // together with its comment.
    EXPECT_EQ(text, "1 2\nSUB {\n3\n}\n");
    EXPECT_EQ(rest(cursor), "AFTER");

    struct Case { const char* text; bool ok; std::vector<std::string> messages; };
    // A comment may follow the brace and the last line end may be missing. On failure the section
    // is named first and the cause second.
    const Case cases[] = {
        {"}\n", true, {}},
        {"}  # end", true, {}},
        {"} x\n", false, {"Error at end of SLIDERS section.", "Invalid character ('x') trailing '}'."}},
        {"", false, {"Error at end of SLIDERS section.", "Hit end of file without reading '}'."}},
    };
    for (const Case& c : cases) {
        VtTextCursor end(c.text);
        EXPECT_EQ(end.closeSection("SLIDERS", VtDefaultStatus), c.ok) << c.text;
        EXPECT_EQ(statusTexts(), c.messages) << c.text;
        VtDefaultStatus.clear();
    }
}

TEST_F(TextCursorTest, IntEntriesStayWithinThirtyTwoBits)
{
    // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits. As value is 0 in the
    // failing rows anyway, it is the result and the messages that prove the refusal. In the first
    // row " wide" and the continued line are skipped after the 3.
    struct Case { const char* text; VtCursorEntry result; int value; };
    const Case cases[] = {
        {"LINE_WIDTH: 3 wide \\\nmore\nNEXT", VtCursorEntry::Read, 3},
        {"LINE_WIDTH: -2\nNEXT", VtCursorEntry::Read, -2},
        {"LINE_WIDTH: 4294967296\nNEXT", VtCursorEntry::Failed, 0},
        {"LINE_WIDTH: x\nNEXT", VtCursorEntry::Failed, 0},
    };
    for (const Case& c : cases) {
        VtTextCursor cursor(c.text);
        int value = 0;
        EXPECT_EQ(cursor.readIntEntry("LINE_WIDTH", value, VtDefaultStatus), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        if (c.result == VtCursorEntry::Read) {
            EXPECT_EQ(rest(cursor), "NEXT") << c.text;
        } else {
            EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to read LINE_WIDTH.",
                                                               "Invalid int value."}))
                << c.text;
        }
        VtDefaultStatus.clear();
    }
}

}  // namespace
