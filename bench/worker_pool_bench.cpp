// What one pooled step costs on the driver's worker pool at 1, 4 and 8 threads (ns per step):
// an empty step (runOnAllThreads with nothing to do), and a tiny step (12 or 64 items of a
// short sum each, every item writing its own slot, handed out by runWorkItems' shared counter
// or by runHomeWorkItems' home ranges). The serial gap between steps
// is 0 (steps back to back), 400 us (a short serial stretch inside a frame: the pool threads
// still spin when the next step comes) or kSleepGapMicroseconds (past the spin window: they
// have gone to sleep). The gap is serial work on the calling thread, so the step's cost is
// the time per step minus the gap's time (BM_SerialGap).
// BM_StepLatency splits an empty step's fixed cost: from the post to the caller's own call
// (the poster's cost), to the first and to the last pool thread starting its call, and from
// the last call ending to the caller going on (medians and 90th percentiles over the
// iterations, in us), after gaps of 0, 20, 400 and 2000 us (the threads still spin) and
// kSleepGapMicroseconds (every pool thread sleeps).
// BM_IdlePoolCpu is what the spin costs when work stops: the CPU time the whole process uses
// over one step and the 1 s that follows with the caller asleep (cpu_ms).

#include "driver/worker_pool/thread_worker_pool.h"
#include "tracking/worker_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A serial gap past every pool thread's spin window.
constexpr int kSleepGapMicroseconds = static_cast<int>(2 * kWorkerSpinNanoseconds / 1000);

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

BENCHMARK(BM_SerialGap)
    ->ArgNames({"gap_us"})
    ->Arg(400)
    ->Arg(kSleepGapMicroseconds)
    ->UseRealTime();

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
    ->ArgsProduct({{1, 4, 8}, {0, 400, kSleepGapMicroseconds}})
    ->UseRealTime();

void BM_TinyStep(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int gapMicroseconds = static_cast<int>(state.range(1));
    const bool home = state.range(2) != 0;
    const int kItems = static_cast<int>(state.range(3));
    ThreadWorkerPool pool;
    pool.start(threads - 1);
    std::vector<std::uint64_t> slots(kItems, 0);
    std::uint64_t round = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(serialWork(gapMicroseconds));
        ++round;
        auto body = [&slots, round](int, int item) {
            std::uint64_t sum = round;
            for (int k = 0; k < 32; ++k) sum = sum * 31 + static_cast<std::uint64_t>(item + k);
            slots[item] = sum;
        };
        if (home) runHomeWorkItems(&pool, kItems, body);
        else runWorkItems(&pool, kItems, body);
        benchmark::DoNotOptimize(slots.data());
    }
    pool.stop();
}

BENCHMARK(BM_TinyStep)
    ->ArgNames({"threads", "gap_us", "home", "items"})
    ->ArgsProduct({{1, 4, 8}, {0, 400, kSleepGapMicroseconds}, {0, 1}, {12, 64}})
    ->UseRealTime();

double microsecondsSince(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// The value at fraction q (0 .. 1) of the sorted values.
double quantile(std::vector<double>& values, double q)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void BM_StepLatency(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int threads = static_cast<int>(state.range(0));
    const int gapMicroseconds = static_cast<int>(state.range(1));
    ThreadWorkerPool pool;
    pool.start(threads - 1);
    // One slot per call, on lines of their own; each call writes only its own.
    struct alignas(64) Stamp
    {
        Clock::time_point start, end;
    };
    std::vector<Stamp> stamps(static_cast<std::size_t>(threads));
    std::vector<double> posting, first, started, resumed;
    for (auto _ : state) {
        benchmark::DoNotOptimize(serialWork(gapMicroseconds));
        const Clock::time_point posted = Clock::now();
        pool.runOnAllThreads([&stamps](int record) {
            Stamp& s = stamps[static_cast<std::size_t>(record)];
            s.start = Clock::now();
            s.end = Clock::now();
        });
        const Clock::time_point back = Clock::now();
        posting.push_back(microsecondsSince(posted, stamps[0].start));
        Clock::time_point firstStart = stamps[threads > 1 ? 1 : 0].start;
        Clock::time_point lastStart = posted, lastEnd = posted;
        for (const Stamp& s : stamps) {
            if (&s != &stamps[0]) firstStart = std::min(firstStart, s.start);
            lastStart = std::max(lastStart, s.start);
            lastEnd = std::max(lastEnd, s.end);
        }
        first.push_back(microsecondsSince(posted, firstStart));
        started.push_back(microsecondsSince(posted, lastStart));
        resumed.push_back(microsecondsSince(lastEnd, back));
    }
    pool.stop();
    state.counters["post_us"] = quantile(posting, 0.5);
    state.counters["first_us"] = quantile(first, 0.5);
    state.counters["started_us"] = quantile(started, 0.5);
    state.counters["started_p90_us"] = quantile(started, 0.9);
    state.counters["resumed_us"] = quantile(resumed, 0.5);
    state.counters["resumed_p90_us"] = quantile(resumed, 0.9);
}

BENCHMARK(BM_StepLatency)
    ->ArgNames({"threads", "gap_us"})
    ->ArgsProduct({{4, 8}, {0, 20, 400, 2000, kSleepGapMicroseconds}})
    ->UseRealTime();

double processCpuMilliseconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec * 1e-3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_IdlePoolCpu(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    ThreadWorkerPool pool;
    pool.start(threads - 1);
    double cpuMs = 0.0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMilliseconds();
        pool.runOnAllThreads([](int) {});
        ::usleep(1000000);
        cpuMs += processCpuMilliseconds() - cpuBefore;
    }
    pool.stop();
    state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
}

BENCHMARK(BM_IdlePoolCpu)
    ->ArgNames({"threads"})
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
