/*
 * Checks solveAllProblems on its sequential path and on a worker pool, where both must give the
 * same variables bit for bit and report changes in problem order. The caller owns the frame
 * buffers: a run fills them, passes raw pointers in an AllProblemsFrame or as arguments, and reads
 * the variables back from the same arrays. Each problem works on its own slice of markers and
 * variables, and its analysis lives on in the problem array from frame to frame. Smaller tests
 * cover one-based variable adjustments, change names and the search for overlapping slices.
 */
#include "analysis/problem_solve.h"

#include "analysis/analysis_data.h"
#include "analysis/analysis_upkeep.h"
#include "analysis/analysis_services.h"
#include "analysis/frame_solve.h"
#include "tests/support/plain_thread_pool.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_problems.h"
#include "tests/support/synthetic_subject.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::PlainThreadPool;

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

// One frame's buffers of a run with markerCount markers and sysVarCount variables.
struct RunFrame
{
    std::vector<VtPoint> markers;
    std::vector<uint8_t> flags;
    // Six floats for each marker: a ray's origin and then its direction, as AnalyzeRun::observe
    // fills them.
    std::vector<float> rays;
    std::vector<int> rayCounts;
    std::vector<float> sysVars;
    std::vector<float> pointWeights;
    std::vector<float> rayWeights;

    RunFrame(int markerCount, int sysVarCount)
        : markers(markerCount, VtPoint{0, 0, 0}), flags(markerCount, 1), rays(6 * markerCount, 0.0f),
          rayCounts(markerCount, 2), sysVars(sysVarCount, 0.0f), pointWeights(markerCount, 1.0f),
          rayWeights(markerCount, 1.0f)
    {
    }

    // The record borrows this object's arrays, so it must be used before the object goes away or
    // its vectors are resized or replaced. The one number f serves as both output frame and frame
    // counter.
    AllProblemsFrame frame(int f)
    {
        AllProblemsFrame out;
        out.markers = markers.data();
        out.markerFlags = flags.data();
        out.rays = rays.data();
        out.markerCount = int(markers.size());
        out.rayCounts = rayCounts.data();
        out.sysVars = sysVars.data();
        out.pointWeights = pointWeights.data();
        out.rayWeights = rayWeights.data();
        out.sysVarCount = int(sysVars.size());
        out.outputFrame = f;
        out.frameCounter = f;
        return out;
    }
};

class ProblemSolveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestSystemServices();
        installAnalysisServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// problemCount analyze problems, each a chain subject with its own markers and variables.
struct AnalyzeRun
{
    int problemCount;
    SyntheticSubject subject = SyntheticSubject::chain();
    VtDArray<Problem> problems;
    // Members are initialised in declaration order, so problemCount and subject must stay above
    // buffers, whose size is worked out from them.
    RunFrame buffers{problemCount * subject.markerCount(), problemCount * subject.variableCount()};

    explicit AnalyzeRun(int count) : problemCount(count)
    {
        setProblemArrayCount(problems, problemCount);
        for (int i = 0; i < problemCount; ++i) {
            Problem& p = problems[i];
            p.type = 5;
            // Slices follow each other without a gap: problem i starts at i times the subject's
            // counts, so no two problems own the same variable and the pool can solve them at
            // once.
            p.markerIdOffset = i * subject.markerCount();
            p.markerCount = subject.markerCount();
            p.sysVarIdOffset = i * subject.variableCount();
            p.sysVarCount = subject.variableCount();
            p.analysis.autoConstraints = 0;
            // An empty list of messages means the analysis was built. EXPECT is used because a
            // constructor cannot hold the fatal ASSERT form.
            EXPECT_EQ(test_support::createSubjectAnalysis(p.analysis, subject), std::vector<std::string>{});
        }
    }

