#pragma once

#include "driver/run/stage_statistics.h"
#include "driver/run/tracking_run.h"
#include "params/problem.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/marker_motion_state.h"
#include "tracking/marker_result_table.h"

#include <functional>
#include <memory>
#include <optional>

struct PredictionStats;

namespace test_support {

// A tracking run over a synthetic rig, every record it tracks into owned here, driven frame
// by frame the way the run loop drives it. Shared by the run tests and run_loop_bench.
struct TrackingRunSceneOptions
{
    SyntheticRigOptions rig;
    int threads = 1;
    float errorTolerance = 2.0f;  // scene units
    int markersPerProblem = 0;    // marker problems of this many markers; 0: one for all
    int reinitFrame = 0;          // the frame the re-initialisation countdowns start at
    // The true marker positions of frame k (rig.markerCount() of them), which the rig images
    // in place of its own markers; the reference positions are frame 0's. Null: the rig's.
    std::function<void(int k, VtDArray<Point>& positions)> markerPositions;
    // Builds the run's problems in place of the marker problems and returns the run's
    // system-variable total; their markers must be the rig's. Null: marker problems.
    std::function<int(VtDArray<Problem>& problems)> setUpProblems;
    AnalysisModel* model = nullptr;  // the run's analysis context (not owned); null: its own
    float filterLevel = -1.0f;       // FILTER_LEVEL
    std::optional<float> floorY;
    float predictionWeight = 0.0f;   // nonzero: the CreateMotion stage solves the problems
};

class TrackingRunScene
{
public:
    // Problems of type marker over the rig's markers (or those options.setUpProblems
    // builds), the reference positions at frame 0, the markers seeded from them. stats (the
    // reasonable cost's tables) must outlive the scene.
    TrackingRunScene(const TrackingRunSceneOptions& options, const PredictionStats& stats);

    // Images frame k into the run's glob lists (not part of a frame's tracking work).
    void image(int k);
    // The frame head (countdowns, seeding from the reference positions, reasonable cost), the
    // tracking stages on the globs in the run's lists, then the frame's end (every analysis
    // counts a solved frame towards its settling).
    void track(int k);

    const SyntheticRig& rig() const { return m_rig; }
    const SyntheticFrame& frame() const { return m_frame; }
    TrackingRun& run() { return *m_run; }
    const GlobLists& globs() const { return m_run->globs(); }
    const MarkerResultTable& results() const { return *m_results; }
    const VtDArray<Problem>& problems() const { return m_problems; }
    // The frame the last solve ran in, -1 before the first.
    int lastSolveFrame() const { return m_lastSolveFrame; }
    StageStatistics& stageStatistics() { return m_stageStatistics; }

private:
    const PredictionStats& m_stats;
    int m_reinitFrame;
    SyntheticRig m_rig;
    SyntheticFrame m_frame;
    Dlt_t m_calibration;
    TrackingInputs m_inputs;
    std::function<void(int k, VtDArray<Point>& positions)> m_markerPositions;
    VtDArray<Problem> m_problems;
    int m_sysVarCount = 0;
    std::unique_ptr<MarkerResultTable> m_results;
    std::unique_ptr<MarkerMotionState> m_motion;
    StageStatistics m_stageStatistics;
    int m_lastSolveFrame = -1;
    int m_rerefFrame = -1;
    FrameTimecode m_timecode;
    std::unique_ptr<TrackingRun> m_run;
};

}  // namespace test_support
