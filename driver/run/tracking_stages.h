#pragma once

#include "driver/input/frame_timecode.h"
#include "driver/run/create_motion.h"
#include "driver/run/stage_statistics.h"
#include "driver/run/timing_stack.h"
#include "driver/run/stage_steps.h"
#include "params/problem_params_file.h"
#include "tracking/distance_constraints.h"
#include "tracking/marker_result_table.h"
#include "tracking/frame_context.h"
#include "tracking/marker_statistics.h"
#include "tracking/worker_pool.h"

#include <cstdio>
#include <optional>

struct FrameInputState;
struct RunOutputs;
struct SnapshotInfo;

// The tracking stages of one frame, between the frame-number messages and the frame end, over
// the run's tables: Generate, the bounded identification passes (Identify, Pattern, Calc
// Marker, CreateMotion, PostCreateMotion, Normality), the per-problem reliability check,
// Sending, Results, Drift, Finish and Writing. Calls into
// steps that other parts of the system provide go through TrackingStageSeams; the run loop
// hands in its implementation. Main thread only; steady state allocates nothing.

class TrackingStageSeams;

// The terms of a frame's benefit, threshold - cost of every assigned glob with a cost, packed
// per camera in glob order (TrackingStageSeams::assignedGlobTerms fills it). Each array grows
// to the cameras' size and never shrinks, so a steady frame allocates nothing.
struct BenefitTerms
{
    VtDArray<VtNullable<float>> costs;  // assignedGlobCosts' slots
    VtDArray<float> terms;              // camera c's from c * GlobList_t::kCapacity
    VtDArray<int> counts;               // per camera: its terms, then its costless globs
    VtDArray<int> packState;            // buildAndSumBenefitTerms' per camera state
};

// Camera c's terms packed glob by glob, in glob order: add takes each glob's marker id and
// cost (an unassigned glob gives no term, an assigned one without a cost counts as costless);
// finish writes the camera's counts.
class CameraBenefitTerms
{
public:
    CameraBenefitTerms(BenefitTerms& terms, int c, float threshold)
        : m_terms(terms), m_out(terms.terms.data() + c * GlobList_t::kCapacity), m_camera(c),
          m_threshold(threshold)
    {
    }
    void add(int markerId, const VtNullable<float>& cost)
    {
        if (markerId < 0) return;
        if (cost.isNull) {
            ++m_costless;
            return;
        }
        m_out[m_count++] = m_threshold - cost.value;
    }
    void finish()
    {
        m_terms.counts[2 * m_camera] = m_count;
        m_terms.counts[2 * m_camera + 1] = m_costless;
    }

private:
    BenefitTerms& m_terms;
    float* m_out;
    int m_camera;
    float m_threshold;
    int m_count = 0;
    int m_costless = 0;
};

// The benefit sum of the first cameras' terms: added in order to one float, so the same bits
// as threshold - cost summed glob by glob. costless gets the number of assigned globs
// without a cost.
float sumBenefitTerms(const BenefitTerms& terms, int cameras, int& costless);

// Packs cameras 0 .. cameras-1 by buildCamera(c) (which writes camera c's terms and counts
// only) and returns sumBenefitTerms of them. On pool, the pool threads pack the cameras, each
// every threadCount()-th camera, so that they come ready roughly in camera order, while the
// calling thread adds each camera's terms in camera order, to one float, as soon as it is
// packed (and packs a camera no thread has taken). The same bits at any thread count.
// terms' arrays must hold the cameras; packState grows to them.
float buildAndSumBenefitTerms(WorkerPool* pool, BenefitTerms& terms, int cameras,
                              VtFunctionRef<void(int c)> buildCamera, int& costless);

// The run's settings of the stages.
struct TrackingStageSettings
{
    bool feedback = false;              // -feedback: passes repeat while assignments change
    float errorTolerance = 0.0f;
    float errorToleranceSquared = 0.0f;
    float filterLevel = -1.0f;          // FILTER_LEVEL
    float patternTolerance = 0.125f;    // PATTERN_TOLERANCE
    float calibrationError = 0.0f;
    std::optional<float> floorY;
    VtNullable<float> impulse;
    VtNullable<float> markerRadius;     // the run's marker radius, null while defaulted
    float predictionWeight = 0.0f;
    bool referenceOn = false;
    bool driftOn = false;
    bool controller = false;            // -r: messages go to the controller
    float glwWeight = 0.0f;             // -glw: seen markers drift towards their targets
    CreateMotionOptions createMotion;
};

