#pragma once

#include "toolkit/function.h"
#include "toolkit/rate_calculator.h"

#include <cstdint>
#include <iosfwd>

// The run's frame-rate and timecode-rate estimates from the live hosts: a calculator per
// event kind fed once per frame, a ring of the last three trusted estimates, and the rates
// the hosts report themselves, which win. Main thread only.

// One estimated rate: its calculator, the ring of its last three estimates and the margin of
// error below which an estimate is trusted.
struct EstimatedRate
{
    VtRateCalculator calculator;
    float ring[3] = {};
    int nextIndex = 0;
    bool ringFull = false;
    float marginThreshold = 0.0f;  // 0.005 in the program (set by main)

    // Updates the calculator with count events at time t (seconds); when it then has a
    // rate, the rate enters the ring.
    void update(uint64_t count, double t);
    // The trusted rate: when the threshold is <= 0 or the calculator has more than one
    // update with a margin of error <= the threshold, the median of the ring when it is
    // full, else its latest value (0 when empty); otherwise 0.
    float reported() const;
};

// The event counts the frame input gathers between two Reading stages.
struct RateEventCounts
{
    int frames = 0;
    int timecodeChanges = 0;
    bool timecodeChanged = false;  // the last frame's timecode differed from the one before
};

struct ReportedRates
{
    float frameRate = 0.0f;
    float timecodeRate = 0.0f;
};

struct RateState
{
    EstimatedRate frames;
    EstimatedRate timecodes;
    VtNullable<float> hostFrameRate;     // as the hosts report them, null until they do
    VtNullable<float> hostTimecodeRate;

    // Sets both margin thresholds.
    void setThresholds(float threshold);
    // The Reading stage's update at t seconds: feeds the timecode changes (when any, and the
    // changed flag is set) and the frames (when any) and resets those counts to 0.
    void update(RateEventCounts& counts, double t);
    // The rates of the status report; the host-reported ones replace the estimates. With a
    // debug stream, "frameRate <rate>" and "rate <timecode rate>" lines of the estimates.
    ReportedRates reported(std::ostream* debug = nullptr) const;
};
