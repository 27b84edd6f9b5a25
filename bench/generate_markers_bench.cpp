// Marker generation from camera rays (generateMarkers) on rays of synthetic rig frames:
// 100, 1000 and 4000 rays. Time per call, heap allocations per call in steady state, peak
// live heap bytes of the first call on a fresh generator, and the share of the 8.3 ms frame
// budget (120 Hz). BM_AdjacentRayPairs: the pair enumeration alone on 32 cameras (about
// 1000 and 4200 rays, as the stress scene releases), as linking runs it (1: camera pairs
// indexed by angle from 512 second-camera rays, tested four pairs at a time below), with every
// camera pair indexed (2) and testing every pair one by one (0), with the adjacent pairs
// found. On a pool of 1, 4 and 8 threads, 32-camera frames:
// BM_GenerateMarkersOnPool the whole generation (about 300 and 4000 rays), BM_LinkRaysOnPool
// the ray graph (about 300 and 1000 rays), BM_LinkReleasedRaysOnPool that of the 4 %-seen
// 1000-marker frame below. BM_SelectMarkerCandidates: the candidate selection
// alone, serial, on the cliques of 64-camera frames: 62 and 250 markers each seen by 95 % of
// the cameras (about 4000 and 16000 rays, a few large cliques), and 1000 markers each seen by
// 4 % (about 2700 rays in some 22,000 cliques of mostly two or three rays, as the released
// rays of a 64-camera, 1700-marker scene make); room: the selector starts with room for
// cliques of that many rays, as after a frame that released whole markers.
// BM_SelectMarkerCandidatesOnPool: the selection of the 4 %-seen frames of 1000 and 1700
// markers on a pool of 1 and 8 threads, as the frame runs it. BM_SelectFewCliques: one
// serial call on the cliques of 1 and 2 markers seen by 95 % of 64 cameras, without spurious
// globs (a clique or two of about 60 rays), as the repair of a frame makes hundreds of.
// BM_NormaliseRayCliques: the cliques of that 1000-marker frame made distinct and sorted, on
// a pool of 1 and 8 threads.
// BM_GrowRayCliques: the cliques of that frame grown from its ray graph, on a pool of 1 and 8
// threads.

#include "bench/support/allocation_counter.h"
#include "bench/support/step_cost.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tests/support/gen_rays.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/marker_generation.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;
constexpr float kTolerance = 2.0f;

// Every glob of the frame as a ray: cameras cameras, markers markers, each seen by a camera
// with the chance seen, and spurious unlabelled globs per camera.
GenMarkersRays rigRaysOfMarkers(int markers, int cameras, float seen, int spurious = 1)
{
    test_support::SyntheticRigOptions options;
    options.cameraCount = cameras;
    options.markerCount = markers;
    options.pixelNoise = 0.2f;
    options.dropoutRate = 1.0f - seen;
    options.spuriousGlobs = spurious;
    options.labelGlobs = false;
    const test_support::SyntheticRig rig(options);
    const test_support::SyntheticFrame frame = rig.frame(0);
    return test_support::globRays(frame.globs, rig.calibration());
}

// Markers for about rayCount rays on cameras cameras.
GenMarkersRays rigRays(int rayCount, int cameras = 10)
{
    return rigRaysOfMarkers(rayCount / cameras, cameras, 0.95f);
}

