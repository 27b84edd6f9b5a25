#include "system/timing_clock.h"

#include <atomic>
#include <ctime>

namespace {

constexpr int64_t kUnset = -1;
// The run clock's base: one per process, so that every thread reads the same time base.
std::atomic<int64_t> g_baseSeconds{kUnset};

}  // namespace

int64_t timingNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t base = g_baseSeconds.load(std::memory_order_relaxed);
    if (base == kUnset) {
        // The first reader fixes the origin; a concurrent first reader takes the winner's.
        int64_t expected = kUnset;
        g_baseSeconds.compare_exchange_strong(expected, now.tv_sec);
        base = g_baseSeconds.load(std::memory_order_relaxed);
    }
    return (static_cast<int64_t>(now.tv_sec) - base) * 1000000 + now.tv_nsec / 1000;
}
