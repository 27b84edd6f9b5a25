#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/cost_matrices.h"
#include "tracking/cost_matrix_assignment.h"
#include "tracking/identification_state.h"
#include "tracking/marker_motion_state.h"
#include "tracking/marker_result_table.h"

#include <memory>

// Prediction-based reassignment, run after the pose solve on every solved frame: the frame's
// observations (marker slots with rays) are matched to marker identities by one sparse
// assignment over the costs of each observation under each identity's prediction; slots are
// then relabelled, unmatched markers may be rescued by dropping rays, and markers may claim
// unassigned globs that fit their prediction. Main thread only.
//
// Marker indices are 0-based; marker ray table rows hold calibration.cameraCount cells.

// Renames markers: old marker i becomes assignment[i] (-1: none), in the glob lists, the ray
// table and the result table; a glob that is no candidate of its new marker in the given cost
// matrices (for allowed markers, every marker when allowed is null) is released instead, and
// with a calibration the released markers' points are recomputed. True when a slot changed.
// Arguments: globs, ray table, assignment (changed in place), table, allowed flags or null,
// camera count, marker count, cost matrices or null, calibration or null.
using RelabelMarkersFunction =
    VtFunctionRef<bool(GlobLists&, const Glob_t**, int*, MarkerResultTable&, const bool*, int,
                       int, const CostMatrices*, const Dlt_t*)>;

// The frame's values besides the step's own arguments.
struct PredReassignFrame
{
    int markerCount = 0;          // M, at most kMaxMarkers
    float reasonableCost = 0.0f;  // T: a cost below it is plausible
    float errorTolerance = 0.0f;  // e; the rays of one marker agree within e^2
    // Final positions, velocities and velocity-valid flags of the Finish stage.
    const MarkerMotionState* motion = nullptr;
    // Ray counts of the last and of the frame before it, per marker.
    const int* lastRayCounts = nullptr;
    const int* earlierRayCounts = nullptr;
    RelabelMarkersFunction relabelMarkers;
};

// The per-marker terms of the prediction costs, for the markers that have a prediction and
// no keep-labels flag (the scored markers).
struct MarkerPredictionTerms
{
    Point velocityPoint;     // Q: final position + velocity, or 0 without a usable velocity
    Point predicted;         // the predicted position
    float velocityWeight;    // a, 0 without a usable velocity
    float predictionWeight;  // b
    float scale;             // c: 0.25 with a valid velocity, else 1
    float logTerm;           // L = ln(pi / (a + b))
};

struct PredictionTerms
{
    VtDArray<MarkerPredictionTerms> markers;  // kMaxMarkers entries; valid where scored
    VtDArray<bool> scored;                    // kMaxMarkers entries
    float reasonableCost = 0.0f;              // T
    float errorTolerance = 0.0f;              // e
};

// The step with its scratch: the assignment matrix (one observation row and one identity
// column per marker), the observation order, the assignment and its inverse, and the terms.
// Buffers are sized by the constructor or grow to the largest frame seen, so steady state
// allocates nothing.
class PredReassignment
{
public:
    PredReassignment();

    // The step. Returns true when the relabelling changed a marker slot; false when no
    // relabelling was needed, and false with "pred-reassign overflow" on the standard error
    // stream, nothing changed, when the candidate lists would not fit the matrix's index
    // area. Without cost matrices (re-initialisation) the relabelling checks no candidates
    // and nothing is claimed; claiming also needs the recent prediction lists. observation
    // points: for markers with more than one ray and a prediction, the rays' point pulled
    // towards the prediction. markerRadius is the optional MARKER_RADIUS.
    bool predReassign(GlobLists& globs, const Glob_t** rayTable, const Point* predicted,
                      const bool* has3D, const float* variances,
                      const ForbiddenPairList& forbidden, MarkerResultTable& table,
                      int cameraCount, const Occlusions& occlusions, const int* keepLabels,
                      const VtNullable<float>& markerRadius, const Point* observationPoints,
                      const Dlt_t& calibration, const CostMatrices* matrices,
                      const PrevGlobLists* recent, const PredReassignFrame& frame);

    // Of the last call: the matrix, every observation row's identity (-1 none) after the
    // rescues, and the terms.
    const CostMatrix_t& matrix() const { return m_matrix; }

    // The accuracy of the step's assignment solver (default 0.01); false and unchanged when
    // refused.
    bool setAssignmentAccuracy(float accuracy) { return m_solver.setAccuracy(accuracy); }
    const int* assignment() const { return m_assignment.data(); }
    const PredictionTerms& terms() const { return m_terms; }

private:
    // Fills the columns; false on overflow.
    bool buildColumns(const Point* predicted, const bool* has3D, const float* variances,
                      const int* keepLabels, float rho, const Point* observationPoints,
                      const MarkerResultTable& table, const PredReassignFrame& frame);
    void excludePairs(const GlobLists& globs, const ForbiddenPairList& forbidden,
                      int cameraCount, const Occlusions& occlusions, float T);
    void rescueUnmatched(GlobLists& globs, const Glob_t** rayTable, MarkerResultTable& table,
                         const Dlt_t& calibration, int M);

    CostMatrix_t m_matrix;
    AssignmentSolver m_solver;
    std::unique_ptr<MatrixRowLists> m_rowLists;  // made by the first solve
    PredictionTerms m_terms;
    VtDArray<int> m_singleRay;     // one-ray observations in marker order
    VtDArray<int> m_multiRay;      // multi-ray observations by observation x
    VtDArray<float> m_multiRayX;   // their x, ascending
    VtDArray<int> m_assignment;    // row -> identity
    VtDArray<int> m_inverse;       // identity -> row
    VtDArray<int> m_relabelling;   // the assignment as the relabelling consumes it
    VtDArray<bool> m_changed;
};

// (0.5 L + c T (1 - n / (n + 1)) + a |p - Q|^2 + b |p - predicted|^2) / c for marker i seen by
// n rays at p.
float pointPredictionCost(ConstPointRef p, int i, int n, const PredictionTerms& terms);
// With dq2 and dp2 the squared distances of Q and of the prediction from the ray and
// h = 0.5 L + a dq2 + 0.5 c T: (h + b dp2) / c when h < c T, else T.
float rayPredictionCost(ConstPointRef origin, ConstPointRef direction, int i,
                        const PredictionTerms& terms);

// In every camera (with observedCamerasOnly: only those whose recent list is in use and holds
// an observation of the marker from last frame) where the marker has no ray and the camera's
// matrix has marker columns, the marker takes the unassigned glob of its candidate list that
// fits best: with rays, the one whose added ray keeps the rays within the squared error
// tolerance and gives the lowest pointPredictionCost; without, the lowest rayPredictionCost;
// only below costLimit. Glob id, ray table cell, ray count and result slot change together;
// later cameras see the new ray. marker is 0-based.
void claimGlobsForMarker(int marker, const Dlt_t& calibration, const Glob_t** rayTable,
                         const CostMatrices& matrices, GlobLists& globs,
                         MarkerResultTable& table, float costLimit, const PredictionTerms& terms,
                         const PrevGlobLists& recent, bool observedCamerasOnly);

// --- Steps ---

// The terms of one scored marker. rho is e, or (e + marker radius) / 2 with a radius;
// recentRays says whether the last or the earlier ray count is at least 1.
MarkerPredictionTerms markerPredictionTerms(const Point& predicted, float variance,
                                            const Point& finalPosition, const Point& velocity,
                                            bool velocityValid, bool recentRays, float e,
                                            float rho);
