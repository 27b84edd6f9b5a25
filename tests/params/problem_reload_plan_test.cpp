/*
 * Checks that a parameter file can be read again during a run: a plan is made from the new text,
 * the current problems and the old and new reference points, and is then applied. The plan's maps
 * give, for each new problem or marker, the old index it continues, or -1 if it starts afresh.
 * Applying it carries the kept records to their new places, while a plan with an error leaves the
 * run alone. Named analysis data marks each running problem, so the tests can see where its record
 * ended up.
 */
#include "params/problem_reload.h"

#include "params/distance_constraint.h"
#include "params/mokar_params.h"
#include "params/problem_types.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Carries a number through the interface, to recognise one problem's data after it has been moved.
struct NamedData : AnalysisDataInterface
{
    explicit NamedData(int n) : name(n) {}
    int name;
};

// Gives -1 both for a problem without data and for data of another type, since dynamic_cast yields
// null in either case.
int dataName(const Problem& p)
{
    const auto* data = dynamic_cast<const NamedData*>(p.analysis.analysisData.get());
    return data != nullptr ? data->name : -1;
}

// Copies into a std::vector, which GoogleTest can compare and print.
std::vector<int> values(const VtDArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

// Two marker problems of two markers each, A at 0 and B at 2, and one CONSTRAINT.
constexpr const char* kFile = "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM1/EXTRA_MARKERS: 1\n"
                              "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/MARKER_ID_OFFSET: 2\n"
                              "PROBLEM2/EXTRA_MARKERS: 1\nPROBLEM2/BODY_NAME_SUFFIX: _b\n"
                              "CONSTRAINT: 1 3 1 3 2 1\n";

// The run: problems from kFile, set up, with their constraints and reference points.
class ProblemReloadPlanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestSystemServices();
        ASSERT_TRUE(m_dir.ok());
        VtDArray<ProblemParamEntry> list;
        readParamFile(list, m_dir.write("run.params", kFile).c_str());
        buildProblemsFromParams(list, m_problems, m_constraintParams, m_settings);
        int sysVars = 0;
        // Has to come before the constraints and the reference points, because both need the
        // marker total it works out.
        setupProblemTypes(nullptr, m_problems, sysVars, m_markerTotal);
        buildDistanceConstraints(m_constraints, m_problems, m_constraintParams, m_markerTotal);
        for (int i = 0; i < m_problems.count(); ++i) {
            // Problem A gets the name 100 and B gets 101.
            m_problems[i].analysis.analysisData = std::make_unique<NamedData>(100 + i);
        }
        // The x coordinate is the marker index, so no two reference points are equal and a point
        // tells which marker it belongs to.
        for (int m = 0; m < m_markerTotal; ++m) m_reference.append(VtPoint{static_cast<float>(m), 1.0f, 2.0f});
    }

    // Plans a reload from the given text without applying it. The text goes to a file of its own,
    // and the problems are passed by pointer, so the plan is made against the fixture's current
    // state.
    ProblemReloadPlan plan(const std::string& text, const VtDArray<VtPoint>& newReference)
    {
        ProblemReloadInput input;
        input.paramsPath = m_dir.write("reload.params", text).c_str();
        input.problems = &m_problems;
        input.settings = m_settings;
        input.oldReference = m_reference;
        input.newReference = newReference;
        return planProblemReload(input);
    }

    test_support::TempDir m_dir;
    VtDArray<Problem> m_problems;
    VtDArray<Constraint_t> m_constraints;
    ProblemFileSettings m_settings;
    VtDArray<Constraint_t> m_constraintParams;
    VtDArray<VtPoint> m_reference;
    int m_markerTotal = 0;
};

TEST_F(ProblemReloadPlanTest, UnchangedFilesKeepEverythingTwice)
{
    ASSERT_EQ(m_markerTotal, 4);
    ASSERT_EQ(m_constraints.count(), 1);
    // The second round plans against what the first one applied, so applying has to leave problems
    // and settings fit for another reload.
    for (int round = 0; round < 2; ++round) {
        // The planner prints its problem map to stderr. Capturing it checks the exact line, and
        // fetching the captured text ends the capture.
        testing::internal::CaptureStderr();
        ProblemReloadPlan p = plan(kFile, m_reference);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "problem_map=[  0  1  ]\n");
        ASSERT_TRUE(p.ok()) << p.error.c_str();
        EXPECT_EQ(values(p.markerMap), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(p.markerTotal, 4);
        // Neither problem sets a sysvar offset, so both use the same three and the total is 3, not
        // 6.
        EXPECT_EQ(p.sysVarTotal, 3);
        applyProblemReload(p, m_problems, m_constraints, m_settings, m_constraintParams);
        EXPECT_EQ(dataName(m_problems[0]), 100);
        EXPECT_EQ(dataName(m_problems[1]), 101);
        EXPECT_EQ(m_problems[1].markerIdOffset, 2);
        EXPECT_EQ(m_constraints.count(), 1);
        EXPECT_EQ(m_constraintParams.count(), 1);
    }
}

