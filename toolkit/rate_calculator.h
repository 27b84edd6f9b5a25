#pragma once

#include "toolkit/array.h"

#include <cstdint>
#include <iosfwd>

// Running rate estimate from event times: the rate over all events, and the spread and
// margin of error of the per-update intervals (Welford's running mean and M2).
class VtRateCalculator
{
public:
    // The first call only records its time t (seconds) as the first event; n is not added.
    // Every later call adds n events that arrived since the previous call.
    void update(uint64_t n, double t);

    // At least two events spanning a nonzero time.
    bool isValid() const;
    // At least one update after the first and isValid.
    bool hasRate() const;
    // Events per second over all events: 1 / ((last - first) / (events - 1)); meaningful only
    // when hasRate.
    float rate() const;
    // 2 sqrt(M2 / (updates - 1)) / (updates - 1.6).
    float spread() const;
    // 1 / m - 1 / (m + spread) with m the mean interval over all events (NaN below 2 events).
    float marginOfError() const;
    // "RateCalculator: rate=<rate>, margin_of_error=<margin or unknown>" or
    // "RateCalculator: rate=unknown", and a line end.
    void print(std::ostream& out) const;

    double firstTime = 0.0;
    double lastTime = 0.0;
    uint64_t eventCount = 0;
    float meanInterval = 0.0f;
    float m2 = 0.0f;
    uint64_t updateCount = 0;
};

// A set of rate calculators restarted in a binary-counter pattern: every update starts a
// fresh calculator and merges older ones away, so the set holds calculators over
// geometrically growing spans of the most recent events.
class VtMultiRateCalculator
{
public:
    struct Best {
        float rate = 0.0f;
        float score = 0.0f;
    };

    // Carries a fresh calculator into the slot pattern (see the source), then updates every
    // calculator of the set with (n, t).
    void update(uint64_t n, double t);
    void updateOne(double t) { update(1, t); }

    // The last slot's calculator has more than 10 events and a rate. False for an empty set.
    bool newestHasRate() const;
    // The rate of the calculator with the lowest score, searched in slot order until a rate
    // differs from the best one by more than the best score; rate 0 and the largest float
    // when none has a rate.
    Best best() const;
    float bestRate() const { return best().rate; }
    // The value that stands for "no rate": NaN.
    static float noRate();
    void setSetting(int setting) { m_setting = setting; }
    int setting() const { return m_setting; }

    int slotCount() const { return m_calculators.count(); }
    bool occupied(int slotIndex) const { return m_occupied[slotIndex]; }
    const VtRateCalculator& calculator(int slotIndex) const { return m_calculators[slotIndex]; }

private:
    VtDArray<bool> m_occupied;
    VtDArray<VtRateCalculator> m_calculators;
    int m_setting = 0;
};
