/*
 * Checks how readProblemDefinition merges INCLUDE blocks into one VhPDD record, and how it reports
 * an include that it can't take in. The helpers build definition texts in memory, TempDir gives
 * them real paths, and the tests read the main file and compare ids, names and status messages. An
 * INCLUDE block needs the path of the other file, so that file is written first or its path is
 * taken from dir.file. Messages travel through the global VtDefaultStatus, which the fixture
 * clears before and after a test and takeStatusTexts empties in between.
 */
#include "problem/problem_definition_includes.h"

#include "problem/problem_definition_file.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using test_support::TempDir;

const std::string kHeader = "Vyr Problem Definition File\nv1.00\n";

// Names may have at most 20 characters: with a longer one the unsigned subtraction wraps to a huge
// count and the string constructor throws. ReferenceSystemZero has 19, which leaves one space.
std::string pad20(const std::string& name) { return name + std::string(20 - name.size(), ' '); }

// A definition with sysVars variables on one body (mappings 1..min(3, n)), reals real
// markers and fixes fix markers on it, then the extra text (INCLUDE blocks).
std::string definition(int sysVars, const std::string& body, const std::string& parent, int reals,
                       int fixes, const std::string& extra = "")
{
    std::string text = kHeader + std::to_string(sysVars) + "\n";
    for (int id = 1; id <= sysVars; ++id) text += std::to_string(id) + " v" + std::to_string(id) + "\n";
    text += "1\n ";
    // The 5 comes back as the body's graphics number, which is why the offset test expects 105
    // after adding 100.
    text += pad20(body) + pad20(parent) + " 5 0\n1 2 3 4 5 6\n";
    // Six mapping lines are written whatever sysVars is, with 0 where no variable drives the
    // mapping. For sysVars 1 they are 1 0 0 0 0 0, for 6 they are 1 2 3 0 0 0.
    for (int k = 1; k <= 6; ++k) text += std::to_string(k <= sysVars && k <= 3 ? k : 0) + "\n";
    text += std::to_string(reals) + "\n";
    for (int id = 1; id <= reals; ++id) text += std::to_string(id) + " 0 1.0    " + pad20(body) + "\n";
    text += std::to_string(fixes) + "\n";
    // Fix marker ids carry on after the real ones: 10 reals and 2 fixes give the ids 11 and 12.
    for (int id = 1; id <= fixes; ++id) text += std::to_string(reals + id) + " 1.0  " + pad20(body) + "\n";
    return text + "0\n0\n" + extra;
}

std::string include(const std::string& path, const std::string& more = "")
{
    return "INCLUDE {\n  FILE_NAME: " + path + "\n" + more + "}\n";
}

std::vector<int> ids(const VhPDD& record)
{
    std::vector<int> out;
    for (const VhPDDSysVar* v : record.sysVars) out.push_back(v->id);
    return out;
}

template <typename M>
std::vector<int> markerIds(const VtDArray<M*>& markers)
{
    std::vector<int> out;
    for (const M* m : markers) out.push_back(m->id);
    return out;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> out;
    for (int id = first; id <= last; ++id) out.push_back(id);
    return out;
}

class ProblemDefinitionIncludesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its directory.
        ASSERT_TRUE(dir.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    TempDir dir;
};

TEST_F(ProblemDefinitionIncludesTest, IncludedVariablesAndMarkersFollowTheIncludingOnes)
{
    const std::string sub = dir.write("sub.pdf", definition(3, "Arm", "ReferenceSystemZero", 3, 1));
    const std::string main = dir.write(
        "main.pdf", definition(6, "Pelvis", "ReferenceSystemZero", 10, 2, include(sub, "  BODY_NAME_SUFFIX: _R\n")));
    VhPDD record;
    readProblemDefinition(record, main.c_str(), true);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{});
    // A merged include is taken off the record's list, so nothing is left pending after a complete
    // read.
    EXPECT_EQ(record.includes.count, 0);
    EXPECT_EQ(ids(record), range(1, 9));
    ASSERT_EQ(record.bodies.count(), 2);
    EXPECT_EQ(record.bodies[1]->name, "Arm_R");
    // The suffix goes on the body's own name, but ReferenceSystemZero stays as it is.
    EXPECT_EQ(record.bodies[1]->parentName, "ReferenceSystemZero");
    EXPECT_EQ(record.bodies[1]->mappings[0].variable, 7);
    EXPECT_EQ(record.bodies[1]->mappings[2].variable, 9);
    EXPECT_EQ(record.sysVars[6]->name, "v1_R");
    EXPECT_EQ(markerIds(record.realMarkers), range(1, 13));
    EXPECT_EQ(markerIds(record.fixMarkers), range(14, 16));
    EXPECT_EQ(record.realMarkers[0]->bodyName, "Pelvis");
    EXPECT_EQ(record.realMarkers[10]->bodyName, "Arm_R");
    EXPECT_EQ(record.fixMarkers[0]->bodyName, "Pelvis");
    EXPECT_EQ(record.fixMarkers[2]->bodyName, "Arm_R");
}

