/*
 * Sets up a tracking run on the synthetic rig and drives it frame by frame. The constructor builds
 * the problems, run inputs, options and records, creates the run and seeds its markers. For a
 * frame k, image writes the rig's globs into the run's lists, and track then advances the run's
 * state and tracks them, so image(k) has to come before track(k). The marker positions come from
 * the caller's function when one is set, otherwise from the rig's own paths.
 */
#include "tests/support/tracking_run_scene.h"

#include "capture/prediction_stats.h"
#include "driver/run/reasonable_cost.h"
#include "driver/run/timing_stack.h"

#include <algorithm>
#include <cstring>

namespace test_support {

// Members are initialised in the order of their declaration, so m_rig has to be declared before
// m_calibration, which is taken from it.
TrackingRunScene::TrackingRunScene(const TrackingRunSceneOptions& options,
                                   const PredictionStats& stats)
    : m_stats(stats), m_reinitFrame(options.reinitFrame), m_rig(options.rig),
      m_calibration(m_rig.calibration()), m_markerPositions(options.markerPositions),
      m_results(std::make_unique<MarkerResultTable>()),
      m_motion(std::make_unique<MarkerMotionState>())
{
    const int C = m_rig.cameraCount();
    const int M = m_rig.markerCount();
    if (options.setUpProblems) {
        m_sysVarCount = options.setUpProblems(m_problems);
    } else {
        const int perProblem = options.markersPerProblem > 0 ? options.markersPerProblem : M;
        // Rounds up so that a last, smaller problem takes the remainder: 40 markers at 15 per
        // problem give 54 / 15 = 3 problems, of 15, 15 and 10 markers.
        const int problemCount = std::max(1, (M + perProblem - 1) / perProblem);
        setProblemArrayCount(m_problems, problemCount);
        for (int p = 0; p < problemCount; ++p) {
            m_problems[p].type = 4;
            m_problems[p].markerIdOffset = p * perProblem;
            m_problems[p].markerCount = std::min(perProblem, M - p * perProblem);
        }
    }
    m_inputs.model = options.model;
    m_inputs.predictionWeight = options.predictionWeight;
    // Every marker slot, as the program's run holds them.
    m_inputs.ignoredCameras.assign(C, 0);
    m_inputs.inactiveMarkers.assign(kMaxMarkers, 0);
    m_inputs.markerWeights.assign(kMaxMarkers, 1.0f);
    m_inputs.markerSelection.resize(M);
    // The selection holds marker ids counted from 1, while the arrays here are indexed from 0.
    for (int m = 0; m < M; ++m) m_inputs.markerSelection[m] = m + 1;
    m_inputs.referencePoints.assign(kMaxMarkers, Point{0.0f, 0.0f, 0.0f});
    if (m_markerPositions) {
        VtDArray<Point> reference;
        // The reference is the pose of frame 0, from the same source that image uses. The function
        // must supply at least M points, as the loop reads that many.
        m_markerPositions(0, reference);
        for (int m = 0; m < M; ++m) m_inputs.referencePoints[m] = reference[m];
    } else {
        for (int m = 0; m < M; ++m) m_inputs.referencePoints[m] = m_rig.markerPosition(m, 0);
    }

    TrackingRunOptions o;
    o.threads = options.threads;
    o.cameraCount = C;
    o.markerCount = M;
    o.referenceOn = true;
    const float tolerance = options.errorTolerance;
    o.stages.errorTolerance = tolerance;
    // Derived from the same tolerance as the other settings, so the plain and squared values
    // cannot disagree.
    o.stages.errorToleranceSquared = tolerance * tolerance;
    o.stages.calibrationError = tolerance;
    o.stages.filterLevel = options.filterLevel;
    o.stages.floorY = options.floorY;
    o.stages.predictionWeight = options.predictionWeight;
    o.stages.createMotion.errorTolerance = tolerance;
    o.stages.createMotion.filterLevel = options.filterLevel;
    o.stages.createMotion.predictionWeight = options.predictionWeight;
    o.seams.errorTolerance = tolerance;
    TrackingRunRecords r;
    // The records are addresses of the scene's own members, so they hold only while the scene
    // stays alive and in place.
    r.inputs = &m_inputs;
    r.problems = &m_problems;
    r.calibration = &m_calibration;
    r.results = m_results.get();
    r.motion = m_motion.get();
    r.stageStatistics = &m_stageStatistics;
    r.lastSolveFrame = &m_lastSolveFrame;
    r.sysVarCount = &m_sysVarCount;
    r.rerefFrame = &m_rerefFrame;
    m_run = std::make_unique<TrackingRun>(o, r);
    m_run->seedMarkers(Point{0.0f, 0.0f, 0.0f});
}

void TrackingRunScene::image(int k)
{
    if (m_markerPositions) {
        m_markerPositions(k, m_frame.truePoints);
        m_rig.image(k, m_frame);
    } else {
        m_rig.generate(k, m_frame);
    }
    GlobLists& globs = m_run->globs();
    for (int c = 0; c < m_rig.cameraCount(); ++c) {
        // Count and globs are copied together into the run's existing storage, which must have
        // room for the rig's markers plus its spurious globs.
        globs[c].count = m_frame.globs[c].count;
        std::memcpy(globs[c].globs, m_frame.globs[c].globs,
                    sizeof(Glob_t) * static_cast<size_t>(m_frame.globs[c].count));
    }
}

void TrackingRunScene::track(int k)
{
    // The countdowns advance first because the cost update below reads predictionReseed, which has
    // to be the value for this frame.
    m_run->advanceCountdowns(k, m_reinitFrame);
    m_run->seedPredictions(m_rig.markerCount());
    updateReasonableCost(m_run->reasonableCost(), 0.0f,
                         m_run->countdowns().predictionReseed != 0, m_stats);
    TrackingStageFrame frame;
    // The counter starts at 0 but the reported and input frame numbers start at 1, so k = 0 is
    // frame 1 there.
    frame.frameCounter = k;
    frame.reportedFrameNumber = k + 1;
    frame.inputFrameNumber = k + 1;
    m_run->timing().pushNow("Sending");
    m_run->trackFrame(frame);
    int frameCounter = k;
    advanceTimecode(frameCounter, m_timecode, m_problems);
}

}  // namespace test_support
