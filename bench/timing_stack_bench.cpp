// One stage change on the run's timer stack: end a stage and open the next at the same clock
// reading. A frame makes about fifteen of them. Counters: the share of the 8.3 ms frame
// budget one switch takes and heap allocations per switch (expected 0).

#include "bench/support/allocation_counter.h"
#include "driver/run/timing_stack.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr double kFrameBudgetSeconds = 8.3e-3;

void timingSwitchBench(benchmark::State& state)
{
    const char* const names[] = {"Setup", "Reading"};
    timingPush(names[0]);
    int64_t total = 0;
    int i = 0;
    const allocation_counter::Snapshot before = allocation_counter::now();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        total += timingSwitch(names[i], names[i ^ 1]);
        i ^= 1;
        benchmark::DoNotOptimize(total);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const allocation_counter::Snapshot after = allocation_counter::now();
    timingPop(names[i]);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs_per_switch"] =
        static_cast<double>(allocation_counter::allocationsBetween(before, after)) / iterations;
    state.counters["budget_ratio"] = elapsed.count() / iterations / kFrameBudgetSeconds;
}
BENCHMARK(timingSwitchBench)->Name("timingSwitch");

}  // namespace
