#pragma once

#include "problem/point_pattern.h"
#include "toolkit/array.h"
#include "toolkit/function.h"

// The combined point pattern of all problems, in run marker numbers (marker index + 1).

struct Problem;

// Empties the combined pattern (constraints and include list), then appends every problem's
// pattern constraints in problem order with the problem's markerIdOffset added to both ids.
void collectPatternConstraints(VhPointPattern& combined, const VtDArray<Problem>& problems);

// As above, first discarding the run's pattern information (made null) so that
// identification rebuilds it from the new combined pattern.
template <class PatternInfoList>
void collectPatternConstraints(VhPointPattern& combined, VtNullable<PatternInfoList>& patternInfo,
                               const VtDArray<Problem>& problems)
{
    patternInfo.setNull();
    collectPatternConstraints(combined, problems);
}

// True when every marker number 1 .. markerTotal is the first or second id of some
// constraint of the combined pattern (other ids are ignored); true for markerTotal 0.
bool constraintsCoverAllMarkers(const VhPointPattern& combined, int markerTotal);

// --- Steps ---

// target becomes target's constraints followed by source's, in order.
void appendPatternConstraints(VtDArray<VhPointPattern::Constraint>& target,
                              const VtDArray<VhPointPattern::Constraint>& source);