// Inner includes are resolved first. Variable 1 of hand.pdf becomes 2 behind arm.pdf's own
// variable 1, then the main file adds 20 to both, which gives 21 and 22. The explicit offset is
// added to the ids as they are and not to the main file's highest id, 2. Suffixes grow in the same
// order: Hand, Hand_L, Hand_L_1.
TEST_F(ProblemDefinitionIncludesTest, OffsetsShiftIdsAndNestedSuffixesAccumulate)
{
    const std::string hand = dir.write("hand.pdf", definition(1, "Hand", "Wrist", 0, 0));
    const std::string arm = dir.write(
        "arm.pdf", definition(1, "Wrist", "ReferenceSystemZero", 0, 0, include(hand, "  BODY_NAME_SUFFIX: _L\n")));
    const std::string main = dir.write(
        "main.pdf", definition(2, "Pelvis", "ReferenceSystemZero", 0, 0,
                               include(arm, "  BODY_NAME_SUFFIX: _1\n  BODY_ID_OFFSET: 100\n  SYS_VAR_ID_OFFSET: 20\n")));
    VhPDD record;
    readProblemDefinition(record, main.c_str(), true);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{});
    ASSERT_EQ(record.bodies.count(), 3);
    EXPECT_EQ(record.bodies[1]->name, "Wrist_1");
    EXPECT_EQ(record.bodies[2]->name, "Hand_L_1");
    // Parent names take the suffixes too. Wrist as a parent passes through both includes and ends
    // as Wrist_L_1, while the body Wrist passes through one and ends as Wrist_1.
    EXPECT_EQ(record.bodies[2]->parentName, "Wrist_L_1");
    EXPECT_EQ(record.bodies[2]->graphicsNumber, 105);
    EXPECT_EQ(ids(record), (std::vector<int>{1, 2, 21, 22}));
}

TEST_F(ProblemDefinitionIncludesTest, AMissingIncludeFailsTheWholeRead)
{
    const std::string missing = dir.file("missing.pdf");
    const std::string main = dir.write("main.pdf", definition(1, "Pelvis", "ReferenceSystemZero", 0, 0, include(missing)));
    VhPDD record;
    readProblemDefinition(record, main.c_str(), true);
    const std::vector<std::string> messages = takeStatusTexts();
    ASSERT_GE(messages.size(), 3u);
    // Counted from the end, so that further messages ahead of these three don't break the test.
    // They run from the cause outwards to the file that was asked for.
    EXPECT_NE(messages[messages.size() - 3].find(missing), std::string::npos) << messages[messages.size() - 3];
    EXPECT_EQ(messages[messages.size() - 2], "Unable to include sub-problem definition data.");
    EXPECT_EQ(messages.back(), "Unable to read '" + main + "'.");
    // The record keeps what the main file itself held: its one body and the include that could not
    // be merged.
    EXPECT_EQ(record.includes.count, 1);
    EXPECT_EQ(record.bodies.count(), 1);
}

TEST_F(ProblemDefinitionIncludesTest, AFileIncludingItselfIsRefused)
{
    const std::string loop = dir.file("loop.pdf");
    const std::string other = dir.file("other.pdf");
    dir.write("loop.pdf", definition(1, "A", "ReferenceSystemZero", 0, 0, include(loop)));
    VhPDD record;
    readProblemDefinition(record, loop.c_str(), true);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Problem definition file '" + loop + "' includes itself.",
                                                          "Unable to include sub-problem definition data.",
                                                          "Unable to read '" + loop + "'."}));

    // Through a second file, and under a second name for the same file.
    const std::string alias = dir.file("alias.pdf");
    // The link holds a path and not the contents, so it also leads to the loop.pdf written next.
    // Comparing the spelling of paths alone would not show that alias.pdf and loop.pdf are one
    // file.
    ASSERT_EQ(symlink(loop.c_str(), alias.c_str()), 0);
    dir.write("loop.pdf", definition(1, "A", "ReferenceSystemZero", 0, 0, include(other)));
    dir.write("other.pdf", definition(1, "B", "ReferenceSystemZero", 0, 0, include(alias)));
    readProblemDefinition(record, loop.c_str(), true);
    const std::vector<std::string> messages = takeStatusTexts();
    // The cause comes first, then two messages for each of the two files being read: 1 + 2 * 2 =
    // 5. The cause names the file as the include spelled it.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "Problem definition file '" + alias + "' includes itself.");
    EXPECT_EQ(messages[2], "Unable to read '" + other + "'.");
    EXPECT_EQ(messages[4], "Unable to read '" + loop + "'.");
}

// Variables 1..3 shifted by 1997 become 1998, 1999 and 2000, so the first two still fit and the
// third is one past the limit.
TEST_F(ProblemDefinitionIncludesTest, AnOffsetPastTheRunsLimitIsRefused)
{
    const std::string sub = dir.write("sub.pdf", definition(3, "Arm", "ReferenceSystemZero", 0, 0));
    const std::string main = dir.write(
        "main.pdf", definition(1, "Pelvis", "ReferenceSystemZero", 0, 0, include(sub, "  SYS_VAR_ID_OFFSET: 1997\n")));
    VhPDD record;
    readProblemDefinition(record, main.c_str(), true);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"System variable id 2000 is outside 1..1999.",
                                                          "Unable to include sub-problem definition data.",
                                                          "Unable to read '" + main + "'."}));
}

}  // namespace
