#pragma once

#include "toolkit/array.h"
#include "tracking/candidate_refinement.h"
#include "tracking/candidate_set.h"
#include "tracking/cost_matrices.h"
#include "tracking/glob_assignment_frame.h"
#include "tracking/marker_generation.h"
#include "tracking/marker_repair.h"
#include "tracking/reassignment_search.h"
#include "tracking/sparse_assignment_solver.h"
#include "tracking/worker_pool.h"

#include <vector>

// The per-camera glob assignment pipeline: after every camera has assigned its globs alone,
// the cameras are reconciled in 3-D. Markers whose rays do not meet are repaired, cheaper
// single-glob moves are searched, the released rays become candidate points (ray-clique
// generation and refinement against the markers), every marker with rays becomes a
// candidate too, and all candidates are assigned to marker identities in one global sparse
// assignment. A last search over all globs follows. Changes glob ids, the marker ray table
// and the marker result table in place and keeps them in step.

class CameraGlobAssigner;

struct CameraGlobAssignmentOptions
{
    RebalanceOptions rebalance;
    SearchOptions search;
};

struct CameraGlobAssignmentSummary
{
    int releasedRays = 0;
    int generatedMarkers = 0;
    int candidates = 0;             // after dissolving the markers
    int assignedCandidates = 0;
    bool tooManyPoints = false;     // the candidate limit stopped the dissolving
    RebalanceSummary rebalance[2];  // before and after the candidate refinement
    SearchSummary search[2];        // over assigned globs of the repaired cameras, over all
};

// Runs the pipeline on the frame with the predictions (positions may be null). Main thread
// only; the assigner holds every buffer, so a steady-state call allocates nothing. Steps
// whose items do not interact run on the pool (null: the caller does all work), with the
// same results at any thread count.
CameraGlobAssignmentSummary assignCameraGlobs(const GlobAssignmentFrame& frame,
                                              const MarkerPredictionInputs& predictions,
                                              CameraGlobAssigner& assigner,
                                              WorkerPool* pool = nullptr);

// The global candidate-to-marker assignment: rows are candidates, columns the free markers.
// Row lists of column indices live in a buffer of kMaxCandidates rows of at most
// kMaxMarkerCandidates entries and an end mark; each listed column's score lies beside its
// entry, at the same place in the score buffer. Only listed columns have a score.
struct CandidateScoreMatrix
{
    CandidateScoreMatrix();

    // Row i's score for column k, or not a number when row i is not a scored row or does not
    // list k.
    float score(int i, int k) const;

    int rowCount = 0;                     // candidates scored
    VtDArray<short> rowBuffer;            // kCandidateIndexAreaSize entries
    VtDArray<float> scoreBuffer;          // kCandidateIndexAreaSize entries
    VtDArray<const short*> rowPointers;   // kMaxCandidates
    VtDArray<const float*> scorePointers; // kMaxCandidates: row i's scores
    // (A row's list, scores and benefits lie at the same place of their buffers.)
    // With makeBenefits, the scoring on the pool also writes each score's benefit for the
    // solver (AssignmentSolver::sparseBenefit against 0 with benefitScale) beside it, 0 at
    // the row's end; benefitsMade tells whether the last scoring did.
    bool makeBenefits = false;
    bool benefitsMade = false;
    float benefitScale = 0.0f;
    VtDArray<int> benefitBuffer;          // kCandidateIndexAreaSize entries
    VtDArray<const int*> benefitPointers; // kMaxCandidates: row i's benefits
    VtDArray<short> freeMarkers;        // per column: its marker
    VtDArray<short> columnOf;           // per marker: its column, -1 when not free
    VtDArray<short> common;             // scratch: a candidate's common markers
    // The same scratch for thread records 1, 2, ... of the pool.
    std::vector<VtDArray<short>> poolCommon;
    int freeCount = 0;
};

// The markers that one dissolving turned into candidates first .. first + count - 1.
struct DissolvedMarkers
{
    VtDArray<int> markers;  // markers[i]: the marker of candidate first + i, ascending
    int first = 0;
    int count = 0;
};

// The pipeline's stage object: every per-call buffer, grown only when a frame needs more.
class CameraGlobAssigner
{
public:
    CameraGlobAssigner();

    CameraGlobAssignmentSummary run(const GlobAssignmentFrame& frame,
                                    const MarkerPredictionInputs& predictions,
                                    WorkerPool* pool = nullptr);

    // The accuracy of the candidate assignment's solver (default 0.01); false and unchanged
    // when refused.
    bool setAssignmentAccuracy(float accuracy) { return m_solver.setAccuracy(accuracy); }

