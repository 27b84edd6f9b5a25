/*
 * Tests reading, writing and querying of point patterns, using string streams for the parser and
 * temporary files where includes or paths matter. Parse failures arrive as text in the global
 * VtDefaultStatus, innermost message first, and takeStatusTexts hands them over and empties it,
 * which lets table-driven loops check one case after another. The last argument of the read calls
 * decides about INCLUDE sections: true merges the named files at once, false keeps the sections as
 * entries in the pattern's includes list. Query tests skip the parser and build their patterns
 * directly with patternOf.
 */
#include "problem/point_pattern.h"

#include "tests/support/temp_dir.h"
#include "tests/support/work_cost.h"
#include "toolkit/status.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;
using Constraint = VhPointPattern::Constraint;

// The default status's messages, oldest first; the status is cleared.
std::vector<std::string> idPairs(const VhPointPattern& pattern)
{
    std::vector<std::string> pairs;
    // Ids are joined as stored and in array order, so 3-7 and 7-3 compare as different. This lets
    // a test see which spelling of a repeated pair was kept.
    for (const Constraint& c : pattern.constraints)
        pairs.push_back(std::to_string(c.id1) + "-" + std::to_string(c.id2));
    return pairs;
}

// Appends straight to the array, so none of the reader's checks on ids, repeats or distances run.
// The constraints share average 10 and weight 1, which leaves the ids as the sole difference
// between two patterns built here.
VhPointPattern patternOf(std::vector<std::pair<int, int>> pairs)
{
    VhPointPattern pattern;
    for (auto [a, b] : pairs) pattern.constraints.append({a, b, 10.0f, 1.0f});
    return pattern;
}

const char* const kHeader = "Vyr Point Pattern File\nv1.00\n";

// The status is global to the process, so it is cleared on both sides of a test. Leftover messages
// would otherwise appear in front of the next test's expected list.
class PointPatternTest : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Besides the texts, the table fixes the order of messages: the low-level cause comes first and
// the context added by the caller follows.
TEST_F(PointPatternTest, ReadsDistancesAndReportsEachParseError)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages;  // oldest first
        std::vector<std::string> pairs;     // when the read succeeds
    };
    // A std::string is needed on the left of +, because kHeader is a plain pointer and two char
    // pointers cannot be added.
    const std::string h = kHeader;
    // The two header lines must exist, but their wording is not checked. A pair is unordered: 7 3
    // after 3 7 is dropped if its average is the same, even with another deviation, and is an
    // error if the average differs, also across blocks. 1e39 fails because the largest float is
    // about 3.4e38. A # line is accepted between sections, but inside a block it is parsed as a
    // constraint and fails at the first id, as does a blank line.
    const Case cases[] = {
        {"empty file", "", {"Cannot read header."}, {}},
        {"header only", "Vyr Point Pattern File\n", {"Cannot read version."}, {}},
        {"any two lines", "whatever\nv7\n", {}, {}},
        {"one constraint", h + "DISTANCES {\n  3 7 125.5 0.5\n}\n", {}, {"3-7"}},
        {"repeat with the same average is dropped",
         h + "DISTANCES {\n3 7 125.5 0.5\n7 3 125.5 2\n}\n", {}, {"3-7"}},
        {"two blocks add up", h + "DISTANCES {\n1 2 5 1\n}\nDISTANCES {\n2 3 5 1\n}\n", {},
         {"1-2", "2-3"}},
        {"different average",
         h + "DISTANCES {\n3 7 125.5 0.5\n7 3 126 0.5\n}\n",
         {"Two different constraints are specified between points 7 and 3\n"}, {}},
        {"different average in a later block",
         h + "DISTANCES {\n1 2 5 1\n2 3 5 1\n}\nDISTANCES {\n3 2 5 1\n2 1 6 1\n}\n",
         {"Two different constraints are specified between points 2 and 1\n"}, {}},
        {"zero average", h + "DISTANCES {\n3 7 0 0.5\n}\n",
         {"Invalid average distance between points 3 and 7"}, {}},
        {"negative deviation", h + "DISTANCES {\n3 7 1 -0.5\n}\n",
         {"Invalid standard deviation of distance between points 3 and 7"}, {}},
        {"missing average", h + "DISTANCES {\n3 7\n}\n",
         {"No value given.", "Line 4: Couldn't read average distance between points 3 and 7"}, {}},
        {"average beyond a float", h + "# pairs\nDISTANCES {\n1 2 5 1\n3 7 1e39 1\n}\n",
         {"Invalid floating point value.",
          "Line 6: Couldn't read average distance between points 3 and 7"}, {}},
        {"deviation beyond a float", h + "DISTANCES {\n3 7 1 -1e39\n}\n",
         {"Invalid floating point value.",
          "Line 4: Couldn't read standard deviation of distance between points 3 and 7"}, {}},
        {"bad second id", h + "DISTANCES {\n3 x 1 1\n}\n",
         {"Invalid integer value.", "Couldn't read second point id."}, {}},
        {"blank line in block", h + "DISTANCES {\n3 7 1 1\n\n}\n",
         {"Invalid integer value.", "Couldn't read first point id."}, {}},
        {"comment line in block", h + "DISTANCES {\n# note\n3 7 1 1\n}\n",
         {"Invalid integer value.", "Couldn't read first point id."}, {}},
        {"id 0", h + "DISTANCES {\n0 7 1 1\n}\n",
         {"Point ids must lie in 1..1700 between points 0 and 7"}, {}},
        {"id 1701", h + "DISTANCES {\n1 1701 1 1\n}\n",
         {"Point ids must lie in 1..1700 between points 1 and 1701"}, {}},
        {"lower-case tag", h + "distances {\n1 2 1 1\n}\n", {"Invalid tag 'distances'"}, {}},
        {"include without file name", h + "INCLUDE {\n  MARKER_ID_OFFSET: 2\n}\n",
         {"No FILE_NAME specified.", "Unable to read INCLUDE section."}, {}},
        {"include with unknown tag", h + "INCLUDE {\n  FILE: a\n}\n",
         {"Invalid tag 'FILE'", "Unable to read INCLUDE section."}, {}},
    };
    // A fresh pattern per case is required, since constraints from an earlier case would count as
    // repeats or conflicts.
    for (const Case& c : cases) {
        VhPointPattern pattern;
        std::istringstream in(c.text);
        readPointPatternStream(pattern, in, true);
        EXPECT_EQ(takeStatusTexts(), c.messages) << c.name;
        // Pairs are compared only after a clean read. The empty list in a failing case therefore
        // makes no promise about what the pattern holds after an error.
        if (c.messages.empty()) {
            EXPECT_EQ(idPairs(pattern), c.pairs) << c.name;
        }
    }
}

