#pragma once

#include "analysis/analysis_model.h"
#include "capture/glob.h"
#include "driver/run/tracking_stages.h"
#include "driver/run/reasonable_cost.h"
#include "driver/run/run_create_motion_seams.h"
#include "driver/run/run_loop.h"
#include "driver/run/run_stage_seams.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "tracking/frame_context.h"
#include "tracking/marker_statistics.h"
#include "tracking/tracking_status.h"

#include <cstdio>
#include <memory>

// One tracking run: the worker pool, the per-camera buffers, the stage tables, the tracking
// stages with every step object and its scratch, the status record, the statistics and the
// re-initialisation countdowns. Two runs share nothing but the records handed in, so a
// process may hold several side by side. Main thread.

// What the run tracks into and reads besides its own tables; nothing is owned. The program's
// run hands in the process-wide records (trackerCalibration, markerResultTable,
// markerMotionState, the drift record); a test hands in its own.
struct TrackingRunRecords
{
    TrackingInputs* inputs = nullptr;        // the start-up's tables: selections, weights, ...
    VtDArray<Problem>* problems = nullptr;
    Dlt_t* calibration = nullptr;            // the calibration in use, turned by the drift
    MarkerResultTable* results = nullptr;
    MarkerMotionState* motion = nullptr;
    VhCalibrationDrift* drift = nullptr;     // null: no drift compensation
    StageStatistics* stageStatistics = nullptr;
    int* lastSolveFrame = nullptr;           // frame marks a backup flush moves
    // The run's system-variable count, which a parameter re-read may change; null: 0. The
    // motion records write inputs->sysVarInverse's variables; motionFileName names the -w
    // file in a write error.
    const int* sysVarCount = nullptr;
    const char* motionFileName = "motion file";
    const int* rerefFrame = nullptr;         // the frame of the last -reref, -1 for none
    // The run's glob id backup (-b) and its name; the slot holds null while none is open and
    // a flush reopens it. Null slot: no backup.
    std::FILE* const* globIdBackup = nullptr;
    const char* globIdBackupName = nullptr;
    // The run's result files (the output map, the raw data recording) and the frame input's
    // record of the frame they are made from; null outputs: nothing is recorded.
    RunOutputs* outputs = nullptr;
    FrameInputState* frameInput = nullptr;
    // The run's snapshot state and the problem files its project lists; null: no snapshots.
    SnapshotInfo* snapshot = nullptr;
    const ProblemParamFileNames* problemFiles = nullptr;
};

// The run's sizes and the settings of its stages.
struct TrackingRunOptions
{
    int threads = 1;                 // pool threads including the caller
    int cameraCount = 0;
    int markerCount = 0;             // at most kMaxMarkers
    bool referenceOn = false;        // reference positions were read for every marker
    VtDArray<bool> disabledCameras;  // per camera, left out of identification
    TrackingStageSettings stages;
    // The steps' values; the run fills in the calibration, drift, reference positions, reref
    // frame and disabled cameras from the records and the marker radius, feedback and
    // prediction weight from stages.
    RunStageSeamSettings seams;
    RunCreateMotionSeamSettings createMotion;  // what the CreateMotion stage sends
};

class TrackingRun
{
public:
    // Starts the pool, sizes and clears the buffers (every camera's older list holds
    // markerCount absent entries) and builds the stages over the run's tables.
    TrackingRun(const TrackingRunOptions& options, const TrackingRunRecords& records);
    ~TrackingRun();
    TrackingRun(const TrackingRun&) = delete;
    TrackingRun& operator=(const TrackingRun&) = delete;

    // With reference positions: every marker starts at its reference point moved by offset
    // (the reference points are moved too); every velocity starts at 0.
    void seedMarkers(const Point& offset);
    // Once per frame before identification: the countdowns advance (re-armed at reinitFrame).
    void advanceCountdowns(int frameCounter, int reinitFrame);
    // While seeding from reference positions: the predictions of the first markerTableCount
    // markers come from them.
    void seedPredictions(int markerTableCount);
    // The tracking stages of the frame, with the reasonable cost and search margin in force;
    // the caller has "Sending" open and finds it closed.
    TrackingStageSummary trackFrame(TrackingStageFrame frame);

    GlobLists& globs() { return m_globs; }
    PrevGlobLists& recent() { return m_recent; }
    PrevGlobLists& older() { return m_older; }
    Occlusions& occlusions() { return m_occlusions; }
    const VtDArray<bool>& disabledCameras() const { return m_disabled; }
    VtDArray<bool>& disabledCameras() { return m_disabled; }
    TrackingStatus& status() { return m_status; }
    TrackingStages& stages() { return *m_stages; }
    const TrackingStageTables& tables() const { return m_tables; }
    ReinitCountdowns& countdowns() { return m_countdowns; }
    // The run's reasonable cost and search margin, set before each tracked frame.
    ReasonableCost& reasonableCost() { return m_reasonableCost; }
    // The run's stage timer stack: the frame cycle opens and closes its stages on it.
    TimingStack& timing() { return m_timing; }
    ThreadWorkerPool& pool() { return m_pool; }
    // The run's Identify stage, for its summaries and counters.
    const IdentifyStage& identifyStage() const { return m_stageSeams->identifyStage(); }
    // Whether the run uses its reference positions; a parameter re-read may switch it.
    bool& referenceOn() { return m_referenceOn; }

private:
    TrackingStageTables stageTables(const TrackingRunRecords& records);

    TrackingRunRecords m_records;
    int m_markerCount;
    bool m_referenceOn;
    ThreadWorkerPool m_pool;
    GlobLists m_globs;
    PrevGlobLists m_recent;
    PrevGlobLists m_older;
    Occlusions m_occlusions;
    VtDArray<int> m_emptyFrameCounters;     // one per camera
    VtDArray<bool> m_disabled;              // per camera
    TrackingStatus m_status;
    MarkerStatistics m_markerStatistics;
    AnalysisModel m_ownModel;   // the analysis context when the inputs bring none
    AnalysisModel& m_model;
    VtDArray<float> m_sysVarValues;  // the frame's values, kSysVarLimit entries
    RunCreateMotionSeams m_createMotionSeams;
    int m_lastMotionFrame = -1;
    ReinitCountdowns m_countdowns;
    ReasonableCost m_reasonableCost;
    TimingStack m_timing;
    TrackingStageTables m_tables;
    std::unique_ptr<RunStageSeams> m_stageSeams;
    std::unique_ptr<TrackingStages> m_stages;
};