    // Problem i sees the subject at frame f + 7 i: some markers hidden, some seen along one
    // vertical ray, the rest reconstructed.
    void observe(int f)
    {
        const int n = subject.markerCount();
        for (int i = 0; i < problemCount; ++i) {
            const auto truth = subject.markerPositions(subject.truthAt(f + 7 * i));
            for (int k = 0; k < n; ++k) {
                // r counts over the whole run and k within the problem; m is the one-based marker
                // number, which only the patterns below use.
                const int r = i * n + k;
                const int m = k + 1;
                const VtPoint p{float(truth[k][0]), float(truth[k][1]), float(truth[k][2])};
                buffers.flags[r] = 1;
                // Position and weight are reset for each marker, because the arrays are reused and
                // the hidden and single-ray branches would otherwise keep the last frame's
                // reconstruction.
                buffers.pointWeights[r] = 0.0f;
                buffers.markers[r] = {0.0f, 0.0f, 0.0f};
                // The hidden test comes first and wins where both match: at f = 5, i = 0, m = 5
                // the sums are 10 and 20, so the marker is hidden. At f = 17, i = 0, m = 1 they
                // are 18 and 20, which gives a single ray.
                if ((f + m + i) % 10 == 0) {
                    buffers.rayCounts[r] = 0;
                } else if ((f + 3 * m + i) % 20 == 0) {
                    buffers.rayCounts[r] = 1;
                    // The ray starts 500 above the true position and points straight down, so it
                    // passes through the marker without giving its height.
                    const float ray[6] = {p.x, p.y, p.z + 500.0f, 0.0f, 0.0f, -1.0f};
                    std::copy(ray, ray + 6, buffers.rays.begin() + 6 * r);
                } else {
                    buffers.rayCounts[r] = 2;
                    buffers.markers[r] = p;
                    buffers.pointWeights[r] = 1.0f;
                }
            }
        }
    }

    // The system-variable vector of every frame, solved with pool.
    std::vector<std::vector<float>> solve(WorkerPool* pool, int frames)
    {
        std::vector<std::vector<float>> out;
        AnalysisModel model;
        ProblemSolveContext context;
        context.model = &model;
        ChangeLog log;
        for (int f = 0; f < frames; ++f) {
            observe(f);
            solveAllProblems(context, buffers.frame(f), problems, pool, log);
            // Copied, since the next frame's solve writes into the same array.
            out.push_back(buffers.sysVars);
        }
        return out;
    }
};

// Every pool size gives the sequential path's variables bit for bit. The pool is woken once
// a frame when it has threads and there are problems to share; a single problem is solved on
// the caller alone.
TEST_F(ProblemSolveTest, AnalyzeProblemsGiveTheSameVariablesAtAnyPoolSize)
{
    constexpr int kFrames = 80;
    for (int problems : {8, 1}) {
        // Each AnalyzeRun is a fresh one, so the pooled runs start from the same state as the
        // sequential run.
        const std::vector<std::vector<float>> sequential = AnalyzeRun(problems).solve(nullptr, kFrames);
        ASSERT_EQ(sequential.size(), size_t(kFrames));
        // The solves did something: the last frame's variables are not all zero.
        bool moved = false;
        for (float v : sequential.back()) moved = moved || v != 0.0f;
        EXPECT_TRUE(moved) << problems << " problems";

        for (int threads : {0, 1, 3, 7}) {
            PlainThreadPool pool(threads);
            const std::vector<std::vector<float>> parallel = AnalyzeRun(problems).solve(&pool, kFrames);
            // With 8 problems and 3 threads the pool runs 80 times, once a frame; with 0 threads
            // or a single problem the count stays at 0.
            EXPECT_EQ(pool.runs, threads > 0 && problems > 1 ? kFrames : 0)
                << problems << " problems, " << threads << " threads";
            ASSERT_EQ(parallel.size(), sequential.size());
            for (int f = 0; f < kFrames; ++f) {
                ASSERT_EQ(parallel[f].size(), sequential[f].size());
                // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would differ
                // here. The size check above keeps memcmp inside both vectors.
                EXPECT_EQ(std::memcmp(parallel[f].data(), sequential[f].data(),
                                      sequential[f].size() * sizeof(float)),
                          0)
                    << problems << " problems, " << threads << " threads, frame " << f;
            }
        }
    }
}

