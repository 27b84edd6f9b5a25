/*
 * Estimates frame and timecode rates from event counts and chooses what to report.
 * RateState::update hands the gathered counts to an EstimatedRate, whose ring smooths its
 * calculator's results; reported() reads both rings and then lets host-supplied rates override
 * them.
 */
#include "driver/run/rate_state.h"

#include <algorithm>
#include <ostream>

void EstimatedRate::update(uint64_t count, double t)
{
    calculator.update(count, t);
    if (!calculator.hasRate()) return;
    // Rates enter the ring without a margin test; reported() applies that test when it reads.
    ring[nextIndex] = calculator.rate();
    if (nextIndex == 2) ringFull = true;
    nextIndex = (nextIndex + 1) % 3;
}

float EstimatedRate::reported() const
{
    const bool trusted = marginThreshold <= 0.0f ||
                         (calculator.updateCount > 1 &&
                          calculator.marginOfError() <= marginThreshold);
    if (!trusted) return 0.0f;
    if (ringFull) {
        const float a = ring[0], b = ring[1], c = ring[2];
        // The median without sorting: 30, 10, 20 gives max(10, min(30, 20)) = 20, so a single
        // outlier is not reported.
        return std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
    if (nextIndex == 0) return 0.0f;  // nothing written yet
    return ring[nextIndex - 1];
}

void RateState::setThresholds(float threshold)
{
    frames.marginThreshold = threshold;
    timecodes.marginThreshold = threshold;
}

void RateState::update(RateEventCounts& counts, double t)
{
    // Changes counted while the flag is clear stay in counts for a later update.
    if (counts.timecodeChanges > 0 && counts.timecodeChanged) {
        timecodes.update(static_cast<uint64_t>(counts.timecodeChanges), t);
        counts.timecodeChanges = 0;
    }
    if (counts.frames > 0) {
        frames.update(static_cast<uint64_t>(counts.frames), t);
        counts.frames = 0;
    }
}

ReportedRates RateState::reported(std::ostream* debug) const
{
    ReportedRates rates{frames.reported(), timecodes.reported()};
    if (debug) {
        *debug << "frameRate " << rates.frameRate << '\n';
        *debug << "rate " << rates.timecodeRate << '\n';
    }
    if (!hostFrameRate.isNull) rates.frameRate = hostFrameRate.value;
    if (!hostTimecodeRate.isNull) rates.timecodeRate = hostTimecodeRate.value;
    return rates;
}
