#pragma once

#include "math/point.h"
#include "params/index_map.h"
#include "params/marker_ranges.h"
#include "params/param_file.h"
#include "params/problem_params_file.h"
#include "params/problem.h"
#include "toolkit/array.h"

// Re-reading the problem parameters while tracking runs: every re-read problem is paired
// with an unchanged old problem where it can be, and the per-marker state follows the new
// marker numbering. Maps: the problem map gives, per re-read problem, the index of the old
// problem it continues (-1: built anew); the marker map gives, per marker of the new
// numbering, the old index of the same marker (-1: no old counterpart).

// Markers a run holds at most: the capacity of every per-marker table.
constexpr int kMaxRunMarkers = 1700;

// What a reload needs of the run as it stands.
struct ProblemReloadInput
{
    VtStr paramsPath;  // the problem parameters file, located as at start-up
    const VtDArray<Problem>* problems = nullptr;  // the run's problems
    ProblemFileSettings settings;  // the run's run-wide settings, before the reload
    VtDArray<VtPoint> oldReference;  // the run's reference points (old numbering)
    VtDArray<VtPoint> newReference;  // read again for the reload; empty when none are read
};

// A reload checked in full on fresh records, with nothing of the run changed.
struct ProblemReloadPlan
{
    bool ok() const { return error.isNull(); }

    VtStr error;  // null when every step passed; otherwise the message, and nothing below counts
    VtDArray<int> problemMap;
    VtDArray<int> markerMap;
    VtDArray<MarkerRange> newRanges;
    int markerTotal = 0;
    int sysVarTotal = 1;
    // Per re-read problem: its parameter list and a fresh record with the list (and, for
    // problem 1, the unprefixed tags) applied, counts and pattern set.
    VtDArray<VtDArray<ProblemParamEntry>> problemLists;
    VtDArray<Problem> problems;
    // The run-wide values as the re-read file leaves them.
    ProblemFileSettings settings;
    float floorHeight = 0.0f;
    VtDArray<Constraint_t> constraintParams;  // CONSTRAINT entries, rebuilt (never appended to)
    VtDArray<Constraint_t> constraints;  // the run's distance constraints, new numbering
};

// Re-reads the problem parameters file and works out the whole reload on fresh records: the
// file applied in order as at start-up (tags without a PROBLEM<n>/ prefix belong to problem
// 1), the lists by problem, the problem map (printed as "problem_map=" and the map on the
// standard error stream), the counts and totals, the marker map, the patterns and the
// distance constraints. A file the start-up took is taken. Fails, with the message in error
// and the run untouched, on: a file that cannot be read ("Cannot read <path>: <reason>"), a
// bad tag or value, an unknown tag ("Unknown tag '<tag>' in problem params file"), an
// unprefixed PROBLEM_TYPE once a problem exists ("PROBLEM_TYPE defined more than once"),
// more than kMaxRunMarkers markers or 1999 system variables, a new reference set whose count
// is not the new marker total, a pattern error or an invalid distance constraint.
ProblemReloadPlan planProblemReload(const ProblemReloadInput& input);

// Carries out a plan that passed on the run's problems and parameter state: the problems take
// their new order (problems continued keep their record, analysis data and solver state,
// and take their new offsets, name suffix, pattern file and pattern; the others are the
// plan's fresh records), then the settings, floor height, constraint parameters and
// distance constraints are the plan's. The per-marker state is the run loop's
// (remapMarkerState with the plan's marker map).
void applyProblemReload(ProblemReloadPlan& plan, VtDArray<Problem>& problems, VtDArray<Constraint_t>& constraints,
                        ProblemFileSettings& settings, VtDArray<Constraint_t>& constraintParams);

// A copy of every problem's recorded parameter list, in problem order.
VtDArray<VtDArray<ProblemParamEntry>> collectProblemParamLists(const VtDArray<Problem>& problems);

// The problem map. Re-read problem j continues the first unused old problem i whose list is
// the same (sameProblemParams) and, when both reference sets are non-empty and i has
// markers, whose reference points are the same: new point s + k equals old point f + k for
// k below the old range's length n (s: j's first MARKER_ID_OFFSET, strtol, 0 without one; f:
// the old range's first; a comparison with a NaN counts as equal). A reference set too short
// for the whole range never matches.
VtDArray<int> matchReloadedProblems(const VtDArray<VtPoint>& newReference, const VtDArray<VtPoint>& oldReference,
                                    const VtDArray<VtDArray<ProblemParamEntry>>& newLists,
                                    const VtDArray<VtDArray<ProblemParamEntry>>& oldLists,
                                    const VtDArray<MarkerRange>& oldRanges);

// The marker map of newMarkerTotal entries: -1, then for every re-read problem i that
// continues old problem o, new marker first_new(i) + k maps to first_old(o) + k for k below
// the shorter of the two ranges' lengths (a longer new range maps the old length only).
// Entries outside 0 .. newMarkerTotal - 1, and old markers already handed on (overlapping
// old ranges), are skipped.
VtDArray<int> remapMarkerIndices(int newMarkerTotal, const VtDArray<int>& problemMap,
                                 const VtDArray<MarkerRange>& newRanges, const VtDArray<MarkerRange>& oldRanges);

// Rearranges one per-marker table in place by the marker map: afterwards slot k holds what
// slot map[k] held, and slots of new markers hold fresh. The table holds at least
// kMaxRunMarkers slots (and the map at most that many entries); count is the table's count,
// raised to the map's length for the moves and set to it at the end.
template <typename T>
void remapMarkerTable(const VtDArray<int>& markerMap, T* table, int& count, const T& fresh);

// The byte and point tables of the run loop (new markers 0 and (0, 0, 0)).
void remapMarkerFlags(const VtDArray<int>& markerMap, unsigned char* table, int& count);
void remapMarkerPoints(const VtDArray<int>& markerMap, VtPoint* table, int& count);

// ---------------------------------------------------------------------------------------

// Stops with a failed check when the map holds more than kMaxRunMarkers entries.
void checkMarkerMapFits(const VtDArray<int>& markerMap);

template <typename T>
void remapMarkerTable(const VtDArray<int>& markerMap, T* table, int& count, const T& fresh)
{
    checkMarkerMapFits(markerMap);
    if (count < markerMap.count()) count = markerMap.count();
    applyIndexMap(
        markerMap,
        [table](int a, int b) {
            const T held = table[a];
            table[a] = table[b];
            table[b] = held;
        },
        [table](int to, int from) { table[to] = table[from]; }, [table, &fresh](int k) { table[k] = fresh; });
    count = markerMap.count();
}
