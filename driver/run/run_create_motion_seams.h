#pragma once

#include "analysis/analysis_model.h"
#include "analysis/problem_solve.h"
#include "driver/run/create_motion.h"
#include "toolkit/array.h"
#include "tracking/sparse_assignment_solver.h"

class ClientOutput;
class WorkerPool;

// The run's implementation of the CreateMotion stage's calls: the marker positions (type 4),
// the frame end (type 10) and the subject values (type 1) go to the run's controller output;
// the solve weights come from the tracker's motion history and every problem is solved on
// the run's worker pool. Main thread only; nothing is allocated per frame.

struct RunCreateMotionSeamSettings
{
    bool controllerMode = false;     // -r: the subject values go to the controller
    bool analysisModelSet = false;   // ANALYSIS_MODEL given: no subject values are sent
    ClientOutput* output = nullptr;  // the run's controller output (not owned); null: none
};

class RunCreateMotionSeams final : public CreateMotionSeams
{
public:
    // model is the run's analysis context and pool its worker pool (null: every problem is
    // solved on the caller, one after the other); both must outlive the seams.
    RunCreateMotionSeams(const RunCreateMotionSeamSettings& settings, const AnalysisModel& model,
                         WorkerPool* pool);

    // Message type 4, then the value records of the positions.
    void sendMarkerPositions(const Point* positions, int markerCount) override;
    // Message type 10.
    void sendFrameEnd() override;
    // One step of the automatic scaling of every problem's model (the run has no hand
    // bodies).
    void autoScaleModels(AnalysisModel& model, const Point* positions, const int* rayCounts,
                         VtDArray<Problem>& problems) override;
    // In controller mode and without an analysis model path: one type 1 message per body of
    // the model, in body id order (16-bit id, the translation as three host-order floats).
    void sendSubjectValues() override;
    // computeSolveWeights over the predicted positions and their bytes, the frame's ray
    // counts, the solved motion and the frame's weight tables (which must be set).
    void updatePredictionSpheres(PredictionSpheres out, const CreateMotionMarkers& markers,
                                 const CreateMotionOptions& options,
                                 const CreateMotionFrame& frame, int framesSinceMotion) override;
    // The problem's analysis starts settling again (nothing for other problems).
    void resetAnalyzeManager(Problem& problem) override;
    // solveAllProblems on the run's pool with the frame tag (field number, mapped ids as the
    // evaluate-only flag); the changes go to input.parameterChanged.
    void solveAllProblems(const SolveAllProblemsInput& input) override;

private:
    RunCreateMotionSeamSettings m_settings;
    const AnalysisModel& m_model;
    WorkerPool* m_pool;
    AssignmentSolver m_assignment;   // the hand solve's scratch
    ProblemSolveContext m_context;   // kept across frames: its per-problem change lists
    VtDArray<bool> m_pointFlags;     // the predicted bytes as flags, every marker slot
};

constexpr int kMarkerValuesMessageType = 4;
constexpr int kSubjectValuesMessageType = 1;
