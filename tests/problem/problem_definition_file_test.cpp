/*
 * Tests the text format of problem definitions in both directions, comparing written output byte
 * for byte and read errors message by message. Most inputs are composed from small text builders,
 * one per section, and must follow the fixed section order: header, system variables, bodies, four
 * marker counts with their items, then includes. Messages collect in the global VtDefaultStatus,
 * which takeStatusTexts drains. File-level tests add the path handling around the stream functions
 * and what happens to an existing file when a write fails.
 */
#include "problem/problem_definition_file.h"

#include "tests/support/file_size_limit.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

const std::string kHeader = "Vyr Problem Definition File\nv1.00\n";

// A file in the writer's layout with one of everything the format holds.
const std::string kFullFile =
    kHeader +
    "  3    # of variables -- var num, description\n"
    "    1    Pelvis tx\n"
    "    2    Pelvis ty\n"
    "    3    Forearm twist\n"
    "  2    # of bodies, body names, parent names, graphics #, type\n"
    " PelvisWithLongName20ReferenceSystemZero        1   0\n"
    "    1   2   3   6   5   4\n"
    "   1\n"
    "   2\n"
    "  -3\n"
    " 0.500000\n"
    "    1   1.000000\n"
    "    2   -2.000000\n"
    "   0\n"
    "  -1\n"
    " 1.250000\n"
    "   0\n"
    " \"ForearmWithLongName21\" PelvisWithLongName20       2   3\n"
    "    1   2   3   4   5   6\n"
    "   0\n"
    "   0\n"
    "   0\n"
    "   0\n"
    "   0\n"
    "   3\n"
    "   3\n"
    "   2\n"
    "  2    # real markers, marker#, pred type #, weight, body name\n"
    "    1   0   1.000    PelvisWithLongName20\n"
    "    2   1   0.500    \"ForearmWithLongName21\" \n"
    "  1    # fix markers, ID, weight, body name\n"
    "    3   2.000  PelvisWithLongName20\n"
    "  1    # double markers, ID, double ID, weight, body name\n"
    "    4   1   1.000    PelvisWithLongName20\n"
    "  1    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n"
    "    5   6   0.250    PelvisWithLongName20    \"ForearmWithLongName21\" \n"
    "INCLUDE {\n"
    "  FILE_NAME: /nonexistent/arm.pdf\n"
    "  BODY_NAME_SUFFIX: _L\n"
    "  BODY_ID_OFFSET: 100\n"
    "  SYS_VAR_ID_OFFSET: 20\n"
    "}\n";

// The name must have at most 20 characters. A longer one makes the unsigned 20 - size() wrap round
// to a huge count, and the string constructor throws.
std::string pad20(const std::string& name) { return name + std::string(20 - name.size(), ' '); }

// A rigid body line, its order line and its six mapping lines.
std::string bodyText(const std::string& name, const std::string& order = "1 2 3 4 5 6",
                     const std::string& mappings = "1\n2\n3\n0\n0\n0\n")
{
    // The body line begins with one blank before the name field. Names are read by width, so both
    // names need padding to exactly 20 characters.
    std::string text(1, ' ');
    text += pad20(name) + pad20("ReferenceSystemZero") + " 1 0\n" + order + "\n" + mappings;
    return text;
}

std::string sysVarText(int count)
{
    std::string text = std::to_string(count) + "\n";
    for (int id = 1; id <= count; ++id) text += std::to_string(id) + " v" + std::to_string(id) + "\n";
    return text;
}

// The four blanks separate the weight from the fixed-width body name, as in the writer's layout.
std::string realMarkerText(int count)
{
    std::string text = std::to_string(count) + "\n";
    for (int id = 1; id <= count; ++id) text += std::to_string(id) + " 0 1.0    " + pad20("B") + "\n";
    return text;
}

// Zero counts for real, fix, double and artificial markers. All four must be present even when a
// section is empty.
const std::string kNoMarkers = "0\n0\n0\n0\n";

class ProblemDefinitionFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fills the toolkit services before the test body runs any reader or writer.
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // Includes stay unresolved, so texts may name files that do not exist. The returned list is
    // empty after a clean read.
    std::vector<std::string> read(const std::string& text, VhPDD& record)
    {
        std::istringstream in(text);
        readProblemDefinitionStream(record, in, false);
        return takeStatusTexts();
    }
};

// The 20-character name fills its field and stays unquoted, while the 21-character one needs
// quotes. Any change to widths, number formats or section comments shows up here.
TEST_F(ProblemDefinitionFileTest, AFileInTheWritersLayoutWritesBackByteForByte)
{
    VhPDD record;
    ASSERT_EQ(read(kFullFile, record), std::vector<std::string>{});
    ASSERT_EQ(record.bodies.count(), 2);
    EXPECT_EQ(record.bodies[0]->name, "PelvisWithLongName20");
    EXPECT_EQ(record.bodies[1]->name, "ForearmWithLongName21");
    EXPECT_EQ(record.bodies[1]->parentName, "PelvisWithLongName20");
    // The value -3 announces two terms: the file gives the constant 0.5 and then one line per
    // term.
    EXPECT_EQ(record.bodies[0]->mappings[2].variable, -3);
    EXPECT_EQ(record.bodies[0]->mappings[2].terms.count(), 2);
    EXPECT_EQ(record.bodies[0]->mappings[2].terms[1].coefficient, -2.0f);
    EXPECT_EQ(record.bodies[1]->typeOneVariable, 3);
    EXPECT_EQ(record.bodies[1]->typeTwoVariable, 2);
    EXPECT_EQ(record.realMarkers[1]->bodyName, "ForearmWithLongName21");
    EXPECT_EQ(record.artificialMarkers[0]->secondBodyName, "ForearmWithLongName21");
    ASSERT_EQ(record.includes.count, 1);
    // The list is untyped: a node's data points to the stored pointer, not to the include itself,
    // hence the cast to a pointer to a pointer.
    const VhPDDInclude* include = *static_cast<VhPDDInclude* const*>(record.includes.head->data);
    EXPECT_EQ(include->fileName, "/nonexistent/arm.pdf");
    EXPECT_EQ(include->bodyIdOffset, 100);
    EXPECT_EQ(include->sysVarIdOffset, 20);

    std::ostringstream out;
    writeProblemDefinitionStream(record, out);
    EXPECT_EQ(out.str(), kFullFile);

    VhPDD again;
    EXPECT_EQ(read(out.str(), again), std::vector<std::string>{});
    EXPECT_TRUE(again == record);

    record.addGlobalDirectionMarker({7, 2, "PelvisWithLongName20"});
    const VhPDD copy(record);
    // Global direction markers are left out of a copy, and they are also ignored by ==, which is
    // why the copy still equals the record.
    EXPECT_EQ(copy.globalDirectionMarkers.count(), 0);
    EXPECT_TRUE(copy == record);
}

