#include "driver/run/run_create_motion_seams.h"

#include "analysis/analysis_data.h"
#include "analysis/analysis_services.h"
#include "analysis/solving_data.h"
#include "bench/support/allocation_counter.h"
#include "driver/run/run_loop.h"
#include "driver/worker_pool/thread_worker_pool.h"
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

// One analyze problem of the chain subject seen whole at frame 3 of its motion: the run's
// frame buffers and the solve's input over them.
struct AnalyzeFrame
{
    SyntheticSubject subject = SyntheticSubject::chain();
    std::vector<double> truth = subject.truthAt(3);
    VtDArray<Problem> problems;
    std::vector<Point> targets;
    std::vector<unsigned char> flags;
    std::vector<float> rays;
    std::vector<int> rayCounts;
    std::vector<float> weights;
    std::vector<float> values;
    ChangeLog changes;

    // withEstimate: the analysis holds a motion estimate for its first frame.
    explicit AnalyzeFrame(bool withEstimate)
    {
        const int n = subject.markerCount();
        const int variables = subject.variableCount();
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
        if (withEstimate) solving.motionEstimate.append(VtDArray<float>(variables, 0.0f));
        VtStatus status;
        std::ostringstream out;
        bool singleBody = false;
        createAnalysisData(problem.analysis, singleBody, solving, status, out);
        EXPECT_FALSE(status.hasMessages());
        const auto positions = subject.markerPositions(truth);
        for (int k = 0; k < n; ++k)
            targets.push_back(Point{float(positions[k][0]), float(positions[k][1]), float(positions[k][2])});
        flags.assign(n, 1);
        rays.assign(6 * n, 0.0f);
        rayCounts.assign(n, 2);
        weights.assign(n, 1.0f);
        values.assign(variables, 0.0f);
    }

    SolveAllProblemsInput input(AnalysisModel& model, bool mapped)
    {
        SolveAllProblemsInput in;
        in.model = &model;
        in.positions = targets.data();
        in.positionValid = flags.data();
        in.rays = rays.data();
        in.rayCounts = rayCounts.data();
        in.markerCount = subject.markerCount();
        in.sysVarValues = values.data();
        in.sysVarCount = subject.variableCount();
        in.spheres = PredictionSpheres{weights.data(), weights.data()};
        in.problems = &problems;
        in.fieldNumber = 1;
        in.mappedIds = mapped;
        in.frameCounter = 0;
        in.parameterChanged = &changes;
        return in;
    }

    // The largest distance of the solved values from the truth.
    double error() const
    {
        double worst = 0.0;
        for (std::size_t v = 0; v < values.size(); ++v) worst = std::max(worst, std::abs(values[v] - truth[v]));
        return worst;
    }

    AnalysisSolverState& state()
    {
        return *dynamic_cast<AnalysisData&>(*problems[0].analysis.analysisData).solverState;
    }
};

// The frame tag reaches the analysis: a frame whose ids came from a glob id map is only
// evaluated against the problem's motion estimate, any other frame is solved; on the pool
// as on the caller.
TEST_F(RunCreateMotionSeamsTest, TheMappedFlagOfTheFrameTagMakesTheAnalysisOnlyEvaluate)
{
    test_support::PlainThreadPool threads(1);
    WorkerPool* pools[2] = {nullptr, &threads};
    for (WorkerPool* pool : pools) {
        RunCreateMotionSeams seams(RunCreateMotionSeamSettings{}, model, pool);
        AnalyzeFrame solved(true);
        seams.solveAllProblems(solved.input(model, false));
        AnalyzeFrame evaluated(true);
        seams.solveAllProblems(evaluated.input(model, true));
        EXPECT_LT(solved.error(), 1e-2) << (pool ? "on the pool" : "on the caller");
        EXPECT_GT(evaluated.error(), 0.1) << (pool ? "on the pool" : "on the caller");
    }
}

// A reset analysis settles again: the seam's reset starts its countdown, and the frame
// advance counts only a frame that was solved.
TEST_F(RunCreateMotionSeamsTest, AResetAnalysisCountsOnlySolvedFramesTowardsSettling)
{
    RunCreateMotionSeams seams(RunCreateMotionSeamSettings{}, model, nullptr);
    AnalyzeFrame frame(false);
    seams.resetAnalyzeManager(frame.problems[0]);
    EXPECT_EQ(frame.state().settleCounter, 1);
    int counter = 0;
    FrameTimecode timecode{-1, 0, 0, 0, 0};
    advanceTimecode(counter, timecode, frame.problems);  // no solve in this frame
    EXPECT_EQ(frame.state().settleCounter, 1);
    seams.solveAllProblems(frame.input(model, false));
    advanceTimecode(counter, timecode, frame.problems);
    EXPECT_EQ(frame.state().settleCounter, 0);
    EXPECT_EQ(counter, 2);
}

// Once the analysis has settled, a frame's solve of every problem on the pool allocates
// nothing: what the seams keep from frame to frame is reused.
TEST_F(RunCreateMotionSeamsTest, SettledSolvesOnThePoolAllocateNothing)
{
    ThreadWorkerPool pool;  // the run's pool, which starts its threads once
    pool.start(1);
    RunCreateMotionSeams seams(RunCreateMotionSeamSettings{}, model, &pool);
    AnalyzeFrame frame(false);
    int counter = 0;
    FrameTimecode timecode{-1, 0, 0, 0, 0};
    for (int f = 0; f < 6; ++f) {
        const bool settling = frame.state().settleCounter > 0;
        const allocation_counter::Snapshot before = allocation_counter::now();
        seams.solveAllProblems(frame.input(model, false));
        const allocation_counter::Snapshot after = allocation_counter::now();
        advanceTimecode(counter, timecode, frame.problems);
        if (settling || f < 3) continue;
        EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u) << "frame " << f;
    }
    EXPECT_EQ(frame.state().settleCounter, 0);
    EXPECT_LT(frame.error(), 1e-2);
}

} // namespace
