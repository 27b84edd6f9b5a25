#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "params/pattern_info.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/identification_state.h"
#include "tracking/marker_motion_state.h"
#include "tracking/tracking_status.h"

// The steps that the tracking stages (TrackingStages, driver/run/tracking_stages.h) share with
// the run loop and the tests: the per-marker stage state, the reset of a problem's markers,
// the problems' marker values, the globs message and the per-problem reliability check.
// Main thread only; nothing here allocates once the run's tables exist.

struct TrackingMarkerState;
struct ProblemMarkerTables;

// Sets the problem's reset flag, makes the predictions of its markers absent in both
// prediction lists, and clears over its marker range the identified-position,
// identified-velocity, solved-position and solved-velocity valid flags, the seen bytes and the
// previous frame's solved bytes. problemIndex is 0-based; the range is clipped to kMaxMarkers.
void resetProblemMarkers(int problemIndex, PrevGlobLists& recent, PrevGlobLists& older,
                         const ProblemMarkerTables& tables);

// The run's tables resetProblemMarkers works on; nothing is owned.
struct ProblemMarkerTables
{
    VtDArray<Problem>* problems = nullptr;
    MarkerMotionState* motion = nullptr;
    TrackingMarkerState* markers = nullptr;
    const int* emptyFrameCounters = nullptr;  // one per camera
    const Dlt_t* calibration = nullptr;
};

// Per-marker state of the stages that lives beside the motion state (MarkerMotionState: the
// identified and solved positions, velocities and their flags) and the result table. Indexed
// by the 0-based marker index. Zero-initialised.
struct TrackingMarkerState
{
    static constexpr int kSlots = kMaxMarkers;
    Point predicted[kSlots];            // the frame's predicted positions
    unsigned char predictedValid[kSlots];
    float radii[kSlots];                // search radii (squared distances)
    unsigned char seen[kSlots];         // 0 until first predicted from its reference point
    Point filtered[kSlots];             // filtered marker positions
    Point framePositions[kSlots];       // the frame's 3-D positions handed to the solve
    bool framePresent[kSlots];
    Point solved[kSlots];               // this frame's solved marker positions
    unsigned char solvedValid[kSlots];
    Point previousSolved[kSlots];       // the previous frame's solved positions
    unsigned char previousSolvedValid[kSlots];
    int lastRayCounts[kSlots];          // ray count of the last frame
    int earlierRayCounts[kSlots];       // and of the one before
    int identifyCounts[kSlots];         // per marker, filled by identification
    Point targets[kSlots];              // prediction reassignment's target points
};

// radius[m] = (e / weight[m] + b)^2 x 0.25 for every marker m of every problem p with error
// e = errors[p], where b is the error tolerance, or (tolerance + impulse) / 2 with an impulse.
// Markers outside every problem keep their radius. Ranges are clipped to kMaxMarkers.
void computeProblemMarkerValues(float* radii, const float* errors,
                                const VtDArray<Problem>& problems, const float* weights,
                                float errorTolerance, const VtNullable<float>& impulse);

// The problem whose marker range holds id - 1 for the first id of entry entryIndex of the
// list; the problem count when none does (or the entry is empty).
int problemOfMarker(int entryIndex, const VtDArray<VtDArray<int>>& idLists,
                    const VtDArray<Problem>& problems);

// Sets the pattern-use flag: some problem derives pattern constraints (autoPattern), has a
// pattern with points, or names a pattern file.
bool patternUseFlag(const VtDArray<Problem>& problems);

// The globs message (type 3): type and the length L of the rest (big-endian), the camera
// count (at most 255), then per camera its glob count n (at most 255) and n records of the
// raw image x, y (host-order floats, lens model undone with undistortFloat) and marker id + 1
// (0 when unassigned or above 255). L = 1 + the sum of (1 + 9 n). When L would exceed 65535
// prints "Too many globs to send." and returns false with out empty. Replaces out.
bool buildGlobsMessage(const GlobLists& globs, const Dlt_t& calibration,
                       VtArray<unsigned char>& out);

// The status record's byte of every camera in use becomes its unassigned glob count when
// that is larger (at most 255).
void recordUnassignedGlobs(const GlobLists& globs, const int* emptyFrameCounters,
                           TrackingStatus& status);
// The same from counts already made, one per camera of globs (unassignedGlobs[c]: camera c's
// globs without a marker, read for cameras in use only).
void recordUnassignedGlobs(const GlobLists& globs, const int* unassignedGlobs,
                           const int* emptyFrameCounters, TrackingStatus& status);

// --- Reliability check ---

// What the per-problem reliability check reads.
struct ReliabilityInput
{
    const int* identifyCounts = nullptr;  // per marker, from identification
    int identifyCountSize = 0;            // entries of identifyCounts
    const int* rayCounts = nullptr;       // the frame's ray counts
    const VtDArray<PatternInfo>* patterns = nullptr;  // null or empty: no patterns
    float patternTolerance = 0.0f;                    // PATTERN_TOLERANCE
    // The fit cost of pattern i in this frame; not called without patterns.
    VtFunctionRef<float(int patternIndex)> patternCost;
};

// The frame's contribution of a problem with marker range [first, first + count): 0.04 for
// an empty range or one beyond the counts, else (n - b) / n x 0.04 (0.04 when n = 0).
float reliabilityContribution(int first, int count, const ReliabilityInput& input);

// Whether a problem whose score fell below 0.8 is deactivated: every marker of its range is
// covered by a pattern that starts in the range, PATTERN_TOLERANCE is not 1, and every such
// pattern costs more than tolerance x its unassigned cost.
bool shouldDeactivateProblem(int first, int count, const ReliabilityInput& input);

// score = 0.96 x score + contribution for every problem; the problems to deactivate get
// their flag set in deactivate (one per problem) and their score becomes 1.
void updateProblemReliability(VtDArray<Problem>& problems, const ReliabilityInput& input,
                              VtDArray<bool>& deactivate);