// What changes from frame to frame.
struct TrackingStageFrame
{
    int frameCounter = 0;               // k
    int reportedFrameNumber = 0;
    int inputFrameNumber = 0;           // F'
    bool mapped = false;                // the frame's ids came from a glob id mapping
    bool inputMap = false;              // -input_map or tracking off: countdowns cleared
    bool dataPending = false;
    float statsThreshold = 0.0f;        // the reasonable cost c of the frame
    float searchMargin = 0.0f;          // the search margin e that goes with c
    VtNullable<float> measuredFrameRate;  // the run's measured frame rate, null: none
    FrameTimecode timecode;             // the run timecode; hours -1: none
};

// What one frame's stages did.
struct TrackingStageSummary
{
    int passes = 0;
    int normalityChecks = 0;
    bool motionCreated = false;
    int deactivatedProblems = 0;
};

// The run's tables; nothing is owned. Per-camera arrays hold one entry per camera of globs.
struct TrackingStageTables
{
    GlobLists* globs = nullptr;
    PrevGlobLists* recent = nullptr;
    PrevGlobLists* older = nullptr;
    int* emptyFrameCounters = nullptr;
    const Occlusions* occlusions = nullptr;
    const int* inactiveMarkers = nullptr;
    VtDArray<Problem>* problems = nullptr;
    const float* markerWeights = nullptr;   // one per marker
    const Point* referencePoints = nullptr; // markerCount entries when reference markers are on
    MarkerResultTable* results = nullptr;
    MarkerMotionState* motion = nullptr;
    TrackerConstraints* constraints = nullptr;
    MarkerStatistics* markerStatistics = nullptr;
    TrackingStatus* status = nullptr;
    StageStatistics* stages = nullptr;
    AnalysisModel* model = nullptr;
    CreateMotionSeams* createMotionSeams = nullptr;
    const Dlt_t* calibration = nullptr;
    const int* ignoredCameras = nullptr;            // recordings: nonzero = ignored
    const VtArray<int>* markerSelection = nullptr;  // external marker numbers per run index
    int markerCount = 0;
    int* lastSolveFrame = nullptr;
    int* lastMotionFrame = nullptr;
    // The frame's system-variable values (the solve writes the first *sysVarCount, at most
    // kSysVarLimit) and the motion record's output list: per written variable its index
    // into the values, -1 for none.
    float* sysVarValues = nullptr;
    const int* sysVarCount = nullptr;
    const VtDArray<int>* sysVarOutputList = nullptr;
    const char* motionFileName = "motion file";  // named by a write error
    ReinitCountdowns* countdowns = nullptr;  // the run's countdowns; the stages may clear them
    TimingStack* timing = nullptr;           // the run's stage timer stack
    std::FILE* const* globIdBackup = nullptr;  // the run's glob id backup slot; null: none
    const char* globIdBackupName = nullptr;
    // The run's result files and the frame input's record of the frame (recordFrameOutputs);
    // null outputs: the run records nothing.
    RunOutputs* outputs = nullptr;
    FrameInputState* frameInput = nullptr;
    // The run's snapshot state ('S') and the problem files a snapshot's project lists; null
    // snapshot: no snapshots in this run.
    SnapshotInfo* snapshot = nullptr;
    const ProblemParamFileNames* problemFiles = nullptr;
    // The run's worker pool for the shared steps of Calc Marker and Finish; null: the main
    // thread does all.
    WorkerPool* pool = nullptr;
};

class TrackingStages
{
public:
    // Sizes the per-marker and per-camera scratch for the tables' camera count.
    TrackingStages(const TrackingStageSettings& settings, const TrackingStageTables& tables,
                   TrackingStageSeams& seams);

    // Generate to Writing for one frame; the caller has "Sending" open and finds it closed.
    TrackingStageSummary runFrame(const TrackingStageFrame& frame);

    TrackingMarkerState& markers() { return *m_markers; }
    const Glob_t** rayTable() { return m_rayTable.data() + m_rayTableStart; }

    // --- Steps (also reached by tests) ---
    void generate();
    TrackingStageSummary identificationPasses(const TrackingStageFrame& frame);
    int reliabilityCheck(const TrackingStageFrame& frame);
    void sending(bool motionCreated);
    void results(const TrackingStageFrame& frame, bool motionCreated);
    void drift(const TrackingStageFrame& frame);
    void finish(const TrackingStageFrame& frame, bool motionCreated);
    void writing(const TrackingStageFrame& frame);