// The problems trade numbers but keep their marker offsets. The problem map is therefore reversed
// while the marker map stays the identity.
TEST_F(ProblemReloadPlanTest, ReorderedProblemsKeepTheirRecords)
{
    const std::string swapped = "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM1/MARKER_ID_OFFSET: 2\n"
                                "PROBLEM1/EXTRA_MARKERS: 1\nPROBLEM1/BODY_NAME_SUFFIX: _b\n"
                                "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/EXTRA_MARKERS: 1\n";
    testing::internal::CaptureStderr();
    ProblemReloadPlan p = plan(swapped, m_reference);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "problem_map=[  1  0  ]\n");
    ASSERT_TRUE(p.ok()) << p.error.c_str();
    EXPECT_EQ(values(p.markerMap), (std::vector<int>{0, 1, 2, 3}));
    applyProblemReload(p, m_problems, m_constraints, m_settings, m_constraintParams);
    EXPECT_EQ(dataName(m_problems[0]), 101);
    EXPECT_STREQ(m_problems[0].bodyNameSuffix.c_str(), "_b");
    EXPECT_EQ(dataName(m_problems[1]), 100);
    EXPECT_EQ(m_problems[1].markerIdOffset, 0);
    // The new text has no CONSTRAINT line, so the old constraint goes away.
    EXPECT_EQ(m_constraints.count(), 0);
}

TEST_F(ProblemReloadPlanTest, SwappedProblemsTakeTheirMarkersAlong)
{
    // B now comes first at offset 0 and A at 2; the reference points follow the offsets.
    const std::string swapped = "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM1/EXTRA_MARKERS: 1\n"
                                "PROBLEM1/BODY_NAME_SUFFIX: _b\n"
                                "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/MARKER_ID_OFFSET: 2\n"
                                "PROBLEM2/EXTRA_MARKERS: 1\n";
    VtDArray<VtPoint> reference;
    // Builds the new points by taking old markers 2, 3, 0 and 1, the order in which B and then A
    // now lie.
    for (int m : {2, 3, 0, 1}) reference.append(m_reference[m]);
    testing::internal::CaptureStderr();
    ProblemReloadPlan p = plan(swapped, reference);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "problem_map=[  1  0  ]\n");
    ASSERT_TRUE(p.ok()) << p.error.c_str();
    // Read as new index to old index: new marker 0 continues old marker 2.
    EXPECT_EQ(values(p.markerMap), (std::vector<int>{2, 3, 0, 1}));
    unsigned char seen[kMaxRunMarkers] = {10, 11, 12, 13};
    int count = 4;
    // Flags are pulled through the map, so new slot 0 takes the flag of old marker 2, which is 12,
    // and slot 2 takes that of old marker 0, which is 10.
    remapMarkerFlags(p.markerMap, seen, count);
    EXPECT_EQ(std::vector<int>(seen, seen + 4), (std::vector<int>{12, 13, 10, 11}));
    applyProblemReload(p, m_problems, m_constraints, m_settings, m_constraintParams);
    EXPECT_EQ(dataName(m_problems[0]), 101);
    EXPECT_EQ(m_problems[0].markerIdOffset, 0);
    EXPECT_EQ(dataName(m_problems[1]), 100);
    EXPECT_EQ(m_problems[1].markerIdOffset, 2);
}

TEST_F(ProblemReloadPlanTest, ChangedProblemIsRebuiltWithNewMarkers)
{
    std::string changed = kFile;
    // 25 is the length of the replaced text; only the final digit changes, which gives problem 2
    // one more marker.
    changed.replace(changed.find("PROBLEM2/EXTRA_MARKERS: 1"), 25, "PROBLEM2/EXTRA_MARKERS: 2");
    VtDArray<VtPoint> reference = m_reference;
    // Two markers for problem 1 and three for problem 2 need five reference points.
    reference.append(VtPoint{9.0f, 9.0f, 9.0f});
    testing::internal::CaptureStderr();
    ProblemReloadPlan p = plan(changed, reference);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(p.ok()) << p.error.c_str();
    EXPECT_EQ(values(p.problemMap), (std::vector<int>{0, -1}));
    // A changed problem is not matched marker by marker: all three of its markers count as new,
    // even the two at indices that were in use before.
    EXPECT_EQ(values(p.markerMap), (std::vector<int>{0, 1, -1, -1, -1}));
    EXPECT_EQ(p.markerTotal, 5);
    applyProblemReload(p, m_problems, m_constraints, m_settings, m_constraintParams);
    EXPECT_EQ(dataName(m_problems[0]), 100);
    // The rebuilt problem does not inherit the old analysis data, so its name is gone.
    EXPECT_EQ(dataName(m_problems[1]), -1);
    EXPECT_EQ(m_problems[1].markerCount, 3);
    EXPECT_EQ(m_problems[1].extraMarkers, 2);
}