// Guards against a reader that compares a new pair with the ones before it, which would make the
// cost grow with the square of the number of pairs.
TEST_F(PointPatternTest, ManyPairsAtOneDistanceCostInProportionToTheirNumber)
{
    // The first pairs of 250 ids, all at one distance, each also repeated once: reading them
    // and the spanning forest over them.
    test_support::expectLinearCost(
        "keys visited and elements carried",
        [&](int multiple) {
            // 250 ids yield 250 * 249 / 2 = 31125 different pairs, so a multiple of up to 24
            // (30000 pairs) can be filled. A larger one would run out of ids and fail the count
            // check below.
            const int pairs = 1250 * multiple;
            std::string text = std::string(kHeader) + "DISTANCES {\n";
            std::string repeats;
            int made = 0;
            for (int a = 1; a <= 250 && made < pairs; ++a) {
                // Both loops test made, so generation stops at exactly the wanted number. For 1250
                // pairs, ids 1 to 5 supply 249 + 248 + 247 + 246 + 245 = 1235 and id 6 the last
                // 15.
                for (int b = a + 1; b <= 250 && made < pairs; ++b, ++made) {
                    text += std::to_string(a) + " " + std::to_string(b) + " 100 1\n";
                    // The repeat swaps the ids and changes the deviation but keeps the average, so
                    // it must be recognised as the same pair and dropped without a message.
                    repeats += std::to_string(b) + " " + std::to_string(a) + " 100 2\n";
                }
            }
            // The repeats come after all first mentions, so each one is looked up when the full
            // set of pairs is already stored.
            text += repeats + "}\n";
            std::istringstream in(text);
            VhPointPattern pattern;
            float range = 0.0f;
            // Only the work inside the lambda is tallied. Building the text and the stream stays
            // outside so that it cannot hide or distort the reader's own growth.
            const VtWorkTally work = test_support::workOf([&] {
                readPointPatternStream(pattern, in, false);
                range = pattern.maxSpanningTreeRange(1.0f);
            });
            EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{});
            EXPECT_EQ(pattern.constraints.count(), pairs);
            // Deviation 1 gives weight 1, so an allowed cost of 1 reaches sqrt(1 / 1) = 1 beyond
            // the average: 100 + 1 = 101. With identical edges the result does not depend on which
            // ones the forest picks.
            EXPECT_FLOAT_EQ(range, 101.0f);
            return work.keysVisited + work.elementsCarried;
        },
        24); // the forest sorts its edges
}

