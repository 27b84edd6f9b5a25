/*
 * Turns each problem's marker offset and count into a half-open run range, then inverts those
 * ranges into a per-marker lookup of the owning problem.
 */
#include "params/marker_ranges.h"

#include "params/problem.h"

#include <algorithm>

VtDArray<MarkerRange> problemMarkerRanges(const VtDArray<Problem>& problems)
{
    VtDArray<MarkerRange> ranges;
    ranges.resize(problems.count());
    for (int i = 0; i < problems.count(); ++i) {
        ranges[i].first = problems[i].markerIdOffset;
        ranges[i].end = problems[i].markerIdOffset + problems[i].markerCount;
    }
    return ranges;
}

VtDArray<int> markerProblemIndex(const VtDArray<Problem>& problems, int markerTotal)
{
    VtDArray<int> map(std::max(markerTotal, 0), -1);
    const VtDArray<MarkerRange> ranges = problemMarkerRanges(problems);
    for (int i = 0; i < ranges.count(); ++i) {
        // With markerTotal 10, a range 8 .. 12 is clamped to fill only 8 and 9; one wholly outside
        // fills nothing.
        const int first = std::max(ranges[i].first, 0);
        const int end = std::min(ranges[i].end, map.count());
        for (int m = first; m < end; ++m) map[m] = i;
    }
    return map;
}
