#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

// Per-frame timing counters of the benchmarks that time one call per frame.
namespace frame_times {

// The frame of a 120 Hz capture.
constexpr double kFrameBudgetMicroseconds = 8300.0;

inline double microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// median_us and p99_us of the frame times (microseconds, at least one) and their shares of
// the frame budget, median_budget_ratio and p99_budget_ratio.
inline void setCounters(benchmark::State& state, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p99 =
        times[std::min(times.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(times.size())))];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["median_budget_ratio"] = median / kFrameBudgetMicroseconds;
    state.counters["p99_budget_ratio"] = p99 / kFrameBudgetMicroseconds;
}

} // namespace frame_times
