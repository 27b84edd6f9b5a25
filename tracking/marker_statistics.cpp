/*
 * Condenses a frame's ray counts and pattern costs into one-byte figures per subject and for the
 * whole frame. Visibility counts only ever rise here, so repeated passes over a frame keep the
 * worst one. Pattern errors instead start from 255 on each full report, and several patterns of
 * one subject then compete for its byte.
 */
#include "tracking/marker_statistics.h"

#include <algorithm>
#include <cmath>

namespace {

unsigned char byteCount(int n)
{
    // Saturates, since a plain cast would turn 300 into 44; n must not be negative.
    return static_cast<unsigned char>(std::min(n, 255));
}

}  // namespace

void recordProblemVisibility(MarkerStatistics& stats, const MarkerResultTable& table,
                             int markerCount, int problemCount,
                             VtFunctionRef<void(int problemIndex, int& first, int& end)> rangeOf)
{
    stats.subjects.resize(problemCount);  // new records are cleared; none: emptied
    int totalUnseen = 0;
    int totalOneRay = 0;
    for (int p = 0; p < problemCount; ++p) {
        int first = 0;
        int end = 0;
        rangeOf(p, first, end);
        first = std::max(first, 0);
        // The clip to kSlots keeps the loop inside rayCounts even if markerCount is larger.
        end = std::min(end, std::min(markerCount, MarkerResultTable::kSlots));
        if (end <= first) continue;
        int unseen = 0;
        int oneRay = 0;
        for (int m = first; m < end; ++m) {
            if (table.rayCounts[m] <= 0)
                ++unseen;
            else if (table.rayCounts[m] == 1)
                ++oneRay;
        }
        VhMokarProtocol::SubjectStats& subject = stats.subjects[p];
        // A pass with 3 unseen markers followed by one with 2 leaves 3.
        subject.unseen = std::max(subject.unseen, byteCount(unseen));
        subject.oneRay = std::max(subject.oneRay, byteCount(oneRay));
        totalUnseen += unseen;
        totalOneRay += oneRay;
    }
    // The sums are kept as int and saturated once, so subjects with 200 and 100 give 255.
    stats.oneRayTotal = std::max(stats.oneRayTotal, byteCount(totalOneRay));
    stats.unseenTotal = std::max(stats.unseenTotal, byteCount(totalUnseen));
}

void clearPatternErrors(MarkerStatistics& stats)
{
    for (VhMokarProtocol::SubjectStats& subject : stats.subjects) subject.patternError = 255;
}

void recordPatternError(MarkerStatistics& stats, float cost, float unassignedCost, int problem)
{
    if (problem < 0) return;
    // Growing comes before the zero-cost exit, so the subject exists, with 255, even when its
    // pattern reports nothing.
    if (problem >= stats.subjects.count()) stats.subjects.resize(problem + 1);
    // A pattern that costs nothing unassigned has no error to report.
    if (unassignedCost == 0.0f) return;
    // The percentage is formed as 100 cost / unassigned cost so that whole percentages stay
    // whole (0.3 x 100 would round up to 31).
    double percent = 100.0 * static_cast<double>(cost) / static_cast<double>(unassignedCost);
    percent = std::min(percent, 100.0);
    // The negated test also turns a NaN into 0, which the cast below could not convert.
    if (!(percent > 0.0)) percent = 0.0;
    // Rounding up lets a small misfit show: cost 0.5 of 200 is 0.25 percent and is reported as 1.
    const unsigned char e = static_cast<unsigned char>(std::ceil(percent));
    unsigned char& error = stats.subjects[problem].patternError;
    // 255 means no report yet, so it has to give way to a smaller value.
    if (error == 255 || error < e) error = e;
}

void recordMarkerResidualPercent(MarkerStatistics& stats, const VtDArray<PatternInfo>& patterns,
                                 const VtDArray<float>& costs,
                                 const VtDArray<int>& patternProblems)
{
    clearPatternErrors(stats);
    const int n = std::min(patterns.count(), std::min(costs.count(), patternProblems.count()));
    for (int i = 0; i < n; ++i)
        recordPatternError(stats, costs[i], patterns[i].unassignedCost, patternProblems[i]);
}
