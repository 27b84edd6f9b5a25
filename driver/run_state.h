#pragma once

#include "capture/imu_data_file.h"
#include "capture/prediction_stats.h"
#include "capture/raw_data_input.h"
#include "capture/stream_timing.h"
#include "driver/command_line.h"
#include "driver/data_pending.h"
#include "driver/frame_input_state.h"
#include "params/problem.h"
#include "params/problem_params_file.h"
#include "driver/rate_state.h"
#include "driver/run_releases.h"
#include "driver/stage_statistics.h"
#include "system/local_endpoints.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

struct AudioRecorder;
class RawDataRecorder;
struct ValueChannel_t;

// The run's process-wide state, owned by this one module: built before main runs, released
// after exit. Every open resource is marked released (null or -1) right after its release,
// so Terminate may run at any point and finds each one in a known state. Main thread only.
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

    // Recording and result files.
    bool audioRecordingActive = false;
    AudioRecorder* audioRecorder = nullptr;       // not owned
    std::FILE* markerLossFile = nullptr;          // -vismap
    std::FILE* motionFile = nullptr;              // -w
    std::FILE* backupGlobDataFile = nullptr;      // -b
    std::FILE* backupGlobIdFile = nullptr;
    RawDataRecorder* projectRecorder = nullptr;   // owned: the raw data of a new project
    std::FILE* outputGlobIdFile = nullptr;        // -output_map
    RawDataInput rawInput;                        // -rawdata and its glob id mapping
    ImuDataWriter imuWriter;                      // the IMU backup
    StreamTimingWriter streamWriter;              // the stream log
    ImuDataReader imuReader;                      // the replayed IMU data file
    StreamTimingReader streamReader;              // the replayed stream timing file

    // Controller and output channels; -1 when closed.
    MadeFifo madeOutputPipe;  // /tmp/lumopipe when this run made it; removed at the end
    int outputDescriptor = -1;
    int controllerDescriptor = -1;
    int listenDescriptor = -1;
    ValueChannel_t* valueChannel = nullptr;       // owned

    // What the shutdown steps of the files and channels above were registered with.
    RunReleases releases;

    VtStr frameRateText;    // motion file trailer texts, null unless a project gave them
    VtStr timecodeRateText;

    // main sets it at start; before, it already tells the truth (so tests need no terminal).
    bool stderrIsTerminal = ::isatty(2) != 0;
    StageStatistics stages;
    // What the run statistics step multiplies the frame counter by (addRunStatisticsStep).
    int statisticsTrackingSkip = 1;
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
