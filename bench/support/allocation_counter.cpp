#include "bench/support/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <malloc.h>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> liveBytes{0};
std::atomic<std::uint64_t> peakBytes{0};

void noteAllocated(void* p)
{
    if (!p) return;
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t live =
        liveBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::uint64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void noteFreed(void* p)
{
    if (p) liveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

} // namespace

namespace allocation_counter {

Snapshot now()
{
    return {allocations.load(), liveBytes.load(), peakBytes.load()};
}

void resetPeak()
{
    peakBytes.store(liveBytes.load());
}

} // namespace allocation_counter

extern "C" {

void* malloc(size_t size)
{
    void* p = __libc_malloc(size);
    noteAllocated(p);
    return p;
}

void* calloc(size_t count, size_t size)
{
    void* p = __libc_calloc(count, size);
    noteAllocated(p);
    return p;
}

void* realloc(void* old, size_t size)
{
    const size_t oldSize = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    if (!p) return p;
    if (p != old || !old) {
        if (old) liveBytes.fetch_sub(oldSize, std::memory_order_relaxed);
        noteAllocated(p);
    } else {
        liveBytes.fetch_add(malloc_usable_size(p) - oldSize, std::memory_order_relaxed);
    }
    return p;
}

void* memalign(size_t alignment, size_t size)
{
    void* p = __libc_memalign(alignment, size);
    noteAllocated(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p)
{
    noteFreed(p);
    __libc_free(p);
}

} // extern "C"
