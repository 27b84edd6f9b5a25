/*
 * Checks how createAnalysisData turns a subject's definitions into the analysis data held by
 * AnalyzeParams: solver state or fast analysis, automatic constraints, the single body flag and
 * the messages for refused input. The small two-body definition from armAndLeg serves the cases
 * with hand-computed results, while the synthetic chain subject serves those that need a pose
 * solver. The last test takes the longer path, writing the subject's files to disk and letting
 * checkProblemModels read them back. The fixture fills the services and clears the global status
 * around each test, since messages left there would carry over to the next one.
 */
#include "analysis/analysis_data.h"

#include "analysis/analysis_services.h"
#include "params/problem.h"
#include "params/problem_types.h"
#include "problem/body_definition_file.h"
#include "problem/limits_file.h"
#include "problem/problem_definition_file.h"
#include "project/search_parameters.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_solving_data.h"
#include "tests/support/synthetic_subject.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Two bodies under the world: "Arm" carries markers 3, 5 and 9, "Leg" the others; marker n
// sits at (n, n * n, 0) in the body definition.
AnalyzeSolvingData armAndLeg()
{
    AnalyzeSolvingData data;
    VhPDD& definition = data.problemDefinition;
    // Arm is added before Leg, and the constraints test relies on that order when it expects Arm's
    // pairs first.
    definition.addBody("Arm", kReferenceSystemZero, 1);
    definition.addBody("Leg", kReferenceSystemZero, 2);
    for (const char* name : {"Arm", "Leg"}) {
        VhBDBody body;
        body.name = name;
        data.bodyDefinition.addBody(body);
    }
    for (int id = 1; id <= 9; ++id) {
        VhPDDRealMarker marker;
        marker.id = id;
        marker.weight = 1.0f;
        // Leg ends up with the six markers 1, 2, 4, 6, 7 and 8.
        marker.bodyName = (id == 3 || id == 5 || id == 9) ? "Arm" : "Leg";
        definition.appendRealMarker(marker);
        data.bodyDefinition.addRealMarker({id, float(id), float(id * id), 0.0f});
    }
    return data;
}

// Distance between two armAndLeg markers, from their ids alone. For 3 and 5: dx = -2, dy = 9 - 25
// = -16, so the result is sqrt(260), about 16.12.
float distance(int a, int b)
{
    const float dx = float(a - b), dy = float(a * a - b * b);
    return std::sqrt(dx * dx + dy * dy);
}

class AnalysisDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestSystemServices();
        test_support::fillTestToolkitServices();
        installAnalysisServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(AnalysisDataTest, BuildsTheSolverStateOnceWithItsSettleCounterAndInitialMarkers)
{
    const SyntheticSubject subject = SyntheticSubject::chain();
    AnalyzeParams params;
    params.autoConstraints = 0;
    VtStatus status;
    std::ostringstream out;
    // Starts at the opposite of the expected result, so the check below fails if the call does not
    // write it.
    bool singleBody = true;
    createAnalysisData(params, singleBody, subjectSolvingData(subject), status, out);

    EXPECT_EQ(statusTexts(status), Strings{});
    ASSERT_NE(params.analysisData, nullptr);
    auto* data = dynamic_cast<AnalysisData*>(params.analysisData.get());
    ASSERT_NE(data, nullptr);
    // The body definition has to point at the problem definition inside the same AnalysisData. The
    // solving data passed in is a temporary that is gone after the call, so a pointer into it
    // would dangle.
    EXPECT_EQ(data->bodyDefinition.problemDefinition, &data->problemDefinition);
    ASSERT_NE(data->solverState, nullptr);
    const AnalysisSolverState& state = *data->solverState;
    EXPECT_EQ(state.manager, &state.analyzeManager);
    EXPECT_EQ(state.settleCounter, 2);
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(state.markerCount, subject.markerCount());
    ASSERT_NE(state.variables, nullptr);
    EXPECT_EQ(int(state.variables->count), subject.variableCount());
    ASSERT_EQ(state.initialMarkerWeights.count(), subject.markerCount());
    // The manager numbers markers from 1 while the weight array starts at 0, so entry 0 belongs to
    // marker 1.
    EXPECT_EQ(state.initialMarkerWeights[0], *state.analyzeManager.markerWeight(1));
    EXPECT_EQ(data->fastAnalysis, nullptr);
    EXPECT_EQ(data->realMarkerWeights.count(), subject.markerCount());
    EXPECT_EQ(analysisMarkerCount(params), subject.markerCount());
    EXPECT_EQ(analysisSysVarCount(params), subject.variableCount());
    EXPECT_FALSE(singleBody);  // three bodies carry markers
    EXPECT_EQ(params.constraints.count(), 0);
    // No IMU entries: no IMU solver for any index.
    EXPECT_EQ(params.analysisData->imuSolver(0), nullptr);
    EXPECT_EQ(params.analysisData->imuSolver(-1), nullptr);

    // A second call leaves the first data untouched.
    const AnalysisDataInterface* first = params.analysisData.get();
    // armAndLeg has nine markers where the chain has twelve, so a rebuilt analysis would show in
    // the marker count as well as in the pointer.
    createAnalysisData(params, singleBody, armAndLeg(), status, out);
    EXPECT_EQ(params.analysisData.get(), first);
    EXPECT_EQ(analysisMarkerCount(params), subject.markerCount());
}

