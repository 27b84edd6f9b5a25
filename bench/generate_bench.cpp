// The identification state of a frame without identification: the Generate stage
// (generatePredictions with every recent entry to be projected, the worst case), the marker
// ray table from labelled globs and every marker's point (computeAllMarkerPoints). Time,
// heap allocations per frame and the share of the 8.3 ms frame budget (120 Hz).

#include "bench/support/allocation_counter.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"
#include "tracking/predictions.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;

void BM_GenerateAndMarkerPoints(benchmark::State& state)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = static_cast<int>(state.range(0));
    options.markerCount = static_cast<int>(state.range(1));
    options.pixelNoise = 0.2f;
    options.dropoutRate = 0.1f;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(0);
    const int C = rig.cameraCount();
    const int M = rig.markerCount();

    // Run-lifetime containers, built once as the run loop does.
    PrevGlobLists recent(C);
    PrevGlobLists older(C);
    for (int c = 0; c < C; ++c) {
        recent[c].count = M;
        older[c].count = M;
        for (int m = 0; m < M; ++m) older[c].entries[m].markerId = -1;
    }
    std::vector<int> empty(C, 0);
    std::vector<Point> finals(M), previousFinals(M);
    for (int m = 0; m < M; ++m) {
        finals[m] = rig.markerPosition(m, 0);
        previousFinals[m] = rig.markerPosition(m, 1);
    }
    const std::unique_ptr<bool[]> visible(new bool[M]);
    for (int m = 0; m < M; ++m) visible[m] = true;
    std::vector<int> lastRays(M, 2), earlierRays(M, 2);
    std::vector<const Glob_t*> table(static_cast<std::size_t>(C) * M);
    const auto results = std::make_unique<MarkerResultTable>();

    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int c = 0; c < C; ++c)
            for (int m = 0; m < M; ++m) recent[c].entries[m].markerId = -1;
        generatePredictions(frame.globs, empty.data(), recent, older, M, finals.data(),
                            visible.get(), lastRays.data(), previousFinals.data(), visible.get(),
                            earlierRays.data(), rig.calibration());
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
BENCHMARK(BM_GenerateAndMarkerPoints)
    ->Args({12, 200})
    ->Args({64, 1700})
    ->Unit(benchmark::kMicrosecond);

} // namespace
