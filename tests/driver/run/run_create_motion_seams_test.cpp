#include "driver/run/run_create_motion_seams.h"

#include "analysis/analysis_data.h"
#include "analysis/analysis_services.h"
#include "analysis/solving_data.h"
#include "tests/support/plain_thread_pool.h"
#include "tests/support/synthetic_subject.h"
#include "tracking/prediction_variances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kMarkers = 4;

// Records every reported change as "name=value".
class ChangeLog final : public ParameterChangedFunction
{
public:
    void changed(const VtStr& name, const VtStr& value) override
    {
        entries.push_back(std::string(name.c_str()) + "=" + value.c_str());
    }
    std::vector<std::string> entries;
};

// Four markers of one problem: seen by 3 cameras, by one camera with a point, by one camera
// without a point, and by none; the last solve two frames back saw every marker.
class RunCreateMotionSeamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installAnalysisServices();
        motion = std::make_unique<MarkerMotionState>();
        std::memset(motion.get(), 0, sizeof(MarkerMotionState));
        const int rays[kMarkers] = {3, 1, 1, 0};
        const unsigned char valid[kMarkers] = {1, 1, 0, 0};
        for (int m = 0; m < kMarkers; ++m) {
            predicted[m] = Point{10.0f * m, 1.0f, 2.0f};
            predictedValid[m] = valid[m];
            rayCounts[m] = rays[m];
            previousRayCounts[m] = 2;
            motion->lastSolvedPositions[m] = Point{10.0f * m + 1.5f, 1.0f, 2.0f};
            motion->lastSolved[m] = true;
            motion->solvedVelocities[m] = Point{0.5f, 0.0f, 0.0f};
            motion->solvedVelocityValid[m] = m % 2 == 0;
        }
        markers.predictedPositions = predicted;
        markers.predictedValid = predictedValid;
        markers.rayCounts = rayCounts;
        markers.previousRayCounts = previousRayCounts;
        markers.motion = motion.get();
        markers.markerCount = kMarkers;
        options.errorTolerance = 2.0f;
        problemErrors.assign(1, 1.5f);
        problemOfMarker.assign(kMarkers, 0);
        frame.problemErrors = &problemErrors;
        frame.problemOfMarker = &problemOfMarker;
        frame.markerWeights = markerWeights;
        frame.markerRadius = VtNullable<float>(3.0f);
    }

    AnalysisModel model;
    Point predicted[kMarkers] = {};
    unsigned char predictedValid[kMarkers] = {};
    int rayCounts[kMarkers] = {};
    int previousRayCounts[kMarkers] = {};
    float markerWeights[kMarkers] = {1.0f, 0.5f, 2.0f, 1.0f};
    std::unique_ptr<MarkerMotionState> motion;
    VtDArray<float> problemErrors;
    VtDArray<int> problemOfMarker;
    CreateMotionMarkers markers;
    CreateMotionOptions options;
    CreateMotionFrame frame;
};

// The spheres are the solve weights of the motion history: the same numbers as
// computeSolveWeights over the predicted bytes as point flags, the frames since the last
// motion and the frame's tables; a one-ray marker without a point weighs only its ray.
TEST_F(RunCreateMotionSeamsTest, SpheresAreTheSolveWeightsOfTheFramesTables)
{
    RunCreateMotionSeams seams(RunCreateMotionSeamSettings{}, model, nullptr);
    float pointWeights[kMarkers] = {};
    float rayWeights[kMarkers] = {};
    seams.updatePredictionSpheres(PredictionSpheres{pointWeights, rayWeights}, markers, options,
                                  frame, 2);

    float expectedPoint[kMarkers] = {};
    float expectedRay[kMarkers] = {};
    const bool flags[kMarkers] = {true, true, false, false};
    computeSolveWeights(expectedPoint, expectedRay, problemErrors, problemOfMarker, predicted,
                        flags, options.errorTolerance, rayCounts, 2, markerWeights, kMarkers,
                        frame.markerRadius, motion->lastSolvedPositions, motion->lastSolved,
                        motion->solvedVelocities, motion->solvedVelocityValid, previousRayCounts);
    for (int m = 0; m < kMarkers; ++m) {
        EXPECT_EQ(pointWeights[m], expectedPoint[m]) << "marker " << m;
        if (rayCounts[m] == 1) {
            EXPECT_EQ(rayWeights[m], expectedRay[m]) << "marker " << m;
        }
    }
    EXPECT_GT(pointWeights[0], 0.0f);
    EXPECT_EQ(pointWeights[2], 0.0f);  // one ray, no point: the ray carries the weight
    EXPECT_GT(rayWeights[2], 0.0f);
    EXPECT_EQ(pointWeights[1], rayWeights[1]);  // one ray with a point: shared

    // Another history gives other weights: the frames since the motion are used.
    float later[kMarkers] = {};
    seams.updatePredictionSpheres(PredictionSpheres{later, rayWeights}, markers, options, frame, 5);
    EXPECT_NE(later[0], pointWeights[0]);
}

