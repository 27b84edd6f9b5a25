#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "params/marker_ranges.h"
#include "toolkit/array.h"
#include "tracking/frame_context.h"
#include "tracking/camera_glob_assignment.h"
#include "tracking/cost_matrices.h"
#include "tracking/distance_constraints.h"
#include "tracking/glob_assignment_frame.h"
#include "tracking/identification_state.h"
#include "tracking/marker_motion_state.h"
#include "tracking/marker_relabelling.h"
#include "tracking/marker_result_table.h"
#include "tracking/marker_statistics.h"
#include "tracking/row_candidate_lists.h"
#include "tracking/sparse_assignment_solver.h"
#include "tracking/worker_pool.h"

#include <memory>
#include <vector>

// The Identify stage: from the frame's globs and the predictions it labels every glob with a
// marker id (or -1) and fills the marker ray table and the marker result table. Cost matrices
// and one sparse assignment per camera (both in the worker pool, as are the pipeline's marker
// repair, candidate scores and ray-pair enumeration), the per-camera assignment pipeline
// when the cameras disagree in 3-D, 3-D deassign, the constraint clean-up, Combine of markers
// that turned out to be one (re-initialisation countdown only), the release of unsupported
// rays and, around a re-initialisation, Reassign 3D against the reference positions. The
// countdowns, the frame count, the reasonable cost c and the search margin come from the
// frame context of run.frame. Main thread; the stage object owns every scratch buffer, one
// per pool thread where the pool shares a step, so a steady-state call allocates nothing and
// the results do not depend on the thread count.

class IdentifyStage;
struct IdentifyRunValues;

// One Identify pass. variances: sigma^2 per marker (the squared search radius / 4);
// keepLabels: one flag per marker, set for markers whose labels stay as they are;
// disabledCameras may hold fewer entries than cameras (the rest are enabled); referenceRead
// tells whether reference positions were read (then run.referencePositions holds them).
// Ends the process (status 1) with "Compact index overflow.  Needed <n>" when a camera's
// candidate lists need more than kCandidateIndexAreaSize entries; nothing of that camera is
// written before.
void identifyGlobs(GlobLists& globs, WorkerPool* pool, MarkerStatistics& stats,
                   const float* variances, CostMatrices& matrices, const Occlusions& occlusions,
                   const VtDArray<bool>& disabledCameras, const int* keepLabels,
                   bool referenceRead, const IdentifyRunValues& run, IdentifyStage& stage);

// Merges markers a and b when no camera holds a glob in both rows, the union of their rays
// meets within combineLimit (squared error) and at least one of them lists every glob of the
// union in the cost matrices: the one with the lower ray cost (b on a tie) takes the union,
// the other is emptied. Glob ids, ray table rows, ray counts and result slots change
// together. True when merged.
bool tryCombineMarkers(int a, int b, const Glob_t** rayTable, GlobLists& globs,
                       const CostMatrices& matrices, MarkerResultTable& table,
                       const Dlt_t& calibration, float combineLimit);

// The run's values of a pass that identifyGlobs reads besides its arguments, all owned by the
// run loop. Marker indices are 0-based.
struct IdentifyRunValues
{
    const Dlt_t* calibration = nullptr;  // cameraCount cameras
    int markerCount = 0;                 // M, at most kMaxMarkers
    float predictionWeight = 0.0f;       // U, the weight of the 3-D cost terms
    float errorTolerance = 0.0f;         // d; the combine limit is d^2
    // Written: marker ray table (M rows of cameraCount cells) and the marker result table.
    const Glob_t** rayTable = nullptr;
    MarkerResultTable* results = nullptr;
    // Recent and older prediction lists and the 3-D predictions of the frame.
    const PrevGlobLists* recent = nullptr;
    const PrevGlobLists* older = nullptr;
    const Point* predicted = nullptr;
    const bool* has3D = nullptr;
    const ForbiddenPairList* forbidden = nullptr;
    // The problems' marker ranges, in problem order.
    const VtDArray<MarkerRange>* problemRanges = nullptr;
    // Reference positions (M entries) when read; shifted in place while seeding.
    Point* referencePositions = nullptr;
    const TrackerConstraints* constraints = nullptr;
    const MarkerMotionState* motion = nullptr;  // start points of Reassign 3D
    bool feedback = false;                      // -feedback
    float normalityThreshold = -1.0f;           // -normality
    bool globIdMapping = false;                 // glob ids come from a mapping
    int rerefFrame = -1;                        // frame count of -reref, -1 for none
    int minVisibility = 2;                      // MIN_VISIBILITY
    int minKeepVisibility = 1;                  // below it a marker loses every ray
    // Out: set to M elements, each marker's ray count after the pass.
    VtDArray<int>* rayCounts = nullptr;
    // The frame's counter, reasonable cost, search margin and countdowns.
    const TrackingFrameContext* frame = nullptr;
};

