/*
 * Checks the reader of "tag: value" text at two levels. readTagValueLine takes one pair per call
 * from an open stream and returns 1 as long as it finds one; readParamFile appends all pairs of a
 * file to a list, each with its path and line. The line tests feed strings through an in-memory
 * stream, and the file tests write into a temporary directory. A tag without a colon is only
 * reported and gets an empty value, while an unreadable file ends the process.
 */
#include "params/param_file.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/support/work_cost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

struct Pair
{
    std::string tag;
    std::string value;
    bool operator==(const Pair&) const = default;
};

// Lets gtest print a mismatch readably; the quotes make blanks at the edges of a tag or value
// visible. It has to share the namespace of Pair to be found.
std::ostream& operator<<(std::ostream& out, const Pair& p)
{
    return out << "{'" << p.tag << "', '" << p.value << "'}";
}

// Every pair of a text through readTagValueLine, with what went to the error stream.
std::vector<Pair> readPairs(const std::string& text, std::string* errors)
{
    // fmemopen takes a non-const buffer, but mode "r" only reads it. The size leaves out the
    // closing zero byte, so the stream ends right after the last character, and text must outlive
    // the stream.
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::vector<Pair> pairs;
    if (file == nullptr) return pairs;
    testing::internal::CaptureStderr();
    VtStr tag;
    VtStr value;
    while (readTagValueLine(file, tag, value) == 1) {
        EXPECT_FALSE(tag.isNull());
        // An empty value must still be a non-null string, so "A:" gives an empty value rather than
        // a null one.
        EXPECT_FALSE(value.isNull());
        pairs.push_back({tag.c_str(), value.c_str()});
    }
    *errors = testing::internal::GetCapturedStderr();
    std::fclose(file);
    return pairs;
}

TEST(TagValueLineTest, ReadsPairsAsTheGrammarSays)
{
    // Long enough to show that neither a tag nor a value is cut at some smaller fixed buffer size.
    const std::string longValue(5000, 'v');
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<Pair> pairs;
        std::string errors;
    };
    // The first colon splits the line, and later colons or hashes belong to the value. Blanks are
    // trimmed at the start of the line, after the colon and at the end, but not before the colon.
    // Tabs and carriage returns do not count as blanks. A line that starts with a hash is skipped.
    const Case cases[] = {
        {"plain", "MARKER_RADIUS: 10\n", {{"MARKER_RADIUS", "10"}}, ""},
        {"blanks around", "   MARKER_RADIUS:    10   \n", {{"MARKER_RADIUS", "10"}}, ""},
        {"blank before colon stays", "MARKER_RADIUS : 10\n", {{"MARKER_RADIUS ", "10"}}, ""},
        {"tab is ordinary", "\tA:\tb\t\n", {{"\tA", "\tb\t"}}, ""},
        {"hash and colon kept in value", "A: x # y: z\n", {{"A", "x # y: z"}}, ""},
        {"comment line skipped", "# B: 2\nA: 1\n", {{"A", "1"}}, ""},
        {"no colon", "LONELY\nA: 1\n", {{"LONELY", ""}, {"A", "1"}},
         "No colon after tag LONELY\n"},
        {"no colon at end of file", "A: 1\nLAST", {{"A", "1"}, {"LAST", ""}},
         "No colon after tag LAST\n"},
        {"empty tag", ": 5\n", {{"", "5"}}, ""},
        {"empty value", "A:\nB:   \n", {{"A", ""}, {"B", ""}}, ""},
        {"last line without line end", "A: 1\nB: 2", {{"A", "1"}, {"B", "2"}}, ""},
        {"only blanks and comments", "\n   \n# a: b\n\n#\n", {}, ""},
        {"carriage return kept", "A: 1\r\nB: 2\r\n", {{"A", "1\r"}, {"B", "2\r"}}, ""},
        {"5000-character value", "LONG: " + longValue + "\nNEXT: 1\n",
         {{"LONG", longValue}, {"NEXT", "1"}}, ""},
        {"5000-character tag", longValue + ": 1\n", {{longValue, "1"}}, ""},
    };
    for (const Case& c : cases) {
        std::string errors;
        EXPECT_EQ(readPairs(c.text, &errors), c.pairs) << c.name;
        EXPECT_EQ(errors, c.errors) << c.name;
    }
}

TEST(TagValueLineTest, CountsTheLineOfEveryPair)
{
    const std::string text = "# head\n\n  A: 1\nLONELY\n\n# x: y\nB: 2\nC:";
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(file, nullptr);
    testing::internal::CaptureStderr();
    VtTagLines lines;
    VtStr tag;
    VtStr value;
    std::vector<std::pair<std::string, int>> seen;
    while (readTagValueLine(file, tag, value, lines) == 1) seen.emplace_back(tag.c_str(), lines.entry);
    testing::internal::GetCapturedStderr();
    std::fclose(file);
    const std::vector<std::pair<std::string, int>> expected = {{"A", 3}, {"LONELY", 4}, {"B", 7}, {"C", 8}};
    EXPECT_EQ(seen, expected);
}

TEST(ParamFileTest, AppendsThePairsOfAFileBehindExistingEntries)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("params.dat", "# problem\nPROBLEM_TYPE: analyze\nITER_LIMIT: 20");
    VtDArray<ProblemParamEntry> list;
    list.append({"FIRST", "x"});
    readParamFile(list, path.c_str());
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list[0].tag, "FIRST");
    EXPECT_EQ(list[1].tag, "PROBLEM_TYPE");
    EXPECT_EQ(list[1].value, "analyze");
    EXPECT_EQ(list[2].tag, "ITER_LIMIT");
    EXPECT_EQ(list[2].value, "20");
    EXPECT_EQ(list[0].source.line, 0);
    EXPECT_EQ(list[2].source.path, path.c_str());
    EXPECT_EQ(list[1].source.line, 2);
    EXPECT_EQ(list[2].source.line, 3);
}

TEST(ParamFileTest, ReadingCostGrowsInProportionToTheLines)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Compares a count of work instead of time, so the load of the machine does not matter. A list
    // that grew by a fixed step would carry its elements over again and again, with a cost that
    // rises with the square of the lines.
    test_support::expectLinearCost("elements carried", [&](int multiple) {
        const int lines = 2000 * multiple;
        std::string text;
        for (int i = 0; i < lines; ++i) text += "a:b\n";
        const std::string path = dir.write("params.dat", text);
        VtDArray<ProblemParamEntry> list;
        // Only the reading is tallied; building the text and writing the file happen before.
        const VtWorkTally work = test_support::workOf([&] { readParamFile(list, path.c_str()); });
        EXPECT_EQ(list.count(), lines);
        EXPECT_EQ(list[lines - 1].value, "b");
        return work.elementsCarried;
    });
}

TEST(ParamFileDeathTest, UnreadableFileEndsTheRun)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Only the path is formed and nothing is written there, so opening it fails with the system's
    // text for a missing file.
    const std::string path = dir.file("missing.dat");
    VtDArray<ProblemParamEntry> list;
    test_support::fillTestSystemServices();
    EXPECT_EXIT(readParamFile(list, path.c_str()), testing::ExitedWithCode(1),
                "Cannot read " + path + ": No such file or directory");
}

}  // namespace
