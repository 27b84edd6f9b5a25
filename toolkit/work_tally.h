#pragma once

#include <cstdint>

// Per-thread tallies of the work that grows with the size of an input: the blocks that
// arrays take, the elements they carry over into a new block, and the keys that the
// counting sorts and searches visit. Unlike timings they do not change with the load of the
// machine, so cost tests and benchmarks compare them across input sizes. Nothing in the
// system reads them; they change no result.
struct VtWorkTally {
    std::uint64_t arrayBlocks = 0;      // blocks taken or resized by VtArray
    std::uint64_t elementsCarried = 0;  // elements kept across those block changes
    std::uint64_t keysVisited = 0;      // keys compared by the sorts and searches that count
};

namespace vt_detail {
// Per thread by design: a measurement of the code that runs on the thread, never run state.
inline constinit thread_local VtWorkTally workTally;
}  // namespace vt_detail

// The calling thread's tally so far (it only grows; take differences).
inline VtWorkTally VtWorkTallyNow() { return vt_detail::workTally; }

// The work done on the calling thread between two snapshots.
inline VtWorkTally operator-(const VtWorkTally& after, const VtWorkTally& before) {
    return {after.arrayBlocks - before.arrayBlocks,
            after.elementsCarried - before.elementsCarried,
            after.keysVisited - before.keysVisited};
}

// Adds n keys to the calling thread's count of keys visited.
inline void VtCountKeysVisited(std::uint64_t n) { vt_detail::workTally.keysVisited += n; }