    // The settings the controller's commands and the parameter re-read change between
    // frames: the marker radius, the prediction weight and the marker switch.
    TrackingStageSettings& liveSettings() { return m_settings; }
    // A send-globs request of the controller ('g').
    void requestGlobs() { m_globsRequested = true; }
    // Calc Marker reuses the marker ray table and the ray counts while they are known to be
    // what a build from the glob ids would give (see m_rayTableCurrent). With the check on
    // (tests), every reuse is compared with such a build and a difference aborts; turning it
    // on sizes the check's tables, so a steady frame still allocates nothing.
    void setRayTableCheck(bool on);
    // The Calc Marker steps that reused the table instead of building it.
    long long rayTableReuses() const { return m_rayTableReuses; }
    // After a parameter re-read: the new marker count (at most kMaxMarkers) and the
    // marker-to-problem index of the tables' problems. problemMap gives per problem the old
    // problem it continues (-1: new); a continued problem keeps its error, a new one starts
    // at 0, and the other per-problem records start afresh.
    void problemsChanged(int markerCount, const VtDArray<int>& problemMap);

private:
    void prepareFirstPass(const TrackingStageFrame& frame);
    void calcMarker(const TrackingStageFrame& frame);
    // The marker ray table and the ray counts built from the glob ids; the table is current.
    void buildRayTable();
    // Aborts unless the table and the ray counts are those buildRayTable would give.
    void checkRayTable();
    void identifyPass(const TrackingStageFrame& frame);
    void patternPass(const TrackingStageFrame& frame, int passCounter);
    bool createMotionPass(const TrackingStageFrame& frame);
    void postCreateMotion(const TrackingStageFrame& frame, bool idsSaved, bool& changed);
    void predictUnseenMarkers();
    void writeSolvedFrame(const TrackingStageFrame& frame);
    void filterTowardsIdentified(int k);
    // Per marker: with more than one ray and its seen byte set, the point of its rays nearest
    // to its prediction; else its filtered position.
    void reassignmentTargets();
    bool idsDifferFromSaved() const;
    void saveIds();
    void accumulate(Stage stage, int64_t elapsed) { (*m_tables.stages)[stage] += elapsed; }

    TrackingStageSettings m_settings;
    TrackingStageTables m_tables;
    TrackingStageSeams& m_seams;
    TrackingFrameContext m_context;         // of the frame in progress, for the seams
    std::unique_ptr<TrackingMarkerState> m_markers;
    VtDArray<const Glob_t*> m_rayTable;     // cameras x kMaxMarkers from m_rayTableStart
    int m_rayTableStart = 0;                // the first cell on a 64-byte boundary
    VtDArray<int> m_blockRayCounts;         // per block of cameras, of the table's build
    // The table and the result table's ray counts are what a build from the glob ids gives:
    // set by the pass's build or identification's report, cleared before a pass step that may
    // write ids without keeping the table, used up by Calc Marker.
    bool m_rayTableCurrent = false;
    bool m_checkRayTable = false;
    long long m_rayTableReuses = 0;
    VtDArray<const Glob_t*> m_checkTable;   // the check's build: cameras x kMaxMarkers
    VtDArray<int> m_checkCounts;            // and its ray counts
    VtDArray<int> m_savedIds;               // cameras x GlobList_t::kCapacity
    VtDArray<int> m_unassignedGlobs;        // per camera, counted by the Finish roll-over
    VtDArray<float> m_keptErrors;           // per problem, from the last Finish
    VtDArray<float> m_workingErrors;        // per problem, -1 = none
    BenefitTerms m_benefitTerms;            // of the frame's benefit
    VtDArray<int> m_patternResults;         // per problem
    VtDArray<bool> m_deactivate;            // per problem
    VtDArray<bool> m_solvedFlags;           // per marker, for the final positions
    VtDArray<unsigned char> m_presentBytes; // per marker, for createMotion
    VtDArray<float> m_pointWeights;         // per marker, the solve's weights
    VtDArray<float> m_rayWeights;
    VtDArray<int> m_problemOfMarker;        // per marker, the problem count when none
    VtArray<unsigned char> m_message;
    bool m_globsSent = false;
    bool m_globsRequested = false;
    int m_errorCounter = 0;
};

// --- Seams ---

