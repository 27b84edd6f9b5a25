#pragma once

#include "bench/support/allocation_counter.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Starts threads threads that each wait for one common signal and then run work(t), t the
// thread's index; returns the heap allocations made between the signal and the end of the
// last worker (thread start-up and shut-down are left out).
template <typename Work>
std::uint64_t runInLockstep(int threads, Work work)
{
    std::atomic<int> ready{0};
    std::atomic<int> done{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {}
            work(t);
            done.fetch_add(1);
        });
    }
    while (ready.load() < threads) {}
    const auto before = allocation_counter::now();
    go.store(true);
    while (done.load() < threads) {}
    const std::uint64_t allocations = allocation_counter::allocationsBetween(before, allocation_counter::now());
    for (std::thread& th : pool) th.join();
    return allocations;
}
