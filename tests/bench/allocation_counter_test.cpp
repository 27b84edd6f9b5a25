#include "bench/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// Keeps each block visible, so that the compiler cannot drop an allocation with its free.
void* volatile g_block = nullptr;

#if defined(__SANITIZE_THREAD__)
constexpr bool kAlignedBlocksCounted = false;  // TSan leaves them out of its hooks
#else
constexpr bool kAlignedBlocksCounted = true;
#endif

// Each allocation entry point counts once and its free gives the bytes back, in a plain build
// (where the counter replaces malloc) and under a sanitizer (where its hooks count).
TEST(AllocationCounterTest, EveryEntryPointCountsOnceAndItsFreeGivesTheBytesBack)
{
    struct Case
    {
        const char* name;
        void* (*allocate)();
        void (*release)(void*);
        bool counted = true;
    };
    const Case cases[] = {
        {"malloc", [] { return std::malloc(64); }, [](void* p) { std::free(p); }},
        {"calloc", [] { return std::calloc(8, 8); }, [](void* p) { std::free(p); }},
        {"realloc of null", [] { return std::realloc(nullptr, 64); }, [](void* p) { std::free(p); }},
        {"aligned_alloc", [] { return std::aligned_alloc(64, 64); }, [](void* p) { std::free(p); },
         kAlignedBlocksCounted},
        {"operator new", [] { return static_cast<void*>(new char[64]); },
         [](void* p) { delete[] static_cast<char*>(p); }},
    };
    for (const Case& c : cases) {
        if (!c.counted) continue;
        allocation_counter::resetPeak();
        const allocation_counter::Snapshot before = allocation_counter::now();
        g_block = c.allocate();
        const allocation_counter::Snapshot held = allocation_counter::now();
        c.release(g_block);
        const allocation_counter::Snapshot after = allocation_counter::now();

        EXPECT_EQ(allocation_counter::allocationsBetween(before, held), 1u) << c.name;
        EXPECT_GE(held.liveBytes - before.liveBytes, 64u) << c.name;
        EXPECT_GE(held.peakBytes, held.liveBytes) << c.name;
        EXPECT_EQ(allocation_counter::allocationsBetween(held, after), 0u) << c.name;
        EXPECT_EQ(after.liveBytes, before.liveBytes) << c.name;
    }
}

} // namespace