// The file stores a standard deviation and the pattern a weight, so a round trip has to convert
// there and back without changing the text.
TEST_F(PointPatternTest, ConvertsDeviationToWeightAndWritesTheSameLineBack)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The two-space indent and the number format are the writer's own, which the comparison of
    // whole files at the end depends on.
    const std::string text = std::string(kHeader) + "DISTANCES {\n  3 7 125.5 0.5\n}\n";
    const std::string path = dir.write("in.pat", text);

    VhPointPattern pattern;
    pattern.readFile(path.c_str(), true);
    EXPECT_TRUE(takeStatusTexts().empty());
    // Must be an ASSERT, because the next line takes a reference to element 0.
    ASSERT_EQ(pattern.constraints.count(), 1);
    const Constraint& c = pattern.constraints[0];
    EXPECT_EQ(c.id1, 3);
    EXPECT_EQ(c.id2, 7);
    // Exact comparison is fine here: 125.5 is exactly representable as a float, and the weight is
    // 1 / (0.5 * 0.5) = 4.
    EXPECT_EQ(c.average, 125.5f);
    EXPECT_EQ(c.weight, 4.0f);

    const std::string out = dir.file("out.pat");
    writePointPatternFile(pattern, out.c_str());
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_EQ(test_support::fileText(out), text);
}

// With includes left unresolved, the named files need not exist. An include without an offset is
// read as offset 0 and gets an explicit MARKER_ID_OFFSET line when written.
TEST_F(PointPatternTest, UnresolvedIncludesAreWrittenBackWithTheirOffsets)
{
    const std::string text = std::string(kHeader) +
                             "DISTANCES {\n  1 2 10 1\n}\n"
                             "INCLUDE {\n  FILE_NAME: /nowhere/a.pat\n}\n"
                             "INCLUDE {\n  FILE_NAME: /nowhere/b.pat\n  MARKER_ID_OFFSET: 5\n}\n";
    VhPointPattern pattern;
    std::istringstream in(text);
    readPointPatternStream(pattern, in, false);
    EXPECT_TRUE(takeStatusTexts().empty());
    // One distance of its own is enough to make the pattern more than a list of includes.
    EXPECT_FALSE(pattern.isIncludeOnly());

    VhPointPattern copy;
    copy = pattern;
    // Clearing the source before the copy is written shows that assignment duplicates the include
    // entries. A copy sharing them would lose its INCLUDE sections here.
    pattern.clear();
    std::ostringstream out;
    writePointPatternStream(copy, out);
    EXPECT_EQ(out.str(), std::string(kHeader) +
                             "DISTANCES {\n  1 2 10 1\n}\n"
                             "INCLUDE {\n  FILE_NAME: /nowhere/a.pat\n  MARKER_ID_OFFSET: 0\n}\n"
                             "INCLUDE {\n  FILE_NAME: /nowhere/b.pat\n  MARKER_ID_OFFSET: 5\n}\n");
}

