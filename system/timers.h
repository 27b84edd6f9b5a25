#pragma once

#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>

// Wall-clock time, microsecond stamps and the printed forms of timing results. Output goes
// to the standard error stream unless a stream is passed. Seconds from clock ticks use the
// tick rate of VtClockTicksPerSecond and are written with a stream's default formatting.

// Time of day as gettimeofday gives it.
struct VtTimeValue {
    int64_t seconds = 0;       // since the epoch
    int32_t microseconds = 0;  // 0 to 999999
};

// The current time of day.
VtTimeValue VtTimeOfDay();
// Microseconds since the first call, in 32-bit signed arithmetic: the value wraps after
// 2^31 microseconds (about 35.8 minutes) of running time.
int32_t VtMicrosecondClock();
// (end - start) as an unsigned 32-bit difference (so a wrapped counter still gives the
// right span), in seconds.
float VtElapsedSeconds(uint32_t start, uint32_t end);
// Writes label, " time: ", VtElapsedSeconds(start, end) and "s\n".
void VtPrintElapsed(std::ostream& out, const char* label, uint32_t start, uint32_t end);
void VtPrintElapsedToStderr(const char* label, uint32_t start, uint32_t end);

// One named timer of a singly linked list owned by whoever builds it.
struct VtTimerRecord {
    const char* name = nullptr;
    int calls = 0;
    int64_t totalTicks = 0;  // clock ticks
    VtTimerRecord* next = nullptr;
};

// Writes name, ":\t", the calls, " calls \t", "total time=", the total in seconds and
// " seconds.\n" to the standard error stream.
void VtPrintTimer(const VtTimerRecord& timer);
// The same for a record given by address; null prints nothing.
void VtPrintTimer(const VtTimerRecord* timer);
// VtPrintTimer for every record of the list, the last record first; null prints nothing.
void VtPrintTimerList(const VtTimerRecord* first);

// Indented timing messages on the standard error stream; a quiet reporter prints nothing.
// The indentation is two blanks per nesting level above the first (none at the process-wide
// level 0 that nothing changes).
class VtTimingReporter
{
public:
    explicit VtTimingReporter(bool quiet = false) : m_quiet(quiet) {}

    // The indentation, the text and "\n".
    void message(const VtStr& text) const;
    // The indentation, the text, ": ", the ticks in seconds and "s\n".
    void elapsed(const VtStr& text, int64_t ticks) const;


private:
    bool m_quiet;
};
