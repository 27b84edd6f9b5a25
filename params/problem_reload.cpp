/*
 * Works out a reload on fresh records and changes the run only in a second step. planProblemReload
 * reads the file, applies it to an empty plan, pairs the new problems with the running ones and
 * derives counts, marker map, patterns and constraints from that pairing. The steps build on each
 * other in this order, and the first to fail leaves its message in plan.error. applyProblemReload
 * takes a plan that passed, reorders the running problems by the problem map and copies the plan's
 * values over them.
 */
#include "params/problem_reload.h"

#include "params/distance_constraint.h"
#include "params/mokar_params.h"
#include "params/problem_params_file.h"
#include "params/problem_type_params.h"
#include "params/problem_types.h"
#include "toolkit/check.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Equal, or unordered (a NaN on either side).
bool sameCoordinate(float a, float b) { return !(a < b) && !(a > b); }

bool samePoint(const VtPoint& a, const VtPoint& b)
{
    return sameCoordinate(a.x, b.x) && sameCoordinate(a.y, b.y) && sameCoordinate(a.z, b.z);
}

// The value of the first MARKER_ID_OFFSET entry (strtol), 0 without one.
long markerIdOffsetOf(const VtDArray<ProblemParamEntry>& list)
{
    for (const ProblemParamEntry& e : list) {
        if (std::strcmp(e.tag.c_str(), "MARKER_ID_OFFSET") == 0) return std::strtol(e.value.c_str(), nullptr, 10);
    }
    return 0;
}

// Both sets are walked in step over the old range's length. With an old range from 10 to 14 (end
// excluded) and s = 20, new points 20 to 23 are compared with old points 10 to 13.
bool sameReferencePoints(const VtDArray<VtPoint>& newReference, const VtDArray<VtPoint>& oldReference, long s,
                         const MarkerRange& oldRange)
{
    const long n = oldRange.end - oldRange.first;
    const long f = oldRange.first;
    // Tested before any point is read, so a range that reaches past either set is a mismatch and
    // not a read out of range.
    if (s < 0 || f < 0 || s + n > newReference.count() || f + n > oldReference.count()) return false;
    for (long k = 0; k < n; ++k) {
        if (!samePoint(newReference[static_cast<int>(s + k)], oldReference[static_cast<int>(f + k)])) return false;
    }
    return true;
}

}  // namespace

void checkMarkerMapFits(const VtDArray<int>& markerMap)
{
    // remapMarkerTable calls this before it raises the count or moves a slot, so a map too long
    // for the tables stops the run before anything is written.
    MOKAR_CHECK(markerMap.count() <= kMaxRunMarkers);
}

VtDArray<VtDArray<ProblemParamEntry>> collectProblemParamLists(const VtDArray<Problem>& problems)
{
    VtDArray<VtDArray<ProblemParamEntry>> lists;
    lists.resize(problems.count());
    for (int i = 0; i < problems.count(); ++i) lists[i] = problems[i].params;
    return lists;
}

// Greedy, in the order of the new problems; used keeps the pairing one to one. Going by the lists
// alone, new A, A, B against old B, A gives 1, -1, 0: the second A finds its only partner taken.
VtDArray<int> matchReloadedProblems(const VtDArray<VtPoint>& newReference, const VtDArray<VtPoint>& oldReference,
                                    const VtDArray<VtDArray<ProblemParamEntry>>& newLists,
                                    const VtDArray<VtDArray<ProblemParamEntry>>& oldLists,
                                    const VtDArray<MarkerRange>& oldRanges)
{
    VtDArray<int> map(newLists.count(), -1);
    VtDArray<bool> used(oldLists.count(), false);
    const bool compareReference = !newReference.isEmpty() && !oldReference.isEmpty();
    for (int j = 0; j < newLists.count(); ++j) {
        const long s = markerIdOffsetOf(newLists[j]);
        for (int i = 0; i < oldLists.count(); ++i) {
            if (used[i] || !sameProblemParams(newLists[j], oldLists[i])) continue;
            const bool hasMarkers = i < oldRanges.count() && oldRanges[i].end > oldRanges[i].first;
            if (compareReference && hasMarkers && !sameReferencePoints(newReference, oldReference, s, oldRanges[i]))
                continue;
            map[j] = i;
            used[i] = true;
            break;
        }
    }
    return map;
}