// Humanoids with two IMUs and keyed limits and guides each, seen with noise, hidden markers
// and single rays: every pool size gives the sequential path's variables bit for bit, the
// IMUs and keyed guides take part, and the steady frames follow the truth.
TEST_F(ProblemSolveTest, HumanoidsWithImusAndKeyedCurvesGiveTheSameVariablesAtAnyPoolSize)
{
    constexpr int kFrames = 12;
    struct Run
    {
        std::vector<std::vector<float>> sysVars;
        double rmsRotation = 0.0;  // radians, steady frames
    };
    // The lambda returns a Run, so fatal ASSERT checks cannot be used in it; it records failures
    // with EXPECT and skips a subject whose analysis is not there. Each call builds its own scene,
    // model and context, so the runs share none of them.
    const auto solve = [](WorkerPool* pool) {
        test_support::TempDir directory;
        test_support::SubjectProblems scene;
        test_support::SubjectProblemsOptions options;
        options.subjects = 3;
        EXPECT_EQ(scene.build(options, directory.path()), "");
        test_support::SubjectRunFrame buffers = scene.makeFrame();
        AnalysisModel model;
        ProblemSolveContext context;
        context.model = &model;
        ChangeLog log;
        Run run;
        double squared = 0.0;
        int count = 0;
        for (int f = 0; f < kFrames; ++f) {
            scene.observe(f, buffers);
            solveAllProblems(context, buffers.markers.data(), buffers.flags.data(), buffers.rays.data(),
                             scene.markerCount(), buffers.rayCounts.data(), buffers.sysVars.data(),
                             buffers.pointWeights.data(), buffers.rayWeights.data(), scene.sysVarCount(),
                             scene.problems, pool, log, SolveFrameTag{f, 0}, f);
            run.sysVars.push_back(buffers.sysVars);
            for (int s = 0; s < options.subjects; ++s) {
                auto* data = dynamic_cast<AnalysisData*>(scene.problems[s].analysis.analysisData.get());
                EXPECT_TRUE(data != nullptr && data->imuSolvers.count() == 2 &&
                            data->imuSolvers[1].body() != nullptr);
                if (data == nullptr) continue;
                AnalysisSolverState& state = *data->solverState;
                // steady is read before clearAnalysisPending, and the clearing stands before the
                // continue so that it happens for unsettled subjects too.
                const bool steady = state.settleCounter == 0;
                // The keyed guide weight of the frame reached the solver.
                const int guided = test_support::SubjectProblems::keyedGuideVariables().front();
                EXPECT_GE(state.analyzeManager.guideWeight(guided), 5.0f) << f;
                clearAnalysisPending(scene.problems[s].analysis);
                if (!steady) continue;
                const std::vector<double> truth = scene.truthAt(s, f);
                // Starts at 3, so the first three variables of each subject stay out of the error.
                // Subject s has truth.size() variables in the run's array, hence the offset s *
                // truth.size().
                for (std::size_t k = 3; k < truth.size(); ++k) {
                    const double miss = buffers.sysVars[s * truth.size() + k] - truth[k];
                    squared += miss * miss;
                    ++count;
                }
            }
        }
        EXPECT_TRUE(log.entries.empty());
        run.rmsRotation = std::sqrt(squared / std::max(count, 1));
        return run;
    };

    const Run sequential = solve(nullptr);
    EXPECT_LT(sequential.rmsRotation, 0.05);
    for (int threads : {0, 1, 3}) {
        PlainThreadPool pool(threads);
        const Run parallel = solve(&pool);
        EXPECT_EQ(pool.runs, threads > 0 ? kFrames : 0) << threads << " threads";
        ASSERT_EQ(parallel.sysVars.size(), sequential.sysVars.size());
        for (int f = 0; f < kFrames; ++f)
            EXPECT_EQ(std::memcmp(parallel.sysVars[f].data(), sequential.sysVars[f].data(),
                                  sequential.sysVars[f].size() * sizeof(float)),
                      0)
                << threads << " threads, frame " << f;
    }
}