TEST_F(AnalysisDataTest, AutomaticConstraintsJoinEveryPairOfMarkersOnABody)
{
    AnalyzeParams params;
    params.fastAnalysis = 1;  // no pose solver needed for the constraints
    params.autoConstraints = 1;
    VtStatus status;
    std::ostringstream out;
    bool singleBody = true;
    createAnalysisData(params, singleBody, armAndLeg(), status, out);

    EXPECT_EQ(statusTexts(status), Strings{});
    EXPECT_FALSE(singleBody);
    // Arm comes first: (3, 5), (3, 9), (5, 9); then the 15 pairs of Leg's six markers.
    ASSERT_EQ(params.constraints.count(), 3 + 15);
    // The pairs within a body run in ascending order, the lower marker first.
    const int pairs[3][2] = {{3, 5}, {3, 9}, {5, 9}};
    for (int k = 0; k < 3; ++k) {
        const Constraint_t& c = params.constraints[k];
        const float reference = distance(pairs[k][0], pairs[k][1]);
        // Constraints store zero-based marker indexes: the pair (3, 5) is kept as 2 and 4.
        EXPECT_EQ(c.marker1, pairs[k][0] - 1) << k;
        EXPECT_EQ(c.marker2, pairs[k][1] - 1) << k;
        EXPECT_FLOAT_EQ(c.ref, reference) << k;
        // The allowed range is half the reference distance either way: for markers 3 and 5, about
        // 8.06 to 24.19 around 16.12.
        EXPECT_FLOAT_EQ(c.min, 0.5f * reference) << k;
        EXPECT_FLOAT_EQ(c.max, 1.5f * reference) << k;
        EXPECT_EQ(c.scaled, 1) << k;
        EXPECT_EQ(c.scaleFromReference, 0) << k;
    }
    auto* data = dynamic_cast<AnalysisData*>(params.analysisData.get());
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->fastAnalysis, nullptr);
    EXPECT_EQ(data->fastAnalysis->root.name, VtStr("ReferenceSystemZero"));
    // Fast analysis and the pose solver state exclude each other here: the chain test above finds
    // the reverse, a solver state and no fast analysis.
    EXPECT_EQ(data->solverState, nullptr);
}

TEST_F(AnalysisDataTest, SingleBodyWhenAllMarkersShareOneBodyOrThereAreNone)
{
    struct Case
    {
        const char* name;
        int kept;  // markers 1..kept stay (1 and 2 on Leg, 3 on Arm)
        bool singleBody;
    };
    for (const Case c : {Case{"no marker", 0, true}, Case{"one marker", 1, true}, Case{"two bodies", 3, false}}) {
        AnalyzeSolvingData data = armAndLeg();
        VhPDD& definition = data.problemDefinition;
        // Removes from the top id down to kept + 1. With kept = 3, markers 9 to 4 go, leaving 1
        // and 2 on Leg and 3 on Arm, hence two bodies.
        for (int id = 9; id > c.kept; --id) definition.removeRealMarker(id);
        AnalyzeParams params;
        params.fastAnalysis = 1;
        params.autoConstraints = 0;
        VtStatus status;
        std::ostringstream out;
        // Preset to the wrong answer, so each case proves that the call sets the flag, also when
        // no marker is left.
        bool singleBody = !c.singleBody;
        createAnalysisData(params, singleBody, data, status, out);
        EXPECT_EQ(singleBody, c.singleBody) << c.name;
    }
}