// For example, a new range 0 to 5 that continues an old range 3 to 6 has a common length of 3: new
// markers 0, 1, 2 map to 3, 4, 5, and new markers 3 and 4 stay at -1.
VtDArray<int> remapMarkerIndices(int newMarkerTotal, const VtDArray<int>& problemMap,
                                 const VtDArray<MarkerRange>& newRanges, const VtDArray<MarkerRange>& oldRanges)
{
    VtDArray<int> map(std::max(newMarkerTotal, 0), -1);
    // Old markers already given a new slot (overlapping old ranges hand each marker on once).
    VtDArray<bool> sourceUsed(kMaxRunMarkers, false);
    for (int i = 0; i < problemMap.count() && i < newRanges.count(); ++i) {
        const int o = problemMap[i];
        if (o < 0 || o >= oldRanges.count()) continue;
        const int length =
            std::min(newRanges[i].end - newRanges[i].first, oldRanges[o].end - oldRanges[o].first);
        for (int k = 0; k < length; ++k) {
            const int to = newRanges[i].first + k;
            const int from = oldRanges[o].first + k;
            // The bounds come first because sourceUsed[from] may be read only once from is known
            // to lie inside it.
            if (to < 0 || to >= map.count() || from < 0 || from >= kMaxRunMarkers || sourceUsed[from]) continue;
            map[to] = from;
            sourceUsed[from] = true;
        }
    }
    return map;
}

void remapMarkerFlags(const VtDArray<int>& markerMap, unsigned char* table, int& count)
{
    // The type is spelled out because the plain 0 is an int and would clash with the type deduced
    // from the table.
    remapMarkerTable<unsigned char>(markerMap, table, count, 0);
}

void remapMarkerPoints(const VtDArray<int>& markerMap, VtPoint* table, int& count)
{
    remapMarkerTable(markerMap, table, count, VtPoint{0.0f, 0.0f, 0.0f});
}

namespace {

// readParamFile that reports instead of ending the run.
bool readReloadParamFile(VtDArray<ProblemParamEntry>& list, const VtStr& path, VtStr& error)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = "Cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    ProblemParamEntry entry;
    entry.source.path = path;
    VtTagLines lines;
    while (readTagValueLine(file, entry.tag, entry.value, lines) == 1) {
        entry.source.line = lines.entry;
        list.append(entry);
    }
    std::fclose(file);
    return true;
}

// The newest message of the default status: the failure of the step just done (the plan
// puts the status back as it found it when it ends).
VtStr takeStatusError()
{
    const VtStatus::Message* m = VtDefaultStatus.first();
    // ok() only looks at whether error is null, so a refusal that left no message still needs a
    // text here to make the plan fail.
    return m != nullptr ? m->text() : VtStr("Invalid problem parameters");
}

VtStr countText(long n) { return VtStr().appendFormat("%ld", n); }

// Steps of planProblemReload; each returns false with plan.error set.

// The file's pairs in file order on fresh records, as the start-up applies them: tags
// without a PROBLEM<n>/ prefix go to problem 1 (an unprefixed PROBLEM_TYPE makes it), so
// every problem's recorded list comes out as the start-up recorded it for the same file.
bool applyList(ProblemReloadPlan& plan, const VtDArray<ProblemParamEntry>& list)
{
    for (const ProblemParamEntry& e : list) {
        const int result = setProblemParamIn(plan.settings, plan.floorHeight, e.tag, e.value, plan.problems,
                                             plan.constraintParams, ParamMode::Reload, e.source);
        if (result == kParamRefused) {
            plan.error = takeStatusError();
            return false;
        }
        // A declined tag was known to no handler, so there is no message to fetch as for a refused
        // value, and one is made up here.
        if (result == kParamDeclined) {
            plan.error = "Unknown tag '" + e.tag + "' in problem params file";
            return false;
        }
    }
    return true;
}

// The totals are the highest end of any problem's numbers, not a sum, so gaps and overlaps count
// once: offsets 0 and 50 with 40 and 30 markers give a total of 80.
bool countMarkers(ProblemReloadPlan& plan, const VtDArray<Problem>& old)
{
    long markerTotal = 0;
    long sysVarTotal = 0;
    for (int j = 0; j < plan.problems.count(); ++j) {
        Problem& p = plan.problems[j];
        const int o = plan.problemMap[j];
        // A continued problem keeps the counts its analysis data gave it.
        p.markerCount = o >= 0 ? old[o].markerCount : computeProblemMarkerCount(p);
        p.sysVarCount = o >= 0 ? old[o].sysVarCount : computeProblemSysVarCount(p);
        markerTotal = std::max(markerTotal, static_cast<long>(p.markerIdOffset) + p.markerCount);
        sysVarTotal = std::max(sysVarTotal, static_cast<long>(p.sysVarIdOffset) + p.sysVarCount);
    }
    if (sysVarTotal >= kSysVarLimit) {
        plan.error = "The number of sysvars (" + countText(sysVarTotal) + ") exceeds internal limit of " +
                     countText(kSysVarLimit);
        return false;
    }
    if (markerTotal > kMaxRunMarkers) {
        plan.error = "The number of markers (" + countText(markerTotal) + ") exceeds internal limit of " +
                     countText(kMaxRunMarkers);
        return false;
    }
    plan.markerTotal = static_cast<int>(markerTotal);
    // The total is kept at 1 or more, even when no problem has system variables.
    plan.sysVarTotal = sysVarTotal == 0 ? 1 : static_cast<int>(sysVarTotal);
    return true;
}