// An analysis whose solve reports one change; the first problem's solve waits until the
// second one has reported, so that the second finishes first.
class ReportingAnalysis final : public AnalysisDataInterface
{
public:
    // Both flags belong to the caller and must outlive the analysis. Either may be null, which
    // drops the wait or the signal.
    ReportingAnalysis(const char* value, std::atomic<bool>* waitFor, std::atomic<bool>* signal)
        : m_value(value), m_waitFor(waitFor), m_signal(signal)
    {
    }
    void solveFrame(AnalyzeParams& /*params*/, const AnalysisFrame& frame) override
    {
        if (m_waitFor) {
            // Bounded, so that a path that solves both on one thread cannot hang the test.
            for (int k = 0; k < 2000 && !m_waitFor->load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Index 0 is the problem's own first variable, not the run's: the second problem writes
        // element 1 of the run's array through its slice.
        frame.sysVars[0] = 1.0f;
        frame.changed->changed("IMU1/WORLD_POS", m_value);
        // Set after the report, so the waiting problem cannot report first unless its wait runs
        // out.
        if (m_signal) m_signal->store(true);
    }

private:
    const char* m_value;
    std::atomic<bool>* m_waitFor;
    std::atomic<bool>* m_signal;
};

struct ReportingRun
{
    // The analyses in problems hold this flag's address. It is declared first and so destroyed
    // last, after them.
    std::atomic<bool> secondDone{false};
    VtDArray<Problem> problems;
    RunFrame buffers{2, 2};

    ReportingRun()
    {
        setProblemArrayCount(problems, 2);
        for (int i = 0; i < 2; ++i) {
            problems[i].type = 5;
            problems[i].sysVarIdOffset = i;
            problems[i].sysVarCount = 1;
        }
        problems[0].analysis.analysisData =
            std::make_unique<ReportingAnalysis>("1 2 3", &secondDone, nullptr);
        problems[1].analysis.analysisData =
            std::make_unique<ReportingAnalysis>("4 5 6", nullptr, &secondDone);
    }
};

TEST_F(ProblemSolveTest, ChangesAreReportedInProblemOrderWhicheverFinishesFirst)
{
    const std::vector<std::string> expected = {"PROBLEM1/IMU1/WORLD_POS=1 2 3",
                                               "PROBLEM2/IMU1/WORLD_POS=4 5 6"};
    // With 1 thread the pool's thread and the caller can solve at the same time, so the second
    // problem can finish first and the reports must still come out in problem order.
    for (int threads : {0, 1}) {
        ReportingRun run;
        if (threads == 0) run.secondDone = true;  // one thread solves both in order
        PlainThreadPool pool(threads);
        ChangeLog log;
        ProblemSolveContext context;
        solveAllProblems(context, run.buffers.frame(0), run.problems, &pool, log);
        EXPECT_EQ(log.entries, expected) << threads << " threads";
        EXPECT_EQ(run.buffers.sysVars, (std::vector<float>{1.0f, 1.0f}));
    }
}

TEST_F(ProblemSolveTest, AnObjectProblemForcesTheSequentialPath)
{
    ReportingRun run;
    // The second problem's solve can no longer wait for a third on another thread: the
    // sequential path reports each change as it is made.
    setProblemArrayCount(run.problems, 3);
    run.problems[2].type = 3;
    run.problems[2].sysVarIdOffset = 2;
    // The buffers are replaced before frame(0) is called, as the record holds pointers into them.
    // The third variable makes room for the slice at offset 2.
    run.buffers = RunFrame(2, 3);
    // Set beforehand because the first problem is solved before the second here and would
    // otherwise wait through all its 2000 sleeps.
    run.secondDone = true;
    AnalysisModel model;
    ProblemSolveContext context;
    context.model = &model;
    PlainThreadPool pool(3);
    ChangeLog log;
    solveAllProblems(context, run.buffers.frame(0), run.problems, &pool, log);
    EXPECT_EQ(pool.runs, 0);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"PROBLEM1/IMU1/WORLD_POS=1 2 3",
                                                     "PROBLEM2/IMU1/WORLD_POS=4 5 6"}));
}

