// The tracking stages of the run loop in process, frame after frame over synthetic scenes:
// (a) 12 cameras, 4 problems of 50 markers; (b) 32 cameras, 600 markers; (c) 64 cameras,
// 1700 markers; the markers move with one common path, 0.2 pixel noise, 5 % dropouts, 2
// spurious globs per camera, unlabelled globs, reference positions from the first frame.
// Error tolerance: three standard deviations of the rays' noise (0.2 px at about 3.1 m over
// a 500 px focal length, 1.24 mm a ray, so 3.73 mm; "noise_mm" and "tolerance_mm" below).
// BM_RunLoopStress runs scene (b) at the former tight tolerance of 2 mm, below the noise,
// where almost every frame runs the per-camera assignment pipeline. Each scene runs on 1, 4
// and 8 threads. Reported: frames per second, the median and 90th-percentile time per frame,
// the median against the 120 Hz budget (8.3 ms), each stage's share of the stage time, the
// share of true globs labelled with their marker ("labelled"), the share of frames in which
// an Identify pass ran the per-camera pipeline ("pipeline_frames"), heap allocations per
// frame once the scene has settled, peak heap and peak RSS, and a 32-bit hash of every
// frame's glob ids and marker points ("state_hash", computed untimed; equal at every thread
// count). Once, untimed, scene (a) runs at 1 and 4 threads and compares every glob id and
// every marker point bit for bit ("identical_1_4").

#include "bench/support/allocation_counter.h"
#include "capture/prediction_stats.h"
#include "driver/run/stage_statistics.h"
#include "tests/support/synthetic_rig.h"
#include "tests/support/tracking_run_scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr double kFrameBudgetMs = 8.3;
constexpr int kProblemMarkers = 50;
constexpr int kSettleFrames = 30;

constexpr float kPixelNoise = 0.2f;

struct SceneShape
{
    int cameras;
    int markers;
    float tolerance;  // error tolerance, scene units; 0: three standard deviations of the noise
};
constexpr SceneShape kScenes[] = {{12, 200, 0.0f}, {32, 600, 0.0f}, {64, 1700, 0.0f}};
constexpr SceneShape kStressScene = {32, 600, 2.0f};

test_support::SyntheticRigOptions rigOptions(const SceneShape& shape)
{
    test_support::SyntheticRigOptions o;
    o.cameraCount = shape.cameras;
    o.markerCount = shape.markers;
    o.seed = 26;
    o.markerSpread = 900.0f;
    o.markerAmplitude = 4.0f;
    o.subjectAmplitude = 150.0f;
    o.pixelNoise = kPixelNoise;
    o.dropoutRate = 0.05f;
    o.spuriousGlobs = 2;
    o.labelGlobs = false;
    return o;
}

float sceneTolerance(const SceneShape& shape)
{
    if (shape.tolerance > 0.0f) return shape.tolerance;
    return 3.0f * test_support::rayNoiseAtCentre(rigOptions(shape));
}

// FNV-1a over 32-bit words.
struct StateHash
{
    std::uint32_t value = 2166136261u;
    void add(std::uint32_t word)
    {
        for (int b = 0; b < 4; ++b) {
            value ^= (word >> (8 * b)) & 0xffu;
            value *= 16777619u;
        }
    }
};

// The statistics tables the scenes' reasonable cost is solved on, read once.
PredictionStats gStats;

// One tracking run over a synthetic rig, with the records it tracks into.
class RunLoopScene
{
public:
    RunLoopScene(const SceneShape& shape, int threads)
        : m_scene(sceneOptions(shape, threads), gStats), m_cameras(shape.cameras),
          m_markers(shape.markers)
    {
    }

    // Images frame k (not part of the frame's work).
    void image(int k) { m_scene.image(k); }

    // The frame head's countdowns, seeding and reasonable cost, then the tracking stages.
    void track(int k) { m_scene.track(k); }

    void appendState(std::vector<int>& ids, std::vector<float>& points)
    {
        const GlobLists& globs = m_scene.globs();
        for (int c = 0; c < m_cameras; ++c) {
            for (int g = 0; g < globs[c].count; ++g) ids.push_back(globs[c].globs[g].markerId);
        }
        for (int m = 0; m < m_markers; ++m) {
            const Point& p = m_scene.results().points[m];
            points.insert(points.end(), {p.x, p.y, p.z});
        }
    }

    // Folds the frame's glob ids and marker points into hash.
    void hashState(StateHash& hash) const
    {
        const GlobLists& globs = m_scene.globs();
        for (int c = 0; c < m_cameras; ++c) {
            for (int g = 0; g < globs[c].count; ++g)
                hash.add(static_cast<std::uint32_t>(globs[c].globs[g].markerId));
        }
        for (int m = 0; m < m_markers; ++m) {
            const Point& p = m_scene.results().points[m];
            for (const float v : {p.x, p.y, p.z}) {
                std::uint32_t word = 0;
                std::memcpy(&word, &v, sizeof word);
                hash.add(word);
            }
        }
    }

    // Adds the frame's true globs and those labelled with their marker to agreement.
    void countLabels(test_support::LabelAgreement& agreement) const
    {
        test_support::countCorrectLabels(m_scene.frame(), m_scene.globs(), agreement);
    }

    StageStatistics& stageStatistics() { return m_scene.stageStatistics(); }
    // Identify passes that ran the per-camera pipeline so far.
    long long pipelinePasses() { return m_scene.run().identifyStage().pipelinePasses(); }

private:
    static test_support::TrackingRunSceneOptions sceneOptions(const SceneShape& shape, int threads)
    {
        test_support::TrackingRunSceneOptions o;
        o.rig = rigOptions(shape);
        o.threads = threads;
        o.errorTolerance = sceneTolerance(shape);
        o.markersPerProblem = kProblemMarkers;
        return o;
    }

