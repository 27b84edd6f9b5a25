// The whole frame of a run that tracks and solves generated humanoids, in process: one
// humanoid (50 markers) with 12 cameras 4 m out around it, and four side by side (2 m
// apart) with 12 cameras 8 m out, imaged frame by frame from the subject's motion as the
// generated capture images it (0.2 pixel noise, 2 % dropouts, one spurious glob per camera
// and frame, globs without ids). The problems are set up from the capture's project (one
// analyze problem per humanoid after the split), and every frame runs the tracking stages,
// the CreateMotion stage's solve of every problem on the run's pool and the frame's end, as
// `mokar -p` does with -filter_level 0 -error_tolerance 5 -floor_y -1000 and the capture's
// reference markers (the four, farther out, with three standard deviations of their rays'
// noise, 9.7 mm, as the error tolerance: "tolerance_mm"). Each scene runs on 1 and 4
// threads (the caller included).
//
// The subject stands still for 20 frames, speeds up over 30 and then moves at full speed;
// the frames from 60 on are the steady ones measured. Imaging a frame is not timed. Counters
// over the steady frames: median and p99 milliseconds per frame, the calling thread's median
// CPU milliseconds per frame (not stretched by a loaded machine), the median's and p99's
// shares of the 8.3 ms frame of a 120 Hz capture ("median_budget_share", "budget_share"), each
// stage's share of the stage time, heap allocations per frame (every thread; imaging
// excluded), the share of true globs labelled with their marker ("labelled"), the share of
// frames solved ("solved_frames"), line searches per problem and frame, the share of
// problem frames still settling, and a 32-bit hash of every steady frame's solved variables
// ("state_hash", printed in full by --benchmark_format=json: equal at 1 and 4 threads).

#include "analysis/analysis_data.h"
#include "analysis/analysis_services.h"
#include "analysis/problem_setup.h"
#include "bench/support/allocation_counter.h"
#include "capture/prediction_stats.h"
#include "driver/run/stage_statistics.h"
#include "model/model_services.h"
#include "modeldata/model_data_services.h"
#include "solver/numeric_vector.h"
#include "tests/support/subject_capture.h"
#include "tests/support/synthetic_rig.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tracking_run_scene.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kFrameBudgetMs = 8.3;
constexpr int kCameras = 12;
constexpr int kFrames = 300;
constexpr int kFirstSteadyFrame = 60;
constexpr float kErrorTolerance = 5.0f;  // about three standard deviations of a ray's noise at 4 m
constexpr float kFloorY = -1000.0f;

// FNV-1a over bytes.
struct StateHash
{
    std::uint32_t value = 2166136261u;
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 16777619u;
        }
    }
};

// The generated capture's options with 12 cameras. One humanoid keeps the capture's cameras
// 4 m out; four (6 m from end to end) would stand among them, the outer two seen by few and
// lost by identification, so their cameras stand 8 m out.
test_support::SampleCaptureOptions captureOptions(int subjects)
{
    test_support::SampleCaptureOptions o = test_support::subjectCaptureOptions(subjects);
    o.rig.cameraCount = kCameras;
    if (subjects > 1) o.rig.cameraRadius = 8000.0f;
    o.rig.labelGlobs = false;  // the run reads its globs without ids
    o.frameCount = 1;          // the frames are imaged live; only the definitions are read back
    return o;
}

// The statistics tables of the reasonable cost, read once.
const PredictionStats& predictionStats()
{
    static PredictionStats stats;
    static bool read = false;
    if (!read) {
        read = true;
        VtStr error;
        if (!readStatsFile(VtStr(MOKAR_TEST_DATA_DIR "/default_stats.dat"), stats, error))
            std::fprintf(stderr, "subject_run_bench: %s\n", error.c_str());
    }
    return stats;
}

// The error tolerance: the capture's, or three standard deviations of a ray's noise at the
// centre when the cameras are farther out.
float errorTolerance(const test_support::SampleCaptureOptions& options)
{
    return std::max(kErrorTolerance, 3.0f * test_support::rayNoiseAtCentre(options.rig));
}

void fillServices()
{
    test_support::fillTestSystemServices();
    test_support::fillTestToolkitServices();
    VaSetModelServices(VaModelDataServices());
    installAnalysisServices();
}