TEST_F(ProblemSolveTest, AnEmptyProblemArrayClearsTheVariables)
{
    VtDArray<Problem> problems;
    RunFrame buffers(0, 3);
    // Values other than zero, so that the clearing shows although no problem owns these variables.
    buffers.sysVars = {7.0f, 8.0f, 9.0f};
    PlainThreadPool pool(2);
    ProblemSolveContext context;
    ChangeLog log;
    solveAllProblems(context, buffers.frame(0), problems, &pool, log);
    EXPECT_EQ(pool.runs, 0);
    EXPECT_EQ(buffers.sysVars, (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(log.entries.empty());
}

// The form with the frame's arrays and counts as separate arguments solves as the record
// form: the same values and the same reports, in problem order.
TEST_F(ProblemSolveTest, TheArgumentFormSolvesAsTheRecordForm)
{
    ReportingRun run;
    PlainThreadPool pool(1);
    ChangeLog log;
    ProblemSolveContext context;
    RunFrame& b = run.buffers;
    solveAllProblems(context, b.markers.data(), b.flags.data(), b.rays.data(), int(b.markers.size()),
                     b.rayCounts.data(), b.sysVars.data(), b.pointWeights.data(), b.rayWeights.data(),
                     int(b.sysVars.size()), run.problems, &pool, log, SolveFrameTag{0, 0}, 0);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"PROBLEM1/IMU1/WORLD_POS=1 2 3",
                                                     "PROBLEM2/IMU1/WORLD_POS=4 5 6"}));
    EXPECT_EQ(b.sysVars, (std::vector<float>{1.0f, 1.0f}));
}

// Without the slice's length only indices below 1 are skipped.
TEST(SysVarAdjustments, WithoutASliceLengthOnlyIndicesBelowOneAreSkipped)
{
    VtDArray<SysVarOp_t> ops;
    ops.append({SysVarOp_t::Set, 0, 9.0f});
    ops.append({SysVarOp_t::Set, 3, 0.5f});
    ops.append({SysVarOp_t::Add, 1, 1.0f});
    float values[3] = {1.0f, 2.0f, 3.0f};
    // Indices count from 1: the Set at 3 writes values[2] = 0.5, the Add at 1 makes values[0] = 1
    // + 1 = 2, and the Set at 0 is skipped.
    applySysVarAdjustments(values, ops);
    EXPECT_EQ(values[0], 2.0f);
    EXPECT_EQ(values[1], 2.0f);
    EXPECT_EQ(values[2], 0.5f);
}

