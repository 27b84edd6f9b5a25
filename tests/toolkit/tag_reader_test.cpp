/*
 * Feeds tag text, "TAG: value" lines and "TAG { ... }" blocks, to the tag reader and checks what
 * comes back. readAll calls VtReadTag on a string stream until a null tag or an error, and
 * blockBody uses it to look at one block's body. Those tests cover entries, messages, stream
 * position and line counts. The later ones call VtParseTagValue, the line skippers, the message
 * functions and VtChunkedText directly on text in memory.
 */
#include "toolkit/tag_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

// One result of VtReadTag. isValue takes part in the comparison because an empty value and an
// empty block body both leave value empty.
struct Entry
{
    std::string tag;
    std::string value;
    bool isValue = false;
    bool operator==(const Entry& o) const { return tag == o.tag && value == o.value && isValue == o.isValue; }
};

std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << "{" << e.tag << ", \"" << e.value << "\", " << e.isValue << "}";
}

// Reads every entry of text; stops at the end of the input or the first error
// (whose newest message goes to error).
std::vector<Entry> readAll(const std::string& text, std::string* error = nullptr)
{
    std::istringstream in(text);
    std::vector<Entry> entries;
    for (;;) {
        // These must be new on each pass: at the end of the input VtReadTag returns true and
        // leaves tag as it was, so only a tag that started null shows the end. One kept from the
        // previous pass would loop forever.
        VtStr tag;
        VtStr value;
        bool isValue = false;
        VtStatus status;
        if (!VtReadTag(in, tag, value, &isValue, status)) {
            if (error && status.first())
                *error = status.first()->text().c_str();
            return entries;
        }
        // Null is not the same as empty: ": anonymous" gives an empty tag that is not null and
        // counts as an entry.
        if (tag.isNull())
            return entries;
        entries.push_back({tag.c_str(), value.c_str(), isValue});
    }
}

// The body VtReadTag gives for a block "B {" followed by text, or the error.
std::string blockBody(const std::string& text, std::string* error = nullptr)
{
    const std::vector<Entry> entries = readAll("B {\n" + text, error);
    return entries.empty() ? std::string("<none>") : entries.front().value;
}

std::string toCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const char* const kSectionFile = "SECTION {   # the section\n"
                                 "    a: 1\n"
                                 "    # note\n"
                                 "    b {\n"
                                 "        c: 2\n"
                                 "    }   # end b\n"
                                 "}\n"
                                 "AFTER: yes\n";

TEST(VtReadTagTest, ReadsSectionIntoNormalisedBodyAndGoesOnAfterIt)
{
    // Indentation goes, the note line leaves an empty line in its place, and the comment after the
    // nested '}' is dropped. SECTION's own '}' ends the body without being part of it.
    const std::vector<Entry> expected = {
        {"SECTION", "a: 1\n\nb {\nc: 2\n}\n", false},
        {"AFTER", "yes", true},
    };
    EXPECT_EQ(readAll(kSectionFile), expected);

    // The body reads again as entries of its own.
    const std::vector<Entry> inner = {{"a", "1", true}, {"b", "c: 2\n", false}};
    EXPECT_EQ(readAll(expected[0].value), inner);
}

TEST(VtReadTagTest, CrLfFilesGiveTheSameEntries)
{
    EXPECT_EQ(readAll(toCrLf(kSectionFile)), readAll(kSectionFile));
    const std::string values = "A: 1\nB:  two words \nC {\n  x {  # c\n  }\n  y\\z\n}\n";
    EXPECT_EQ(readAll(toCrLf(values)), readAll(values));
}

TEST(VtReadTagTest, ReadsValueEntries)
{
    struct Case
    {
        std::string text;
        Entry entry;
    };
    // The first colon splits the line, so "x:y # kept" keeps its own colon and its '#'. A
    // backslash right before the line end joins the next line with '\n' and keeps that line's
    // leading blanks, as in "one\n  two". With a blank after it the backslash is plain text; at
    // the end of the input it is dropped, giving "last".
    const Case cases[] = {
        {"TAG: value\n", {"TAG", "value", true}},
        {"  NAME :  x:y # kept  \n", {"NAME", "x:y # kept", true}},
        {"EMPTY:\n", {"EMPTY", "", true}},
        {": anonymous\n", {"", "anonymous", true}},
        {"A: one\\\n  two\n", {"A", "one\n  two", true}},
        {"A: one\\\ntwo\\\nthree\nB: 2\n", {"A", "one\ntwo\nthree", true}},
        {"A: last\\", {"A", "last", true}},
        {"A: x\\ \nB: 2\n", {"A", "x\\", true}},
        {"X: {a b\n", {"X", "{a b", true}},
        // The colon test comes first, even in a comment after a brace.
        {"SEC { # note: here\n", {"SEC { # note", "here", true}},
        {"\n# comment\n   \n\tT: v\n", {"T", "v", true}},
        {"LONG: " + std::string(300, 'q') + "\n", {"LONG", std::string(300, 'q'), true}},
    };
    for (const Case& c : cases) {
        const std::vector<Entry> entries = readAll(c.text);
        ASSERT_FALSE(entries.empty()) << c.text;
        EXPECT_EQ(entries.front(), c.entry) << c.text;
    }
}

