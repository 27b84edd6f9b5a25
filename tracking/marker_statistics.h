#pragma once

#include "params/pattern_info.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/marker_result_table.h"

// The per-frame marker statistics that the run loop sends to the controller client and then
// clears: identification fills the per-subject part (markers seen by no camera and by one
// camera, the worst pattern error) and the frame totals.

namespace VhMokarProtocol {

// One subject's (problem's) statistics of the frame, three bytes.
struct SubjectStats
{
    unsigned char unseen = 0;          // largest number of its markers without a ray, <= 255
    unsigned char oneRay = 0;          // the same for markers with exactly one ray
    unsigned char patternError = 255;  // largest pattern error percentage, 255: none
};
static_assert(sizeof(SubjectStats) == 3);

}  // namespace VhMokarProtocol

// The run loop's statistics record, members in the order they are sent.
struct MarkerStatistics
{
    VtDArray<unsigned char> cameraBytes;  // the run loop's, one per camera
    unsigned char runLoopByte = 0;
    unsigned char oneRayTotal = 0;  // largest sum over the problems of one-ray markers, <= 255
    unsigned char unseenTotal = 0;  // likewise for markers without a ray
    float markerErrorSum = 0.0f;    // errors of the markers with more than one ray
    float runLoopValues[2] = {0.0f, 0.0f};
    // One per problem in problem order; one more when a pattern belongs to no problem.
    VtDArray<VhMokarProtocol::SubjectStats> subjects;
};

// The frame's visibility counts over the problems' marker ranges (first .. end - 1 of each,
// clipped to markerCount): the subject array is resized to the problem count (new records
// cleared), every problem's unseen and one-ray bytes keep the largest count of the frame, and
// so do the two totals. Range is any record with int members first and end.
template <class Range>
void recordCameraGlobUsage(MarkerStatistics& stats, const MarkerResultTable& table,
                           int markerCount, const VtDArray<Range>& ranges);

// The per-problem pattern error: every subject's byte is reset to 255 (none), then pattern i
// with cost costs[i] reports ceil(min(cost / unassignedCost, 1) x 100) to the subject
// patternProblems[i], which the array grows to hold (new records cleared). A subject keeps
// its largest report; a pattern with unassigned cost 0 reports nothing.
void recordMarkerResidualPercent(MarkerStatistics& stats, const VtDArray<PatternInfo>& patterns,
                                 const VtDArray<float>& costs,
                                 const VtDArray<int>& patternProblems);

// Each pattern's cost from the observed points and their assignment
// (pattern.assignmentCost with penalty), reported as recordMarkerResidualPercent does.
// Patterns are records with members pattern and unassignedCost.
template <class PatternList, class Points>
void computeSubjectPatternErrors(MarkerStatistics& stats, const Points& observedPoints,
                                 const VtDArray<int>& assignment, const PatternList& patterns,
                                 const VtDArray<int>& patternProblems, float penalty);

// --- Steps ---

// recordCameraGlobUsage over problemCount ranges given by rangeOf(p, first, end).
void recordProblemVisibility(MarkerStatistics& stats, const MarkerResultTable& table,
                             int markerCount, int problemCount,
                             VtFunctionRef<void(int problemIndex, int& first, int& end)> rangeOf);
// Sets every subject's pattern error byte to 255.
void clearPatternErrors(MarkerStatistics& stats);
// One pattern's report to subject problem.
void recordPatternError(MarkerStatistics& stats, float cost, float unassignedCost, int problem);

// ---------------------------------------------------------------------------------------

template <class Range>
void recordCameraGlobUsage(MarkerStatistics& stats, const MarkerResultTable& table,
                           int markerCount, const VtDArray<Range>& ranges)
{
    recordProblemVisibility(stats, table, markerCount, ranges.count(),
                            [&ranges](int p, int& first, int& end) {
                                first = ranges[p].first;
                                end = ranges[p].end;
                            });
}

template <class PatternList, class Points>
void computeSubjectPatternErrors(MarkerStatistics& stats, const Points& observedPoints,
                                 const VtDArray<int>& assignment, const PatternList& patterns,
                                 const VtDArray<int>& patternProblems, float penalty)
{
    clearPatternErrors(stats);
    for (int i = 0; i < patterns.count() && i < patternProblems.count(); ++i) {
        const float cost = patterns[i].pattern.assignmentCost(observedPoints, assignment, penalty);
        recordPatternError(stats, cost, patterns[i].unassignedCost, patternProblems[i]);
    }
}
