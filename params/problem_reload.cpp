#include "params/problem_reload.h"

#include "params/problem_params_file.h"

#include <algorithm>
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

bool sameReferencePoints(const VtDArray<VtPoint>& newReference, const VtDArray<VtPoint>& oldReference, long s,
                         const MarkerRange& oldRange)
{
    const long n = oldRange.end - oldRange.first;
    const long f = oldRange.first;
    if (s < 0 || f < 0 || s + n > newReference.count() || f + n > oldReference.count()) return false;
    for (long k = 0; k < n; ++k) {
        if (!samePoint(newReference[static_cast<int>(s + k)], oldReference[static_cast<int>(f + k)])) return false;
    }
    return true;
}

}  // namespace

void checkMarkerMapFits(const VtDArray<int>& markerMap)
{
    if (markerMap.count() <= kMaxRunMarkers) return;
    std::fprintf(stderr, "%s:%d: check failed: markerMap.count() <= kMaxRunMarkers\n", __FILE__, __LINE__);
    std::abort();
}

VtDArray<VtDArray<ProblemParamEntry>> collectProblemParamLists(const VtDArray<Problem>& problems)
{
    VtDArray<VtDArray<ProblemParamEntry>> lists;
    lists.resize(problems.count());
    for (int i = 0; i < problems.count(); ++i) lists[i] = problems[i].params;
    return lists;
}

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
            if (to < 0 || to >= map.count() || from < 0 || from >= kMaxRunMarkers || sourceUsed[from]) continue;
            map[to] = from;
            sourceUsed[from] = true;
        }
    }
    return map;
}

void remapMarkerFlags(const VtDArray<int>& markerMap, unsigned char* table, int& count)
{
    remapMarkerTable<unsigned char>(markerMap, table, count, 0);
}

void remapMarkerPoints(const VtDArray<int>& markerMap, VtPoint* table, int& count)
{
    remapMarkerTable(markerMap, table, count, VtPoint{0.0f, 0.0f, 0.0f});
}
