/*
 * Reads system variable limits in a keyword form and a numeric form, writes them back, and checks
 * the lists and messages that come out. Each record ties a variable id to optional lower, upper
 * and guide values, and lookups go by that id. Included files are merged into the list with their
 * ids shifted. Messages go to the shared VtDefaultStatus, cleared around each test, except where a
 * test passes a status of its own.
 */
#include "problem/limits_file.h"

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

const std::string kHeader = "Vyr System Variable Limits File\nv2.00\n";

// The inside text goes in as it stands, so it needs its own indentation and final line feed. Left
// empty, the block has an id and no limits.
std::string variable(int id, const std::string& inside = "")
{
    return "VARIABLE {\n  ID: " + std::to_string(id) + "\n" + inside + "}\n";
}

// Follows the record order and keeps repeated ids, so the expectations cover both.
std::vector<int> ids(const VhSysVarLimitList& list)
{
    std::vector<int> out;
    for (const VhSysVarLimit* limit : list.recordArray()) out.push_back(limit->id);
    return out;
}

class LimitsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    std::vector<std::string> read(const std::string& text, VhSysVarLimitList& list)
    {
        std::istringstream in(text);
        readLimitsStream(list, in, true, VtDefaultStatus);
        return takeStatusTexts();
    }

    std::string written(const VhSysVarLimitList& list)
    {
        std::ostringstream out;
        writeLimitsStream(list, out, VtDefaultStatus);
        return out.str();
    }
};

TEST_F(LimitsFileTest, BoundsReadWithTheirWeightsAndWriteOnlyTheGivenOnes)
{
    VhSysVarLimitList list;
    ASSERT_EQ(read(kHeader + variable(4, "  LOWER {\n    VALUE: -1.5\n  }\n"
                                         "  UPPER {\n    VALUE: 2\n    WEIGHT: 10\n  }\n"),
                   list),
              std::vector<std::string>{});
    const VhSysVarLimit* limit = list.find(4);
    ASSERT_NE(limit, nullptr);
    // Mode 3 means a lower and an upper bound together. The missing lower weight is null rather
    // than 0, and so it is left out on writing.
    EXPECT_EQ(limit->mode, 3);
    EXPECT_EQ(limit->lower, -1.5f);
    EXPECT_TRUE(limit->lowerWeight.isNull);
    EXPECT_EQ(limit->upper, 2.0f);
    ASSERT_FALSE(limit->upperWeight.isNull);
    EXPECT_EQ(limit->upperWeight.value, 10.0f);
    EXPECT_EQ(written(list), kHeader +
                                 "VARIABLE {\n  ID: 4\n"
                                 "  LOWER {\n    VALUE: -1.5\n  }\n"
                                 "  UPPER {\n    VALUE: 2\n    WEIGHT: 10.0000\n  }\n"
                                 "}\n");
}

