/*
 * Builds and owns what one tracking run needs, then drives it frame by frame. The constructor
 * sizes the buffers, gathers pointers to them and to the caller's records in one table set, and
 * builds the steps and stages on that set. Markers are seeded from the reference points at the
 * start; in each frame the countdowns advance, predictions may be reseeded, and the stages run
 * with the cost limits in force. As the tables hold plain pointers, the records and their arrays
 * must outlive the run and stay in place.
 */
#include "driver/run/tracking_run.h"

#include "driver/run/reasonable_cost.h"
#include "driver/run/reinit_countdown.h"
#include "params/problem_types.h"
#include "tracking/predictions.h"

#include <algorithm>

// Members are initialised in the order the class declares them, not the order written here.
// m_model may bind to m_ownModel, and m_createMotionSeams takes m_model and the pool, so those
// must stay declared before it.
TrackingRun::TrackingRun(const TrackingRunOptions& options, const TrackingRunRecords& records)
    : m_records(records),
      m_markerCount(options.markerCount),
      m_referenceOn(options.referenceOn),
      m_globs(options.cameraCount),
      m_recent(options.cameraCount),
      m_older(options.cameraCount),
      m_occlusions(options.cameraCount),
      m_emptyFrameCounters(options.cameraCount, 0),
      m_disabled(options.disabledCameras),
      m_status(options.cameraCount, records.problems->count()),
      m_model(records.inputs->model != nullptr ? *records.inputs->model : m_ownModel),
      m_sysVarValues(kSysVarLimit, 0.0f),
      m_createMotionSeams(options.createMotion, m_model, &m_pool)
{
    // The calling thread counts as one of the threads, so the pool starts one fewer.
    m_pool.start(options.threads - 1);
    clearCameraBuffers(m_globs, m_recent, m_older, m_occlusions, m_markerCount);
    // The option list may be shorter than the camera count; cameras it leaves out are enabled.
    m_disabled.resize(options.cameraCount, false);
    m_markerStatistics.cameraBytes.assign(options.cameraCount, 0);
    m_tables = stageTables(records);

    TrackingStageSettings settings = options.stages;
    settings.referenceOn = m_referenceOn;
    RunStageSeamSettings seams = options.seams;
    // These assignments override whatever the caller put in options.seams, so the steps and the
    // stages work with the same values.
    seams.markerRadius = settings.markerRadius;
    seams.feedback = settings.feedback;
    seams.predictionWeight = settings.predictionWeight;
    seams.drift = records.drift;
    seams.calibration = records.calibration;
    seams.disabledCameras = &m_disabled;
    seams.referencePositions = m_referenceOn ? records.inputs->referencePoints.data() : nullptr;
    seams.rerefFrame = records.rerefFrame;
    // Steps and stages need each other: the steps are built first, the stages take them by
    // reference, and attach then hands the stages back. No frame may run before attach.
    m_stageSeams = std::make_unique<RunStageSeams>(seams, m_tables, &m_pool);
    m_stages = std::make_unique<TrackingStages>(settings, m_tables, *m_stageSeams);
    m_stageSeams->attach(*m_stages);
}

TrackingRun::~TrackingRun()
{
    // Member destructors run after this body, so the pool is stopped while the tables, steps and
    // stages its work may use still exist.
    m_pool.stop();
}

TrackingStageTables TrackingRun::stageTables(const TrackingRunRecords& records)
{
    TrackingInputs& inputs = *records.inputs;
    TrackingStageTables t;
    t.globs = &m_globs;
    t.recent = &m_recent;
    t.older = &m_older;
    t.emptyFrameCounters = m_emptyFrameCounters.data();
    t.occlusions = &m_occlusions;
    t.inactiveMarkers = inputs.inactiveMarkers.data();
    t.problems = records.problems;
    t.markerWeights = inputs.markerWeights.data();
    // Null tells the stages that there are no reference positions, even if the inputs hold some.
    t.referencePoints = m_referenceOn ? inputs.referencePoints.data() : nullptr;
    t.results = records.results;
    t.motion = records.motion;
    t.constraints = &inputs.constraints;
    t.markerStatistics = &m_markerStatistics;
    t.status = &m_status;
    t.stages = records.stageStatistics;
    t.model = &m_model;
    t.createMotionSeams = &m_createMotionSeams;
    t.calibration = records.calibration;
    t.ignoredCameras = inputs.ignoredCameras.data();
    t.markerSelection = &inputs.markerSelection;
    t.markerCount = m_markerCount;
    t.lastSolveFrame = records.lastSolveFrame;
    t.lastMotionFrame = &m_lastMotionFrame;
    t.sysVarValues = m_sysVarValues.data();
    t.sysVarCount = records.sysVarCount;
    t.sysVarOutputList = &inputs.sysVarInverse;
    t.motionFileName = records.motionFileName;
    t.countdowns = &m_countdowns;
    t.timing = &m_timing;
    t.globIdBackup = records.globIdBackup;
    t.globIdBackupName = records.globIdBackupName;
    t.outputs = records.outputs;
    t.frameInput = records.frameInput;
    t.snapshot = records.snapshot;
    t.problemFiles = records.problemFiles;
    t.pool = &m_pool;
    return t;
}

// The offset is added to the stored reference points themselves, so a second call moves them
// again: x = 10 with offset 5 becomes 15, then 20. Final, previous and last solved positions all
// get the same point, so the start shows no motion between them.
void TrackingRun::seedMarkers(const Point& offset)
{
    TrackingInputs& inputs = *m_records.inputs;
    MarkerMotionState& motion = *m_records.motion;
    TrackingMarkerState& markers = m_stages->markers();
    for (int m = 0; m < m_markerCount; ++m) {
        if (m_referenceOn) {
            Point p = inputs.referencePoints[m];
            p.x += offset.x;
            p.y += offset.y;
            p.z += offset.z;
            inputs.referencePoints[m] = p;
            motion.finalPositions[m] = p;
            motion.previousFinalPositions[m] = p;
            motion.lastSolvedPositions[m] = p;
            markers.lastRayCounts[m] = 0;
            markers.earlierRayCounts[m] = 0;
        }
        motion.velocities[m] = Point{0.0f, 0.0f, 0.0f};
    }
}

// seedPredictions reads the countdowns advanced here, so the order of the two calls decides
// whether a frame is still seeded.
void TrackingRun::advanceCountdowns(int frameCounter, int reinitFrame)
{
    advanceReinitCountdowns(m_countdowns, frameCounter, reinitFrame, m_referenceOn);
}

void TrackingRun::seedPredictions(int markerTableCount)
{
    if (!m_referenceOn || m_countdowns.predictionReseed == 0) return;
    TrackingInputs& inputs = *m_records.inputs;
    MarkerMotionState& motion = *m_records.motion;
    // The smaller count keeps the reads inside the reference points: 60 markers with 50 points
    // seed 50.
    const int seeded = std::min(markerTableCount, inputs.referencePoints.count());
    buildMarkerPredictions(seeded, m_emptyFrameCounters.data(), m_recent, m_older, true, seeded,
                           motion.visible, motion.velocityValid, motion.lastSolved,
                           motion.solvedVelocityValid, motion.solvedVelocities,
                           *m_records.calibration, inputs.referencePoints.data());
}

TrackingStageSummary TrackingRun::trackFrame(TrackingStageFrame frame)
{
    // Replaces any threshold and margin the caller set in frame, which is a copy; reasonableCost()
    // must therefore be up to date before the call.
    frame.statsThreshold = m_reasonableCost.cost;
    frame.searchMargin = m_reasonableCost.searchMargin;
    return m_stages->runFrame(frame);
}
