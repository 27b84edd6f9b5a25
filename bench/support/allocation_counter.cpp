#include "bench/support/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOKAR_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MOKAR_SANITIZER_ALLOCATOR 1
#endif
#endif

#if !MOKAR_SANITIZER_ALLOCATOR
#include <malloc.h>
#endif

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> liveBytes{0};
std::atomic<std::uint64_t> peakBytes{0};

void noteAllocated(std::uint64_t bytes)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t live = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void noteFreed(std::uint64_t bytes)
{
    liveBytes.fetch_sub(bytes, std::memory_order_relaxed);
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

#if MOKAR_SANITIZER_ALLOCATOR

// The sanitizer owns malloc and is not ready for a replacement's first calls, so its
// allocator reports each block through hooks instead. The hooks see every entry point
// (malloc, calloc, realloc, the aligned forms, operator new) as the replacement below does;
// the sanitizer's realloc always hands out a new block, so every realloc counts.

// The sanitizer run-time's allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

void countAllocation(const volatile void* p, size_t)
{
    if (p) noteAllocated(__sanitizer_get_allocated_size(p));
}

void countFree(const volatile void* p)
{
    if (p && __sanitizer_get_ownership(p)) noteFreed(__sanitizer_get_allocated_size(p));
}

// Installed before the program's other start-up code, so that its blocks are counted too.
__attribute__((constructor(101))) void installHooks()
{
    __sanitizer_install_malloc_and_free_hooks(countAllocation, countFree);
}

} // namespace

#else

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

void noteAllocated(void* p)
{
    if (p) noteAllocated(malloc_usable_size(p));
}

void noteFreed(void* p)
{
    if (p) noteFreed(malloc_usable_size(p));
}

} // namespace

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

#endif