TEST_F(LimitsFileTest, GuideWeightsAreSquaredUnlessTheScaleIsLinearAndWriteBackAsHeld)
{
    const std::string guide = variable(2, "  GUIDE {\n    VALUE: 0.5\n    WEIGHT: 3\n  }\n");
    struct Case
    {
        const char* name;
        std::string text;
        float weight;
    };
    const Case cases[] = {
        {"default scale", kHeader + guide, 9.0f},
        {"linear scale", kHeader + "GUIDE_WEIGHT_SCALE: linear\n" + guide, 3.0f},
    };
    for (const Case& c : cases) {
        VhSysVarLimitList list;
        ASSERT_EQ(read(c.text, list), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(list.guideWeight(2), c.weight) << c.name;
        const std::string text = written(list);
        // Weights are held already squared, 3 as 9, and written as held. Without the linear line a
        // second read would turn the 9 into 81.
        EXPECT_NE(text.find("GUIDE_WEIGHT_SCALE: linear\n"), std::string::npos) << c.name;
        VhSysVarLimitList again;
        EXPECT_EQ(read(text, again), std::vector<std::string>{}) << c.name;
        EXPECT_TRUE(again == list) << c.name;
    }
}

TEST_F(LimitsFileTest, ReportsEachMalformedFile)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages;  // oldest first
    };
    // The numeric form refuses mode 3, although the list itself uses 3 for both bounds. A bad
    // record after a good one is reported with the last id read, here 1, while a bad first record
    // has a message of its own. Keywords match without regard to case, as Variable shows.
    const Case cases[] = {
        {"version 3", "Vyr System Variable Limits File\nv3.00\n",
         {"Unsupported datafile version 3.00.  Application uses version 2.00.", "Unable to validate datafile header.",
          "Not a valid Vyr System Variable Limits File."}},
        {"no id", kHeader + "VARIABLE {\n  LOWER {\n    VALUE: 1\n  }\n}\n",
         {"Id not specified for limits.", "Unable to read limits for variable."}},
        {"id below 1", kHeader + variable(0), {"Invalid system variable id 0 in limits.", "Unable to read limits for variable."}},
        {"lower above upper", kHeader + variable(5, "  LOWER {\n    VALUE: 3\n  }\n  UPPER {\n    VALUE: 2\n  }\n"),
         {"Lower limit is greater than upper limit for system variable 5", "Unable to read limits for variable."}},
        {"variable after include", kHeader + "INCLUDE {\n  FILE_NAME: x\n}\n" + "Variable {\n  ID: 1\n}\n",
         {"Variable cannot be after a INCLUDE section."}},
        {"numeric mode 3", "1 header\n3 7 0.5\n", {"Invalid limit mode of 3.", "Unable to read first var limit."}},
        {"numeric id below 1", "1 header\n2 1 -1 1\n1 -4 0.5\n",
         {"Invalid system variable id -4 in limits.", "Unable to read var limits.  Last read was var id 1."}},
    };
    for (const Case& c : cases) {
        VhSysVarLimitList list;
        EXPECT_EQ(read(c.text, list), c.messages) << c.name;
    }
}

TEST_F(LimitsFileTest, ReadsTheNumericFormAndWritesItBack)
{
    VhSysVarLimitList list;
    // The first number of a record tells how many bounds follow the id: 2 7 -0.5 0.5 gives
    // variable 7 both, and 1 9 4 gives variable 9 an upper bound of 4.
    ASSERT_EQ(read("            1               Field Number\n2 7 -0.5 0.5\n1 9 4\n", list),
              std::vector<std::string>{});
    EXPECT_EQ(ids(list), (std::vector<int>{7, 9}));
    EXPECT_EQ(list.find(7)->lower, -0.5f);
    EXPECT_EQ(list.find(7)->upper, 0.5f);
    EXPECT_EQ(list.find(9)->mode, VhSysVarLimit::kUpperBit);
    std::ostringstream out;
    writeLimitsNumericStream(list, out);
    EXPECT_EQ(out.str(),
              "            1               Field Number\n"
              "             2            7\n"
              "     -0.5000\n"
              "      0.5000\n"
              "             1            9\n"
              "      4.0000\n");
}

// Returning true ends the read; the message posted here comes before the reader's own.
bool alwaysCancel()
{
    VtError("Canceled.");
    return true;
}

TEST_F(LimitsFileTest, ACancelHookEndsANumericReadAfterTheSixthRecord)
{
    std::string text = "1\n";
    // Eleven records are offered and six stay, although the hook cancels whenever it is asked, so
    // it is not consulted before the sixth is read.
    for (int id = 1; id <= 11; ++id) text += "1 " + std::to_string(id) + " 0.5\n";
    std::istringstream in(text);
    VhSysVarLimitList list;
    readLimitsStream(list, in, true, VtDefaultStatus, alwaysCancel);
    EXPECT_TRUE(VtDefaultStatus.isWarning());
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Canceled.", "Read aborted."}));
    EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(LimitsFileTest, IncludesFollowTheHighestIdOrTheirOffset)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string sub = dir.write("sub.lim", kHeader + variable(1) + variable(2));
    auto upper = [](int id) { return variable(id, "  UPPER {\n    VALUE: 1\n  }\n"); };
    dir.write("sub.lim", kHeader + upper(1) + upper(2));
    const std::string own = kHeader + upper(1) + upper(2) + upper(3);

    VhSysVarLimitList list;
    // Without an offset the included ids follow the highest own id: 1 and 2 are shifted by 3 and
    // become 4 and 5.
    EXPECT_EQ(read(own + "INCLUDE {\n  FILE_NAME: " + sub + "\n}\n", list), std::vector<std::string>{});
    EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(list.includes.count, 0);

    // An offset of 2 turns the included 1 into 3, which already has limits. The merge is refused,
    // and the list keeps its own records and the unmerged include.
    EXPECT_EQ(read(own + "INCLUDE {\n  FILE_NAME: " + sub + "\n  SYSTEM_VARIABLE_ID_OFFSET: 2\n}\n", list),
              (std::vector<std::string>{"Sys var id 3 cannot have more than one set of limits.",
                                        "Unable to include sub-limits."}));
    EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.includes.count, 1);

    const std::string loop = dir.file("loop.lim");
    dir.write("loop.lim", kHeader + upper(1) + "INCLUDE {\n  FILE_NAME: " + loop + "\n}\n");
    // The cause comes first and each outer step adds its message; the last one, from reading by
    // path, names the file.
    list.readFile(loop.c_str(), true);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Limits file '" + loop + "' includes itself.",
                                                          "Unable to include sub-limits.",
                                                          "Unable to read limit data file \"" + loop + "\"."}));
}

