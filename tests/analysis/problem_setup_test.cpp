/*
 * Writes small project files into a temporary directory, runs setupProblemsFromProject on them and
 * checks the problems, id maps, counts and file names it hands back. SetupResult holds the in and
 * out arguments of one call, partly prefilled so that an untouched argument can be told from a
 * written one. The fixture installs the services before a project is written or read and clears
 * the shared VtDefaultStatus around each test. Setups that end the process run as death tests,
 * matched on exit status 1 and the text on standard error. The last test covers setSlice on its
 * own.
 */
#include "analysis/problem_setup.h"

#include "analysis/analysis_services.h"
#include "params/problem_types.h"
#include "tests/support/small_project.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ints = std::vector<int>;
using test_support::SmallProjectOptions;
using test_support::TempDir;

Ints ints(const VtArray<int>& a) { return Ints(a.begin(), a.end()); }

Ints iota(int first, int count)
{
    Ints out;
    for (int k = 0; k < count; ++k) out.push_back(first + k);
    return out;
}

// Everything setupProblemsFromProject hands back, with recognisable values before the call.
struct SetupResult
{
    VtDArray<Problem> problems;
    VtStr occlusionMapFile{"occlusion-before"};
    VtStr calibrationFile{"calibration-before"};
    VtStr rawDataFile;
    VtStr globIdFile;
    int sysVarCount = -7;
    int markerCount = -7;
    // iota(3) holds 1, 2, 3 and iota(4) holds 1 to 4, so the two maps differ in length from each
    // other and from maps of the project's 17 markers and 42 variables.
    VtDArray<int> markerIdMap = VtDArray<int>::iota(3);
    VtDArray<int> sysVarIdMap = VtDArray<int>::iota(4);
    int highestSysVarId = -7;
    int realMarkerCount = -7;

    void run(const char* projectName, bool readPatternFile = false)
    {
        // The empty string and the empty array are arguments these tests do not vary. The others
        // are this object's members, so the caller sets them before run and reads them after it.
        setupProblemsFromProject(problems, projectName, occlusionMapFile, calibrationFile, rawDataFile, globIdFile,
                                 VtStr(), VtDArray<int>(), readPatternFile, sysVarCount, markerCount, markerIdMap,
                                 sysVarIdMap, highestSysVarId, realMarkerCount);
    }
};

class ProblemSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestSystemServices();
        test_support::fillTestToolkitServices();
        installAnalysisServices();
        VtDefaultStatus.clear();
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on without its
        // directory.
        ASSERT_TRUE(dir.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    std::string project(const SmallProjectOptions& options = {})
    {
        const std::string path = test_support::writeSmallProject(dir.path(), "capture", subject, options);
        // ASSERT_FALSE returns without a value and does not compile in a function that returns a
        // string, so a failed write is recorded here and the path is still returned.
        EXPECT_FALSE(path.empty());
        return path;
    }

    TempDir dir{"problem_setup"};
    SyntheticSubject subject = test_support::twoChainSubject();
};

TEST_F(ProblemSetupTest, WithoutAProjectNameNothingIsTouched)
{
    SetupResult result;
    setProblemArrayCount(result.problems, 2);
    result.problems[1].type = kProblemMarker;
    result.rawDataFile = "given.raw";
    result.run(nullptr);
    EXPECT_EQ(result.problems.count(), 2);
    EXPECT_EQ(result.problems[1].type, kProblemMarker);
    EXPECT_EQ(result.occlusionMapFile, "occlusion-before");
    EXPECT_EQ(result.calibrationFile, "calibration-before");
    EXPECT_EQ(result.rawDataFile, "given.raw");
    EXPECT_TRUE(result.globIdFile.isNull());
    EXPECT_EQ(result.sysVarCount, -7);
    EXPECT_EQ(result.markerCount, -7);
    EXPECT_EQ(ints(result.markerIdMap), (Ints{1, 2, 3}));
    EXPECT_EQ(ints(result.sysVarIdMap), (Ints{1, 2, 3, 4}));
    EXPECT_EQ(result.highestSysVarId, -7);
    EXPECT_EQ(result.realMarkerCount, -7);
}