// What identification hands to its stand-in or the real step.
struct IdentifyCall
{
    GlobLists* globs = nullptr;
    const float* radii = nullptr;
    const Point* predicted = nullptr;
    const unsigned char* predictedValid = nullptr;
    const Occlusions* occlusions = nullptr;
    const int* inactiveMarkers = nullptr;
    bool referenceOn = false;
    int* identifyCounts = nullptr;   // per marker, filled by the step
    int markerCount = 0;
    // Out: set when the step left the marker ray table and the result table's ray counts as
    // buildMarkerRayTable would build them from the new ids; false makes Calc Marker build.
    bool rayTableCurrent = false;
};

// The stages' calls into steps built elsewhere. TrackingStages uses each one where the
// frame's order puts it.
class TrackingStageSeams
{
public:
    virtual ~TrackingStageSeams() = default;
    // Before the frame's first stage: what lasts one frame starts afresh (the forbidden
    // pairs of the normality check hold for the passes of one frame only).
    virtual void startFrame() {}
    // Before each frame's identification passes: the frame's values, valid until the next
    // call (the countdowns are read live).
    virtual void frameContext(const TrackingFrameContext& context) { (void)context; }
    // After a parameter re-read changed the problems and the marker count.
    virtual void problemsChanged(int markerCount) { (void)markerCount; }
    // Identify: sets every glob's marker id (-1 unassigned) and the identify counts.
    virtual void identifyGlobs(IdentifyCall& call) = 0;
    // The cost of candidate glob globIndex of marker m in camera c, or null when the glob is
    // not a candidate; the benefit sums threshold - cost over the assigned globs.
    virtual VtNullable<float> candidateCost(int c, int m, int globIndex) = 0;
    // candidateCost of every glob with its assigned marker: glob i of camera c at
    // c * GlobList_t::kCapacity + i; null where the glob is unassigned or not a candidate.
    // costs grows to cameras * kCapacity and never shrinks. This form asks in turn.
    virtual void assignedGlobCosts(const GlobLists& globs, VtDArray<VtNullable<float>>& costs);
    // The benefit's terms of every assigned glob with threshold (see BenefitTerms): the
    // costs of assignedGlobCosts, packed per camera. This form asks assignedGlobCosts.
    virtual void assignedGlobTerms(const GlobLists& globs, float threshold, BenefitTerms& terms);
    // The frame's benefit sum: assignedGlobTerms' terms summed by sumBenefitTerms (costless
    // set as there). This form asks assignedGlobTerms, then sums.
    virtual float assignedGlobBenefit(const GlobLists& globs, float threshold,
                                      BenefitTerms& terms, int& costless);
    // Pattern identification: one result per problem in results (0 none, 1 changed,
    // 2 or more: the problem's markers are reset).
    virtual void identifyPointPatterns(GlobLists& globs, VtDArray<int>& results,
                                       int passCounter, bool dataPending) = 0;
    // Prediction reassignment after a solve towards one target point per marker: the number
    // of moved globs (or 1 when it changed something and does not count them).
    virtual int predReassign(GlobLists& globs, const Point* targets, bool useCostMatrices) = 0;
    // The normality check over the radii and the working per-problem errors; may set
    // firstPass to ask for a fresh first pass.
    virtual void runNormalityCheck(const float* radii, const VtDArray<float>& errors,
                                   bool& firstPass) = 0;
    // The fit cost of pattern patternIndex of patterns() in this frame.
    virtual float patternAssignmentCost(int patternIndex) = 0;
    // The run's pattern list, null while none was built.
    virtual const VtDArray<PatternInfo>* patterns() = 0;
    // Drift compensation of the frame.
    virtual void compensateDrift(const MarkerResultTable& table, GlobLists& globs,
                                 int inputFrameNumber) = 0;
    // Bytes for the controller; only called in controller mode.
    virtual void writeToClient(const unsigned char* bytes, int count) = 0;

protected:
    // Sizes costs for assignedGlobCosts (never shrinking it, so a steady frame allocates
    // nothing) and fills camera c's slots.
    static void sizeGlobCosts(const GlobLists& globs, VtDArray<VtNullable<float>>& costs);
    void assignedCameraCosts(const GlobLists& globs, int c, VtDArray<VtNullable<float>>& costs);
    // Sizes terms for assignedGlobTerms; then camera c's terms from its slots in terms.costs.
    static void sizeBenefitTerms(const GlobLists& globs, BenefitTerms& terms);
    static void packCameraTerms(const GlobLists& globs, int c, float threshold,
                                BenefitTerms& terms);
};
