#include "system/timers.h"

#include "system/environment.h"

#include <iostream>
#include <sys/time.h>
#include <vector>

namespace {

// The run clock: seconds of the time of day at the first VtMicrosecondClock call; 0 while
// unset. One per process, so that every caller reads the same time base.
int64_t g_clockBase = 0;
// Indentation level of VtTimingReporter output: one per process, as every reporter writes to
// the same stream and nested reports indent under one another.
int g_nestingLevel = 0;

double ticksToSeconds(int64_t ticks) {
    return static_cast<double>(static_cast<float>(ticks) / static_cast<float>(VtClockTicksPerSecond()));
}

// A null text writes nothing, so the stream stays usable.
void writeText(std::ostream& out, const char* text) {
    if (text) out << text;
}

void writeIndent(std::ostream& out) {
    for (int level = 1; level < g_nestingLevel; ++level) out << "  ";
}

}  // namespace

VtTimeValue VtTimeOfDay() {
    timeval now;
    gettimeofday(&now, nullptr);
    VtTimeValue value;
    value.seconds = now.tv_sec;
    value.microseconds = static_cast<int32_t>(now.tv_usec);
    return value;
}

int32_t VtMicrosecondClock() {
    const VtTimeValue now = VtTimeOfDay();
    if (g_clockBase == 0) g_clockBase = now.seconds;
    // Unsigned arithmetic gives the two's-complement wrap without signed overflow.
    const uint32_t seconds = static_cast<uint32_t>(now.seconds - g_clockBase);
    return static_cast<int32_t>(seconds * 1000000u + static_cast<uint32_t>(now.microseconds));
}

float VtElapsedSeconds(uint32_t start, uint32_t end) {
    return static_cast<float>(end - start) / 1000000.0f;
}

void VtPrintElapsed(std::ostream& out, const char* label, uint32_t start, uint32_t end) {
    writeText(out, label);
    out << " time: " << VtElapsedSeconds(start, end) << "s\n";
}

void VtPrintElapsedToStderr(const char* label, uint32_t start, uint32_t end) {
    VtPrintElapsed(std::cerr, label, start, end);
}

void VtPrintTimer(const VtTimerRecord& timer) {
    writeText(std::cerr, timer.name);
    std::cerr << ":\t" << timer.calls << " calls " << "\t" << "total time="
              << ticksToSeconds(timer.totalTicks) << " seconds.\n";
}

void VtPrintTimer(const VtTimerRecord* timer) {
    if (timer) VtPrintTimer(*timer);
}

void VtPrintTimerList(const VtTimerRecord* first) {
    std::vector<const VtTimerRecord*> records;
    for (const VtTimerRecord* record = first; record; record = record->next)
        records.push_back(record);
    for (auto it = records.rbegin(); it != records.rend(); ++it) VtPrintTimer(**it);
}

void VtTimingReporter::message(const VtStr& text) const {
    if (m_quiet) return;
    writeIndent(std::cerr);
    writeText(std::cerr, text.isNull() ? nullptr : text.c_str());
    std::cerr << "\n";
}

void VtTimingReporter::elapsed(const VtStr& text, int64_t ticks) const {
    if (m_quiet) return;
    writeIndent(std::cerr);
    writeText(std::cerr, text.isNull() ? nullptr : text.c_str());
    std::cerr << ": " << ticksToSeconds(ticks) << "s\n";
}