TEST_F(ProblemDefinitionFileTest, ReportsTheFirstFailingItemWithItsContext)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages;  // oldest first
    };
    // Holds three system variables, so 3 is the highest number a mapping or term may use in the
    // cases below.
    const std::string twoVars = kHeader + sysVarText(3);
    // Several cases come in pairs on either side of a limit: mapping 3 passes and 4 fails, a
    // description of 79 characters passes and 80 fails. In the term case, -2 announces one term,
    // 0.5 is the constant and 7 the variable that is out of range. The include key is accepted in
    // lower case.
    const Case cases[] = {
        {"header only", kHeader, {"Unable to read number of system variables."}},
        {"order value 7", twoVars + "1\n" + bodyText("B", "1 2 3 4 5 7") + kNoMarkers,
         {"Invalid transformation 7 specified in transformation order.",
          "Unable to read transformation order for body B."}},
        {"mapping equal to the variable count", twoVars + "1\n" + bodyText("B", "1 2 3 4 5 6", "3\n0\n0\n0\n0\n0\n") + kNoMarkers,
         {}},
        {"mapping above the variable count", twoVars + "1\n" + bodyText("B", "1 2 3 4 5 6", "4\n0\n0\n0\n0\n0\n") + kNoMarkers,
         {"Invalid system variable (4) specified for transformation.  The highest system variable is 3.",
          "Unable to read transformation 1 for body B."}},
        {"term above the variable count",
         twoVars + "1\n" + bodyText("B", "1 2 3 4 5 6", "0\n-2 0.5\n7 1.0\n0\n0\n0\n0\n") + kNoMarkers,
         {"Invalid system variable (7) in linear combination term.  The highest variable is 3.",
          "Unable to read linear combination term 1.", "Unable to read transformation 2 for body B."}},
        {"79 characters after an id", kHeader + "1\n1" + std::string(79, 'x') + "\n0\n" + kNoMarkers, {}},
        {"80 characters after an id", kHeader + "1\n1" + std::string(80, 'x') + "\n0\n" + kNoMarkers,
         {"Unable to read system variable description."}},
        {"system variable id past the run's limit", kHeader + "1\n2000 v\n0\n" + kNoMarkers,
         {"System variable id 2000 is outside 1..1999.", "Unable to read system variable id."}},
        {"marker id past the run's limit", kHeader + "0\n0\n1\n1701 0 1.0    B\n0\n0\n0\n",
         {"Marker id 1701 is outside 1..1700.", "Unable to read Real marker ID, prediction type and weight."}},
        {"negative marker count", kHeader + "0\n0\n-1\n0\n0\n0\n",
         {"The number of Real markers must be specified by a positive integer."}},
        {"quoted name followed by a line feed", twoVars + "1\n \"B\"\n",
         {"No space after closing quote around body name B.\n", "Unable to read body name."}},
        {"include without a file name", kHeader + "0\n0\n" + kNoMarkers + "include {\n  BODY_ID_OFFSET: 2\n}\n",
         {"No FILE_NAME specified.", "Unable to read include section."}},
        {"other key", kHeader + "0\n0\n" + kNoMarkers + "COLOR: red\n", {"Unexpected key word \"COLOR\"."}},
    };
    for (const Case& c : cases) {
        VhPDD record;
        EXPECT_EQ(read(c.text, record), c.messages) << c.name;
    }
}

// The closing brace is the last byte of the text, so reaching the end of the stream there must not
// discard the include.
TEST_F(ProblemDefinitionFileTest, ALastIncludeWithoutLineFeedIsKept)
{
    VhPDD record;
    EXPECT_EQ(read(kHeader + "0\n0\n" + kNoMarkers + "INCLUDE {\n  FILE_NAME: a.pdf\n}", record),
              std::vector<std::string>{});
    EXPECT_EQ(record.includes.count, 1);
    EXPECT_TRUE(record.isIncludeOnly());
}

// Returning true asks the reader to stop. The hook pushes its own message first, so that message
// precedes the reader's.
bool alwaysCancel()
{
    VtError("Canceled.");
    return true;
}

TEST_F(ProblemDefinitionFileTest, ACancelHookEndsTheReadKeepingTheItemsRead)
{
    const std::string text = kHeader + sysVarText(3) + "2\n" + bodyText("B") + bodyText("C") +
                             realMarkerText(10) + "0\n0\n0\n";
    std::istringstream in(text);
    VhPDD record;
    readProblemDefinitionStream(record, in, false, alwaysCancel);
    // Must come before takeStatusTexts, which empties the status. A cancelled read ends as a
    // warning.
    ASSERT_TRUE(VtDefaultStatus.isWarning());
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Canceled.", "Read aborted."}));
    EXPECT_EQ(record.sysVars.count(), 3);
    EXPECT_EQ(record.bodies.count(), 2);
    // The hook cancels whenever it is asked, yet nine items were read: three variables, two bodies
    // and four of ten markers. The reader therefore does not ask before each item, and what it has
    // read stays in the record.
    EXPECT_EQ(record.realMarkers.count(), 4);
}

