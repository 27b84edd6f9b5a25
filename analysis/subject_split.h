#pragma once

#include "analysis/solving_data.h"
#include "params/analyze_params.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"

#include <set>
#include <string>

// Cutting a loaded subject into independent analysis problems: groups of bodies linked
// neither by system variables (nor artificial marker pairs) nor by point-pattern constraints,
// each with its own renumbered definitions, point pattern and keyed curves, so that the
// groups can be solved in parallel.

// One element per group, in group order, in each output (resized to the group count): the
// group's definitions (markers and variables renumbered from 1, the subject's search
// parameters, the body search entries of its bodies, the estimate vectors restricted to its
// variables), curves and pattern; and its new-to-old maps, the subject's ids of the group's
// markers and of its system variables (entry group id - 1). A real marker fixed in the world
// (on "ReferenceSystemZero") forms a group of its own unless a pattern constraint ties it to
// a body's markers; it stays on "ReferenceSystemZero". Reports nothing.
void splitSubjectIntoProblems(VtDArray<AnalyzeSolvingData>& definitions,
                              VtDArray<AnalyzeParamsBase::KeyingData>& curves, VtDArray<VhPointPattern>& patterns,
                              VtDArray<VtDArray<int>>& markerIds, VtDArray<VtDArray<int>>& sysVarIds,
                              const AnalyzeSolvingData& subject, const AnalyzeParamsBase::KeyingData& subjectCurves,
                              const VhPointPattern& subjectPattern);

// --- Steps ---

// The subject's curves that reach a group: marker curves whose marker has a group id
// (markerTable: entry subject id - 1 holds the group id, 0 when dropped), renumbered; and the
// system-variable curves whose name is one of sysVarNames, unchanged.
AnalyzeParamsBase::KeyingData restrictProjectCurves(const AnalyzeParamsBase::KeyingData& subjectCurves,
                                                    const VtDArray<int>& markerTable,
                                                    const std::set<std::string>& sysVarNames);

// The constraints of pattern whose two markers are flagged for the group (markerFlags: entry
// subject id - 1), in order, with the group's marker ids (markerMap: the group's new-to-old
// map). No includes.
VhPointPattern restrictPointPattern(const VhPointPattern& pattern, const VtDArray<int>& markerFlags,
                                    const VtDArray<int>& markerMap);
