#pragma once

#include "driver/run/create_motion.h"

namespace test_support {

// CreateMotion's calls with nobody behind them, for tests and benchmarks that run the stages
// without a controller: nothing is sent, scaling is finished at once, nothing is solved.
class StandInCreateMotionSeams final : public CreateMotionSeams
{
public:
    void sendMarkerPositions(const Point*, int) override {}
    void sendFrameEnd() override {}
    void autoScaleModels(AnalysisModel& model, const Point*, const int*,
                         VtDArray<Problem>&) override
    {
        model.scalingFinished = 1;
    }
    void sendSubjectValues() override {}
    void updatePredictionSpheres(PredictionSpheres, const CreateMotionMarkers&,
                                 const CreateMotionOptions&, const CreateMotionFrame&,
                                 int) override
    {
    }
    void resetAnalyzeManager(Problem&) override {}
    void solveAllProblems(const SolveAllProblemsInput&) override {}
};

} // namespace test_support