TEST(VtReadTagTest, EndOfInputLeavesTagAndValueAndReportsFlagOnlyAfterSkippedLines)
{
    struct Case
    {
        const char* text;
        bool flag;
    };
    // The flag starts true. Empty input leaves it so, while skipped lines turn it false though no
    // entry was read, so the flag cannot tell a caller that the input has ended; only the
    // untouched tag can.
    const Case cases[] = {{"", true}, {"\n  # only a comment\n\n", false}};
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        VtStr tag("old");
        VtStr value("kept");
        bool isValue = true;
        VtStatus status;
        EXPECT_TRUE(VtReadTag(in, tag, value, &isValue, status));
        EXPECT_EQ(tag, "old");
        EXPECT_EQ(value, "kept");
        EXPECT_EQ(isValue, c.flag) << c.text;
        EXPECT_FALSE(status.hasMessages());
    }
    // The flag is optional: null, left out, or taken by reference.
    std::istringstream in("A: 1\nB: 2\nC {\nx: 3\n}\n");
    VtStr tag;
    VtStr value;
    VtStatus status;
    EXPECT_TRUE(VtReadTag(in, tag, value, nullptr, status));
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(VtReadTag(in, tag, value, status));
    EXPECT_EQ(value, "2");
    bool isValue = true;
    EXPECT_TRUE(VtReadTag(in, tag, value, isValue, status));
    EXPECT_EQ(tag, "C");
    EXPECT_FALSE(isValue);
}

TEST(VtReadTagTest, ReportsMalformedEntries)
{
    struct Case
    {
        std::string text;
        const char* message;
    };
    // The '%' row shows that a tag goes into the message as text, not as a format. In "c {\n  }"
    // the '}' closes c and leaves B open. In "  }} " the first brace closes c and the second is
    // the stray character, reported for B, the block being read.
    const Case cases[] = {
        {"}\n", "No ':' or '{' following tag '}'."},
        {"  just 100% words\n", "No ':' or '{' following tag 'just 100% words'."},
        {"B { x\n}\n", "Invalid characters trailing '{' for 'B'."},
        {"B {\n  a: 1\n", "Hit end of file without reading '}' for tag B"},
        {"B {\n  a: 1", "Hit end of file without reading '}' for tag B"},
        {"B {\n  # comment", "Hit end of file without reading '}' for tag B"},
        {"B {\n  x\\", "Hit end of file without reading '}' for tag B"},
        {"B {\n  c {\n  }", "Hit end of file without reading '}' for tag B"},
        {"B {\n  a\n  }  x\n", "Invalid character ('x') trailing '}' for 'B'."},
        {"B {\n  c {\n  }} \n}\n", "Invalid character ('}') trailing '}' for 'B'."},
    };
    for (const Case& c : cases) {
        std::string error;
        readAll(c.text, &error);
        EXPECT_EQ(error, c.message) << c.text;
    }
    // A '#' comment after the opening brace is accepted.
    EXPECT_EQ(readAll("B {  # fine\n}\n"), std::vector<Entry>({{"B", "", false}}));
}

