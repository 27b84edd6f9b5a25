/*
 * Merges the point patterns of all problems into one and tests whether it reaches every marker.
 * Problems number their markers from 1, so each offset turns those ids into run marker numbers.
 */
#include "params/pattern_constraints.h"

#include "params/problem.h"

#include <vector>

void collectPatternConstraints(VhPointPattern& combined, const VtDArray<Problem>& problems)
{
    combined.clear();
    for (const Problem& problem : problems) {
        // Works on a copy so the problem keeps its own ids and a later call does not add the
        // offset twice. With offset 10, ids 1 and 3 become 11 and 13.
        VtDArray<VhPointPattern::Constraint> shifted = problem.pattern.constraints;
        for (VhPointPattern::Constraint& c : shifted) {
            c.id1 += problem.markerIdOffset;
            c.id2 += problem.markerIdOffset;
        }
        appendPatternConstraints(combined.constraints, shifted);
    }
}

bool constraintsCoverAllMarkers(const VhPointPattern& combined, int markerTotal)
{
    if (markerTotal <= 0) return true;
    std::vector<bool> covered(markerTotal + 1, false);  // by marker number
    for (const VhPointPattern::Constraint& c : combined.constraints) {
        for (int id : {c.id1, c.id2})
            if (id >= 1 && id <= markerTotal) covered[id] = true;
    }
    for (int number = 1; number <= markerTotal; ++number)
        if (!covered[number]) return false;
    return true;
}

void appendPatternConstraints(VtDArray<VhPointPattern::Constraint>& target,
                              const VtDArray<VhPointPattern::Constraint>& source)
{
    target.appendAll(source);
}
