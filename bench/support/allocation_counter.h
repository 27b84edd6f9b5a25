#pragma once

#include <cstddef>
#include <cstdint>

// Counts heap allocations of the whole process. Linking bench_support replaces malloc,
// calloc, realloc, the aligned allocators and free (operator new goes through malloc), so
// every allocation of the program and its libraries is seen. In a build under ASan or TSan,
// which own those entry points, the sanitizer's allocation hooks count the same calls. (TSan's
// run-time leaves aligned_alloc, memalign and posix_memalign blocks, though not their frees,
// out of the hooks: there the counts miss them and liveBytes is only approximate.)
//
// Typical use in a benchmark: take a snapshot before the timed loop and report the
// difference per iteration as a counter.
namespace allocation_counter {

struct Snapshot
{
    std::uint64_t allocations; // calls that returned a new block (realloc to a new size counts)
    std::uint64_t liveBytes;   // usable bytes of the blocks still allocated
    std::uint64_t peakBytes;   // highest liveBytes since the last resetPeak()
};

Snapshot now();

// Sets the peak to the current live byte count.
void resetPeak();

// Allocations made between two snapshots.
inline std::uint64_t allocationsBetween(const Snapshot& before, const Snapshot& after)
{
    return after.allocations - before.allocations;
}

} // namespace allocation_counter
