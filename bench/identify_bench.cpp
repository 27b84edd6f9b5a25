// The Identify stage (identifyGlobs) per frame on the typical scene (12 cameras, four
// subjects of 50 markers, 0.2 px image noise, 5 % dropouts, two spurious globs a camera) and
// the large one (32 cameras, 600 markers), at 1 and 4 threads, with predictions at the true
// positions of a settled run; and a re-initialisation frame (countdowns running, no 3-D
// terms, Combine and Reassign 3D against the reference positions). Frames cycle through 20
// rig frames; only the stage is timed. The error tolerance is three standard deviations of
// the rays' noise (0.2 px at about 3.1 m over a 500 px focal length: 1.24 mm, so 3.73 mm).
// Counters: median and p99 frame time (us), their share of the 8.3 ms frame budget, heap
// allocations per steady-state frame, the noise and tolerance (mm), the share of timed
// frames that ran the per-camera assignment pipeline ("pipeline_frames"), the share of true
// globs labelled with their marker over the timed frames ("labelled"), and the wrong labels
// of the last frame.

#include "bench/support/allocation_counter.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tests/tracking/identify_scene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;
constexpr int kSubjects = 4;
constexpr int kFrameCycle = 20;

void runIdentify(benchmark::State& state, bool reinit)
{
    const int cameras = static_cast<int>(state.range(0));
    const int markers = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    test_support::SyntheticRigOptions o = identify_test::rigOptions(cameras, markers);
    o.pixelNoise = 0.2f;
    o.dropoutRate = 0.05f;
    o.spuriousGlobs = 2;
    identify_test::Scene s(o);
    const float noise = test_support::rayNoiseAtCentre(o);
    s.run.errorTolerance = 3.0f * noise;
    s.ranges.resize(kSubjects);
    for (int p = 0; p < kSubjects; ++p)
        s.ranges[p] = MarkerRange{p * markers / kSubjects, (p + 1) * markers / kSubjects};

    // The settled run's answers at prediction weight 1 (c = 40), or a re-initialisation frame.
    s.context.reasonableCost = 40.0f;
    s.context.searchMargin = 19.43359f;
    if (reinit) s.context.ownCountdowns = ReinitCountdowns{1, 15, 10};

    ThreadWorkerPool pool;
    if (threads > 1) pool.start(threads - 1);
    WorkerPool* workers = threads > 1 ? &pool : nullptr;

    // Every frame of the cycle once before timing sizes the matrices and scratch.
    for (int f = 0; f < kFrameCycle; ++f) {
        s.takeFrame(5 + f);
        s.identify(workers, reinit);
    }

    std::vector<double> times;
    times.reserve(1 << 20);
    std::uint64_t allocations = 0;
    int pipelineFrames = 0;
    test_support::LabelAgreement labels;
    int frame = 0;
    for (auto _ : state) {
        s.takeFrame(5 + frame);
        if (reinit) {
            for (int m = 0; m < markers; ++m) s.references[m] = s.predicted[m];
        }
        frame = (frame + 1) % kFrameCycle;
        const allocation_counter::Snapshot before = allocation_counter::now();
        const auto t0 = std::chrono::steady_clock::now();
        s.identify(workers, reinit);
        const auto t1 = std::chrono::steady_clock::now();
        const allocation_counter::Snapshot after = allocation_counter::now();
        allocations += allocation_counter::allocationsBetween(before, after);
        if (s.stage.summary().pipelineRan) ++pipelineFrames;
        test_support::countCorrectLabels(s.frame, s.globs, labels);
        const double elapsed = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(elapsed);
        if (times.size() < times.capacity()) times.push_back(elapsed);
    }
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0.0 : times[times.size() / 2];
    const double p99 = times.empty() ? 0.0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["median_us"] = median * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["median_budget_ratio"] = median / kFrameBudgetSeconds;
    state.counters["p99_budget_ratio"] = p99 / kFrameBudgetSeconds;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["noise_mm"] = noise;
    state.counters["tolerance_mm"] = s.run.errorTolerance;
    state.counters["pipeline_frames"] =
        static_cast<double>(pipelineFrames) / static_cast<double>(state.iterations());
    state.counters["labelled"] =
        labels.trueGlobs > 0 ? static_cast<double>(labels.correct) / labels.trueGlobs : 0.0;
    state.counters["wrong_labels"] = s.wrongLabels();
}

void BM_Identify(benchmark::State& state)
{
    runIdentify(state, false);
}

void BM_IdentifyReinitFrame(benchmark::State& state)
{
    runIdentify(state, true);
}

BENCHMARK(BM_Identify)
    ->ArgNames({"cameras", "markers", "threads"})
    ->Args({12, 200, 1})
    ->Args({12, 200, 4})
    ->Args({32, 600, 1})
    ->Args({32, 600, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_IdentifyReinitFrame)
    ->ArgNames({"cameras", "markers", "threads"})
    ->Args({12, 200, 1})
    ->Args({12, 200, 4})
    ->Args({32, 600, 1})
    ->Args({32, 600, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