// An include is accepted only if its smallest shifted id is greater than the largest id already in
// the pattern and its largest shifted id stays within 1700.
TEST_F(PointPatternTest, IncludedIdsMustLieAboveTheIdsReadSoFar)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The included file uses ids 1 to 3, so an offset of n turns them into n + 1 to n + 3.
    const std::string sub =
        dir.write("sub.pat", std::string(kHeader) + "DISTANCES {\n1 2 5 1\n2 3 5 1\n}\n");
    const std::string ownDistances = "DISTANCES {\n1 2 5 1\n2 3 5 1\n3 4 5 1\n}\n";
    const std::vector<std::string> ownPairs = {"1-2", "2-3", "3-4"};

    struct Case
    {
        const char* name;
        const char* offsetLine;
        std::vector<std::string> pairs;
        const char* combineMessage;  // null when the include succeeds
    };
    // The including file ends at id 4. Offset 4 starts at 5 and fits, while offset 3 starts at 4
    // and collides. At the upper end, 1697 + 3 = 1700 is still allowed and 1698 + 3 = 1701 is not.
    const Case cases[] = {
        {"offset 4", "  MARKER_ID_OFFSET: 4\n", {"1-2", "2-3", "3-4", "5-6", "6-7"}, nullptr},
        {"offset 3", "  MARKER_ID_OFFSET: 3\n", ownPairs,
         "Using a marker id offset of 3 would result in duplicate point ids in the combined "
         "point pattern."},
        {"default offset", "", ownPairs,
         "Using a marker id offset of 0 would result in duplicate point ids in the combined "
         "point pattern."},
        {"offset 1697 reaches the last id", "  MARKER_ID_OFFSET: 1697\n",
         {"1-2", "2-3", "3-4", "1698-1699", "1699-1700"}, nullptr},
        {"offset 1698 passes it", "  MARKER_ID_OFFSET: 1698\n", ownPairs,
         "Using a marker id offset of 1698 would result in point ids outside 1..1700 in the "
         "combined point pattern."},
    };
    for (const Case& c : cases) {
        // main.pat is overwritten in each round, while sub.pat is written once and shared by the
        // cases.
        const std::string main =
            dir.write("main.pat", std::string(kHeader) + ownDistances + "INCLUDE {\n  FILE_NAME: " +
                                      sub + "\n" + c.offsetLine + "}\n");
        VhPointPattern pattern;
        pattern.readFile(main.c_str(), true);
        // After a refused include the pattern holds exactly its own three pairs, so nothing of the
        // included file may be merged before the id checks pass.
        EXPECT_EQ(idPairs(pattern), c.pairs) << c.name;
        if (c.combineMessage == nullptr) {
            EXPECT_TRUE(takeStatusTexts().empty()) << c.name;
            // A merged include leaves the list, which keeps a later write from naming the file
            // again next to its constraints. A refused one stays listed.
            EXPECT_EQ(pattern.includes.count, 0) << c.name;
        } else {
            // One message is added per layer: the id check, the include step, then the reader of
            // the file that holds the INCLUDE section.
            const std::vector<std::string> expected = {
                c.combineMessage, "Unable to include sub-point pattern.",
                "Error reading pattern file " + main + "."};
            EXPECT_EQ(takeStatusTexts(), expected) << c.name;
            EXPECT_EQ(pattern.includes.count, 1) << c.name;
        }
    }
}

TEST_F(PointPatternTest, IncludeFileNamesExpandEnvironmentVariables)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    dir.write("sub.pat", std::string(kHeader) + "DISTANCES {\n1 2 5 1\n}\n");
    // The variable must be set before the read, as expansion happens when the include is resolved.
    // The final 1 replaces a value already present in the environment.
    ASSERT_EQ(setenv("MOKAR_PATTERN_TEST_DIR", dir.file("").c_str(), 1), 0);
    const std::string text = std::string(kHeader) +
                             "INCLUDE {\n  FILE_NAME: $MOKAR_PATTERN_TEST_DIR/sub.pat\n"
                             "  MARKER_ID_OFFSET: 2\n}\n";
    VhPointPattern pattern;
    std::istringstream in(text);
    readPointPatternStream(pattern, in, true);
    // Removed right after the read, before the checks, so the setting does not carry over into
    // other tests in the process.
    unsetenv("MOKAR_PATTERN_TEST_DIR");
    EXPECT_TRUE(takeStatusTexts().empty());
    // The included pair 1-2 is shifted by the offset of 2.
    EXPECT_EQ(idPairs(pattern), std::vector<std::string>{"3-4"});
    EXPECT_EQ(pattern.includes.count, 0);
}

// The first include becomes 11-12 and raises the largest id to 12. The second would become 12-13,
// and 12 is not above 12, so the check has to consider ids that came from earlier includes too.
TEST_F(PointPatternTest, TwoIncludesWhoseShiftedIdsOverlapFailAtTheSecond)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string sub = dir.write("sub.pat", std::string(kHeader) + "DISTANCES {\n1 2 5 1\n}\n");
    const std::string main = dir.write(
        "main.pat", std::string(kHeader) + "INCLUDE {\n  FILE_NAME: " + sub +
                        "\n  MARKER_ID_OFFSET: 10\n}\nINCLUDE {\n  FILE_NAME: " + sub +
                        "\n  MARKER_ID_OFFSET: 11\n}\n");
    VhPointPattern pattern;
    pattern.readFile(main.c_str(), true);
    const std::vector<std::string> messages = takeStatusTexts();
    // Stops the test before messages[0] is read from a list that may be empty.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Using a marker id offset of 11 would result in duplicate point ids "
                           "in the combined point pattern.");
    // main.pat has no distances of its own, and the pattern still reports that after the failed
    // read.
    EXPECT_TRUE(pattern.isIncludeOnly());
}