TEST_F(ProblemSetupTest, IndependentChainsBecomeProblemsNumberedOneAfterTheOther)
{
    SmallProjectOptions options;
    options.calibrationFile = dir.file("rig.cal");
    options.occlusionMapFile = dir.file("rig.occ");
    const std::string path = project(options);
    SetupResult result;
    result.run(path.c_str());

    ASSERT_EQ(result.problems.count(), 2);
    const Problem& first = result.problems[0];
    const Problem& second = result.problems[1];
    EXPECT_EQ(first.type, kProblemAnalyze);
    EXPECT_EQ(second.type, kProblemAnalyze);
    // The second chain starts where the first ends: offset 10 after 10 markers and offset 30 after
    // 30 variables, which gives totals of 10 + 7 = 17 and 30 + 12 = 42.
    EXPECT_EQ(first.markerIdOffset, 0);
    EXPECT_EQ(second.markerIdOffset, 10);
    EXPECT_EQ(first.sysVarIdOffset, 0);
    EXPECT_EQ(second.sysVarIdOffset, 30);
    EXPECT_EQ(first.markerCount, 10);
    EXPECT_EQ(second.markerCount, 7);
    EXPECT_EQ(first.sysVarCount, 30);
    EXPECT_EQ(second.sysVarCount, 12);
    EXPECT_NE(first.analysis.analysisData, nullptr);
    EXPECT_NE(second.analysis.analysisData, nullptr);

    EXPECT_EQ(result.markerCount, 17);
    EXPECT_EQ(result.sysVarCount, 42);
    // The chains share nothing, so the run keeps the project's order of ids.
    EXPECT_EQ(ints(result.markerIdMap), iota(1, 17));
    EXPECT_EQ(ints(result.sysVarIdMap), iota(1, 42));
    EXPECT_EQ(result.highestSysVarId, 42);
    EXPECT_EQ(result.realMarkerCount, 17);
    EXPECT_EQ(result.calibrationFile, dir.file("rig.cal").c_str());
    EXPECT_EQ(result.occlusionMapFile, dir.file("rig.occ").c_str());
}

TEST_F(ProblemSetupTest, TheCommandLineFilesWinOverTheProjectEntries)
{
    SmallProjectOptions options;
    options.rawDataFile = dir.file("take.raw");
    options.globIdFile = dir.file("take.gid");
    const std::string path = project(options);
    struct Case
    {
        const char* name;
        const char* rawDataGiven;  // null: not given
        const char* globIdGiven;
        std::string rawDataExpected;
        std::string globIdExpected;
    };
    const Case cases[] = {
        {"neither given", nullptr, nullptr, dir.file("take.raw"), dir.file("take.gid")},
        {"-rawdata given", "cli.raw", nullptr, "cli.raw", dir.file("take.gid")},
        {"-input_map given", nullptr, "cli.gid", dir.file("take.raw"), "cli.gid"},
    };
    for (const Case& c : cases) {
        // A fresh result for each case keeps the names read from the project in one case from
        // counting as given in the next.
        SetupResult result;
        if (c.rawDataGiven) result.rawDataFile = c.rawDataGiven;
        if (c.globIdGiven) result.globIdFile = c.globIdGiven;
        result.run(path.c_str());
        EXPECT_EQ(result.rawDataFile, c.rawDataExpected.c_str()) << c.name;
        EXPECT_EQ(result.globIdFile, c.globIdExpected.c_str()) << c.name;
    }
}

