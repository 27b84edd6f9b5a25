// Pattern point reconstruction (PatternPointReconstructor::reconstruct) on the typical scene:
// 12 cameras and four subjects of 50 markers of the synthetic rig (image noise, dropouts,
// stray globs), each subject a pattern linking every marker to its next three, one subject's
// labels cleared so that its globs are reconstructed. The matcher is a stand-in that leaves
// the ids as they are, so only the reconstruction, the pruning and the write-back are timed,
// and every frame starts from the same glob labels. Counters: heap allocations per
// steady-state frame and the share of the 8.3 ms frame budget.
#include "bench/support/allocation_counter.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/pattern_point_reconstruction.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;

void keepIds(VtDArray<int>&, const VtDArray<VtPoint>&, const VtDArray<PatternInfo*>&, float,
             float)
{
}

void BM_ReconstructPatternPoints(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const int markers = static_cast<int>(state.range(1));
    test_support::SyntheticRigOptions o = test_support::rigOptions(cameras, markers);
    o.pixelNoise = 0.5f;
    o.dropoutRate = 0.1f;
    o.spuriousGlobs = 10;
    const test_support::SyntheticRig rig(o);
    const test_support::SyntheticFrame frame = rig.frame(5);

    auto table = std::make_unique<MarkerResultTable>();
    for (int m = 0; m < markers; ++m) {
        int rays = 0;
        for (int c = 0; c < cameras; ++c) rays += frame.globOfMarker[c][m] >= 0;
        table->rayCounts[m] = m < 50 ? 0 : rays;
        table->points[m] = frame.truePoints[m];
    }
    std::vector<PatternInfo> infos(markers / 50);
    VtDArray<PatternInfo*> patterns;
    for (int s = 0; s < markers / 50; ++s) {
        for (int a = 50 * s; a < 50 * s + 50; ++a) {
            for (int b = a + 1; b < a + 4 && b < 50 * s + 50; ++b) {
                const float d = frame.truePoints[a].distanceTo(frame.truePoints[b]);
                infos[s].pattern.constraints.append({a + 1, b + 1, d, 0.25f});
            }
        }
        patterns.append(&infos[s]);
    }
    GlobLists start = frame.globs;
    for (int c = 0; c < cameras; ++c)
        for (int g = 0; g < start[c].count; ++g)
            if (start[c].globs[g].markerId < 50) start[c].globs[g].markerId = -1;

    PatternReconstructionFrame settings;
    settings.table = table.get();
    settings.calibration = &rig.calibration();
    settings.errorTolerance = 2.0f;
    PatternPointReconstructor reconstructor;
    VtDArray<int> status;
    GlobLists globs = start;
    PatternReconstructionSummary summary =
        reconstructor.reconstruct(globs, patterns, 2, keepIds, status, FLT_MAX, settings);

    std::uint64_t allocations = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        for (int c = 0; c < cameras; ++c) globs[c] = start[c];
        const allocation_counter::Snapshot before = allocation_counter::now();
        const auto t0 = std::chrono::steady_clock::now();
        summary = reconstructor.reconstruct(globs, patterns, 2, keepIds, status, FLT_MAX,
                                            settings);
        const auto t1 = std::chrono::steady_clock::now();
        const allocation_counter::Snapshot after = allocation_counter::now();
        allocations += allocation_counter::allocationsBetween(before, after);
        const double elapsed = std::chrono::duration<double>(t1 - t0).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        benchmark::DoNotOptimize(summary);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["budget_ratio"] = seconds / frames / kFrameBudgetSeconds;
    state.counters["rays"] = summary.rayCount;
    state.counters["candidates"] = summary.candidateCount;
    state.counters["anchors"] = summary.anchorCount;
}

BENCHMARK(BM_ReconstructPatternPoints)
    ->ArgNames({"cameras", "markers"})
    ->Args({12, 200})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
