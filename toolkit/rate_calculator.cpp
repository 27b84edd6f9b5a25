/*
 * Estimates an event rate from arrival times, with one running calculator or with a set of them
 * started at different updates. Each update folds one interval into the running statistics, and
 * rate, spread and margin are worked out from these on demand. The set first rearranges its slots
 * and then passes the new events to every calculator, including those in slots marked clear. Its
 * best estimate is searched from the latest started calculator to the earliest.
 */
#include "toolkit/rate_calculator.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

void VtRateCalculator::update(uint64_t n, double t)
{
    if (eventCount == 0) {
        firstTime = t;
        lastTime = t;
        eventCount = 1;
        return;
    }
    updateCount += 1;
    eventCount += n;
    // The n events of a call share one averaged interval, which counts as a single sample whatever
    // n is. Calls with n = 1 at times 0, 1 and 4 give intervals 1 and 3: meanInterval goes from 1
    // to 2, and m2 ends at (3 - 2) * 2 = 2.
    const float interval = static_cast<float>((t - lastTime) / static_cast<double>(n));
    lastTime = t;
    const float delta = interval - meanInterval;
    meanInterval += delta / static_cast<float>(updateCount);
    m2 += (interval - meanInterval) * delta;
}

bool VtRateCalculator::isValid() const
{
    return eventCount >= 2 && lastTime != firstTime;
}

bool VtRateCalculator::hasRate() const
{
    return updateCount > 0 && isValid();
}

float VtRateCalculator::rate() const
{
    return 1.0f / static_cast<float>((lastTime - firstTime) / static_cast<double>(eventCount - 1));
}

float VtRateCalculator::spread() const
{
    // Needs at least two updates, which keep both divisors positive. With m2 = 2 after 2 updates
    // the result is 2 * sqrt(2) / 0.4, about 7.07.
    const float updates = static_cast<float>(updateCount);
    const float variance = m2 / (updates - 1.0f);
    return 2.0f * std::sqrt(variance) / (updates - 1.6f);
}

float VtRateCalculator::marginOfError() const
{
    if (eventCount < 2) return std::numeric_limits<float>::quiet_NaN();
    const float m =
        static_cast<float>((lastTime - firstTime) / static_cast<double>(eventCount - 1));
    return 1.0f / m - 1.0f / (m + spread());
}

void VtRateCalculator::print(std::ostream& out) const
{
    out << "RateCalculator: ";
    if (updateCount > 0 && isValid()) {
        out << "rate=" << rate();
        if (updateCount < 2)
            out << ", margin_of_error=unknown";
        else
            out << ", margin_of_error=" << marginOfError();
    } else {
        out << "rate=unknown";
    }
    out << '\n';
}

// Walking the slots from 0 with a fresh carry: a clear slot takes the carry and ends the
// walk; a set slot swaps its calculator with the carry and is cleared (the carry moves on).
// When every slot was set, a new slot holds the carry.
void VtMultiRateCalculator::update(uint64_t n, double t)
{
    // After four updates the slots hold calculators started at updates 4, 3 and 1, and only the
    // last is marked set. A clear slot's calculator keeps running until a carry overwrites it.
    VtRateCalculator carry;
    bool placed = false;
    for (int i = 0; i < m_occupied.count(); ++i) {
        if (!m_occupied[i]) {
            m_occupied[i] = true;
            m_calculators[i] = carry;
            placed = true;
            break;
        }
        std::swap(m_calculators[i], carry);
        m_occupied[i] = false;
    }
    if (!placed) {
        m_occupied.append(true);
        m_calculators.append(carry);
    }
    for (VtRateCalculator& calculator : m_calculators) calculator.update(n, t);
}

bool VtMultiRateCalculator::newestHasRate() const
{
    if (m_calculators.isEmpty()) return false;
    const VtRateCalculator& newest = m_calculators[m_calculators.count() - 1];
    return newest.eventCount > 10 && newest.hasRate();
}

VtMultiRateCalculator::Best VtMultiRateCalculator::best() const
{
    Best result{0.0f, FLT_MAX};
    for (const VtRateCalculator& calculator : m_calculators) {
        const float score = calculator.eventCount >= 11 && calculator.updateCount >= 2
                                ? 1.0f / static_cast<float>(calculator.eventCount - 1) +
                                      2.2f * calculator.marginOfError()
                                : FLT_MAX;
        if (!calculator.hasRate()) continue;
        const float rate = calculator.rate();
        // The starting score of FLT_MAX lets the first finite rate through. On equal scores the
        // later slot wins, which is the calculator that has run longer.
        if (std::fabs(result.rate - rate) > result.score) break;
        if (score <= result.score) result = Best{rate, score};
    }
    return result;
}

float VtMultiRateCalculator::noRate()
{
    return std::numeric_limits<float>::quiet_NaN();
}
