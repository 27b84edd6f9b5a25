#pragma once

#include "toolkit/finite_float.h"
#include "toolkit/status.h"

#include <istream>
#include <optional>

// Small steps shared by the column-oriented definition readers (problem and body
// definitions).

// Highest marker id a definition file may hold (the run's limit).
constexpr int kMaxProblemMarkerId = 1700;

// Characters a reader discards after a count or a value line: at most this many, up to and
// including the line feed.
constexpr int kDefinitionLineRest = 80;

inline void skipDefinitionLineRest(std::istream& in) { in.ignore(kDefinitionLineRest, '\n'); }

// An integer by stream extraction; false when none could be read (value then 0).
inline bool readDefinitionInt(std::istream& in, int& value)
{
    value = 0;
    in >> value;
    return !in.fail();
}

// A number read in double precision and held as float; one beyond the float range fails.
inline bool readDefinitionFloat(std::istream& in, float& value)
{
    double number = 0.0;
    in >> number;
    if (in.fail()) return false;
    const std::optional<float> narrowed = VtFiniteFloat(number);
    if (!narrowed) return false;
    value = *narrowed;
    return true;
}

// False, with "Marker id <id> is outside 1..1700." on the default status, for an id above
// the run's limit; ids below 1 are left to the checks.
inline bool definitionMarkerIdInRange(int id)
{
    if (id <= kMaxProblemMarkerId) return true;
    VtErrorf("Marker id %d is outside 1..%d.", id, kMaxProblemMarkerId);
    return false;
}

// Asked after each item of a section: the cancel hook is asked after items 4, 7, 10, ...
class VhReadCancelCheck
{
public:
    explicit VhReadCancelCheck(bool (*canceled)()) : m_canceled(canceled) {}
    // True when the read must end ("Read aborted." pushed as a warning).
    bool afterItem()
    {
        if (m_counter < 4) {
            ++m_counter;
            return false;
        }
        if (m_canceled()) {
            VtWarning("Read aborted.");
            return true;
        }
        m_counter = 2;
        return false;
    }

private:
    bool (*m_canceled)();
    int m_counter = 1;
};