// The solve clears the run's values and solves every problem into its slice from the frame's
// positions, with or without a pool; an adjustment applies around the solve.
TEST_F(RunCreateMotionSeamsTest, SolveWritesEachProblemsSliceWithOrWithoutAPool)
{
    VtDArray<Problem> problems;
    setProblemArrayCount(problems, 2);
    for (int p = 0; p < 2; ++p) {
        problems[p].type = 4;
        problems[p].markerIdOffset = 2 * p;
        problems[p].markerCount = 2;
        problems[p].sysVarIdOffset = 3 * p;
        problems[p].sysVarCount = 3;
    }
    problems[1].sysVarOps.append(SysVarOp_t{SysVarOp_t::Add, 2, 1.0f});

    test_support::PlainThreadPool threads(2);
    WorkerPool* pools[2] = {nullptr, &threads};
    for (WorkerPool* pool : pools) {
        RunCreateMotionSeams seams(RunCreateMotionSeamSettings{}, model, pool);
        float values[7] = {9, 9, 9, 9, 9, 9, 9};
        float pointWeights[kMarkers] = {1, 1, 1, 1};
        float rayWeights[kMarkers] = {1, 1, 1, 1};
        float rays[6 * kMarkers] = {};
        unsigned char flags[kMarkers] = {1, 1, 1, 1};
        ChangeLog changes;
        SolveAllProblemsInput input;
        input.model = &model;
        input.positions = predicted;
        input.positionValid = flags;
        input.rays = rays;
        input.rayCounts = rayCounts;
        input.markerCount = kMarkers;
        input.sysVarValues = values;
        input.sysVarCount = 6;
        input.spheres = PredictionSpheres{pointWeights, rayWeights};
        input.problems = &problems;
        input.fieldNumber = 12;
        input.mappedIds = true;
        input.frameCounter = 3;
        input.parameterChanged = &changes;
        seams.solveAllProblems(input);
        // Problem 2's offset of 1 on its second variable applies after its solve; the seventh
        // value lies beyond the run's variables.
        const float expected[7] = {0, 1, 2, 20, 1 + 1, 2, 9};
        for (int v = 0; v < 7; ++v)
            EXPECT_EQ(values[v], expected[v]) << "variable " << v << (pool ? " on the pool" : "");
        EXPECT_TRUE(changes.entries.empty());
    }
}

// The frame tag reaches the analysis: a frame whose ids came from a glob id map is only
// evaluated against the problem's motion estimate, any other frame is solved; on the pool
// as on the caller.
TEST_F(RunCreateMotionSeamsTest, TheMappedFlagOfTheFrameTagMakesTheAnalysisOnlyEvaluate)
{
    const SyntheticSubject subject = SyntheticSubject::chain();
    const int n = subject.markerCount();
    const int variables = subject.variableCount();
    const auto truth = subject.truthAt(3);
    const auto positions = subject.markerPositions(truth);

    test_support::PlainThreadPool threads(1);
    WorkerPool* pools[2] = {nullptr, &threads};
    for (WorkerPool* pool : pools) {
        std::vector<float> solved[2];
        for (const bool mapped : {false, true}) {
            VtDArray<Problem> problems;
            setProblemArrayCount(problems, 1);
            Problem& problem = problems[0];
            problem.type = 5;
            problem.markerCount = n;
            problem.sysVarCount = variables;
            problem.analysis.autoConstraints = 0;
            AnalyzeSolvingData solving;
            solving.problemDefinition = subject.definition;
            solving.bodyDefinition = subject.bodyDefinition;
            solving.limits = subject.limits;
            solving.searchParameters = subject.searchParameters;
            solving.motionEstimate.append(VtDArray<float>(variables, 0.0f));
            VtStatus status;
            std::ostringstream out;
            bool singleBody = false;
            createAnalysisData(problem.analysis, singleBody, solving, status, out);
            ASSERT_FALSE(status.hasMessages());

            std::vector<Point> targets(n);
            for (int k = 0; k < n; ++k)
                targets[k] = Point{float(positions[k][0]), float(positions[k][1]), float(positions[k][2])};
            std::vector<unsigned char> flags(n, 1);
            std::vector<float> rays(6 * n, 0.0f);
            std::vector<int> rayCounts(n, 2);
            std::vector<float> weights(n, 1.0f);
            std::vector<float> values(variables, 0.0f);
            RunCreateMotionSeams seams(RunCreateMotionSeamSettings{}, model, pool);
            ChangeLog changes;
            SolveAllProblemsInput input;
            input.model = &model;
            input.positions = targets.data();
            input.positionValid = flags.data();
            input.rays = rays.data();
            input.rayCounts = rayCounts.data();
            input.markerCount = n;
            input.sysVarValues = values.data();
            input.sysVarCount = variables;
            input.spheres = PredictionSpheres{weights.data(), weights.data()};
            input.problems = &problems;
            input.fieldNumber = 1;
            input.mappedIds = mapped;
            input.frameCounter = 0;
            input.parameterChanged = &changes;
            seams.solveAllProblems(input);
            solved[mapped ? 1 : 0] = values;
        }
        double solvedError = 0.0;
        double evaluatedError = 0.0;
        for (int v = 0; v < variables; ++v) {
            solvedError = std::max(solvedError, std::abs(solved[0][v] - truth[v]));
            evaluatedError = std::max(evaluatedError, std::abs(solved[1][v] - truth[v]));
        }
        EXPECT_LT(solvedError, 1e-2) << (pool ? "on the pool" : "on the caller");
        EXPECT_GT(evaluatedError, 0.1) << (pool ? "on the pool" : "on the caller");
    }
}

} // namespace
