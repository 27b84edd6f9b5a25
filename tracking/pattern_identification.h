#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "params/mokar_params.h"
#include "params/pattern_info.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/frame_context.h"
#include "tracking/marker_result_table.h"
#include "tracking/marker_statistics.h"
#include "tracking/pattern_matcher.h"
#include "tracking/pattern_outliers.h"
#include "tracking/pattern_point_reconstruction.h"
#include "tracking/point_cost_function.h"

#include <iosfwd>

// The Pattern stage: how well the identified markers fit every connected point pattern, the
// pattern check that drops contradicting markers, and, for patterns that fit badly and at a
// limited rate, the re-identification by pattern point reconstruction, whose matcher runs in
// the worker pool. Point ids are marker ids (marker index + 1). Main thread.

struct Problem;
struct PatternStageInputs;
class PatternStageContext;

// Cost of an unassigned pattern id in every cost of the stage.
constexpr float kPatternPenalty = 3.0f;

// The stage, once per frame. Nothing happens while trackerPattern has no constraint. A null
// pattern list is rebuilt first (splitPointPatterns). patternLevels is sized to the pattern
// count and problemLevels to the problem count (new entries 0); both only rise (0 unchanged,
// 1 markers lost globs, 2 markers gained globs). leftOut holds a flag per marker (index =
// id - 1) for markers to leave out of patterns; minRays goes to the reconstruction.
// costFunction (may be null) weighs the markers of the pattern check. The frame count and
// the measured frame rate come from inputs.frame.
void identifyPointPatterns(GlobLists& globs, VtDArray<int>& patternLevels,
                           VtDArray<int>& problemLevels, PatternStageContext& context,
                           MarkerStatistics& stats, const VtDArray<int>& leftOut, int minRays,
                           VhPointPattern& trackerPattern, PatternInfoList& patterns,
                           const PointCostFunctionInterface* costFunction, bool rateGating,
                           int feedbackPass, const PatternStageInputs& inputs);

// Rebuilds the pattern list from the tracker-wide pattern: the constraints of markers
// flagged in leftOut (below markerCount) are removed from trackerPattern itself, the rest is
// split into connected patterns, and each becomes a PatternInfo (range and unassigned cost
// at penalty, minPointCount = its point count, requireAllPoints false). A part whose ids lie
// in no problem's marker range prints "Pattern not found in problems" on the error stream and
// stays. With a sink, the number of parts and each part's id range and range are written.
void splitPointPatterns(PatternInfoList& patterns, VhPointPattern& trackerPattern,
                        const VtDArray<Problem>& problems, const VtDArray<int>& leftOut,
                        int markerCount, std::ostream* sink, float penalty);

// --- Records ---

// The frames of the last candidate reconstruction and of the last threaded identification
// (run loop frame counts), written by the reconstruction step; -1 while none happened.
struct PatternFrameStamps
{
    int lastReconstruction = -1;
    int lastMatching = -1;
};

// A replacement of the reconstruction step that re-identifies badly fitting patterns from
// unidentified globs (tests stub it): patterns are the flagged patterns with their fit costs
// (patternValues); it hands patternValues and matchContext to identifyPatternsInThreads,
// sizes patternStatus to the flagged patterns (0, 1 or 2 each), changes the glob lists only
// when the matched cost is below costLimit, and stamps the frames it reconstructed and
// matched in.
using PatternReconstructionStep =
    VtFunctionRef<void(GlobLists& globs, const VtDArray<PatternInfo*>& patterns, int minRays,
                       const VtDArray<float>& patternValues, PatternMatchContext& matchContext,
                       VtDArray<int>& patternStatus, float costLimit,
                       PatternFrameStamps& stamps)>;

// What the stage reads of the run besides its arguments.
struct PatternStageInputs
{
    const VtDArray<Problem>* problems = nullptr;
    int markerCount = 0;
    MarkerResultTable* table = nullptr;
    const Dlt_t* calibration = nullptr;
    float errorTolerance = 0.0f;      // CALIBRATION_ERROR, for the candidate points
    float patternTolerance = 0.125f;  // PATTERN_TOLERANCE x 0.01
    int acquisitionRate = 60;         // ACQUISITION_RATE, when no rate was measured
    bool feedback = false;            // -feedback
    const TrackingFrameContext* frame = nullptr;  // the frame count and measured frame rate
    // Empty: the context's PatternPointReconstructor with identifyPatternsInThreads on the
    // flagged patterns' fit costs and the context's matcher.
    PatternReconstructionStep reconstruct;
};

// The stage's state for the run: the matcher (with the worker pool), the reconstruction step,
// the frame stamps and the per-frame tables, so that a frame without re-identification
// allocates nothing.
class PatternStageContext
{
public:
    explicit PatternStageContext(WorkerPool* pool = nullptr) : match(pool) {}

    PatternMatchContext match;
    PatternPointReconstructor reconstructor;
    PatternFrameStamps stamps;
    PatternOutlierScratch check;
    VtDArray<float> fitCosts;           // per pattern
    VtDArray<int> patternProblems;      // per pattern: its problem, problem count for none
    VtDArray<VtPoint> fitPoints;        // per marker up to the largest pattern id
    VtDArray<int> fitIds;
    VtDArray<PatternInfo*> flagged;     // patterns to re-identify
    VtDArray<float> flaggedCosts;
    VtDArray<int> flaggedIndices;
    VtDArray<int> flaggedStatus;
};

// --- Steps ---

// The fit of the markers seen by at least two cameras: assignmentCost (penalty 3) with the
// point of marker m carrying id m + 1 and markers with fewer rays unassigned.
float patternFitCost(const PatternInfo& info, const MarkerResultTable& table);
// One fit cost per pattern of the first patternCount (costs sized to patternCount); points
// and ids are scratch, kept at the largest pattern id.
void computePatternFitCosts(int patternCount, VtDArray<float>& costs,
                            const VtDArray<PatternInfo>& patterns, const MarkerResultTable& table,
                            VtDArray<VtPoint>& points, VtDArray<int>& ids);

// Whether re-identification may run at frame: the last reconstruction is unset or more than
// 4 frames ago, and the last identification is unset, or at least 10 frames ago and, with
// rateGating, at least floor(frameRate + 0.5) frames ago.
bool patternReidentificationDue(const PatternFrameStamps& stamps, int frame, bool rateGating,
                                float frameRate);

// Index of the first problem whose marker range (markerIdOffset + 1 .. markerIdOffset +
// markerCount) holds id, problems.count() for none.
int problemOfPointId(const VtDArray<Problem>& problems, int id);