// Files being read have to be remembered along the chain of includes, since a loop through a
// second file cannot be seen by comparing a file with its direct includer alone.
TEST_F(PointPatternTest, FileIncludingItselfDirectlyOrThroughAnotherIsRefused)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string loop = dir.file("loop.pat");
    const std::string other = dir.file("other.pat");
    // The offset of 2 moves the included 1-2 to 3-4, above the including file's ids, so a
    // duplicate-id error cannot take the place of the loop error.
    auto including = [](const std::string& target) {
        return std::string(kHeader) + "DISTANCES {\n1 2 5 1\n}\nINCLUDE {\n  FILE_NAME: " + target +
               "\n  MARKER_ID_OFFSET: 2\n}\n";
    };
    dir.write("loop.pat", including(loop));
    VhPointPattern pattern;
    pattern.readFile(loop.c_str(), true);
    const std::vector<std::string> direct = {"Point pattern file '" + loop + "' includes itself.",
                                             "Unable to include sub-point pattern.",
                                             "Error reading pattern file " + loop + "."};
    EXPECT_EQ(takeStatusTexts(), direct);
    // The file's own distances, read before the INCLUDE section, survive the refusal.
    EXPECT_EQ(idPairs(pattern), std::vector<std::string>{"1-2"});

    // Now loop.pat includes other.pat, which includes loop.pat again.
    dir.write("loop.pat", including(other));
    dir.write("other.pat", including(loop));
    pattern.readFile(loop.c_str(), true);
    const std::vector<std::string> messages = takeStatusTexts();
    // One message for the loop itself, plus two for each of the two files it passes through on the
    // way out: 1 + 2 * 2 = 5.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "Point pattern file '" + loop + "' includes itself.");
    EXPECT_EQ(messages[2], "Error reading pattern file " + other + ".");
    EXPECT_EQ(messages[4], "Error reading pattern file " + loop + ".");
}

// The outermost file is level 0, so sixteen nested levels mean seventeen files.
TEST_F(PointPatternTest, IncludesNestDownToSixteenLevels)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // level<k>.pat includes level<k+1>.pat; the last level holds only distances.
    auto writeChain = [&dir](int last) {
        // Each file holds the pair 1-2 and shifts what it includes by 2, so ids stay distinct: the
        // deepest pair of a 17-file chain arrives as 33-34, far below the id limit.
        for (int k = 0; k <= last; ++k) {
            std::string text = std::string(kHeader) + "DISTANCES {\n1 2 5 1\n}\n";
            if (k < last)
                text += "INCLUDE {\n  FILE_NAME: " + dir.file("level" + std::to_string(k + 1) + ".pat") +
                        "\n  MARKER_ID_OFFSET: 2\n}\n";
            dir.write("level" + std::to_string(k) + ".pat", text);
        }
    };
    writeChain(16);
    VhPointPattern pattern;
    pattern.readFile(dir.file("level0.pat").c_str(), true);
    EXPECT_TRUE(takeStatusTexts().empty());
    // One constraint from each of level0 to level16.
    EXPECT_EQ(pattern.constraints.count(), 17);

    // Rewrites the chain one file longer: level16.pat now includes level17.pat, which is one level
    // too deep.
    writeChain(17);
    pattern.readFile(dir.file("level0.pat").c_str(), true);
    const std::vector<std::string> messages = takeStatusTexts();
    // The number of wrapping messages grows with the depth, so only the first two and the last are
    // checked.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Point pattern includes are nested deeper than 16 levels.");
    EXPECT_EQ(messages[1], "Unable to include sub-point pattern.");
    EXPECT_EQ(messages.back(), "Error reading pattern file " + dir.file("level0.pat") + ".");
}

// A path that cannot be opened is reported by the file check itself, without the wrapper that
// failures inside a file receive. The pattern is also not cleared before that check, so its old
// constraint remains.
TEST_F(PointPatternTest, MissingFileLeavesTheCheckersMessage)
{
    VhPointPattern pattern = patternOf({{1, 2}});
    pattern.readFile("/nonexistent/dir/p.pat", true);
    const std::vector<std::string> messages = takeStatusTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().find("Error reading pattern file"), std::string::npos);
    EXPECT_EQ(pattern.constraints.count(), 1);  // nothing was read
}