    test_support::TrackingRunScene m_scene;
    int m_cameras;
    int m_markers;
};

void setUpServices()
{
    static bool done = false;
    if (done) return;
    done = true;
    VtStr error;
    if (!readStatsFile(VtStr(MOKAR_TEST_DATA_DIR "/default_stats.dat"), gStats, error)) {
        std::fprintf(stderr, "run_loop_bench: %s\n", error.c_str());
    }
}

// Scene (a) at 1 and 4 threads, every glob id and marker point of every frame.
bool identicalAtOneAndFourThreads()
{
    std::vector<int> ids[2];
    std::vector<float> points[2];
    const int threads[2] = {1, 4};
    for (int i = 0; i < 2; ++i) {
        RunLoopScene scene(kScenes[0], threads[i]);
        for (int k = 0; k < 60; ++k) {
            scene.image(k);
            scene.track(k);
            scene.appendState(ids[i], points[i]);
        }
    }
    return ids[0] == ids[1] && points[0].size() == points[1].size() &&
           std::memcmp(points[0].data(), points[1].data(), points[0].size() * sizeof(float)) == 0;
}

void runScene(benchmark::State& state, const SceneShape& shape, int threads)
{
    setUpServices();
    RunLoopScene scene(shape, threads);
    StateHash hash;
    int k = 0;
    for (; k < kSettleFrames; ++k) {
        scene.image(k);
        scene.track(k);
        scene.hashState(hash);
    }
    StageStatistics& stats = scene.stageStatistics();
    for (int64_t& a : stats.accumulators) a = 0;

    // The bench's own storage is taken before the count starts.
    std::vector<double> frameMs;
    frameMs.reserve(static_cast<std::size_t>(state.max_iterations));
    test_support::LabelAgreement labels;
    allocation_counter::resetPeak();
    const allocation_counter::Snapshot before = allocation_counter::now();
    double elapsedMs = 0.0;
    std::uint64_t imagingAllocations = 0;
    int pipelineFrames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const allocation_counter::Snapshot imageStart = allocation_counter::now();
        scene.image(k);
        imagingAllocations +=
            allocation_counter::allocationsBetween(imageStart, allocation_counter::now());
        state.ResumeTiming();
        const long long passesBefore = scene.pipelinePasses();
        const auto start = std::chrono::steady_clock::now();
        scene.track(k);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        elapsedMs += ms;
        frameMs.push_back(ms);
        state.PauseTiming();
        if (scene.pipelinePasses() > passesBefore) ++pipelineFrames;
        const allocation_counter::Snapshot countStart = allocation_counter::now();
        scene.countLabels(labels);
        scene.hashState(hash);
        imagingAllocations +=
            allocation_counter::allocationsBetween(countStart, allocation_counter::now());
        state.ResumeTiming();
        ++k;
    }
    const allocation_counter::Snapshot after = allocation_counter::now();

    const double frames = static_cast<double>(state.iterations());
    // The stages' allocations: imaging the frame is not counted.
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after) -
                            imagingAllocations) /
        frames;
    // The median frame is what the budget is judged on: a shared machine's stalls land in
    // the mean and the tail.
    std::sort(frameMs.begin(), frameMs.end());
    const double medianMs = frameMs.empty() ? 0.0 : frameMs[frameMs.size() / 2];
    const double p90Ms = frameMs.empty() ? 0.0 : frameMs[frameMs.size() * 9 / 10];
    state.counters["frames_per_s"] = frames / (elapsedMs / 1000.0);
    state.counters["median_ms"] = medianMs;
    state.counters["p90_ms"] = p90Ms;
    state.counters["budget_ratio"] = medianMs / kFrameBudgetMs;
    state.counters["noise_mm"] = test_support::rayNoiseAtCentre(rigOptions(shape));
    state.counters["tolerance_mm"] = sceneTolerance(shape);
    state.counters["labelled"] =
        labels.trueGlobs > 0 ? static_cast<double>(labels.correct) / labels.trueGlobs : 0.0;
    state.counters["pipeline_frames"] = static_cast<double>(pipelineFrames) / frames;
    state.counters["state_hash"] = static_cast<double>(hash.value);
    state.counters["peak_heap_mb"] = static_cast<double>(after.peakBytes) / (1024.0 * 1024.0);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    int64_t total = 0;
    for (int s = 0; s < kStageCount; ++s) total += stats.accumulators[s];
    for (int s = 0; s < kStageCount; ++s) {
        if (stats.accumulators[s] == 0) continue;
        state.counters[std::string("share_") + stageReportName(static_cast<Stage>(s))] =
            total > 0 ? static_cast<double>(stats.accumulators[s]) / static_cast<double>(total)
                      : 0.0;
    }
}

void BM_RunLoopFrames(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(1));
    runScene(state, kScenes[state.range(0)], threads);
    if (state.range(0) == 0 && threads == 1) {
        state.counters["identical_1_4"] = identicalAtOneAndFourThreads() ? 1.0 : 0.0;
    }
}

void BM_RunLoopStress(benchmark::State& state)
{
    runScene(state, kStressScene, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_RunLoopFrames)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

// Scene (c) takes a good part of a second a frame on one thread: fewer frames.
BENCHMARK(BM_RunLoopFrames)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{2}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

BENCHMARK(BM_RunLoopStress)
    ->ArgNames({"threads"})
    ->Args({1})
    ->Args({4})
    ->Args({8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