// The count in the file is not used to reserve memory. Two billion entries are announced and three
// exist, so the read fails at the fourth with little storage used.
TEST_F(ProblemDefinitionFileTest, AHugeCountGrowsTheSectionOnlyByTheItemsThere)
{
    std::string text = kHeader + "0\n0\n2000000000\n";
    for (int id = 1; id <= 3; ++id) text += std::to_string(id) + " 0 1.0    B\n";
    VhPDD record;
    EXPECT_EQ(read(text, record),
              std::vector<std::string>{"Unable to read Real marker ID, prediction type and weight."});
    EXPECT_EQ(record.realMarkers.count(), 3);
    EXPECT_LT(record.realMarkers.capacity(), 100);
}

TEST_F(ProblemDefinitionFileTest, BodyNamesUpToTwentyCharactersFillTheFieldLongerOnesAreQuoted)
{
    std::ostringstream out;
    writeBodyName(out, "Hand");
    writeBodyName(out, "TwentyCharacterName_");
    writeBodyName(out, "Twenty-one characters");
    // A short name is padded to 20 characters, and a name of exactly 20 is followed directly by
    // the next one. A quoted name ends with a blank, which the reader insists on.
    EXPECT_EQ(out.str(), "Hand                TwentyCharacterName_\"Twenty-one characters\" ");

    std::istringstream in(out.str() + "\"open\n");
    // An unquoted name comes back with its padding, so callers have to trim it before comparing it
    // with a body name.
    EXPECT_EQ(readBodyName(in), "Hand                ");
    EXPECT_EQ(readBodyName(in), "TwentyCharacterName_");
    EXPECT_EQ(readBodyName(in), "Twenty-one characters");
    // A null string signals failure. The remaining input starts at the unclosed quote only because
    // the previous read also consumed the blank after its closing quote.
    EXPECT_TRUE(readBodyName(in).isNull());
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Name has an opening quote but no closing quote."});
}

TEST_F(ProblemDefinitionFileTest, FilesAreReadByPathWithTheirMessages)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string good = dir.write("good.pdf", kFullFile);
    VhPDD record;
    readProblemDefinition(record, good.c_str(), false);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{});
    EXPECT_EQ(record.sysVars.count(), 3);

    // A header without sections fails at the first count, and reading by path then adds a message
    // naming the file.
    const std::string bad = dir.write("bad.pdf", kHeader);
    readProblemDefinition(record, bad.c_str(), false);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Unable to read number of system variables.",
                                                           "Unable to read '" + bad + "'."}));
}

TEST_F(ProblemDefinitionFileTest, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("old.pdf", "old contents\n");
    VhPDD record;
    ASSERT_EQ(read(kFullFile, record), std::vector<std::string>{});
    // The size limit makes the write fail partway. The lambda reports its verdict as 0 or 1, which
    // is checked after the call returns.
    const int seen = test_support::runUnderFileSizeLimit([&] {
        writeProblemDefinition(record, path.c_str());
        const std::vector<std::string> expected = {"Couldn't write file \"" + path + "\"."};
        return takeStatusTexts() == expected ? 0 : 1;
    });
    EXPECT_EQ(seen, 0);
    // The old contents survive, so a failed write must not have truncated or partly overwritten
    // the target.
    EXPECT_EQ(test_support::fileText(path), "old contents\n");

    // The same record and path succeed once the limit no longer applies, so the failure above came
    // from the limit and left nothing behind that blocks a later write.
    writeProblemDefinition(record, path.c_str());
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{});
    EXPECT_EQ(test_support::fileText(path), kFullFile);
}

}  // namespace