// The generated capture of subjects humanoids and a tracking run of its project's problems
// over its rig, driven frame by frame as the run loop drives it.
class SubjectRunScene
{
public:
    SubjectRunScene(int subjects, int threads)
        : m_subject(SyntheticSubject::humanoid(subjects)), m_options(captureOptions(subjects)),
          m_directory("mokar_subject_run_bench")
    {
        m_failure = test_support::writeSubjectCapture(m_options, m_subject, m_directory.path(), m_start);
        if (!m_failure.empty()) return;
        test_support::TrackingRunSceneOptions o;
        o.rig = m_options.rig;
        o.threads = threads;
        o.errorTolerance = errorTolerance(m_options);
        o.markerPositions = [this](int k, VtDArray<Point>& positions) {
            test_support::markerPoints(
                m_subject.markerPositions(m_subject.truthAtTime(test_support::subjectMotionTime(m_start, k))),
                positions);
        };
        o.setUpProblems = [this](VtDArray<Problem>& problems) { return setUpProblems(problems); };
        o.model = &m_model;  // the run's analysis context; -p reads none into it
        o.filterLevel = 0.0f;
        o.floorY = kFloorY;
        o.predictionWeight = 1.0f;  // -p with analysis problems
        m_scene = std::make_unique<test_support::TrackingRunScene>(o, predictionStats());
    }

    // Empty when the scene was built, else what failed.
    const std::string& failure() const { return m_failure; }
    int problemCount() const { return m_scene->problems().count(); }
    float toleranceMm() const { return errorTolerance(m_options); }

    // Images frame k of the subject's motion into the run's glob lists.
    void image(int k) { m_scene->image(k); }
    // The frame head, the tracking stages with the solve, then the frame's end. Returns
    // whether the frame was solved.
    bool track(int k)
    {
        m_scene->track(k);
        return m_scene->lastSolveFrame() == k;
    }

    // Folds every problem's solved variables into hash.
    void hashVariables(StateHash& hash) const
    {
        for (int p = 0; p < problemCount(); ++p) {
            const AnalysisSolverState* s = solverState(p);
            if (s == nullptr || s->variables == nullptr) continue;
            hash.add(s->variables->values, sizeof(double) * s->variables->count);
        }
    }

    // Line searches of every problem's solves so far, and the problems still settling.
    long long lineSearches() const
    {
        long long total = 0;
        for (int p = 0; p < problemCount(); ++p) {
            if (const AnalysisSolverState* s = solverState(p)) total += s->analyzeManager.lineSearchCount();
        }
        return total;
    }
    int settlingProblems() const
    {
        int settling = 0;
        for (int p = 0; p < problemCount(); ++p) {
            if (const AnalysisSolverState* s = solverState(p)) settling += s->settleCounter > 0 ? 1 : 0;
        }
        return settling;
    }

    void countLabels(test_support::LabelAgreement& agreement) const
    {
        test_support::countCorrectLabels(m_scene->frame(), m_scene->globs(), agreement);
    }

    StageStatistics& stageStatistics() { return m_scene->stageStatistics(); }

private:
    // Problem p's solver state; null when it has none.
    const AnalysisSolverState* solverState(int p) const
    {
        const auto* data = dynamic_cast<const AnalysisData*>(m_scene->problems()[p].analysis.analysisData.get());
        return data != nullptr ? data->solverState.get() : nullptr;
    }

    // The capture's project's problems, set up as the run's start-up sets them up for -p,
    // from the capture's directory (the project names its files from there). Returns the
    // system-variable total.
    int setUpProblems(VtDArray<Problem>& problems)
    {
        char previous[4096];
        if (::getcwd(previous, sizeof previous) == nullptr || ::chdir(m_directory.path().c_str()) != 0) {
            m_failure = "cannot enter the capture directory";
            return 0;
        }
        VtStr occlusionMap, calibration, rawData, globIds;
        VtArray<int> markerIdMap, sysVarIdMap;
        int sysVarCount = 0;
        int markerCount = 0;
        int highestSysVarId = 0;
        int realMarkerCount = 0;
        setupProblemsFromProject(problems, test_support::kSubjectProjectFile, occlusionMap, calibration, rawData,
                                 globIds, VtStr(), VtDArray<int>(), false, sysVarCount, markerCount, markerIdMap,
                                 sysVarIdMap, highestSysVarId, realMarkerCount);
        if (::chdir(previous) != 0) m_failure = "cannot leave the capture directory";
        if (VtDefaultStatus.hasMessages()) m_failure = "the project's problems were not set up";
        if (markerCount != m_subject.markerCount()) m_failure = "the problems do not hold the subject's markers";
        return sysVarCount;
    }

