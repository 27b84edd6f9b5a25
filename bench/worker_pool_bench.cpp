// What one pooled step costs on the driver's worker pool at 1, 4 and 8 threads (ns per step):
// an empty step (runOnAllThreads with nothing to do), and a tiny step (runWorkItems over 64
// items of a short sum each, every item writing its own slot). The serial gap between steps
// is 0 (steps back to back), 20 us (the pool threads still spin when the next step comes) or
// 400 us (they have gone to sleep). The gap is serial work on the calling thread, so the
// step's cost is the time per step minus the gap's time (BM_SerialGap).

#include "driver/worker_pool/thread_worker_pool.h"
#include "tracking/worker_pool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

// Busy serial work of about the given length, the same amount every call.
std::uint64_t serialWork(int microseconds)
{
    if (microseconds == 0) return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    std::uint64_t x = 1;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    return x;
}

void BM_SerialGap(benchmark::State& state)
{
    const int gapMicroseconds = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(serialWork(gapMicroseconds));
}

BENCHMARK(BM_SerialGap)->ArgNames({"gap_us"})->Arg(20)->Arg(400)->UseRealTime();

void BM_EmptyStep(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int gapMicroseconds = static_cast<int>(state.range(1));
    ThreadWorkerPool pool;
    pool.start(threads - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(serialWork(gapMicroseconds));
        pool.runOnAllThreads([](int) {});
    }
    pool.stop();
}

BENCHMARK(BM_EmptyStep)
    ->ArgNames({"threads", "gap_us"})
    ->ArgsProduct({{1, 4, 8}, {0, 20, 400}})
    ->UseRealTime();

void BM_TinyStep(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int gapMicroseconds = static_cast<int>(state.range(1));
    constexpr int kItems = 64;
    ThreadWorkerPool pool;
    pool.start(threads - 1);
    std::vector<std::uint64_t> slots(kItems, 0);
    std::uint64_t round = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(serialWork(gapMicroseconds));
        ++round;
        runWorkItems(&pool, kItems, [&slots, round](int, int item) {
            std::uint64_t sum = round;
            for (int k = 0; k < 32; ++k) sum = sum * 31 + static_cast<std::uint64_t>(item + k);
            slots[item] = sum;
        });
        benchmark::DoNotOptimize(slots.data());
    }
    pool.stop();
}

BENCHMARK(BM_TinyStep)
    ->ArgNames({"threads", "gap_us"})
    ->ArgsProduct({{1, 4, 8}, {0, 20, 400}})
    ->UseRealTime();

}  // namespace