TEST_F(LimitsFileTest, LimitsPastTheDefinitionsLastVariableAreReported)
{
    VhPDD definition;
    for (int id = 1; id <= 10; ++id) definition.sysVars.append(new VhPDDSysVar{id, "v"});
    VhSysVarLimitList list;
    // Setting a limit checks no definition, so 12 is stored although the last variable is 10. Once
    // 11 and 12 are appended, the same list passes.
    list.setUpper(12, 1.0f);
    VtStatus status;
    EXPECT_FALSE(checkLimitsAgainstProblemDefinition(definition, list, status));
    EXPECT_EQ(statusTexts(status),
              std::vector<std::string>{"There are limits for sysvar 12, but the last sysvar in the probdef is 10\n"});
    definition.sysVars.append(new VhPDDSysVar{11, "v"});
    definition.sysVars.append(new VhPDDSysVar{12, "v"});
    status.clear();
    EXPECT_TRUE(checkLimitsAgainstProblemDefinition(definition, list, status));
}

TEST_F(LimitsFileTest, TwoBlocksForOneIdBothStayAndLookupsFindTheFirst)
{
    VhSysVarLimitList list;
    ASSERT_EQ(read(kHeader + variable(3, "  UPPER {\n    VALUE: 1\n  }\n") +
                       variable(3, "  UPPER {\n    VALUE: 2\n  }\n"),
                   list),
              std::vector<std::string>{});
    // Reading keeps both blocks in file order, while merging an include refuses an id that already
    // has limits.
    EXPECT_EQ(ids(list), (std::vector<int>{3, 3}));
    EXPECT_EQ(list.find(3)->upper, 1.0f);
}

TEST_F(LimitsFileTest, InsertKeepsIdOrderAndEqualityIgnoresEmptyRecords)
{
    VhSysVarLimitList list;
    // The setters create missing records at their place by id, whatever the order of the calls: 5,
    // 2, 9 is held as 2, 5, 9.
    list.setUpper(5, 1.0f);
    list.setLower(2, -1.0f);
    list.setGuideWeight(9, 0.5f);
    EXPECT_EQ(ids(list), (std::vector<int>{2, 5, 9}));
    VhSysVarLimitList withEmpty(list);
    // Record 7 has no bound and no guide weight, so equality passes over it until it is given a
    // weight.
    withEmpty.findOrCreate(7);
    EXPECT_EQ(ids(withEmpty), (std::vector<int>{2, 5, 7, 9}));
    EXPECT_TRUE(withEmpty == list);
    withEmpty.setGuideWeight(7, 1.0f);
    EXPECT_FALSE(withEmpty == list);
}

TEST_F(LimitsFileTest, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("old.lim", "old\n");
    VhSysVarLimitList list;
    for (int id = 1; id <= 10; ++id) list.setUpper(id, 1.0f);
    // Both writers need the same signature, or the type of this braced list could not be deduced.
    for (auto write : {writeLimitsFile, writeLimitsFileStrict}) {
        // The callback returns 0 when the one expected message was there. The old contents have to
        // survive the attempts of both writers.
        const int seen = test_support::runUnderFileSizeLimit([&] {
            write(list, path.c_str());
            const std::vector<std::string> expected = {"Couldn't write file \"" + path + "\"."};
            return takeStatusTexts() == expected ? 0 : 1;
        });
        EXPECT_EQ(seen, 0);
    }
    EXPECT_EQ(test_support::fileText(path), "old\n");
}

}  // namespace