TEST(VtReadTagTest, CollectsBlockBodiesByTheBlockRules)
{
    const std::string row80(80, 'r');
    const std::string row79(79, 's');
    const std::string longRow = "w: " + std::string(2500, 'w');
    struct Case
    {
        std::string text; // after "B {\n"
        std::string body;
    };
    // The depth goes up at a '{' with nothing or only a comment after it, and down at a '}' that
    // starts a line. So "f {x} g" and "a} #b" change nothing, while in the "v: {" row the first
    // '}' belongs to v and the second closes B. A comment after an opening brace stays in the
    // body; one after a nested '}' is dropped.
    const Case cases[] = {
        {"}\n", ""},
        {"\ta: 1\n\t\t  b: 2\n}", "a: 1\nb: 2\n"},
        // A value ending in '{' opens a nested level needing its own '}'.
        {"v: {\n}\n}\n", "v: {\n}\n"},
        {"c {  # note\n  }\n}\n", "c {  # note\n}\n"},
        {"f {x} g\n}\n", "f {x} g\n"},
        {"a} #b\n}\n", "a} #b\n"},
        // A backslash does not hide a '{' at the line end from the depth.
        {"p\\{\n}\n}\n", "p\\{\n}\n"},
        // A continued line is taken as it is.
        {"a: 1\\\n  } not closing {\n}\n", "a: 1\\\n  } not closing {\n"},
        {"a\\\nb\\\n#c\n}\n", "a\\\nb\\\n#c\n"},
        // A comment line does not continue.
        {"# note\\\nx\n}\n", "\nx\n"},
        {"x {\n  }   # end x\n}\n", "x {\n}\n"},
        {row79 + "\n" + row80 + "\n}\n", row79 + "\n" + row80 + "\n"},
        {longRow + "\n" + longRow + "\n}\n", longRow + "\n" + longRow + "\n"},
        {"caf\xc3\xa9: 1\n}\n", "caf\xc3\xa9: 1\n"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(blockBody(c.text, &error), c.body) << c.text;
        EXPECT_EQ(error, "") << c.text;
    }
}

TEST(VtReadTagTest, StreamStandsAfterClosingLineEvenForLongLines)
{
    const std::string text = "B {\n" + std::string(500, 'x') + "\n}  # done\nNEXT: " + std::string(200, 'n') + "\n";
    const std::vector<Entry> entries = readAll(text);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (Entry{"NEXT", std::string(200, 'n'), true}));
}

TEST(VtReadTagTest, CountsTheLinesOfEntriesAndOfTheirBodies)
{
    // Line numbers: 1 comment, 2 blank, 3 A, 4-5 B continued, 6 CAMERA opens, 7-12 its
    // body (a comment line, a nested block 9-12 with a continued line), 13 closes, 14 C.
    const std::string text = "# header\n"
                             "\n"
                             "A: 1\n"
                             "B: 2 \\\n"
                             "   3\n"
                             "CAMERA {\n"
                             "  K: 4\n"
                             "  # note\n"
                             "  DLT {\n"
                             "    5 \\\n"
                             "    6\n"
                             "  }\n"
                             "}\n"
                             "C: 7";
    std::istringstream in(text);
    // Kept outside the loop because each call counts on from it: entry is the line where the
    // latest entry began, read the number of lines taken so far.
    VtTagLines lines;
    std::vector<std::pair<std::string, int>> seen;
    VtStr camera;
    int cameraLine = 0;
    for (;;) {
        VtStr tag;
        VtStr value;
        VtStatus status;
        ASSERT_TRUE(VtReadTag(in, tag, value, nullptr, status, lines));
        if (tag.isNull()) break;
        seen.emplace_back(tag.c_str(), lines.entry);
        if (tag == "CAMERA") {
            camera = value;
            cameraLine = lines.entry;
        }
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"A", 3}, {"B", 4}, {"CAMERA", 6}, {"C", 14}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lines.read, 14);

    // Inside the body, line k is line 6 + k of the file.
    std::istringstream body(camera.c_str());
    VtTagLines bodyLines;
    std::vector<std::pair<std::string, int>> inside;
    for (;;) {
        VtStr tag;
        VtStr value;
        VtStatus status;
        ASSERT_TRUE(VtReadTag(body, tag, value, nullptr, status, bodyLines));
        if (tag.isNull()) break;
        inside.emplace_back(tag.c_str(), cameraLine + bodyLines.entry);
    }
    const std::vector<std::pair<std::string, int>> expectedInside = {{"K", 7}, {"DLT", 9}};
    EXPECT_EQ(inside, expectedInside);
    // The body has six lines, the nested '}' being the last, so 6 + 6 = 12 is the line before
    // CAMERA's own '}'.
    EXPECT_EQ(cameraLine + bodyLines.read, 12);
}

