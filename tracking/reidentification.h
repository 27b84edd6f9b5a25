#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "tracking/cost_matrices.h"
#include "tracking/marker_result_table.h"
#include "tracking/row_candidate_lists.h"

// Re-identification after the solve (PostCreateMotion with feedback): with the marker
// positions of the solved model, a glob whose ray passes a marker lying in front of its
// assigned marker (nearer the camera) is unassigned, moved to that marker, or that marker's
// globs are moved elsewhere, whichever costs least. Changes the glob lists' marker ids, the
// marker ray table (rows of calibration.cameraCount cells) and the result table together.
// Main thread; allocation-free.

// What re-identification works on.
struct ReidentifyContext
{
    GlobLists& globs;
    const RowCandidateLists& rowLists;
    const Point* solved;  // solved marker positions
    const Glob_t** rayTable;
    const CostMatrices& matrices;
    float e2;  // squared calibration error
    float k;   // marker radius, 0 when not set
    float T;   // reasonable cost of the cost matrices
    const Dlt_t& calibration;
    MarkerResultTable& table;
    const int* keepLabels;
    int markerCount;
};

// For every camera and every glob (in list order) of a marker without keep-labels: the
// cheapest of the three changes, when one beats keeping it. True when anything changed.
bool reidentifyAfterMotion(const ReidentifyContext& context);

// --- Steps ---

// The marker's position minus camera c's position: the table's point with two or more
// rays, the solved position projected onto its ray with one; no ray leaves out unchanged.
void solvedMarkerOffset(Point& out, int marker, int c, const Point* solved,
                        const MarkerResultTable& table, const Dlt_t& calibration);

// The depth of candidate a along the glob's ray (camera c) when the ray fits it within
// s = k (1 + f / referenceDepth) and the depth f is below bound; else the largest finite
// float. A candidate with two rays must have non-parallel ones (cross product squared at
// least 0.012).
float rayFitsSolvedMarker(const ReidentifyContext& context, int a, int c, float bound,
                          float referenceDepth, const Glob_t& glob);

// Whether marker m's rays, with glob in camera c in place of m's own glob there, meet within
// e2. Nothing is changed.
bool globFitsMarker(const ReidentifyContext& context, int c, const Glob_t& glob, int m);

// The cheapest candidate of glob g (camera c) other than current that has no glob in c, at
// least current's ray count, a cost below the best so far (from T), fits (globFitsMarker)
// and has no other candidate in front of it; -1 when none or when c is excludedCamera.
int bestAlternativeMarker(const ReidentifyContext& context, int g, int c, int current,
                          int excludedCamera);

// Glob g of camera c leaves current for its best alternative (or none); the alternative's
// point is recomputed.
void reassignGlob(const ReidentifyContext& context, int g, int c, int current,
                  int excludedCamera);

// T minus the cost of glob g for marker m in camera c when g is m's candidate, else 0.
float candidateMargin(const ReidentifyContext& context, int c, int g, int m);

// Smallest squared cross product of two directions that counts as not parallel.
constexpr float kMinRayCrossSquared = 0.012f;
