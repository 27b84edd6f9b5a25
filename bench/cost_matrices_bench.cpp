// The cost-matrix build of the Identify stage (createCostMatrices2) over the driver's thread
// pool at 1, 2, 4 and 8 threads, for 12 cameras x 200 markers and 32 cameras x 600 markers
// (and at 1, 4 and 8 threads for 64 cameras x 1700 markers) of the synthetic rig (noise,
// dropouts, strays; 3-D predictions for four markers in five),
// with the heap allocations per frame; and the peak heap of the whole identification state
// at 64 cameras x 1700 markers. The frame budget is 8.3 ms.

#include "bench/support/allocation_counter.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tests/tracking/cost_matrix_scene.h"
#include "tracking/cost_matrices.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kFrameBudgetMs = 8.3;

void BM_CreateCostMatrices(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const int markers = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    cost_matrix_test::Scene scene = cost_matrix_test::rigScene(cameras, markers);
    ThreadWorkerPool pool;
    pool.start(threads - 1);  // the calling thread works too
    scene.build(&pool);       // sizes the cells and the scratch once
    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.build(&pool);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    pool.stop();
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) /
        static_cast<double>(state.iterations());
    state.counters["budget_ratio"] =
        elapsed.count() / static_cast<double>(state.iterations()) / kFrameBudgetMs;
    int globs = 0;
    for (int c = 0; c < cameras; ++c) globs += scene.globs[c].count;
    state.counters["globs_per_camera"] = static_cast<double>(globs) / cameras;
}

BENCHMARK(BM_CreateCostMatrices)
    ->ArgNames({"cameras", "markers", "threads"})
    ->ArgsProduct({{12}, {200}, {1, 2, 4, 8}})
    ->ArgsProduct({{32}, {600}, {1, 2, 4, 8}})
    ->ArgsProduct({{64}, {1700}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Peak heap while the identification state of 64 cameras x 1700 markers is built and one
// frame's matrices are made (glob lists, prediction lists, occlusions, matrices, scratch).
void BM_PeakMemory64x1700(benchmark::State& state)
{
    for (auto _ : state) {
        allocation_counter::resetPeak();
        const allocation_counter::Snapshot before = allocation_counter::now();
        cost_matrix_test::Scene scene = cost_matrix_test::rigScene(64, 1700);
        ThreadWorkerPool pool;
        pool.start(7);
        scene.build(&pool);
        const allocation_counter::Snapshot after = allocation_counter::now();
        state.counters["peak_MB"] =
            static_cast<double>(after.peakBytes - before.liveBytes) / (1024.0 * 1024.0);
        std::size_t cells = 0;
        for (int c = 0; c < 64; ++c) cells += scene.matrices[c].values.count();
        state.counters["matrix_cells_MB"] = static_cast<double>(cells) * 4.0 / (1024.0 * 1024.0);
        pool.stop();
    }
}

BENCHMARK(BM_PeakMemory64x1700)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
