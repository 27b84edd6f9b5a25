#pragma once

#include "capture/imu_data_file.h"
#include "capture/prediction_stats.h"
#include "capture/raw_data_input.h"
#include "capture/stream_timing.h"
#include "driver/shell/command_line.h"
#include "driver/startup/data_pending.h"
#include "driver/input/frame_input_state.h"
#include "params/problem.h"
#include "params/problem_params_file.h"
#include "driver/run/rate_state.h"
#include "driver/shell/run_releases.h"
#include "driver/run/stage_statistics.h"
#include "system/local_endpoints.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

struct AudioRecorder;

// The process's run state, owned by this one module: built before main runs, released after
// exit: the settings of the option pass, the problems, the counters and statistics, and the
// frame input's readers. Process-wide by design: the start-up and the frame input fill it
// before the run object exists. Main thread only.
struct RunState
{
    MokarSettings settings;
    // The tracking problems, in problem order (problem 1 is element 0); never changed during
    // the solve stage.
    VtDArray<Problem> problems;
    // What the problem parameters file sets besides the problems: the run-wide settings and
    // the CONSTRAINT entries.
    ProblemFileSettings problemFileSettings;
    VtDArray<Constraint_t> constraintParams;
    // The prediction statistics tables, zero until a file is loaded; read-only while frames run.
    PredictionStats predictionStats;

    // Counters of the run loop.
    int frameCounter = 0;
    int cameraCount = 0;
    // Frame marks that a flush of the backups moves with the frame counter.
    int lastSolveFrame = 0;
    int lastMotionFinishFrame = 0;
    int patternFrameMarks[2] = {0, 0};
    int reinitFrame = -1;
    int rerefFrame = -1;
    FrameTimecode& frameTimecode() { return settings.frameTimecode; }

    // Recordings; the result and backup files and the controller channels are the run's
    // (driver/output/run_outputs.h).
    bool audioRecordingActive = false;
    AudioRecorder* audioRecorder = nullptr;       // not owned
    RawDataInput rawInput;                        // -rawdata and its glob id mapping
    ImuDataWriter imuWriter;                      // the IMU backup
    StreamTimingWriter streamWriter;              // the stream log
    ImuDataReader imuReader;                      // the replayed IMU data file
    StreamTimingReader streamReader;              // the replayed stream timing file

    // /tmp/lumopipe when this run made it; removed at the end, also when the process ends by
    // a plain exit (this record is destroyed at exit).
    MadeFifo madeOutputPipe;
    // What the shutdown steps over this state were registered with.
    RunStateReleases releases;

    // main sets it at start; before, it already tells the truth (so tests need no terminal).
    bool stderrIsTerminal = ::isatty(2) != 0;
    StageStatistics stages;
    RateState rates;
    VtNullable<int> clockImuIndex;  // the IMU source that paces the frames, null: none
    FrameInputState input;  // the frame input's decisions and frame-to-frame state
    // The data-pending record and replay of the run (its streams are deleted at exit, the
    // recording first).
    DataPendingDetails dataPending;
    // The run's start time on timingNow's clock (microseconds); null until main sets it.
    VtNullable<int64_t> startTime;
};

// The run's state.
RunState& runState();
// Whether the run's stream log is open.
bool streamLogIsOpen();
// Whether the standard error stream is a terminal: it gates progress output, the stage
// timings and the run statistics.
bool stderrIsTerminal();
