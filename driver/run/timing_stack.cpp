/*
 * Times nested stages by keeping their start times on a small fixed stack. pushAt and popStart are
 * the two primitives that move depth; the other methods add a clock reading around them, and the
 * free functions forward to one file-local stack. Each push needs a matching pop, in reverse
 * order.
 */
#include "driver/run/timing_stack.h"

#include "system/timing_clock.h"
#include "toolkit/check.h"

#include <cstdio>
#include <cstdlib>

namespace {

TimingStack g_stack;

}  // namespace

void TimingStack::pushAt(const char* name, int64_t time)
{
    // Must come before the writes, which would otherwise land past the arrays. Passing *this
    // prints the stack that overflowed, which may be a run's own.
    if (depth == kCapacity) timingStackOverflow(*this);
    names[depth] = name;
    starts[depth] = time;
    ++depth;
}

int64_t TimingStack::pushNow(const char* name)
{
    const int64_t now = timingNow();
    pushAt(name, now);
    return now;
}

int64_t TimingStack::popStart()
{
    MOKAR_CHECK(depth > 0);
    return starts[--depth];
}

int64_t TimingStack::pop()
{
    const int64_t start = popStart();
    return timingNow() - start;
}

int64_t TimingStack::switchTo(const char* next)
{
    const int64_t start = popStart();
    // One reading ends the old stage and starts the new, so no time falls between them: opened at
    // 100 and switched at 350, it returns 250 and next starts at 350.
    const int64_t now = timingNow();
    pushAt(next, now);
    return now - start;
}

TimingStack& timingStack()
{
    return g_stack;
}

void timingPush(const char* name)
{
    g_stack.pushNow(name);
}

void timingPushAt(const char* name, int64_t time)
{
    g_stack.pushAt(name, time);
}

int64_t timingPop(const char*)
{
    return g_stack.pop();
}

int64_t timingPopStart()
{
    return g_stack.popStart();
}

int64_t timingSwitch(const char*, const char* nextName)
{
    return g_stack.switchTo(nextName);
}

void timingStackOverflow(const TimingStack& stack)
{
    std::fputs("Timing stack overflow\n", stderr);
    for (int i = 0; i < TimingStack::kCapacity; ++i)
        std::fprintf(stderr, "%d: %s\n", i, stack.names[i] ? stack.names[i] : "");
    // abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}
