#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "params/distance_constraint.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "tracking/frame_context.h"
#include "tracking/marker_motion_state.h"
#include "tracking/marker_result_table.h"
#include "tracking/marker_statistics.h"
#include "tracking/worker_pool.h"

#include <optional>

// Distance constraints between the markers of a subject, used while reconstructing: they are
// rescaled once both ends were well seen (or from the reference markers), they move poorly
// seen markers (at most one ray) so that their partners stay within range, and they score
// the markers whose distances break them. Main thread only (refineMarkerPoints may hand
// blocks of markers to a pool).

// The run's constraints and whether every one of them is final (scaled).
struct TrackerConstraints
{
    VtDArray<Constraint_t> list;
    bool usable = false;
};

// What the Calc Marker stage reads of the frame: the marker result table, the marker ray
// table (rows of calibration.cameraCount cells) and the marker count.
struct MarkerFrame
{
    const MarkerResultTable& table;
    const Glob_t* const* rayTable;
    int markerCount;
    const Dlt_t& calibration;
};

// The Calc Marker stage: rescales open constraints from this frame (unless the settling
// countdown runs or all are final), starts from the extrapolated positions, moves poorly seen
// markers by their constraints (not while the countdown runs), then refineMarkerPoints with
// the calibration error as pull, and copies the output points into outputCopy; finally the
// per-problem counts of markers with no and with one ray go to the statistics. floorY, when
// given, is the lowest valid y of an output point; context gives the countdown; pool (null:
// the caller does all) shares refineMarkerPoints. Returns refineMarkerPoints' result.
bool applyConstraints(TrackerConstraints& constraints, const MarkerMotionState& motion,
                      const MarkerFrame& frame, Point* outputCopy, Point* outputPoints,
                      bool* outputFlags, MarkerStatistics& stats, int& errorCounter,
                      float calibrationError, std::optional<float> floorY,
                      const VtDArray<Problem>& problems, const TrackingFrameContext& context,
                      WorkerPool* pool = nullptr);

// Measures and rescales the open constraints. usable becomes true, then each constraint that
// is not scaled: with ray counts, one whose markers do not both have two rays clears usable
// and stays; without ray counts and with mark, one not scaled from the reference clears
// usable and stays; otherwise ref becomes the distance of the two points and min and max
// keep their ratios to it (a ref or a distance of 0 leaves the lengths as they are and the
// constraint open), and mark sets scaled, no mark clears usable.
void checkDistanceConstraints(TrackerConstraints& constraints, const Point* points,
                              const int* rayCounts, bool mark);

// Which markers clearly break their constraints. values weigh the blame between the two
// markers (v_A / (v_A + v_B) goes to A); a constraint not yet scaled counts from half its
// min to twice its max; one-ray markers count only distances above max. The largest score
// s, when at least 0.75, flags every marker (not excluded, involved in some constraint)
// whose score equals s and returns true; below it returns false. outputFlags: markerCount
// entries, all cleared first.
bool scoreConstraintViolations(const TrackerConstraints& constraints, const float* values,
                               bool* outputFlags, const MarkerResultTable& table,
                               const bool* excluded, int markerCount);
// The same with values exp(costs[m]).
bool scoreConstraintViolationsFromCosts(const TrackerConstraints& constraints,
                                        const float* costs, bool* outputFlags,
                                        const MarkerResultTable& table, const bool* excluded,
                                        int markerCount);

// --- Steps ---

// For every marker with a valid velocity: point = final position + velocity, flag true;
// else flag false (point untouched).
void extrapolateMarkerPositions(const MarkerMotionState& motion, int markerCount,
                                Point* points, bool* flags);

// Moves the poorly seen markers of every constraint whose two markers have a start point:
// one well seen (more than one ray) and one not: the other moves the whole way; neither:
// both move halfway. A marker with several constraints moves by their mean.
void applyConstraintCorrections(const TrackerConstraints& constraints,
                                const MarkerResultTable& table, Point* startPoints,
                                const bool* startFlags, int markerCount);

// Adds to correction the move of own that brings its distance to partner towards ref,
// softly limited to [min, max] (a limit of 0 is a hard one), times gain. Nothing when the
// two points coincide.
void applyDistanceCorrection(Point& correction, const Point& partner, const Point& own,
                             float min, float max, float ref, float gain);

// Output points from the start points and the rays: adds the error of every marker with
// more than one ray to the statistics' error sum (and counts it). With pull above 0 a marker
// with a start point is re-solved from it with distance-weighted rays (flag set), one with
// several rays gets their point (flag set), others none; with pull 0 or less a marker with
// several rays keeps the table's point (flag as given), one without start point gets none,
// and one with a start point keeps it, projected onto its ray when it has one (flag set).
// Flagged points below floorY are lifted to it. With a pool (null: the caller does all) and
// enough markers and cameras, blocks of markers go to its threads; every point is the same.
// Returns true.
bool refineMarkerPoints(const MarkerFrame& frame, const Point* startPoints,
                        const bool* startFlags, Point* outputPoints, bool* outputFlags,
                        MarkerStatistics& stats, float pull, int& errorCounter,
                        std::optional<float> floorY, WorkerPool* pool = nullptr);