TEST_F(PointPatternTest, IdQueriesOnEmptyAndFilledPatterns)
{
    const VhPointPattern empty;
    // The smallest id of an empty pattern is the largest int and the largest id is 0, so callers
    // must test for emptiness before using either as an id.
    EXPECT_EQ(empty.minPointId(), 2147483647);
    EXPECT_EQ(empty.maxPointId(), 0);
    EXPECT_EQ(empty.pointCount(), 0);

    const VhPointPattern pattern = patternOf({{4, 2}, {5, 6}, {2, 3}});
    EXPECT_EQ(pattern.minPointId(), 2);
    EXPECT_EQ(pattern.maxPointId(), 6);
    // Three constraints have six ends, but id 2 appears twice, leaving the five ids 2 to 6.
    EXPECT_EQ(pattern.pointCount(), 5);
}

TEST_F(PointPatternTest, RemovePointsDropsEveryConstraintTouchingAListedId)
{
    VhPointPattern pattern = patternOf({{1, 2}, {2, 3}, {3, 4}});
    // 1-2 has id 2 at its second end and 2-3 at its first, so both ends of a constraint must be
    // tested.
    pattern.removePoints(VtDArray<int>(1, 2));
    EXPECT_EQ(idPairs(pattern), std::vector<std::string>{"3-4"});
    // An empty list must leave the pattern as it is.
    pattern.removePoints(VtDArray<int>());
    EXPECT_EQ(idPairs(pattern), std::vector<std::string>{"3-4"});
}

// Constraints belong to the same part when a chain of shared ids links them. Within a part they
// keep their original order.
TEST_F(PointPatternTest, SplitConnectedOrdersPartsBySmallestId)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> pairs;
        std::vector<std::vector<std::string>> parts;
    };
    // In the third case 5-6 and 1-2 start as separate groups until 6-1 links them, so groups must
    // be merged after they have been formed. The fourth case does the same with the higher ids
    // listed first.
    const Case cases[] = {
        {"empty", {}, {}},
        {"two parts", {{1, 2}, {5, 6}, {2, 3}}, {{"1-2", "2-3"}, {"5-6"}}},
        {"joined late", {{5, 6}, {1, 2}, {6, 1}, {8, 9}}, {{"5-6", "1-2", "6-1"}, {"8-9"}}},
        {"larger root joins smaller", {{3, 4}, {1, 2}, {4, 2}}, {{"3-4", "1-2", "4-2"}}},
    };
    for (const Case& c : cases) {
        VtDArray<VhPointPattern> parts(3);  // stale parts are replaced
        // The output array starts with three entries, one of them filled, so the call has to
        // replace both its length and its contents. For the empty pattern the result is no parts.
        parts[0] = patternOf({{7, 8}});
        patternOf(c.pairs).splitConnected(parts);
        ASSERT_EQ(parts.count(), static_cast<int>(c.parts.size())) << c.name;
        for (int p = 0; p < parts.count(); ++p) {
            EXPECT_EQ(idPairs(parts[p]), c.parts[p]) << c.name << " part " << p;
            EXPECT_EQ(parts[p].includes.count, 0) << c.name;
        }
    }
}

TEST_F(PointPatternTest, ConstraintCostRangeAndArrayEquality)
{
    const Constraint c{1, 2, 10.0f, 4.0f};
    // The cost is the weight times the squared miss: 4 * (10 - 9)^2 = 4.
    EXPECT_FLOAT_EQ(c.cost(9.0f), 4.0f);
    float low = 0.0f;
    float high = 0.0f;
    // Inverts the cost: the distance may miss the average by sqrt(16 / 4) = 2 before the cost
    // exceeds 16, hence 8 to 12.
    c.range(16.0f, low, high);
    EXPECT_FLOAT_EQ(low, 8.0f);
    EXPECT_FLOAT_EQ(high, 12.0f);

    const VhPointPattern a = patternOf({{1, 2}, {2, 3}});
    VhPointPattern b = patternOf({{1, 2}, {2, 3}});
    EXPECT_TRUE(a.constraints == b.constraints);
    // Ids and averages still match, so a difference in weight alone must make the arrays unequal.
    b.constraints[1].weight = 1.5f;
    EXPECT_FALSE(a.constraints == b.constraints);
    EXPECT_FALSE(a.constraints == patternOf({{1, 2}}).constraints);
}

}  // namespace