TEST(VtParseTagValueTest, FindsEndOfBlockInMemory)
{
    struct Case
    {
        const char* text;
        // Offset of the '}' that closes the block. On an error both offsets are equal and mark
        // where parsing stopped, such as 4 for the 'x' in "a\n} x\n".
        long bodyEnd;
        // Offset past the character that ends the closing line, or the end of the text. A '\r' is
        // enough: the "\r\n" row gives 8, still on the '\n'.
        long after;
        const char* message;
    };
    // In "c {  # x\\\n}\n}\n}\n" the first line both opens a level and continues, so the '}' at 10
    // is plain text, the one at 12 closes c and the one at 14 ends the block.
    const Case cases[] = {
        {"a: 1\n}\nNEXT", 5, 7, nullptr},
        {"a: 1\r\n}\r\nNEXT", 6, 8, nullptr},
        {"a\n}", 2, 3, nullptr},
        {"  x {\n    y\n  }  # c\n}\n", 21, 23, nullptr},
        {"a\\\n}\n}\n", 5, 7, nullptr},
        {"c {  # x\\\n}\n}\n}\n", 14, 16, nullptr},
        {"# \\\n}\n", 4, 6, nullptr},
        {"a\n} x\n", 4, 4, "Invalid character ('x') trailing '}' for 'T'."},
        {"a\n", 2, 2, "Hit end of file without reading '}' for tag T"},
        {"a\\", 2, 2, "Hit end of file without reading '}' for tag T"},
        {"v {\n}", 5, 5, "Hit end of file without reading '}' for tag T"},
    };
    for (const Case& c : cases) {
        VtStatus status;
        const std::pair<const char*, const char*> ends = VtParseTagValue(c.text, VtStr("T"), status);
        EXPECT_EQ(ends.first - c.text, c.bodyEnd) << c.text;
        EXPECT_EQ(ends.second - c.text, c.after) << c.text;
        if (c.message) {
            ASSERT_TRUE(status.hasMessages()) << c.text;
            EXPECT_EQ(status.first()->text(), c.message);
        } else {
            EXPECT_FALSE(status.hasMessages()) << c.text;
        }
    }
}

TEST(VtParseTagValueTest, LineSkippersMoveTheCursor)
{
    const char* text = "ab\rcd";
    const char* p = text;
    EXPECT_EQ(VtSkipToLineEnd(p), '\r');
    EXPECT_EQ(p - text, 3);
    EXPECT_EQ(VtSkipToLineEnd(p), -1);
    EXPECT_EQ(*p, '\0');

    const char* cont = "a\\\nb\nc";
    p = cont + 1;
    // The first argument is the character just before the cursor. From 'a' the skipper passes the
    // backslash and '\n' at 1 and 2, then b, and lands past the '\n' at 4. Given '\n' itself, it
    // leaves the cursor alone.
    EXPECT_EQ(VtSkipContinuedLine('a', p), '\n');
    EXPECT_EQ(p - cont, 5);
    p = cont + 5;
    EXPECT_EQ(VtSkipContinuedLine('\n', p), '\n');
    EXPECT_EQ(p - cont, 5);
    p = cont + 6;
    EXPECT_EQ(VtSkipContinuedLine('c', p), -1);
}

TEST(VtTagMessagesTest, InsertTextsLiterally)
{
    VtStatus status;
    VtTagMissingColonError(VtStr("50% %s"), status);
    EXPECT_EQ(status.first()->text(), "No ':' or '{' following tag '50% %s'.");
    VtTagMissingBraceError(VtStr("X %d"), status);
    EXPECT_EQ(status.first()->text(), "Hit end of file without reading '}' for tag X %d");
}

TEST(VtChunkedTextTest, AppendsAcrossBlocksAndCopiesInOrder)
{
    VtChunkedText text;
    EXPECT_EQ(text.size(), 0);
    std::string expected;
    for (int i = 0; i < 700; ++i) {
        const std::string piece = std::to_string(i) + ",";
        ASSERT_TRUE(text.append(piece.data(), static_cast<int64_t>(piece.size())));
        expected += piece;
    }
    ASSERT_TRUE(text.append('!'));
    expected += '!';
    // The pieces make 10 * 2 + 90 * 3 + 600 * 4 = 2690 characters, 2691 with the '!'. If
    // kBlockSize is raised past half of that, the loop needs more pieces to run beyond two blocks.
    ASSERT_GT(expected.size(), 2u * VtChunkedText::kBlockSize);
    EXPECT_EQ(text.size(), static_cast<int64_t>(expected.size()));
    std::string copy(expected.size(), '\0');
    copyChunkedText(text, copy.data());
    EXPECT_EQ(copy, expected);

    text.release();
    EXPECT_EQ(text.size(), 0);
    EXPECT_EQ(text.firstBlock(), nullptr);
}

} // namespace