    SyntheticSubject m_subject;
    test_support::SampleCaptureOptions m_options;
    test_support::SubjectMotionStart m_start;
    test_support::TempDir m_directory;
    std::string m_failure;
    AnalysisModel m_model;
    std::unique_ptr<test_support::TrackingRunScene> m_scene;
};

// CPU time of the calling thread: unlike the wall time, not stretched by other processes.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const std::size_t last = values.size() - 1;
    return values[std::min(last, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

void BM_SubjectRunFrames(benchmark::State& state)
{
    const int subjects = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    fillServices();
    SubjectRunScene scene(subjects, threads);
    if (!scene.failure().empty()) {
        state.SkipWithError(scene.failure().c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<double> ms;
        std::vector<double> callerCpuMs;
        std::uint64_t allocations = 0;
        int solved = 0;
        int settling = 0;
        long long searchesBefore = 0;
        StateHash hash;
        test_support::LabelAgreement labels;
        for (int k = 0; k < kFrames; ++k) {
            scene.image(k);
            if (k == kFirstSteadyFrame) {
                for (int64_t& a : scene.stageStatistics().accumulators) a = 0;
                searchesBefore = scene.lineSearches();
            }
            const allocation_counter::Snapshot before = allocation_counter::now();
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            const bool frameSolved = scene.track(k);
            const auto end = std::chrono::steady_clock::now();
            const double cpuMs = threadCpuMs() - cpuStart;
            const allocation_counter::Snapshot after = allocation_counter::now();
            if (k < kFirstSteadyFrame) continue;
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            callerCpuMs.push_back(cpuMs);
            allocations += allocation_counter::allocationsBetween(before, after);
            if (frameSolved) ++solved;
            settling += scene.settlingProblems();
            scene.countLabels(labels);
            scene.hashVariables(hash);
        }
        const double frames = static_cast<double>(ms.size());
        state.counters["median_ms"] = quantile(ms, 0.5);
        state.counters["p99_ms"] = quantile(ms, 0.99);
        state.counters["caller_cpu_median_ms"] = quantile(callerCpuMs, 0.5);
        state.counters["budget_share"] = quantile(ms, 0.99) / kFrameBudgetMs;
        state.counters["median_budget_share"] = quantile(ms, 0.5) / kFrameBudgetMs;
        state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
        state.counters["solved_frames"] = solved / frames;
        state.counters["labelled"] =
            labels.trueGlobs > 0 ? static_cast<double>(labels.correct) / labels.trueGlobs : 0.0;
        state.counters["problems"] = scene.problemCount();
        state.counters["tolerance_mm"] = scene.toleranceMm();
        state.counters["settling_share"] = settling / (frames * scene.problemCount());
        state.counters["line_searches_per_solve"] =
            static_cast<double>(scene.lineSearches() - searchesBefore) / (frames * scene.problemCount());
        state.counters["state_hash"] = static_cast<double>(hash.value);
        const StageStatistics& stats = scene.stageStatistics();
        int64_t total = 0;
        for (int s = 0; s < kStageCount; ++s) total += stats.accumulators[s];
        for (int s = 0; s < kStageCount; ++s) {
            if (stats.accumulators[s] == 0 || total == 0) continue;
            state.counters[std::string("share_") + stageReportName(static_cast<Stage>(s))] =
                static_cast<double>(stats.accumulators[s]) / static_cast<double>(total);
        }
    }
}

BENCHMARK(BM_SubjectRunFrames)
    ->ArgNames({"subjects", "threads"})
    ->ArgsProduct({{1, 4}, {1, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