// What the last pass did, for tests and statistics.
struct IdentifySummary
{
    bool pipelineRan = false;
    CameraGlobAssignmentSummary pipeline;  // when it ran
    int combined = 0;            // markers merged away by Combine
    bool reassigned3D = false;   // Reassign 3D ran
    bool relabelled = false;     // and changed a slot
    // The ray table and the result table's ray counts are those buildMarkerRayTable gives
    // from the pass's ids: every step after the pass's build moves a glob's id, its cells and
    // its markers' counts together, and none gives a marker two globs of one camera.
    bool rayTableCurrent = false;
};

// Combine's hash chains over the markers (markerCount entries each), kept by the stage: per
// chain its first marker, per marker its neighbours in its chain and its chain (-1: none).
struct CombineChains
{
    VtDArray<int> heads;
    VtDArray<int> next;
    VtDArray<int> prev;
    VtDArray<int> chainOf;
};

// One thread's scratch of the per-camera assignments.
struct CameraAssignmentScratch
{
    CameraAssignmentScratch();

    AssignmentSolver solver;
    VtDArray<int> assignment;  // per glob row
    VtDArray<int> rowSizes;    // per glob row, while packing the candidate lists
};

// The per-camera assignments' records per camera: the packed lists' size, the order the
// cameras are handed out in and, stride GlobList_t::kCapacity, the labels its globs held
// before they were assigned.
struct CameraAssignmentRecords
{
    // Room for cameraCount cameras (kept when already large enough).
    void reserve(int cameraCount);

    VtDArray<int> needed;
    VtDArray<int> order;
    VtDArray<int> formerLabels;
    // The most glob rows and list entries of a camera that every thread's solver has room
    // for.
    int solverRows = 0;
    int solverEntries = 0;
};

// The stage object: scratch of every step, kept between calls.
class IdentifyStage
{
public:
    IdentifyStage();

    // The accuracy of the stage's assignment solvers (default 0.01, see
    // setAssignmentAccuracy in sparse_assignment_solver.h); false and unchanged when refused.
    bool setAssignmentAccuracy(float accuracy);

    const IdentifySummary& summary() const { return m_summary; }
    // The passes that ran the per-camera assignment pipeline since the stage was made.
    long long pipelinePasses() const { return m_pipelinePasses; }
    // The candidate lists packed by the last pass, one camera after the other.
    const RowCandidateLists& rowLists() const { return m_rowLists; }

private:
    friend void identifyGlobs(GlobLists&, WorkerPool*, MarkerStatistics&, const float*,
                              CostMatrices&, const Occlusions&, const VtDArray<bool>&,
                              const int*, bool, const IdentifyRunValues&, IdentifyStage&);
    void reserve(int markerCount, int cameraCount, int queryCount);

    void runPipeline(GlobLists& globs, CostMatrices& matrices, const int* keepLabels,
                     const float* variances, const IdentifyRunValues& run, WorkerPool* pool);
    void reassign3D(GlobLists& globs, MarkerStatistics& stats, const int* keepLabels,
                    const IdentifyRunValues& run, WorkerPool* pool);

