#pragma once

#include "analysis/analysis_model.h"
#include "driver/run/create_motion.h"

class ClientOutput;

// The run's implementation of the CreateMotion stage's calls: the marker positions (type 4),
// the frame end (type 10) and the subject values (type 1) go to the run's controller output.
// The model scaling, the prediction spheres and the solve belong to the analysis, which this
// build does not carry yet: scaling counts as finished at once and nothing is solved. Main thread only; nothing is allocated per frame.

struct RunCreateMotionSeamSettings
{
    bool controllerMode = false;     // -r: the subject values go to the controller
    bool analysisModelSet = false;   // ANALYSIS_MODEL given: no subject values are sent
    ClientOutput* output = nullptr;  // the run's controller output (not owned); null: none
};

class RunCreateMotionSeams final : public CreateMotionSeams
{
public:
    // model is the run's analysis context; it must outlive the seams.
    RunCreateMotionSeams(const RunCreateMotionSeamSettings& settings, const AnalysisModel& model)
        : m_settings(settings), m_model(model)
    {
    }

    // Message type 4, then the value records of the positions.
    void sendMarkerPositions(const Point* positions, int markerCount) override;
    // Message type 10.
    void sendFrameEnd() override;
    // No scaling in this build: the model counts as scaled.
    void autoScaleModels(AnalysisModel& model, const Point* positions, const int* rayCounts,
                         VtDArray<Problem>& problems) override;
    // In controller mode and without an analysis model path: one type 1 message per body of
    // the model, in body id order (16-bit id, the translation as three host-order floats).
    void sendSubjectValues() override;
    // No analysis in this build: the spheres are not filled, nothing is reset or solved.
    void updatePredictionSpheres(PredictionSpheres out, const CreateMotionMarkers& markers,
                                 const CreateMotionOptions& options,
                                 const CreateMotionFrame& frame, int framesSinceMotion) override;
    void resetAnalyzeManager(Problem& problem) override;
    void solveAllProblems(const SolveAllProblemsInput& input) override;

private:
    RunCreateMotionSeamSettings m_settings;
    const AnalysisModel& m_model;
};

constexpr int kMarkerValuesMessageType = 4;
constexpr int kSubjectValuesMessageType = 1;
