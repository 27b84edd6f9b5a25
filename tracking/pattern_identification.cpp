/*
 * Measures how well the reconstructed markers fit the rigid point patterns and has the badly
 * fitting ones identified again. The tracker pattern is split into connected parts while no
 * pattern list exists; each call then drops outliers, computes a fit cost per pattern and records
 * the costs as statistics. Patterns whose cost is too large a share of their unassigned cost are
 * flagged and, if the frame stamps allow it, handed to a reconstruction step. The status it
 * returns raises the pattern levels, which finally raise the problem levels. The context holds the
 * stamps and work tables between calls.
 */
#include "tracking/pattern_identification.h"

#include "params/problem.h"
#include "problem/pattern_check.h"
#include "tracking/tracking_report.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

// Re-identification needs the reconstruction to be older than this many frames...
constexpr int kReconstructionSpacing = 4;
// ...and the last identification at least this many frames old.
constexpr int kMatchingSpacing = 10;
// Share of the flagged patterns' summed cost below which a re-identification is applied.
constexpr float kCostLimitShare = 0.999f;

template <typename T>
void sizeTable(VtDArray<T>& table, int count)
{
    // For tables whose users write every element afterwards, so no fill value is given, unlike in
    // sizeLevels.
    if (table.count() != count) table.setCount(count);
}

// Sizes levels to count, new entries 0.
void sizeLevels(VtDArray<int>& levels, int count)
{
    // With an unchanged count the old levels stay, and the later max steps build on what the
    // caller passed in.
    if (levels.count() != count) levels.resize(count, 0);
}

// The marker points and ids that the fit costs see, for ids 1 .. highest.
void fillFitPoints(const MarkerResultTable& table, int highest, VtDArray<VtPoint>& points,
                   VtDArray<int>& ids)
{
    // Ids start at 1 and slots at 0, so id kSlots is the last one the table can hold.
    PATTERN_CHECK(highest <= MarkerResultTable::kSlots);
    sizeTable(points, highest);
    sizeTable(ids, highest);
    for (int m = 0; m < highest; ++m) {
        points[m] = toVtPoint(table.points[m]);
        // Slot 4 gets id 5 with two rays but 0 with one, because a point is valid only from two
        // rays on.
        ids[m] = table.rayCounts[m] >= 2 ? m + 1 : 0;
    }
}

// A pattern is re-identified when its fit costs more than tolerance x its unassigned cost; a
// tolerance of exactly 1 flags none.
bool fitsBadly(float cost, const PatternInfo& info, float tolerance)
{
    // With unassigned cost 40 and tolerance 0.5, a cost above 20 is flagged. identifyPointPatterns
    // applies this test twice, to count and then to collect, so it must give the same answer both
    // times.
    return tolerance != 1.0f && cost > info.unassignedCost * tolerance;
}

float rateGateFrameRate(int acquisitionRate, const VtNullable<float>& measured)
{
    // Until a measured rate exists, the nominal acquisition rate stands in for it.
    return measured.isNull ? static_cast<float>(acquisitionRate) : measured.value;
}

// The stage's own reconstruction step on the flagged patterns; the frames it reached become
// the stamps.
void reconstructFlaggedPatterns(GlobLists& globs, PatternStageContext& context, int minRays,
                                float costLimit, const PatternStageInputs& inputs)
{
    // The identification works on context.flaggedCosts, which must therefore be filled in the
    // order of context.flagged before this function is called.
    auto identify = [&context](VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                               const VtDArray<PatternInfo*>& patterns, float penalty,
                               float tolerance) {
        identifyPatternsInThreads(ids, points, patterns, context.flaggedCosts, context.match,
                                  penalty, tolerance);
    };
    PatternReconstructionFrame frame;
    frame.table = inputs.table;
    frame.calibration = inputs.calibration;
    frame.errorTolerance = inputs.errorTolerance;
    frame.patternTolerance = inputs.patternTolerance;
    frame.frameCounter = inputs.frame->frameCounter;
    const PatternReconstructionSummary summary = context.reconstructor.reconstruct(
        globs, context.flagged, minRays, identify, context.flaggedStatus, costLimit, frame);
    // A negative frame means that the step was not reached. The old stamp then stays, and the
    // spacing test goes on counting from it.
    if (summary.reconstructedFrame >= 0)
        context.stamps.lastReconstruction = summary.reconstructedFrame;
    if (summary.matchedFrame >= 0) context.stamps.lastMatching = summary.matchedFrame;
}

}  // namespace

int problemOfPointId(const VtDArray<Problem>& problems, int id)
{
    for (int p = 0; p < problems.count(); ++p) {
        const Problem& problem = problems[p];
        // Offset 10 with 5 markers owns ids 11 to 15; id 10 still belongs to the problem before
        // it.
        if (id > problem.markerIdOffset && id <= problem.markerIdOffset + problem.markerCount)
            return p;
    }
    // One past the last index means no problem. The statistics accept it as an extra subject,
    // while the problem levels have to skip it.
    return problems.count();
}

