#pragma once

// Asks for the cache line at p to be brought in for writing: the line arrives without other
// cores' copies, so a store to it need not wait for them to be dropped. A hint only: nothing
// is read or written through p, and no address faults (GCC drops a write prefetch without
// -mprfchw, hence the instruction itself; processors without it run it as a no-op).
inline void prefetchForWrite(const void* p)
{
    asm volatile("prefetchw (%0)" : : "r"(p));
}
