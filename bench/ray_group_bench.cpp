// Grouping the rays of a marker that no single dropped ray makes consistent, as the repair
// of inconsistent markers does: one ray per camera of a ring, in camera order, most through
// the marker and a few through a point a few tolerances away, or near enough to meet them
// all (most of the repair's markers: one clique, peeled). chooseRayGroup (adjacency
// matrix, clique search, candidate selection, the choice by cost) and its adjacency matrix
// alone, as flags and as the masks the search takes, on reused scratch: time, heap allocations
// per call and the share of the frame budget.

#include "bench/support/step_cost.h"
#include "tests/support/gen_rays.h"
#include "tracking/ray_clique_finder.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr float kTolerance = 3.7f;
constexpr int kCameras = 64;

// rays rays of cameras 0 .. rays - 1 of a ring of 64; every tenth goes through the wrong
// point, offset tolerances from the marker (far: the wrong rays meet few others, so the
// search splits them off; near: every pair of rays meets, so all form one clique, which the
// selection peels, as most markers the repair groups do). Deterministic noise of up to a
// third of the tolerance.
GenMarkersRays markerRays(int rays, float offset = 4.0f)
{
    const VtPoint marker{40.0f, 900.0f, -25.0f};
    const VtPoint wrong{40.0f + offset * kTolerance, 900.0f,
                        -25.0f - 0.5f * offset * kTolerance};
    std::uint32_t state = 12345u;
    const auto noise = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * (kTolerance / 1.5f);
    };
    GenMarkersRays out;
    for (int c = 0; c < rays; ++c) {
        const VtPoint& t = c % 10 == 9 ? wrong : marker;
        const VtPoint target{t.x + noise(), t.y + noise(), t.z + noise()};
        out.append(test_support::rayThrough(c + 1, test_support::ringCamera(c, kCameras, 3000.0f),
                                            target, c));
    }
    return out;
}

void chooseBench(benchmark::State& state, float offset)
{
    const GenMarkersRays rays = markerRays(static_cast<int>(state.range(0)), offset);
    VtDArray<float> costs;
    for (int r = 0; r < rays.count(); ++r) costs.append(-1.0f - 0.01f * static_cast<float>(r));
    RayGroupScratch scratch;
    RayGroups groups;
    int chosen = chooseRayGroup(groups, rays, costs, kTolerance, scratch);  // warm-up
    const StepCost cost;
    for (auto _ : state) {
        chosen = chooseRayGroup(groups, rays, costs, kTolerance, scratch);
        benchmark::DoNotOptimize(chosen);
    }
    cost.report(state);
    state.counters["chosen"] = chosen;
}
void BM_ChooseRayGroup(benchmark::State& state)
{
    chooseBench(state, 4.0f);
}
BENCHMARK(BM_ChooseRayGroup)->Arg(16)->Arg(32)->Arg(60);

// The wrong rays near enough to meet every other ray: one clique, peeled into the marker and
// the wrong rays.
void BM_ChooseRayGroupOneClique(benchmark::State& state)
{
    chooseBench(state, 1.4f);
}
BENCHMARK(BM_ChooseRayGroupOneClique)->Arg(16)->Arg(32)->Arg(60);

// The adjacency matrix alone, as build makes it.
void adjacencyBench(benchmark::State& state,
                    void (*build)(RayAdjacencyMatrix&, const GenMarkersRays&, float))
{
    const GenMarkersRays rays = markerRays(static_cast<int>(state.range(0)));
    RayAdjacencyMatrix matrix;
    build(matrix, rays, 2.0f * kTolerance);  // warm-up
    const StepCost cost;
    for (auto _ : state) {
        build(matrix, rays, 2.0f * kTolerance);
        benchmark::DoNotOptimize(&matrix);
    }
    cost.report(state);
}

void BM_RayAdjacencyMatrix(benchmark::State& state)
{
    adjacencyBench(state, buildRayAdjacencyMatrix);
}
BENCHMARK(BM_RayAdjacencyMatrix)->Arg(16)->Arg(32)->Arg(60);

// As the clique search takes it: row masks only.
void BM_RayAdjacencyMasks(benchmark::State& state)
{
    adjacencyBench(state, buildRayAdjacencyMasks);
}
BENCHMARK(BM_RayAdjacencyMasks)->Arg(16)->Arg(32)->Arg(60);

} // namespace

BENCHMARK_MAIN();
