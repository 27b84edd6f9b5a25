// The identification state of a frame without identification: the Generate stage as the
// run calls it (generateAndMovePredictions, every recent entry to be projected, the worst
// case), the marker
// ray table from labelled globs and every marker's point (computeAllMarkerPoints). Time,
// heap allocations per frame and the share of the 8.3 ms frame budget (120 Hz). Then the
// Generate stage of a steady frame (fills and image motion) on lists that the previous
// frame's roll-over left, written on this thread or on another one as a pooled roll-over
// does: as two sweeps (generatePredictions, updateCameraPredictions) and as one.

#include "bench/support/allocation_counter.h"
#include "bench/support/step_cost.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"
#include "tracking/predictions.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;

// The per-marker state Generate reads, from the rig's positions at frames 0 and 1, and the
// camera lists in use with counts M.
struct GenerateState
{
    explicit GenerateState(const test_support::SyntheticRig& rig)
        : C(rig.cameraCount()), M(rig.markerCount()), recent(C), older(C), empty(C, 0),
          finals(M), previousFinals(M), visible(new bool[M]), lastRays(M, 2),
          earlierRays(M, 2), keep(M, 0)
    {
        for (int c = 0; c < C; ++c) {
            recent[c].count = M;
            older[c].count = M;
        }
        for (int m = 0; m < M; ++m) {
            finals[m] = rig.markerPosition(m, 0);
            previousFinals[m] = rig.markerPosition(m, 1);
            visible[m] = true;
        }
    }

    const int C;
    const int M;
    PrevGlobLists recent;
    PrevGlobLists older;
    std::vector<int> empty;
    std::vector<Point> finals, previousFinals;
    const std::unique_ptr<bool[]> visible;
    std::vector<int> lastRays, earlierRays, keep;
};

void BM_GenerateAndMarkerPoints(benchmark::State& state)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = static_cast<int>(state.range(0));
    options.markerCount = static_cast<int>(state.range(1));
    options.pixelNoise = 0.2f;
    options.dropoutRate = 0.1f;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(0);

    // Run-lifetime containers, built once as the run loop does.
    GenerateState g(rig);
    const int C = g.C;
    const int M = g.M;
    for (int c = 0; c < C; ++c)
        for (int m = 0; m < M; ++m) g.older[c].entries[m].markerId = -1;
    std::vector<const Glob_t*> table(static_cast<std::size_t>(C) * M);
    const auto results = std::make_unique<MarkerResultTable>();

    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int c = 0; c < C; ++c)
            for (int m = 0; m < M; ++m) g.recent[c].entries[m].markerId = -1;
        generateAndMovePredictions(frame.globs, g.empty.data(), g.recent, g.older, M,
                                   g.finals.data(), g.visible.get(), g.lastRays.data(),
                                   g.previousFinals.data(), g.visible.get(), g.earlierRays.data(),
                                   rig.calibration(), g.keep.data());
        buildMarkerRayTable(frame.globs, table.data(), results->rayCounts, M, C);
        const bool exceeded =
            computeAllMarkerPoints(*results, table.data(), M, 1.0f, rig.calibration());
        benchmark::DoNotOptimize(exceeded);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(allocation_counter::allocationsBetween(before, after)),
                           benchmark::Counter::kAvgIterations);
    state.counters["of budget"] =
        elapsed.count() / static_cast<double>(state.iterations()) / kFrameBudgetSeconds;
}
// The previous frame's roll-over: older = recent, recent = this frame's observations (about
// two markers in three per camera, scattered), the rest absent.
void rollOverLists(PrevGlobLists& recent, PrevGlobLists& older, int M, int frame)
{
    for (int c = 0; c < recent.count(); ++c) {
        for (int m = 0; m < M; ++m) {
            older[c].entries[m] = recent[c].entries[m];
            const unsigned h = (unsigned(m) * 2654435761u) ^ (unsigned(c * 977 + frame) * 40503u);
            const bool seen = (h >> 13) % 3 != 0;
            recent[c].entries[m] = {float(m + frame), float(c), seen ? m : -1, 0.5f, 0.0f, -1.0f};
        }
        older[c].count = M;
        recent[c].count = M;
    }
}

void BM_GenerateStageAfterRollover(benchmark::State& state)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = static_cast<int>(state.range(0));
    options.markerCount = static_cast<int>(state.range(1));
    const bool elsewhere = state.range(2) != 0;
    const bool oneSweep = state.range(3) != 0;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(0);
    GenerateState g(rig);
    const int M = g.M;
    PrevGlobLists& recent = g.recent;
    PrevGlobLists& older = g.older;
    rollOverLists(recent, older, M, 0);

    // The roll-over thread: takes the frame number from request, answers through done.
    std::atomic<int> request{0}, done{0};
    std::thread roller;
    if (elsewhere) {
        roller = std::thread([&] {
            for (int k = 1;; ++k) {
                int r;
                while ((r = request.load(std::memory_order_acquire)) >= 0 && r < k) {}
                if (r < 0) return;
                rollOverLists(recent, older, M, k);
                done.store(k, std::memory_order_release);
            }
        });
    }
    double seconds = 0.0;
    int k = 0;
    StepCost cost;
    for (auto _ : state) {
        ++k;
        cost.pause();
        if (elsewhere) {
            request.store(k, std::memory_order_release);
            while (done.load(std::memory_order_acquire) < k) {}
        } else {
            rollOverLists(recent, older, M, k);
        }
        cost.resume();
        const auto start = std::chrono::steady_clock::now();
        if (oneSweep) {
            generateAndMovePredictions(frame.globs, g.empty.data(), recent, older, M,
                                       g.finals.data(), g.visible.get(), g.lastRays.data(),
                                       g.previousFinals.data(), g.visible.get(),
                                       g.earlierRays.data(), rig.calibration(), g.keep.data());
        } else {
            generatePredictions(frame.globs, g.empty.data(), recent, older, M, g.finals.data(),
                                g.visible.get(), g.lastRays.data(), g.previousFinals.data(),
                                g.visible.get(), g.earlierRays.data(), rig.calibration());
            updateCameraPredictions(recent, older, frame.globs, g.C, g.keep.data());
        }
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    cost.report(state);
    if (elsewhere) {
        request.store(-1, std::memory_order_release);
        roller.join();
    }
    state.counters["generate_us"] = seconds / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_GenerateStageAfterRollover)
    ->ArgNames({"cameras", "markers", "elsewhere", "one_sweep"})
    ->ArgsProduct({{32}, {600}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_GenerateAndMarkerPoints)
    ->Args({12, 200})
    ->Args({64, 1700})
    ->Unit(benchmark::kMicrosecond);

} // namespace
