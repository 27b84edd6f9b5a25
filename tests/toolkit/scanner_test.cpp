/*
 * Exercises a scanner that reads "key: value" lines and "key { ... }" sections from a stream and
 * is then queried by key. enterValue or enterSection opens an entry, takeValue puts its text into
 * valueBuffer for a parser, and leaveSection closes it again, so every successful enter needs its
 * own leave before a sibling can be looked up. Section bodies are parsed on demand, which is why
 * syntax errors appear at a lookup. Some messages go to the status passed in and others to the
 * process-wide VtDefaultStatus, so several tests clear or drain both.
 */
#include "toolkit/scanner.h"

#include "toolkit/token_parsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Messages of a status, oldest first, each prefixed "E " or "W "; clears it.
std::vector<std::string> takeMessages(VtStatus& status)
{
    std::vector<std::string> messages;
    // The chain runs from the newest message to the oldest, so the list is reversed afterwards to
    // match the order in which the messages were raised.
    for (const VtStatus::Message* m = status.first(); m != nullptr; m = m->next()) {
        messages.push_back(std::string(m->isError() ? "E " : "W ") + m->text().c_str());
    }
    std::reverse(messages.begin(), messages.end());
    status.clear();
    return messages;
}

using Messages = std::vector<std::string>;

// Holds one example of each case the first tests need: a key given twice (A), a section (B), a
// value followed by a comment (N) and a value followed by stray text (X).
const char* const kExample =
    "A: 1\n"
    "B {\n"
    "  D: 2\n"
    "  N: 5 # five\n"
    "  X: 5 x\n"
    "}\n"
    "A: 3\n";

TEST(ScannerTest, MultipleValuesAndDottedPaths)
{
    // The default status outlives each test, so messages left by an earlier one would show up in
    // the final check.
    VtDefaultStatus.clear();
    std::istringstream in(kExample);
    VhScanner scanner(in);
    VtStatus status;

    EXPECT_EQ(scanner.count("A"), 2);
    EXPECT_EQ(scanner.count("C"), 0);
    EXPECT_TRUE(scanner.has("B"));
    // enterValue wants exactly one value: two for A and none for C are both errors, and neither
    // call opens anything that would have to be left.
    EXPECT_FALSE(scanner.enterValue("A", status));
    EXPECT_FALSE(scanner.enterValue("C", status));
    EXPECT_EQ(takeMessages(status), (Messages{"E Multiple values specified for A.", "E No value specified for C."}));

    ASSERT_TRUE(scanner.enterValue("B", status));
    ASSERT_TRUE(scanner.expectSection());
    EXPECT_EQ(scanner.currentPath(), "B");
    // The failed lookup leaves B as the open section, so D is found right after it and its path is
    // B.D.
    EXPECT_FALSE(scanner.enterValue("E", status));
    ASSERT_TRUE(scanner.enterValue("D", status));
    EXPECT_EQ(scanner.currentPath(), "B.D");
    // keyPath only composes a name below the open entry; Q does not exist and nothing is entered.
    EXPECT_EQ(scanner.keyPath("Q"), "B.D.Q");
    ASSERT_TRUE(scanner.takeValue(status));
    int32_t value = 0;
    ASSERT_TRUE(VtParseInt(scanner.valueBuffer, value, status));
    EXPECT_EQ(value, 2);
    scanner.checkValueConsumed(status);
    // The first call leaves D and the second leaves B, which brings the path back to the empty
    // root.
    scanner.leaveSection();
    scanner.leaveSection();
    EXPECT_EQ(scanner.currentPath(), "");
    // The message names the full path B.E, although only E was passed in.
    EXPECT_EQ(takeMessages(status), (Messages{"E No value specified for B.E."}));
    EXPECT_EQ(takeMessages(VtDefaultStatus), Messages{});
}