void splitPointPatterns(PatternInfoList& patterns, VhPointPattern& trackerPattern,
                        const VtDArray<Problem>& problems, const VtDArray<int>& leftOut,
                        int markerCount, std::ostream* sink, float penalty)
{
    VtDArray<int> leftOutIds;
    // Flag m belongs to marker id m + 1.
    for (int m = 0; m < std::min(markerCount, leftOut.count()); ++m)
        if (leftOut[m]) leftOutIds.append(m + 1);
    // Points go before the split, because losing one can break a connected pattern into several
    // parts. The caller's trackerPattern itself is changed.
    trackerPattern.removePoints(leftOutIds);

    VtDArray<VhPointPattern> parts;
    trackerPattern.splitConnected(parts);
    for (const VhPointPattern& part : parts) {
        const int lowest = part.minPointId();
        const int highest = part.maxPointId();
        bool found = false;
        // A part must lie wholly inside one problem's id range; one that spans two problems is
        // reported as well. The report is all that happens, and the part stays in the list.
        for (const Problem& problem : problems)
            found = found || (problem.markerIdOffset < lowest &&
                              problem.markerIdOffset + problem.markerCount >= highest);
        if (!found) reportTrackingLine("Pattern not found in problems");
    }
    if (sink) *sink << "Seperated pattern into " << parts.count() << " seperate patterns.\n";

    VtDArray<PatternInfo> list;
    list.resize(parts.count());
    for (int j = 0; j < parts.count(); ++j) {
        PatternInfo& info = list[j];
        info.pattern = parts[j];
        info.range = info.pattern.maxSpanningTreeRange(penalty);
        if (sink)
            *sink << "Pattern " << j + 1 << " range = " << info.pattern.minPointId() << "-"
                  << info.pattern.maxPointId() << " density = " << info.range << "\n";
        // This cost is the yardstick for the fit: fitsBadly and the error percentage both compare
        // against it, so it needs the same penalty as the fit costs, kPatternPenalty.
        info.unassignedCost = info.pattern.unassignedCost(penalty);
        info.maxPointId = info.pattern.maxPointId();
        info.minPointCount = info.pattern.pointCount();
        info.requireAllPoints = false;
    }
    patterns = std::move(list);
}

float patternFitCost(const PatternInfo& info, const MarkerResultTable& table)
{
    // Uses tables of its own, sized for this one pattern, so it can be called without a stage
    // context. For many patterns computePatternFitCosts fills the points just once.
    VtDArray<VtPoint> points;
    VtDArray<int> ids;
    fillFitPoints(table, info.pattern.maxPointId(), points, ids);
    return info.pattern.assignmentCost(points, ids, kPatternPenalty);
}

void computePatternFitCosts(int patternCount, VtDArray<float>& costs,
                            const VtDArray<PatternInfo>& patterns, const MarkerResultTable& table,
                            VtDArray<VtPoint>& points, VtDArray<int>& ids)
{
    PATTERN_CHECK(patternCount <= patterns.count());
    // One point table up to the highest id serves all the patterns: with highest ids 8 and 20 it
    // gets 20 entries.
    int highest = 0;
    for (int k = 0; k < patternCount; ++k)
        highest = std::max(highest, patterns[k].pattern.maxPointId());
    fillFitPoints(table, highest, points, ids);
    sizeTable(costs, patternCount);
    for (int k = 0; k < patternCount; ++k)
        costs[k] = patterns[k].pattern.assignmentCost(points, ids, kPatternPenalty);
}

bool patternReidentificationDue(const PatternFrameStamps& stamps, int frame, bool rateGating,
                                float frameRate)
{
    // Reconstructed at frame 96, frame 100 is still too early and 101 is the first allowed. A
    // negative stamp means there was none yet.
    if (stamps.lastReconstruction >= 0 &&
        !(frame - stamps.lastReconstruction > kReconstructionSpacing))
        return false;
    // Without an earlier identification neither the matching spacing nor the rate gate applies.
    if (stamps.lastMatching < 0) return true;
    const int since = frame - stamps.lastMatching;
    if (since < kMatchingSpacing) return false;
    // The gate asks for about one second of frames: at a rate of 59.94 the last identification
    // must be at least 60 frames old.
    return !rateGating || since >= static_cast<int>(std::floor(frameRate + 0.5f));
}

