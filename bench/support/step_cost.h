#pragma once

#include "bench/support/allocation_counter.h"
#include "bench/support/frame_times.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// Time and heap allocations of a benchmark's timed loop, per iteration: "allocs/call" and
// "of budget" (the share of the 8.3 ms frame of a 120 Hz capture). Made right before the
// loop (after a warm-up call, so that growth is not counted) and reported right after it;
// work between pause() and resume() (set-up inside the loop) counts in neither.
class StepCost
{
public:
    StepCost() : m_allocations(allocation_counter::now()), m_start(Clock::now()) {}

    void pause()
    {
        m_paused = Clock::now();
        m_pausedAllocations = allocation_counter::now();
    }
    void resume()
    {
        m_excluded += Clock::now() - m_paused;
        m_excludedAllocations += allocation_counter::allocationsBetween(
            m_pausedAllocations, allocation_counter::now());
    }

    void report(benchmark::State& state) const
    {
        const double iterations = static_cast<double>(state.iterations());
        const std::chrono::duration<double> elapsed = Clock::now() - m_start - m_excluded;
        const std::uint64_t allocations =
            allocation_counter::allocationsBetween(m_allocations, allocation_counter::now()) -
            m_excludedAllocations;
        state.counters["allocs/call"] = static_cast<double>(allocations) / iterations;
        state.counters["of budget"] =
            elapsed.count() * 1e6 / iterations / frame_times::kFrameBudgetMicroseconds;
    }

private:
    using Clock = std::chrono::steady_clock;
    allocation_counter::Snapshot m_allocations;
    Clock::time_point m_start;
    Clock::time_point m_paused{};
    allocation_counter::Snapshot m_pausedAllocations{};
    Clock::duration m_excluded{};
    std::uint64_t m_excludedAllocations = 0;
};