TEST(ScannerTest, CheckValueConsumedAcceptsCommentsOnly)
{
    std::istringstream in(kExample);
    VhScanner scanner(in);
    VtStatus status;
    ASSERT_TRUE(scanner.enterValue("B", status));

    struct Case
    {
        const char* key;
        Messages expected;
    };
    const Case cases[] = {
        {"N", {}},
        {"X", {"W Extra characters after value for B.X."}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(scanner.enterValue(c.key, status)) << c.key;
        ASSERT_TRUE(scanner.takeValue(status)) << c.key;
        int32_t value = 0;
        // The parser stops after the 5 and succeeds for both keys. What follows the number is
        // judged only by checkValueConsumed.
        ASSERT_TRUE(VtParseInt(scanner.valueBuffer, value, status)) << c.key;
        EXPECT_EQ(value, 5) << c.key;
        scanner.checkValueConsumed(status);
        // Without this the next key would be looked up below the value just read instead of in B.
        scanner.leaveSection();
        EXPECT_EQ(takeMessages(status), c.expected) << c.key;
    }
}

TEST(ScannerTest, SectionAndValueMismatchesAreErrors)
{
    VtDefaultStatus.clear();
    std::istringstream in("S {\n  K: 1\n}\nV: 2\n");
    VhScanner scanner(in);
    VtStatus status;

    ASSERT_TRUE(scanner.enterValue("S", status));
    // S was entered, but it has a body instead of a single text, so the mismatch shows only when
    // the value is taken.
    EXPECT_FALSE(scanner.takeValue(status));
    EXPECT_EQ(takeMessages(status), (Messages{"E Invalid value specified for S."}));
    scanner.leaveSection();

    ASSERT_TRUE(scanner.enterValue("V", status));
    // expectSection takes no status, so its error lands in VtDefaultStatus, while takeValue above
    // reported to the status it was given.
    EXPECT_FALSE(scanner.expectSection());
    EXPECT_EQ(takeMessages(VtDefaultStatus), (Messages{"E V specifies a single value, but should be a section."}));
    // A single value holds no entries and keeps its text.
    EXPECT_FALSE(scanner.has("K"));
    ASSERT_TRUE(scanner.takeValue(status));
    EXPECT_EQ(scanner.valueBuffer, "2");
    scanner.leaveSection();
    EXPECT_EQ(takeMessages(VtDefaultStatus), Messages{});
}

TEST(ScannerTest, UnknownValuesInByteOrderByFirstValue)
{
    VtDefaultStatus.clear();
    std::istringstream in(
        "key: 1\n"
        "KEY: 2\n"
        "twice: a\n"
        "twice: b\n"
        "used: 3\n"
        "S {\n  inner: 1\n}\n");
    VhScanner scanner(in);
    VtStatus status;
    ASSERT_TRUE(scanner.enterValue("used", status));
    scanner.leaveSection();
    // Opening S marks it as known. Its entry "inner" gets no warning either, because nothing was
    // looked up inside S.
    scanner.enterSection("S", 0);
    scanner.leaveSection();

    // The expected order is by byte value: 'K' (0x4B) comes before 'k' (0x6B), so KEY precedes key
    // although it is written later. The key "twice" has two values but gives one warning.
    EXPECT_TRUE(scanner.reportUnknownValues());
    EXPECT_EQ(takeMessages(VtDefaultStatus),
              (Messages{"W Unknown value: KEY.", "W Unknown value: key.", "W Unknown value: twice."}));

    // Only the first value of a key counts.
    std::istringstream again("twice: a\ntwice: b\n");
    VhScanner second(again);
    ASSERT_EQ(second.count("twice"), 2);
    // Index 1 opens the second value, so the first one stays unvisited and the key is still
    // reported.
    second.enterSection("twice", 1);
    second.leaveSection();
    second.reportUnknownValues();
    EXPECT_EQ(takeMessages(VtDefaultStatus), (Messages{"W Unknown value: twice."}));

    // A section nobody looked into reports nothing.
    std::istringstream unread("S {\n  inner: 1\n}\n");
    VhScanner third(unread);
    // S stays open here, so the report is made from inside a section whose body has not been read.
    third.enterSection("S", 0);
    EXPECT_TRUE(third.reportUnknownValues());
    EXPECT_EQ(takeMessages(VtDefaultStatus), Messages{});
}

TEST(ScannerTest, SyntaxErrorInBodyFailsFirstLookupOnly)
{
    VtDefaultStatus.clear();
    std::istringstream in("S {\n  X: 1\n  bad line\n  Y: 2\n}\n");
    VhScanner scanner(in);
    VtStatus status;
    scanner.enterSection("S", 0);

    // This lookup triggers the parsing of the body. It fails as a whole because of the bad line,
    // even though X was already stored before that line.
    EXPECT_FALSE(scanner.has("X"));
    EXPECT_EQ(takeMessages(VtDefaultStatus), (Messages{"E No ':' or '{' following tag 'bad line'."}));
    // The body is not read again; the entries before the error are found.
    EXPECT_TRUE(scanner.has("X"));
    // Y follows the bad line, where reading stopped, so it stays unknown and later lookups treat
    // it as a plain missing key.
    EXPECT_FALSE(scanner.has("Y"));
    EXPECT_FALSE(scanner.enterValue("Y", status));
    EXPECT_EQ(takeMessages(status), (Messages{"E No value specified for S.Y."}));
    EXPECT_EQ(takeMessages(VtDefaultStatus), Messages{});
    EXPECT_NE(scanner.currentSection(), nullptr);
}

TEST(ScannerTest, SectionsNestedDeeperThanTheLimitAreRefused)
{
    // Tests both sides of the boundary: a depth equal to the limit works, and one level more is
    // refused.
    for (const int depth : {VhScanner::kMaxSectionDepth, VhScanner::kMaxSectionDepth + 1}) {
        VtDefaultStatus.clear();
        std::string text;
        for (int i = 0; i < depth; ++i) text += "a {\n";
        text += "x: 1\n";
        for (int i = 0; i < depth; ++i) text += "}\n";
        std::istringstream in(text);
        VhScanner scanner(in);
        VtStatus status;
        // Entering succeeds at every level, also at the one too deep. The refusal comes when the
        // body of the innermost section has to be read, which is the has call below.
        for (int i = 0; i < depth; ++i) ASSERT_TRUE(scanner.enterValue("a", status)) << depth;
        const bool deeper = depth > VhScanner::kMaxSectionDepth;
        EXPECT_EQ(scanner.has("x"), !deeper) << depth;
        EXPECT_EQ(takeMessages(VtDefaultStatus),
                  deeper ? Messages{"E Sections are nested deeper than 256 levels."} : Messages{});
        // The refused section is not tried again and holds no entries.
        EXPECT_EQ(scanner.has("x"), !deeper) << depth;
        EXPECT_EQ(scanner.currentSection() != nullptr, true);
        // The second lookup adds no message, so the error is reported once for the section.
        EXPECT_EQ(takeMessages(VtDefaultStatus), Messages{});
    }
}

TEST(ScannerTest, NestedSectionsAreReadOnDemand)
{
    std::istringstream in("OUTER {\n  INNER {\n    leaf: 7\n  }\n}\n");
    VhScanner scanner(in);
    VtStatus status;
    ASSERT_TRUE(scanner.enterValue("OUTER", status));
    ASSERT_TRUE(scanner.enterValue("INNER", status));
    VhScanner::Value* inner = scanner.currentSection();
    ASSERT_NE(inner, nullptr);
    // A parsed section keeps its entries in children and gives up its raw text, so the text is
    // null from here on.
    EXPECT_TRUE(inner->parsed);
    EXPECT_TRUE(inner->text.isNull());
    ASSERT_TRUE(scanner.enterValue("leaf", status));
    EXPECT_EQ(scanner.currentPath(), "OUTER.INNER.leaf");
    ASSERT_TRUE(scanner.takeValue(status));
    EXPECT_EQ(scanner.valueBuffer, "7");
    EXPECT_FALSE(status.hasMessages());
}

// A path costs its depth, not its siblings: building it visits no entry of a section. With
// every open section's entries taken out while a key is open, the path still comes out
// whole, for every key of a large section and for a nested one.
TEST(ScannerTest, PathsAreBuiltWithoutVisitingTheSiblings)
{
    constexpr int kKeys = 2000;
    std::string text = "S {\n  T {\n    leaf: 2\n  }\n";
    for (int i = 0; i < kKeys; ++i) {
        text += "  k";
        text += std::to_string(i);
        text += ": 1\n";
    }
    text += "}\n";
    std::istringstream in(text);
    VhScanner scanner(in);
    VtStatus status;
    ASSERT_TRUE(scanner.enterValue("S", status));
    VhScanner::Value* section = scanner.currentSection();
    ASSERT_NE(section, nullptr);
    // The one entry beyond the numbered keys is the nested section T.
    ASSERT_EQ(section->children.size(), static_cast<size_t>(kKeys + 1));

    // The path with the entries of the given sections moved out (and back afterwards).
    const auto pathWithoutSiblings = [&scanner](std::vector<VhScanner::Value*> sections) {
        std::vector<std::map<VtStr, VtDArray<VhScanner::Value*>>> aside(sections.size());
        // Swapping maps moves no elements, so the Value pointers stay valid while the sections
        // look empty. A path builder that searched children for the open key would fail to find
        // it.
        for (size_t i = 0; i < sections.size(); ++i) aside[i].swap(sections[i]->children);
        // The path is copied into a std::string before the entries are put back.
        const std::string path = scanner.currentPath().c_str();
        for (size_t i = 0; i < sections.size(); ++i) aside[i].swap(sections[i]->children);
        return path;
    };
    for (int i = 0; i < kKeys; ++i) {
        std::string key = std::to_string(i);
        key.insert(key.begin(), 'k');
        ASSERT_TRUE(scanner.enterValue(key.c_str(), status));
        // stack[0] is the root that holds S, so the entries of both open sections above the key
        // are gone while its path is built.
        EXPECT_EQ(pathWithoutSiblings({scanner.stack[0], section}), "S." + key);
        scanner.leaveSection();
    }
    ASSERT_TRUE(scanner.enterValue("T", status));
    VhScanner::Value* nested = scanner.currentSection();
    ASSERT_TRUE(scanner.enterValue("leaf", status));
    // The leaf is a value and has no entries to take out; its three enclosing sections are the
    // root, S and T.
    EXPECT_EQ(pathWithoutSiblings({scanner.stack[0], section, nested}), "S.T.leaf");
    EXPECT_FALSE(status.hasMessages());
}

TEST(ScannerTest, EntriesKnowTheirSourceLines)
{
    // The header line is taken before the scanner starts; sections are read on demand.
    std::istringstream in("HEADER LINE\n"
                          "A: 1\n"
                          "# note\n"
                          "B {\n"
                          "  C: 2\n"
                          "\n"
                          "  D {\n"
                          "    E: 3\n"
                          "  }\n"
                          "}\n");
    std::string header;
    std::getline(in, header);
    VhScanner scanner(in);
    ASSERT_TRUE(scanner.enterValueDefault("A"));
    EXPECT_EQ(scanner.currentLine(), 2);
    scanner.leaveSection();
    ASSERT_TRUE(scanner.enterValueDefault("B"));
    EXPECT_EQ(scanner.currentLine(), 4);
    ASSERT_TRUE(scanner.enterValueDefault("C"));
    EXPECT_EQ(scanner.currentLine(), 5);
    scanner.leaveSection();
    ASSERT_TRUE(scanner.enterValueDefault("D"));
    ASSERT_TRUE(scanner.enterValueDefault("E"));
    EXPECT_EQ(scanner.currentLine(), 8);
    EXPECT_EQ(scanner.currentPath(), "B.D.E");
}

} // namespace