void identifyPointPatterns(GlobLists& globs, VtDArray<int>& patternLevels,
                           VtDArray<int>& problemLevels, PatternStageContext& context,
                           MarkerStatistics& stats, const VtDArray<int>& leftOut, int minRays,
                           VhPointPattern& trackerPattern, PatternInfoList& patterns,
                           const PointCostFunctionInterface* costFunction, bool rateGating,
                           int feedbackPass, const PatternStageInputs& inputs)
{
    PATTERN_CHECK(inputs.problems && inputs.table && inputs.calibration && inputs.frame);
    // Without constraints the call leaves levels, statistics and stamps as they were.
    if (trackerPattern.constraints.count() == 0) return;
    const VtDArray<Problem>& problems = *inputs.problems;
    if (patterns.isNull)
        splitPointPatterns(patterns, trackerPattern, problems, leftOut, inputs.markerCount,
                           nullptr, kPatternPenalty);
    if (patterns.isNull) return;

    VtDArray<PatternInfo>& list = patterns.value;
    const int patternCount = list.count();
    sizeLevels(patternLevels, patternCount);
    // Comes before the fit costs, so that these are computed from the state this step leaves
    // behind.
    dropPatternOutliers(patternCount, globs, patternLevels, list, *inputs.table,
                        *inputs.calibration, kPatternPenalty, costFunction, context.check);
    computePatternFitCosts(patternCount, context.fitCosts, list, *inputs.table,
                           context.fitPoints, context.fitIds);

    const float tolerance = inputs.patternTolerance;
    // A first pass only counts and sums, since both the table sizes and the cost limit are needed
    // before the reconstruction.
    int flaggedCount = 0;
    float flaggedSum = 0.0f;
    for (int k = 0; k < patternCount; ++k) {
        if (!fitsBadly(context.fitCosts[k], list[k], tolerance)) continue;
        ++flaggedCount;
        flaggedSum += context.fitCosts[k];
    }

    sizeTable(context.patternProblems, patternCount);
    for (int k = 0; k < patternCount; ++k) {
        const VtDArray<VhPointPattern::Constraint>& constraints = list[k].pattern.constraints;
        // The first constraint's first point speaks for the whole pattern, which relies on a
        // pattern not spanning two problems.
        context.patternProblems[k] = constraints.count() > 0
                                         ? problemOfPointId(problems, constraints[0].id1)
                                         : problems.count();
    }
    // Recorded before any re-identification, so the percentages describe the fit that led to it.
    recordMarkerResidualPercent(stats, list, context.fitCosts, context.patternProblems);

    // With feedback on, pass 0 only measures; re-identification waits for a later pass.
    if (flaggedCount > 0 && (!inputs.feedback || feedbackPass != 0)) {
        const int frame = inputs.frame->frameCounter;
        const float rate =
            rateGating ? rateGateFrameRate(inputs.acquisitionRate, inputs.frame->measuredFrameRate)
                       : 0.0f;
        if (patternReidentificationDue(context.stamps, frame, rateGating, rate)) {
            sizeTable(context.flagged, flaggedCount);
            sizeTable(context.flaggedCosts, flaggedCount);
            sizeTable(context.flaggedIndices, flaggedCount);
            int j = 0;
            for (int k = 0; k < patternCount; ++k) {
                if (!fitsBadly(context.fitCosts[k], list[k], tolerance)) continue;
                context.flagged[j] = &list[k];
                context.flaggedCosts[j] = context.fitCosts[k];
                // Remembers the place in the full list, because the status comes back in flagged
                // order: if patterns 2 and 5 are flagged, status 1 belongs to pattern 5.
                context.flaggedIndices[j] = k;
                ++j;
            }
            // Flagged costs of 30 and 20 give a limit of 49.95, so a result that merely equals the
            // old sum does not pass.
            const float costLimit = kCostLimitShare * flaggedSum;
            // A supplied step receives the stamps and has to update them itself; the built-in one
            // sets them from its summary.
            if (inputs.reconstruct)
                inputs.reconstruct(globs, context.flagged, minRays, context.flaggedCosts,
                                   context.match, context.flaggedStatus, costLimit,
                                   context.stamps);
            else
                reconstructFlaggedPatterns(globs, context, minRays, costLimit, inputs);
            // The status list may be shorter than the flagged list, and patterns without a status
            // keep their level.
            for (int f = 0; f < flaggedCount && f < context.flaggedStatus.count(); ++f) {
                int& level = patternLevels[context.flaggedIndices[f]];
                level = std::max(level, context.flaggedStatus[f]);
            }
        }
    }

    sizeLevels(problemLevels, problems.count());
    for (int k = 0; k < patternCount; ++k) {
        const int p = context.patternProblems[k];
        // A problem takes the highest level among its patterns. Patterns without a problem carry
        // problems.count(), which would index past the end.
        if (p < problems.count()) problemLevels[p] = std::max(problemLevels[p], patternLevels[k]);
    }
}
