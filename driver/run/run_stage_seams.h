#pragma once

#include "calibration/calibration_drift.h"
#include "driver/run/tracking_stages.h"
#include "driver/run/marker_pred_cost.h"
#include "params/mokar_params.h"
#include "tracking/cost_matrices.h"
#include "tracking/drift_compensation.h"
#include "tracking/identify_stage.h"
#include "tracking/normality_check.h"
#include "tracking/pattern_identification.h"
#include "tracking/pred_reassign.h"
#include "tracking/worker_pool.h"

class ClientOutput;

// Where marker m (0 or more) is in a packed row list (ascending, unique, ended by -1), or -1
// when it is not listed. areaEnd is the end of the entry area that holds the row: nothing at
// or past it is read.
int packedRowPosition(const short* row, const short* areaEnd, int m);

// The run's implementation of the tracking stages' calls: identification, pattern
// identification with the marker prediction cost, prediction reassignment with the marker
// relabelling, the normality check, drift compensation and the controller output. It owns
// every step object and its scratch for the run (cost matrices, forbidden pairs, pattern
// state), so that a steady-state frame allocates nothing. Main thread only.

// The run's values the steps read besides the stage tables.
struct RunStageSeamSettings
{
    float errorTolerance = 0.0f;
    VtNullable<float> markerRadius;
    float patternTolerance = 0.125f;
    int acquisitionRate = 60;
    bool feedback = false;
    float normality = -1.0f;          // -normality
    float speed = -1.0f;              // -speed
    int controllerDescriptor = -1;    // the controller output, -1 for none
    ClientOutput* output = nullptr;   // the run's controller output; set with a descriptor
    VhCalibrationDrift* drift = nullptr;  // the run's drift record, null: no compensation
    Dlt_t* calibration = nullptr;     // the calibration in use, turned by drift compensation
    // Identification: the weight of its 3-D terms, the cameras it leaves out (may hold fewer
    // entries than cameras), the reference positions (markerCount entries, shifted while
    // seeding; null when none were read), the frame of the last -reref (read every frame, -1
    // for none) and MIN_VISIBILITY / MIN_KEEP_VISIBILITY.
    float predictionWeight = 0.0f;
    const VtDArray<bool>* disabledCameras = nullptr;
    Point* referencePositions = nullptr;
    const int* rerefFrame = nullptr;
    int minVisibility = 1;
    int minKeepVisibility = 1;
    // The accuracy of every assignment solver of the steps (the -assignment_accuracy setting).
    float assignmentAccuracy = AssignmentSolver::kDefaultAccuracy;
};

class RunStageSeams final : public TrackingStageSeams
{
public:
    // tables are the stages' tables; pool may be null (the caller does all work).
    RunStageSeams(const RunStageSeamSettings& settings, const TrackingStageTables& tables,
                  WorkerPool* pool);

    // The stages whose per-marker state and ray table the steps read; set once, before the
    // first frame.
    void attach(TrackingStages& stages) { m_stages = &stages; }

    void startFrame() override { m_forbidden.count = 0; }
    void frameContext(const TrackingFrameContext& context) override { m_frame = &context; }
    // The problems' ranges and patterns and the left-out markers follow the tables' problems.
    void problemsChanged(int markerCount) override;
    void identifyGlobs(IdentifyCall& call) override;
    VtNullable<float> candidateCost(int c, int m, int globIndex) override;
    // On the pool by camera above a few thousand globs; the same costs as the serial form.
    void assignedGlobCosts(const GlobLists& globs, VtDArray<VtNullable<float>>& costs) override;
    // On the pool as assignedGlobCosts, each camera packing its own terms.
    void assignedGlobTerms(const GlobLists& globs, float threshold, BenefitTerms& terms) override;
    // On the pool as assignedGlobTerms; the calling thread adds each camera's terms in order
    // while the pool threads still pack later cameras.
    float assignedGlobBenefit(const GlobLists& globs, float threshold, BenefitTerms& terms,
                              int& costless) override;
    void identifyPointPatterns(GlobLists& globs, VtDArray<int>& results, int passCounter,
                               bool dataPending) override;
    int predReassign(GlobLists& globs, const Point* targets, bool useCostMatrices) override;
    void runNormalityCheck(const float* radii, const VtDArray<float>& errors,
                           bool& firstPass) override;
    float patternAssignmentCost(int patternIndex) override;
    const VtDArray<PatternInfo>* patterns() override;
    void compensateDrift(const MarkerResultTable& table, GlobLists& globs,
                         int inputFrameNumber) override;
    void writeToClient(const unsigned char* bytes, int count) override;

    CostMatrices& costMatrices() { return m_matrices; }
    const IdentifyStage& identifyStage() const { return m_identify; }

private:
    // The pool for the benefit's per-camera lookups: none below a few thousand globs.
    WorkerPool* benefitPool(const GlobLists& globs) const;
    // Camera c's benefit terms, from beside the row lists where they are current.
    void cameraBenefitTerms(const GlobLists& globs, int c, float threshold, BenefitTerms& terms);

    RunStageSeamSettings m_settings;
    TrackingStageTables m_tables;
    WorkerPool* m_pool;
    TrackingStages* m_stages = nullptr;
    const TrackingFrameContext* m_frame = nullptr;  // the stages' context of the frame
    CostMatrices m_matrices;
    IdentifyStage m_identify;
    VtDArray<int> m_rayCounts;          // per marker, of the last Identify pass
    VtDArray<bool> m_noDisabledCameras;
    ForbiddenPairList m_forbidden;
    PredReassignment m_reassignment;
    VtDArray<bool> m_has3D;             // per marker, from the predicted-valid bytes
    NormalityScratch m_normality;
    VtDArray<MarkerRange> m_ranges;     // per problem
    DriftStage m_drift;
    PatternStageContext m_pattern;
    MarkerPredCostFunction m_predCost;
    VhPointPattern m_trackerPattern;
    PatternInfoList m_patterns;
    VtDArray<int> m_patternLevels;
    VtDArray<int> m_leftOut;            // per marker, from the inactive flags
};