    IdentifySummary m_summary;
    // The per-camera assignments: one scratch per thread record of the pool (the caller's
    // is 0), all solving at m_assignmentAccuracy.
    std::vector<std::unique_ptr<CameraAssignmentScratch>> m_cameraScratch;
    float m_assignmentAccuracy = AssignmentSolver::kDefaultAccuracy;
    CameraAssignmentRecords m_cameraRecords;
    CameraGlobAssigner m_assigner;
    // The Gaussian terms of the 3-D costs per marker, and the variances and the weight they
    // were made from: the first m_termMarkers markers' terms are current for those.
    VtDArray<float> m_logTerms;
    VtDArray<float> m_distanceFactors;
    VtDArray<float> m_termVariances;
    float m_termWeight = 0.0f;
    int m_termMarkers = 0;
    VtDArray<ProbSphere> m_spheres;
    VtDArray<DefaultGlobQuery> m_queries;
    VtDArray<int> m_blockRayCounts;  // per block of cameras, of the ray table's build
    RowCandidateLists m_rowLists;
    VtDArray<float> m_nll;
    CombineChains m_combineChains;
    VtDArray<Point> m_startPoints;
    VtDArray<bool> m_startFlags;
    VtDArray<Point> m_points;
    VtDArray<bool> m_pointFlags;
    PointDistanceMatrix m_distances;
    ReassignScratch m_reassign;
    int m_errorCounter = 0;
    long long m_pipelinePasses = 0;
};

// --- Steps ---

// For camera c: packs its candidate lists into lists (ending the process on overflow,
// see identifyGlobs) and labels its globs with the assignment solved on its matrix with
// worst value c (-1: none) on solver. assignment holds at least the camera's glob count.
void assignCameraFromMatrix(GlobList_t& globs, const CostMatrix_t& matrix,
                            RowCandidateLists& lists, int c, float worstValue, int* assignment,
                            AssignmentSolver& solver);
// Every camera's assignCameraFromMatrix (cameraCount cameras, their lists packed into lists),
// one camera per work item on the pool, most globs first; scratch holds a record per thread
// of the pool plus the caller's (0). The labels do not depend on the thread count. When a
// camera overflows the index area the process ends as it would one camera after the other:
// the cameras before it labelled, it and those after it with the labels they held.
void assignAllCameras(GlobLists& globs, const CostMatrices& matrices, int cameraCount,
                      float worstValue, RowCandidateLists& lists,
                      std::vector<std::unique_ptr<CameraAssignmentScratch>>& scratch,
                      CameraAssignmentRecords& records, WorkerPool* pool);
// Camera k's part of assignAllCameras, on the scratch of the thread that runs it: packs its
// lists, records the entries they need and, when they fit, its globs' former labels, and
// labels its globs. Cameras run in any order and on any threads; settleCameraAssignments
// follows once every camera is done.
void assignCameraOfAll(GlobLists& globs, const CostMatrices& matrices, int k, float worstValue,
                       RowCandidateLists& lists, CameraAssignmentScratch& scratch,
                       CameraAssignmentRecords& records);
// Settles an overflow of the index area after every camera's assignCameraOfAll (records
// reserved for cameraCount cameras): ends the process as assignAllCameras does, the cameras
// after the first overflowing one back at their former labels; returns when none overflowed.
void settleCameraAssignments(GlobLists& globs, const CostMatrices& matrices, int cameraCount,
                             const CameraAssignmentRecords& records);
// The labelling of assignCameraFromMatrix once camera c's lists are packed.
void assignPackedCamera(GlobList_t& globs, const CostMatrix_t& matrix,
                        const RowCandidateLists& lists, int c, float worstValue,
                        int* assignment, AssignmentSolver& solver);

// Combine over the frame's markers with more than one ray and no keep-labels flag, pairs
// within combineLimit (squared error) tried through tryCombineMarkers; chains holds at least
// frame.markerCount entries per array. Returns the number of markers merged away.
int combineMarkers(const GlobAssignmentFrame& frame, float combineLimit, CombineChains& chains);

// The chain of a point among chainCount chains: with cells of edge 1 / sqrt(combineLimit)
// and (cx, cy, cz) the point's cell, ((cx + cy + cz) mod chainCount + chainCount) mod
// chainCount.
int combineChain(const Point& p, float combineLimit, int chainCount);