TEST_F(ProblemSolveTest, AdjustmentsApplyAroundTheSolve)
{
    struct Case
    {
        const char* name;
        int type;
        SysVarOp_t op;
        std::vector<float> expected;
    };
    // Adjustments run before and after the solve, which writes the marker's 1, 2, 3 over the first
    // three variables. The Add on variable 4 counts twice, 0 + 1 + 1 = 2, as the solve leaves it
    // alone; the Multiply on variable 2 shows only the later pass, 2 * 3 = 6.
    const Case cases[] = {
        {"marker problem", 4, {0, 1, 0.0f}, {1.0f, 2.0f, 3.0f, 0.0f}},
        {"set overrides the solve", 4, {SysVarOp_t::Set, 3, 0.5f}, {1.0f, 2.0f, 0.5f, 0.0f}},
        {"offset twice on an unwritten variable", 4, {SysVarOp_t::Add, 4, 1.0f},
         {1.0f, 2.0f, 3.0f, 2.0f}},
        {"multiplier after the solve", 4, {SysVarOp_t::Multiply, 2, 3.0f}, {1.0f, 6.0f, 3.0f, 0.0f}},
        {"index outside the slice skipped", 4, {SysVarOp_t::Set, 5, 9.0f}, {1.0f, 2.0f, 3.0f, 0.0f}},
        {"unknown kind ignored", 0, {7, 1, 9.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        VtDArray<Problem> problems;
        setProblemArrayCount(problems, 1);
        problems[0].type = c.type;
        problems[0].markerCount = 1;
        problems[0].sysVarCount = 4;
        problems[0].sysVarOps.append(c.op);
        // Five variables for a slice of four, so that index 5 lies inside the run's array but
        // outside the problem's slice.
        RunFrame buffers(1, 5);
        buffers.markers[0] = {1.0f, 2.0f, 3.0f};
        buffers.sysVars.assign(5, 7.0f);
        ProblemSolveContext context;
        ChangeLog log;
        solveAllProblems(context, buffers.frame(0), problems, nullptr, log);
        std::vector<float> expected = c.expected;
        expected.push_back(0.0f);  // the run's variable past the problem's slice
        EXPECT_EQ(buffers.sysVars, expected) << c.name;
    }
}

TEST(ProblemParameterName, PrefixesTheProblemNumber)
{
    // The problem index counts from 0 and the number in the name from 1.
    EXPECT_STREQ(makeProblemParameterName(0, "IMU1/WORLD_POS").c_str(), "PROBLEM1/IMU1/WORLD_POS");
    EXPECT_STREQ(makeProblemParameterName(11, "X").c_str(), "PROBLEM12/X");
}

TEST(ProblemSlices, OverlappingSlicesAreFound)
{
    struct Case
    {
        const char* name;
        int markers[2][2];  // first, count
        int sysVars[2][2];
        bool overlap;
    };
    // A slice covers first to first + count - 1: {0, 4} and {4, 4} hold 0 to 3 and 4 to 7 and only
    // touch, while {0, 5} shares marker 4 with {4, 4}. A count of 0 holds nothing, wherever it
    // starts.
    const Case cases[] = {
        {"adjacent", {{0, 4}, {4, 4}}, {{0, 6}, {6, 6}}, false},
        {"shared marker", {{0, 5}, {4, 4}}, {{0, 6}, {6, 6}}, true},
        {"shared variable", {{0, 4}, {4, 4}}, {{0, 7}, {6, 6}}, true},
        {"empty slice inside another", {{0, 4}, {2, 0}}, {{0, 6}, {3, 0}}, false},
    };
    for (const Case& c : cases) {
        VtDArray<Problem> problems;
        setProblemArrayCount(problems, 3);
        for (int i = 0; i < 2; ++i) {
            problems[i].markerIdOffset = c.markers[i][0];
            problems[i].markerCount = c.markers[i][1];
            problems[i].sysVarIdOffset = c.sysVars[i][0];
            problems[i].sysVarCount = c.sysVars[i][1];
        }
        // The third problem stands clear of the other two, so a pair that is found must be 0 and
        // 1.
        problems[2].markerIdOffset = 100;
        problems[2].sysVarIdOffset = 100;
        const auto pair = findOverlappingProblemSlices(problems);
        EXPECT_EQ(pair.has_value(), c.overlap) << c.name;
        if (pair) {
            EXPECT_EQ(*pair, (std::pair<int, int>{0, 1})) << c.name;
        }
    }
}

} // namespace