TEST_F(AnalysisDataTest, RefusesBadDefinitionsWithTheirMessages)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*edit)(AnalyzeSolvingData&, AnalyzeParams&);
        Strings messages;  // newest first
    };
    const Case cases[] = {
        {"zero weights",
         [](AnalyzeSolvingData& d, AnalyzeParams& p) {
             // Markers were appended in id order from 1, so index 3 is marker 4 and index 6 is
             // marker 7. Both weights are bad, but the expected messages name marker 4 alone.
             d.problemDefinition.realMarkers[3]->weight = 0.0f;
             d.problemDefinition.realMarkers[6]->weight = 0.0f;
             p.problemDefinitionFile = "subject.pdf";
         },
         {"Probdef subject.pdf is invalid.", "Invalid weight for marker 4."}},
        {"limits beyond the definition",
         [](AnalyzeSolvingData& d, AnalyzeParams&) {
             // Defines variables 1 to 39, which makes the limit on variable 40 the first one
             // outside the definition.
             d.problemDefinition.appendSysVars([] {
                 VtDArray<VhPDDSysVar> vars;
                 for (int id = 1; id <= 39; ++id) {
                     char name[8];
                     std::snprintf(name, sizeof name, "V%d", id);
                     vars.append({id, name});
                 }
                 return vars;
             }());
             d.limits.insert(VhSysVarLimit(40));
         },
         {"The limits file specifies limits for variables that are not in the problem definition."}},
        {"unknown steady body",
         [](AnalyzeSolvingData&, AnalyzeParams& p) { p.steadyBodyName = "Head"; },
         {"The body 'Head' was specified as a steady body, but it doesn't exist in the problem definition."}},
    };
    for (const Case& c : cases) {
        AnalyzeSolvingData data = armAndLeg();
        AnalyzeParams params;
        params.fastAnalysis = 1;
        c.edit(data, params);
        VtStatus status;
        std::ostringstream out;
        bool singleBody = false;
        createAnalysisData(params, singleBody, data, status, out);
        EXPECT_EQ(statusTexts(status), c.messages) << c.name;
        auto* built = dynamic_cast<AnalysisData*>(params.analysisData.get());
        // A refused definition still leaves an AnalysisData behind. What shows the refusal is the
        // message, the absent fast analysis and the empty constraint list.
        ASSERT_NE(built, nullptr) << c.name;
        EXPECT_EQ(built->fastAnalysis, nullptr) << c.name;
        EXPECT_EQ(params.constraints.count(), 0) << c.name;
    }
}

// The subject's definition files in a temporary directory, named by an analyze problem.
struct SubjectFiles
{
    // The files live in this directory, so it must last as long as the problem that names them.
    test_support::TempDir dir{"analysis_data_test"};
    Problem problem;

    explicit SubjectFiles(const SyntheticSubject& subject)
    {
        problem.type = kProblemAnalyze;
        AnalyzeParams& a = problem.analysis;
        a.problemDefinitionFile = dir.file("s.pdf").c_str();
        a.bodyDefinitionFile = dir.file("s.bd").c_str();
        a.limitsFile = dir.file("s.lmt").c_str();
        a.searchParametersFile = dir.file("s.sch").c_str();
        writeProblemDefinition(subject.definition, a.problemDefinitionFile);
        // The body definition writer also takes the problem definition, unlike the other three
        // writers.
        writeBodyDefinition(subject.bodyDefinition, a.bodyDefinitionFile, &subject.definition);
        writeLimitsFile(subject.limits, a.limitsFile);
        writeSearchParametersFile(subject.searchParameters, a.searchParametersFile);
    }
};

TEST_F(AnalysisDataTest, AnAnalyzeProblemBuildsFromItsOwnFilesAndAnErrorEndsTheRun)
{
    const SyntheticSubject subject = SyntheticSubject::chain();
    SubjectFiles files(subject);
    files.problem.analysis.autoConstraints = 0;
    checkProblemModels(nullptr, files.problem);
    EXPECT_EQ(statusTexts(), Strings{});
    EXPECT_EQ(analysisMarkerCount(files.problem.analysis), subject.markerCount());
    EXPECT_FALSE(files.problem.singleBody);

    SubjectFiles broken(subject);
    // The other three files are written as usual, so the unreadable limits file is what must end
    // the run.
    broken.problem.analysis.limitsFile = broken.dir.file("missing.lmt").c_str();
    // The exit happens in a child process started by the death test, so the test program itself
    // goes on.
    EXPECT_EXIT(checkProblemModels(nullptr, broken.problem), testing::ExitedWithCode(1),
                "Terminate: message=.*missing\\.lmt");
}

} // namespace
