// Prediction-based reassignment (PredReassignment::predReassign) on the typical scene: 12
// cameras and four subjects of 50 markers of the synthetic rig (image noise, dropouts, stray
// globs), predictions at the true positions with last frame's velocities, two pairs of
// swapped identities and some globs left unassigned, so that every frame relabels, rescues
// and claims. Each frame starts from the same labelled globs; only the step itself is timed.
// Counters: heap allocations per steady-state frame and the share of the 8.3 ms frame budget.

#include "bench/support/allocation_counter.h"
#include "tests/tracking/pred_reassign_scene.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;

void BM_PredReassign(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const int markers = static_cast<int>(state.range(1));
    test_support::SyntheticRigOptions o = pred_reassign_test::rigOptions(cameras, markers);
    o.pixelNoise = 0.5f;
    o.dropoutRate = 0.1f;
    o.spuriousGlobs = 10;
    pred_reassign_test::Scene s(o);
    const int frameIndex = 5;
    pred_reassign_test::takeRigFrame(s, frameIndex);
    const test_support::SyntheticFrame frame = s.rig.frame(frameIndex);
    s.setTrueCandidates(frame);
    // The frame as identification left it: 3 <-> 7 and 60 <-> 61 swapped, every 29th glob
    // unassigned.
    GlobLists start = s.globs;
    for (int c = 0; c < cameras; ++c) {
        for (int g = 0; g < start[c].count; ++g) {
            int& id = start[c].globs[g].markerId;
            if ((c * 131 + g) % 29 == 0) id = -1;
            else if (id == 3 || id == 7) id = 10 - id;
            else if (id == 60 || id == 61) id = 121 - id;
        }
    }
    // One frame before timing sizes the matrix cells, the solver and the relabelling's
    // record.
    s.globs = start;
    s.prepare();
    s.run(true);

    std::uint64_t allocations = 0;
    double seconds = 0.0;
    bool changed = false;
    for (auto _ : state) {
        s.globs = start;
        s.prepare();
        const allocation_counter::Snapshot before = allocation_counter::now();
        const auto t0 = std::chrono::steady_clock::now();
        changed = s.run(true);
        const auto t1 = std::chrono::steady_clock::now();
        const allocation_counter::Snapshot after = allocation_counter::now();
        allocations += allocation_counter::allocationsBetween(before, after);
        const double elapsed = std::chrono::duration<double>(t1 - t0).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        benchmark::DoNotOptimize(changed);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["budget_ratio"] = seconds / frames / kFrameBudgetSeconds;
    state.counters["relabelled"] = changed ? 1.0 : 0.0;
}

BENCHMARK(BM_PredReassign)
    ->ArgNames({"cameras", "markers"})
    ->Args({12, 200})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