// The problems the start-up builds from text, set up, with their reference points.
struct StartedRun
{
    explicit StartedRun(const std::string& path)
    {
        VtDArray<ProblemParamEntry> list;
        readParamFile(list, path.c_str());
        buildProblemsFromParams(list, problems, constraintParams, settings);
        int sysVars = 0;
        setupProblemTypes(nullptr, problems, sysVars, markerTotal);
        for (int m = 0; m < markerTotal; ++m) reference.append(VtPoint{static_cast<float>(m), 0.0f, 0.0f});
    }
    // Uses the same points as old and new reference, so any difference in the plan comes from the
    // text alone. The printed map is captured and dropped.
    ProblemReloadPlan reread(const std::string& path) const
    {
        ProblemReloadInput input;
        input.paramsPath = path.c_str();
        input.problems = &problems;
        input.settings = settings;
        input.oldReference = reference;
        input.newReference = reference;
        testing::internal::CaptureStderr();
        ProblemReloadPlan plan = planProblemReload(input);
        testing::internal::GetCapturedStderr();
        return plan;
    }

    VtDArray<Problem> problems;
    ProblemFileSettings settings;
    VtDArray<Constraint_t> constraintParams;
    VtDArray<VtPoint> reference;
    int markerTotal = 0;
};

// A file that is valid at start-up must also be valid on reload, and every problem must then be
// recognised as unchanged. This matters most for tags without a prefix, which belong to problem 1
// and may be mixed with PROBLEM1/ tags or followed by a numbered problem.
TEST(ProblemReloadOfStartupFilesTest, AFileTheStartUpTookIsTakenAgainUnchanged)
{
    test_support::fillTestSystemServices();
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<int> problemMap;
    };
    const Case cases[] = {
        {"one problem without prefixes", "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 5\nANALYSIS_MODEL:\n", {0}},
        {"run tags around it", "FLOOR_Y: 3\nPROBLEM_TYPE: marker\nEXTRA_MARKERS: 2\nCONSTRAINT: 1 2 1 3 2 1\n"
                               "FRAME_SKIP: 1\n", {0}},
        {"unprefixed first, then a numbered one", "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 1\n"
                                                  "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/MARKER_ID_OFFSET: 2\n"
                                                  "PROBLEM2/EXTRA_MARKERS: 1\n", {0, 1}},
        {"problem 1 with and without its prefix", "PROBLEM1/PROBLEM_TYPE: marker\nEXTRA_MARKERS: 3\n", {0}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("p1", c.text);
        StartedRun run(path);
        // With no markers at all the identity check below would pass without testing anything.
        ASSERT_GT(run.markerTotal, 0) << c.name;
        const ProblemReloadPlan plan = run.reread(path);
        ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error.c_str();
        EXPECT_EQ(values(plan.problemMap), c.problemMap) << c.name;
        std::vector<int> identity;
        for (int m = 0; m < run.markerTotal; ++m) identity.push_back(m);
        EXPECT_EQ(values(plan.markerMap), identity) << c.name;
        EXPECT_EQ(plan.markerTotal, run.markerTotal) << c.name;
    }
    // There is no fixture here to clean up, and the status is global.
    VtDefaultStatus.clear();
}

TEST(ProblemReloadOfStartupFilesTest, ATypeGivenTwiceIsStillRefused)
{
    test_support::fillTestSystemServices();
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const StartedRun run(dir.write("p1", "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 5\n"));
    // The plain tag must be refused whether the earlier type was plain, given as PROBLEM1/, or
    // belongs to problem 2.
    const char* const twice[] = {
        "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 5\nPROBLEM_TYPE: marker\n",
        "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM_TYPE: marker\nEXTRA_MARKERS: 5\n",
        "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM_TYPE: marker\n",
    };
    for (const char* text : twice) {
        const ProblemReloadPlan plan = run.reread(dir.write("p1", text));
        // On reload this comes back as the plan's error, whereas at start-up the same mistake ends
        // the process.
        EXPECT_STREQ(plan.error.c_str(), "PROBLEM_TYPE defined more than once") << text;
    }
    ASSERT_EQ(run.problems.count(), 1);
    EXPECT_EQ(run.problems[0].extraMarkers, 5);
    VtDefaultStatus.clear();
}