TEST_F(ProblemSetupTest, APatternFileIsReadOnlyWhenAsked)
{
    SmallProjectOptions options;
    // The test does not create this file, so reading it can only fail: the first setup gets
    // through with empty constraints, the second ends the run with the file's name in its message.
    options.patternFile = dir.file("missing.ppf");
    const std::string path = project(options);

    SetupResult unread;
    unread.run(path.c_str(), false);
    ASSERT_EQ(unread.problems.count(), 2);
    EXPECT_TRUE(unread.problems[0].pattern.constraints.isEmpty());
    EXPECT_TRUE(unread.problems[1].pattern.constraints.isEmpty());

    // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test
    // program. The project file is already on disk, where the child can read it.
    EXPECT_EXIT(SetupResult().run(path.c_str(), true), testing::ExitedWithCode(1),
                "Terminate: message=.*missing\\.ppf");
}

TEST_F(ProblemSetupTest, AMissingOrBrokenProjectEndsTheRunWithItsMessage)
{
    struct Case
    {
        const char* name;
        SmallProjectOptions options;
        const char* message;
    };
    SmallProjectOptions noBody;
    noBody.bodyDefinition = false;
    // Copied after the body definition is switched off, so all three are absent. The expected
    // message is the one about the body, which pins that check ahead of the other two.
    SmallProjectOptions noneOfThree = noBody;
    noneOfThree.limits = false;
    noneOfThree.searchParameters = false;
    SmallProjectOptions noLimits;
    noLimits.limits = false;
    noLimits.searchParameters = false;
    SmallProjectOptions noSearch;
    noSearch.searchParameters = false;
    const Case cases[] = {
        {"no body definition", noBody, "No body definition specified in the project\\.\n"},
        {"none of the three", noneOfThree, "No body definition specified in the project\\.\n"},
        {"no limits", noLimits, "No limits file specified in the project\\.\n"},
        {"no search parameters", noSearch, "No search parameters file specified in the project\\.\n"},
    };
    for (const Case& c : cases) {
        const std::string path = project(c.options);
        EXPECT_EXIT(SetupResult().run(path.c_str()), testing::ExitedWithCode(1),
                    std::string("Terminate: message=") + c.message)
            << c.name;
    }
    // A project file that cannot be read ends the run with status 1 and the reader's text.
    EXPECT_EXIT(SetupResult().run(dir.file("absent.prj").c_str()), testing::ExitedWithCode(1),
                "Terminate: message=.*absent\\.prj");
    const std::string broken = dir.write("broken.prj", "not a project\n");
    EXPECT_EXIT(SetupResult().run(broken.c_str()), testing::ExitedWithCode(1), "Terminate: message=.+");
}

TEST_F(ProblemSetupTest, AProjectWithoutASubjectEndsTheRun)
{
    VhProject empty;
    const std::string path = dir.file("empty.prj");
    ASSERT_TRUE(writeProjectFile(empty, VtStr(path.c_str()), false));
    EXPECT_EXIT(SetupResult().run(path.c_str()), testing::ExitedWithCode(1),
                "Terminate: message=No problem type specified in the project\\.\n");
}

TEST(SetSliceTest, CopiesInsideTheArrayAndReportsASliceBeyondIt)
{
    VtDArray<int> ids(5, 0);
    setSlice(ids, 1, VtDArray<int>::iota(3), 3);
    EXPECT_EQ(ints(ids), (Ints{0, 1, 2, 3, 0}));
    // A count of 0 copies nothing, even though the source holds three values and offset 4 leaves
    // room for one.
    setSlice(ids, 4, VtDArray<int>::iota(3), 0);
    EXPECT_EQ(ints(ids), (Ints{0, 1, 2, 3, 0}));

    testing::internal::CaptureStderr();
    // Offset 3 plus 3 values would need 6 places in an array of 5, so the call reports its sizes
    // on standard error and copies nothing, not even the two values that would fit.
    setSlice(ids, 3, VtDArray<int>::iota(3), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "setSlice:\n  ids.size(): 5\n  offset: 3\n  values.size(): 3\n");
    EXPECT_EQ(ints(ids), (Ints{0, 1, 2, 3, 0}));
}

} // namespace