void BM_GenerateMarkers(benchmark::State& state)
{
    const GenMarkersRays rays = rigRays(static_cast<int>(state.range(0)));
    VtDArray<int> rayMarker;

    allocation_counter::resetPeak();
    const allocation_counter::Snapshot cold = allocation_counter::now();
    vt_genmarkers::MarkerGenerator generator;
    const int markers = generator.generate(rayMarker, rays, 2, kTolerance);
    const allocation_counter::Snapshot first = allocation_counter::now();
    for (int k = 0; k < 30; ++k) generator.generate(rayMarker, rays, 2, kTolerance);
    const allocation_counter::Snapshot warm = allocation_counter::now();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.generate(rayMarker, rays, 2, kTolerance));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    state.counters["rays"] = rays.count();
    state.counters["markers"] = markers;
    state.counters["peak heap bytes"] = static_cast<double>(first.peakBytes - cold.liveBytes);
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocation_counter::allocationsBetween(warm, after)),
                           benchmark::Counter::kAvgIterations);
    state.counters["of budget"] =
        elapsed.count() / static_cast<double>(state.iterations()) / kFrameBudgetSeconds;
}
BENCHMARK(BM_GenerateMarkers)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_AdjacentRayPairs(benchmark::State& state)
{
    const GenMarkersRays rays = rigRays(static_cast<int>(state.range(0)), 32);
    const bool indexed = state.range(1) != 0;
    RayPairScratch scratch;
    if (state.range(1) == 2) scratch.indexFromSecondRays = 0;
    int pairs = 0;
    const auto count = [&pairs](int, int) { ++pairs; };
    const VtFunctionBase<void(int, int)> callback(count);
    const auto enumerate = [&] {
        pairs = 0;
        if (indexed) {
            forEachAdjacentRayPair(rays, callback, 2.0f * kTolerance, scratch);
        } else {
            forEachAdjacentRayPairTestingAll(rays, callback, 2.0f * kTolerance);
        }
    };
    enumerate();
    const StepCost cost;
    for (auto _ : state) enumerate();
    cost.report(state);
    state.counters["rays"] = rays.count();
    state.counters["pairs"] = pairs;
}
BENCHMARK(BM_AdjacentRayPairs)
    ->ArgNames({"rays", "indexed"})
    ->ArgsProduct({{300, 1000, 4200}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

void BM_GenerateMarkersOnPool(benchmark::State& state)
{
    const GenMarkersRays rays = rigRays(static_cast<int>(state.range(0)), 32);
    ThreadWorkerPool pool;
    pool.start(static_cast<int>(state.range(1)) - 1);  // the calling thread works too
    VtDArray<int> rayMarker;
    vt_genmarkers::MarkerGenerator generator;
    int markers = generator.generate(rayMarker, rays, 2, kTolerance, &pool);
    const StepCost cost;
    for (auto _ : state) {
        markers = generator.generate(rayMarker, rays, 2, kTolerance, &pool);
        benchmark::ClobberMemory();
    }
    cost.report(state);
    state.counters["rays"] = rays.count();
    state.counters["markers"] = markers;
}
BENCHMARK(BM_GenerateMarkersOnPool)
    ->ArgNames({"rays", "threads"})
    ->ArgsProduct({{300, 4000}, {1, 4, 8}})
    ->Unit(benchmark::kMicrosecond);

// The ray graph of rays on a pool of state.range(1) threads.
void linkRaysOnPool(benchmark::State& state, const GenMarkersRays& rays)
{
    const int threads = static_cast<int>(state.range(1));
    ThreadWorkerPool pool;
    pool.start(threads - 1);  // the calling thread works too
    RayAdjacencyList links;
    RayGraph graph;
    RayPairScratch scratch;
    PooledRayPairScratch pooled;
    linkRays(links, graph, rays, kTolerance, scratch, pooled, &pool);
    const StepCost cost;
    for (auto _ : state) {
        linkRays(links, graph, rays, kTolerance, scratch, pooled, &pool);
        benchmark::ClobberMemory();
    }
    cost.report(state);
    int ends = 0;
    for (int r = 0; r < rays.count(); ++r) ends += graph.counts[r];
    state.counters["rays"] = rays.count();
    state.counters["links"] = ends / 2;
}

void BM_LinkRaysOnPool(benchmark::State& state)
{
    linkRaysOnPool(state, rigRays(static_cast<int>(state.range(0)), 32));
}
BENCHMARK(BM_LinkRaysOnPool)
    ->ArgNames({"rays", "threads"})
    ->ArgsProduct({{300, 1000}, {1, 4, 8}})
    ->Unit(benchmark::kMicrosecond);

// The same on 64 cameras, 1000 markers each seen by 4 % of them.
void BM_LinkReleasedRaysOnPool(benchmark::State& state)
{
    linkRaysOnPool(state, rigRaysOfMarkers(static_cast<int>(state.range(0)), 64, 0.04f));
}
BENCHMARK(BM_LinkReleasedRaysOnPool)
    ->ArgNames({"markers", "threads"})
    ->ArgsProduct({{1000}, {1, 4, 8}})
    ->Unit(benchmark::kMicrosecond);

// The cliques grown from the rays' graph, not yet made distinct.
vt_genmarkers::CliqueList grownCliques(const GenMarkersRays& rays)
{
    RayAdjacencyList links;
    RayGraph graph;
    RayPairScratch scratch;
    linkRays(links, graph, rays, kTolerance, scratch);
    vt_genmarkers::CliqueList cliques;
    growRayCliques(graph, rays, cliques);
    return cliques;
}

// The selection on the cliques of a 64-camera frame of markers markers, each seen by a
// camera with the chance seen % (and spurious globs per camera), with room for cliques of
// room rays at the start, serial (threads 0) or on a pool of threads threads (the calling
// thread works too).
void selectCandidates(benchmark::State& state, int markers, int seen, int room, int threads,
                      int spurious = 1)
{
    const GenMarkersRays rays =
        rigRaysOfMarkers(markers, 64, static_cast<float>(seen) / 100.0f, spurious);
    vt_genmarkers::CliqueList cliques = grownCliques(rays);
    std::vector<int> order;
    normaliseRayCliques(cliques, order);
    ThreadWorkerPool threadPool;
    if (threads > 0) threadPool.start(threads - 1);
    WorkerPool* const pool = threads > 0 ? &threadPool : nullptr;
    vt_genmarkers::MarkerCandidateSelector selector;
    // Room for cliques of this many rays, as a selector has after a frame of large cliques.
    selector.reserve({0, room, 0});
    int found = selector.select(rays, cliques, 2, kTolerance, pool);
    const StepCost cost;
    for (auto _ : state) {
        found = selector.select(rays, cliques, 2, kTolerance, pool);
        benchmark::ClobberMemory();
    }
    cost.report(state);
    state.counters["rays"] = rays.count();
    state.counters["cliques"] = cliques.count();
    state.counters["markers"] = found;
}

void BM_SelectMarkerCandidates(benchmark::State& state)
{
    selectCandidates(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                     static_cast<int>(state.range(2)), 0);
}
BENCHMARK(BM_SelectMarkerCandidates)
    ->ArgNames({"markers", "seen%", "room"})
    ->Args({62, 95, 0})
    ->Args({250, 95, 0})
    ->Args({1000, 4, 0})
    ->Args({1000, 4, 64})
    ->Unit(benchmark::kMicrosecond);

void BM_SelectMarkerCandidatesOnPool(benchmark::State& state)
{
    selectCandidates(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                     0, static_cast<int>(state.range(2)));
}
BENCHMARK(BM_SelectMarkerCandidatesOnPool)
    ->ArgNames({"markers", "seen%", "threads"})
    ->ArgsProduct({{1000, 1700}, {4}, {1, 8}})
    ->Unit(benchmark::kMicrosecond);

void BM_SelectFewCliques(benchmark::State& state)
{
    selectCandidates(state, static_cast<int>(state.range(0)), 95, 0, 0, 0);
}
BENCHMARK(BM_SelectFewCliques)->ArgNames({"markers"})->Arg(1)->Arg(2);

void BM_NormaliseRayCliques(benchmark::State& state)
{
    const vt_genmarkers::CliqueList grown = grownCliques(rigRaysOfMarkers(1000, 64, 0.04f));
    ThreadWorkerPool pool;
    pool.start(static_cast<int>(state.range(0)) - 1);  // the calling thread works too
    vt_genmarkers::CliqueList cliques;
    std::vector<int> order;
    CliqueSortScratch sort;
    cliques = grown;
    normaliseRayCliques(cliques, order, sort, &pool);
    StepCost cost;
    for (auto _ : state) {
        state.PauseTiming();
        cost.pause();
        cliques = grown;
        cost.resume();
        state.ResumeTiming();
        normaliseRayCliques(cliques, order, sort, &pool);
        benchmark::ClobberMemory();
    }
    cost.report(state);
    state.counters["grown"] = grown.count();
    state.counters["cliques"] = cliques.count();
}
BENCHMARK(BM_NormaliseRayCliques)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond);

void BM_GrowRayCliques(benchmark::State& state)
{
    const GenMarkersRays rays = rigRaysOfMarkers(1000, 64, 0.04f);
    RayAdjacencyList links;
    RayGraph graph;
    RayPairScratch pairs;
    linkRays(links, graph, rays, kTolerance, pairs);
    ThreadWorkerPool pool;
    pool.start(static_cast<int>(state.range(0)) - 1);  // the calling thread works too
    vt_genmarkers::CliqueList cliques;
    CliqueGrowthScratch scratch;
    PooledCliqueGrowth pooled;
    growRayCliques(graph, rays, cliques, scratch, pooled, &pool);
    const StepCost cost;
    for (auto _ : state) {
        cliques.clear();
        growRayCliques(graph, rays, cliques, scratch, pooled, &pool);
        benchmark::ClobberMemory();
    }
    cost.report(state);
    state.counters["rays"] = rays.count();
    state.counters["cliques"] = cliques.count();
}
BENCHMARK(BM_GrowRayCliques)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond);

} // namespace