TEST_F(ProblemReloadPlanTest, FailuresLeaveTheRunAsItWas)
{
    VtDArray<VtPoint> five = m_reference;
    five.append(VtPoint{0.0f, 0.0f, 0.0f});
    struct Case
    {
        const char* name;
        std::string text;
        const VtDArray<VtPoint>* reference;
        std::string error;
    };
    const std::string file(kFile);
    // Nearly every row adds one bad line to a file that is otherwise accepted. A later line
    // replaces an earlier one, so 1700 extra markers plus the problem's own marker and its offset
    // of 2 make 1703. A sysvar offset of 1997 plus three gives 2000, which is already refused. The
    // reference count row changes the points instead of the text.
    const Case cases[] = {
        {"bad value", file + "PROBLEM1/MARKER_ID_OFFSET: -1\n", &m_reference, "Invalid value for MARKER_ID_OFFSET"},
        {"unknown tag", file + "NO_SUCH: 1\n", &m_reference, "Unknown tag 'NO_SUCH' in problem params file"},
        {"type once problems exist", file + "PROBLEM_TYPE: marker\n", &m_reference, "PROBLEM_TYPE defined more than once"},
        {"problem cap", file + "PROBLEM257/EXTRA_MARKERS: 1\n", &m_reference,
         "Invalid tag specified: PROBLEM257/EXTRA_MARKERS."},
        {"long block prefix", file + "PROBLEM1/" + std::string(300, 'X') + "/NAME: a\n", &m_reference,
         "Invalid tag specified: " + std::string(300, 'X') + "/NAME."},
        {"constraint", file + "CONSTRAINT: 1 9 1 3 2 1\n", &m_reference, "Invalid marker2"},
        {"constraint mode", file + "CONSTRAINT: 1 2 1 3 2 7\n", &m_reference, "Invalid scaling mode"},
        {"reference count", file, &five, "5 markers in reference file, but 4 markers are needed"},
        {"markers", file + "PROBLEM2/EXTRA_MARKERS: 1700\n", &m_reference,
         "The number of markers (1703) exceeds internal limit of 1700"},
        {"sysvars", file + "PROBLEM2/SYSVAR_ID_OFFSET: 1997\n", &m_reference,
         "The number of sysvars (2000) exceeds internal limit of 2000"},
        {"pattern", file + "PROBLEM1/PATTERN_FILE: /no/such.pat\n", &m_reference, "Unable to open \"/no/such.pat\""},
    };
    // Planted so the loop can show that planning returns its messages in the plan's error and
    // leaves the status as it found it.
    VtError("earlier message");
    const VtDArray<Constraint_t> constraintsBefore = m_constraints;
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const ProblemReloadPlan p = plan(c.text, *c.reference);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(p.ok()) << c.name;
        // Compares only the beginning, so an error may go on with further detail after the
        // expected text.
        EXPECT_EQ(std::string(p.error.c_str()).substr(0, c.error.size()), c.error) << c.name;
        ASSERT_EQ(m_problems.count(), 2);
        EXPECT_EQ(m_problems[1].markerIdOffset, 2) << c.name;
        // The four PROBLEM2 lines of the original file, so no entry of the rejected text was
        // added.
        EXPECT_EQ(m_problems[1].params.count(), 4) << c.name;
        EXPECT_EQ(m_problems[1].extraMarkers, 1) << c.name;
        EXPECT_EQ(dataName(m_problems[0]), 100) << c.name;
        ASSERT_EQ(m_constraints.count(), constraintsBefore.count());
        // The run has one constraint, so a single element covers the array.
        EXPECT_EQ(std::memcmp(m_constraints.data(), constraintsBefore.data(), sizeof(Constraint_t)), 0) << c.name;
        EXPECT_EQ(m_constraintParams.count(), 1) << c.name;
        ASSERT_NE(VtDefaultStatus.first(), nullptr) << c.name;
        EXPECT_STREQ(VtDefaultStatus.first()->text().c_str(), "earlier message") << c.name;
        // No message may have been added behind the planted one either.
        EXPECT_FALSE(VtDefaultStatus.first()->hasNext()) << c.name;
    }
    // Settings and reference points stay at their defaults, because reading the file is expected
    // to fail before they matter.
    ProblemReloadInput missing;
    missing.paramsPath = m_dir.file("none.params").c_str();
    missing.problems = &m_problems;
    const ProblemReloadPlan p = planProblemReload(missing);
    EXPECT_EQ(std::string(p.error.c_str()), "Cannot read " + m_dir.file("none.params") + ": No such file or directory");
    VtDefaultStatus.clear();
}

}  // namespace