    CameraGlobAssignmentOptions options;

private:
    MarkerCameraLists m_lists;
    GenMarkersRays m_released;
    MarkerRepairWorkers m_repair;
    GlobNumbering m_numbering;
    VtDArray<unsigned char> m_cameraFlags;
    vt_genmarkers::MarkerGenerator m_generator;
    VtDArray<int> m_labels;
    DissolvedMarkers m_dissolved;
    CandidateSet m_candidates;
    RefinementScratch m_refinement;
    SearchScratch m_search;
    CandidateScoreMatrix m_score;
    AssignmentSolver m_solver;
    VtDArray<int> m_assignment;  // per candidate: its marker, or -1
};

// --- Steps ---

// Turns every marker with rays, ascending, into a candidate (rays, error as residual, point,
// ray record), unassigning its globs and clearing it. At kMaxCandidates candidates prints
// "Too many points to fix" once and returns false: the later markers keep their rays.
bool dissolveMarkersIntoCandidates(CandidateSet& set, const GlobAssignmentFrame& frame,
                                   MarkerCameraLists& lists);
// The same with the markers spread over the pool (null: the caller does them all); markers
// is scratch (grown to the marker count). Candidates and tables are those of the form above.
bool dissolveMarkersIntoCandidates(CandidateSet& set, const GlobAssignmentFrame& frame,
                                   MarkerCameraLists& lists, VtDArray<int>& markers,
                                   WorkerPool* pool);
// Dissolving for a commit that gives most candidates back to the markers they came from:
// candidates as above, but the markers keep their slots, the globs their marker ids and the
// rows their cells until commitDissolvedCandidates, which ends in the tables that
// commitCandidates gives after dissolveMarkersIntoCandidates while it writes only the globs,
// cells and slots that change. Between the two calls nothing may read the dissolved markers'
// globs, rows or slots; collectFreeMarkers with the record counts them free.
bool dissolveMarkersKeepingRays(CandidateSet& set, const GlobAssignmentFrame& frame,
                                MarkerCameraLists& lists, DissolvedMarkers& dissolved,
                                WorkerPool* pool);
// Marker m (with rays) into candidate slot c; m's camera list, when present, names its rays.
void dissolveMarker(CandidateSet& set, const GlobAssignmentFrame& frame,
                    const MarkerCameraLists& lists, int m, int c);
// Candidate row entries from the first n non-null cells of a ray-table row, camera order.
void copyGlobRefsAsPairs(CamGlob* row, const Glob_t* const* rayRow,
                         const GlobAssignmentFrame& frame, int n);
// The same for the n cameras of a camera list.
void copyGlobIndexPairs(CamGlob* row, const Glob_t* const* rayRow, const int* cameras,
                        const GlobAssignmentFrame& frame, int n);

// Columns for the markers without rays, ascending; returns their number.
int collectFreeMarkers(CandidateScoreMatrix& score, const GlobAssignmentFrame& frame);
// The same after dissolveMarkersKeepingRays: the dissolved markers are free too.
int collectFreeMarkers(CandidateScoreMatrix& score, const GlobAssignmentFrame& frame,
                       const DissolvedMarkers& dissolved);
// Fills every candidate's row and its scores: per free marker its rays' common candidate
// markers hold, the sum of (ray cost - T), or, when the candidate's point lies improbably far
// from the marker's predicted position, min(T, lowest ray cost) - T. Rows are filled on the
// pool (null: the caller fills them all) in blocks of rows; each block writes only its own
// rows, one after another in its part of the buffers.
void scoreCandidates(CandidateScoreMatrix& score, const CandidateSet& set,
                     const GlobAssignmentFrame& frame, const MarkerPredictionInputs& predictions,
                     WorkerPool* pool = nullptr);
// The assignment of the scored candidates to the free markers: per candidate its column or
// -1 (a candidate only takes a score below 0); returns the total.
float solveCandidateAssignment(const CandidateScoreMatrix& score, int* assignment,
                               AssignmentSolver& solver);
// The negative log-likelihood of a point at distance d from its prediction (variance v).
float predictionNegativeLogLikelihood(float d, float e, float v);

// Gives each candidate with a marker (markers[c] >= 0) to that marker; clears every
// candidate's residual and ray record. Candidates are committed on the pool (null: the caller
// commits them all); the markers must be distinct and no glob a ray of two candidates.
void commitCandidates(CandidateSet& set, const int* markers, const GlobAssignmentFrame& frame,
                      WorkerPool* pool = nullptr);
// The same for a set dissolved by dissolveMarkersKeepingRays: a candidate given back to its
// own marker leaves its globs, cells and marker slot as they are; the other dissolved
// markers are released (slot cleared, globs unassigned) first.
void commitDissolvedCandidates(CandidateSet& set, const int* markers,
                               const GlobAssignmentFrame& frame,
                               const DissolvedMarkers& dissolved, WorkerPool* pool = nullptr);
// For candidates left without a marker: a ray cheaper for a one-ray marker than its own ray,
// and not meeting it within e, replaces it.
void takeOverOneRayMarkers(const CandidateSet& set, const int* markers,
                           const GlobAssignmentFrame& frame);
