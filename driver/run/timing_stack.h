#pragma once

#include <cstdint>

// The stage timer stack of the run loop: at most five open stages, each a name and a start
// time on timingNow's clock (microseconds). Every operation reads the clock at most once and
// allocates nothing. Main thread only.

struct TimingStack
{
    static constexpr int kCapacity = 5;

    int64_t starts[kCapacity] = {};
    const char* names[kCapacity] = {};  // constant texts, not owned
    int depth = 0;

    // Opens a stage that started at time; a sixth open stage calls timingStackOverflow.
    void pushAt(const char* name, int64_t time);
    // Reads the clock, opens the stage at that time and returns the time.
    int64_t pushNow(const char* name);
    // Closes the top stage: its start time. The stack must not be empty.
    int64_t popStart();
    // Closes the top stage: the time since its start.
    int64_t pop();
    // Closes the top stage and opens next at the same clock reading: the ended stage's
    // elapsed time.
    int64_t switchTo(const char* next);
};

// The program's one stack, behind the free functions below. A run times its frame cycle on
// the stack it owns (TrackingRun::timing), not on this one.
TimingStack& timingStack();

// The program's stack through free functions. The names given to timingPop and timingSwitch
// for the ended stage are not compared with the open one.
void timingPush(const char* name);
void timingPushAt(const char* name, int64_t time);
int64_t timingPop(const char* name);
int64_t timingPopStart();
int64_t timingSwitch(const char* endedName, const char* nextName);

// Prints "Timing stack overflow" and the five open stages as "<i>: <name>" lines to the
// standard error stream, then aborts.
[[noreturn]] void timingStackOverflow(const TimingStack& stack = timingStack());