bool buildConstraints(ProblemReloadPlan& plan, const VtDArray<Problem>& old)
{
    for (int j = 0; j < plan.problems.count(); ++j) {
        const int o = plan.problemMap[j];
        if (o < 0) {
            appendProblemDistanceConstraints(plan.constraints, plan.problems[j]);
            continue;
        }
        // A continued problem's own constraints (its analysis data's among them), moved to
        // its new offset.
        const int first = plan.constraints.count();
        appendProblemDistanceConstraints(plan.constraints, old[o]);
        // The constraints just appended still carry the old offset. With an old offset of 100 and
        // a new one of 40 the shift is -60, and a constraint between 105 and 107 becomes one
        // between 45 and 47.
        const int shift = plan.problems[j].markerIdOffset - old[o].markerIdOffset;
        for (int k = first; k < plan.constraints.count(); ++k) {
            plan.constraints[k].marker1 += shift;
            plan.constraints[k].marker2 += shift;
        }
    }
    // Added after the loop, so that no shift reaches the file's own CONSTRAINT entries, but before
    // the check, which then covers both kinds.
    plan.constraints.appendAll(plan.constraintParams);
    for (const Constraint_t& c : plan.constraints) {
        if (const char* invalid = invalidDistanceConstraint(c, plan.markerTotal)) {
            plan.error = invalid;
            return false;
        }
    }
    return true;
}

ProblemReloadPlan planReloadSteps(const ProblemReloadInput& input)
{
    ProblemReloadPlan plan;
    const VtDArray<Problem>& old = *input.problems;
    plan.settings = input.settings;
    // Starts from the run's present value, so a file that does not set the floor height leaves it
    // as it is. The entries write to the plan's copy, not to trackerSettings.
    plan.floorHeight = trackerSettings.floorY;

    VtDArray<ProblemParamEntry> list;
    if (!readReloadParamFile(list, input.paramsPath, plan.error)) return plan;
    if (!applyList(plan, list)) return plan;
    plan.problemLists = collectProblemParamLists(plan.problems);

    const VtDArray<MarkerRange> oldRanges = problemMarkerRanges(old);
    plan.problemMap = matchReloadedProblems(input.newReference, input.oldReference, plan.problemLists,
                                            collectProblemParamLists(old), oldRanges);
    std::cerr << "problem_map=" << plan.problemMap << '\n';

    if (!countMarkers(plan, old)) return plan;
    plan.newRanges = problemMarkerRanges(plan.problems);
    plan.markerMap = remapMarkerIndices(plan.markerTotal, plan.problemMap, plan.newRanges, oldRanges);
    if (!input.newReference.isEmpty() && input.newReference.count() != plan.markerTotal) {
        plan.error = countText(input.newReference.count()) + " markers in reference file, but " +
                     countText(plan.markerTotal) + " markers are needed";
        return plan;
    }
    // A status of its own keeps the pattern messages apart from the default status.
    VtStatus patternStatus;
    loadProblemPatterns(plan.problems, patternStatus);
    if (patternStatus.first() != nullptr && patternStatus.first()->isError()) {
        plan.error = patternStatus.first()->text();
        return plan;
    }
    // The result can be dropped: this is the last step, and a failure has already set plan.error.
    buildConstraints(plan, old);
    return plan;
}

}  // namespace

ProblemReloadPlan planProblemReload(const ProblemReloadInput& input)
{
    // Steps may leave messages in the default status. It is put back only after the plan is built,
    // when takeStatusError has already copied the text it needs.
    const VtStatus before = VtDefaultStatus;
    ProblemReloadPlan plan = planReloadSteps(input);
    VtDefaultStatus = before;
    return plan;
}

void applyProblemReload(ProblemReloadPlan& plan, VtDArray<Problem>& problems, VtDArray<Constraint_t>& constraints,
                        ProblemFileSettings& settings, VtDArray<Constraint_t>& constraintParams)
{
    // Stops before the first change to the run if the plan failed or its map does not cover the
    // fresh records one for one.
    MOKAR_CHECK(plan.ok() && plan.problems.count() == plan.problemMap.count());
    // Must come first: from here on problems[k], plan.problems[k] and plan.problemMap[k] speak of
    // the same problem.
    reorderProblems(problems, plan.problemMap);
    for (int k = 0; k < problems.count(); ++k) {
        Problem& fresh = plan.problems[k];
        if (plan.problemMap[k] == -1) {
            problems[k] = fresh;
            continue;
        }
        // Clears both offsets before it applies the list, so an offset that was dropped from the
        // file goes back to 0 instead of keeping its old value.
        applyIdOffsetParams(problems[k], plan.problemLists[k]);
        problems[k].patternFile = problemPatternFile(plan.problemLists[k]);
        problems[k].pattern = fresh.pattern;
    }
    settings = plan.settings;
    trackerSettings.floorY = plan.floorHeight;
    constraintParams = plan.constraintParams;
    constraints = plan.constraints;
}
