#include "driver/startup/startup_sequence.h"

#include "acquisition/acquire_hosts.h"
#include "acquisition/camera_counts.h"
#include "analysis/analysis_model.h"
#include "analysis/problem_input_needs.h"
#include "analysis/problem_setup.h"
#include "analysis/remote_data.h"
#include "audio/audio_recorder.h"
#include "calibration/calibration_file.h"
#include "calibration/tracker_calibration.h"
#include "clientlink/client_output.h"
#include "clientlink/controller_link.h"
#include "clientlink/pipe_protocol.h"
#include "clientlink/value_channel.h"
#include "capture/imu_data_file.h"
#include "capture/marker_id_map.h"
#include "capture/raw_data_input.h"
#include "capture/stream_timing.h"
#include "driver/output/backup_files.h"
#include "driver/output/checked_writes.h"
#include "driver/startup/data_pending.h"
#include "driver/run/drift_globals.h"
#include "driver/shell/error_reports.h"
#include "driver/input/frame_input.h"
#include "driver/input/frame_input_state.h"
#include "driver/startup/host_handshake.h"
#include "driver/startup/project_step.h"
#include "driver/input/imu_sources.h"
#include "driver/shell/mokar_main.h"
#include "driver/shell/option_lists.h"
#include "driver/output/output_files.h"
#include "driver/output/run_outputs.h"
#include "driver/shell/run_releases.h"
#include "driver/run/run_state.h"
#include "driver/startup/snapshot.h"
#include "driver/startup/startup_paths.h"
#include "driver/shell/terminate.h"
#include "params/mokar_params.h"
#include "params/problem_params_file.h"
#include "params/problem_types.h"
#include "system/local_endpoints.h"
#include "system/tracker_dir.h"
#include "tracking/sparse_assignment_solver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultOutputPipe = "/tmp/lumopipe";

[[noreturn]] void exitWith(const std::string& message)
{
    std::fputs(message.c_str(), stderr);
    std::exit(1);
}

[[noreturn]] void terminateWith(const std::string& message)
{
    Terminate(message.c_str());
}

void terminateCallback(const char* message)
{
    Terminate(message);
}

bool pathExists(const char* path)
{
    struct stat info {};
    return ::lstat(path, &info) == 0;
}

std::string outputMapTakenMessage(const char* path)
{
    return std::string(path) + " already exists.  Not overwritten.";
}

// The cameras of the calibration file at path, read for any count; -1 when it cannot be read.
// The default status is emptied first (the reader stops at an error already on it).
int calibrationFileCameraCount(const VtStr& path)
{
    VtDefaultStatus.clear();
    VhCalibrationData data;
    data.read(path);
    const VtStatus::Message* newest = VtDefaultStatus.first();
    return newest != nullptr && newest->isError() ? -1 : data.cameraCount;
}

// The audio recorder's errors end the run with their text.
struct AudioRecorderTerminateFunc : AudioRecorder::TerminateFunc
{
    void operator()(const char* message) override { Terminate(message); }
};

// In the recorder child: what belongs to the parent is let go, the value channel's
// segment (left attached to the parent), the output pipe and the controller connection.
struct AudioChildInit : AudioRecorder::InitChildProcess
{
    RunOutputs* outputs = nullptr;  // the run's, at a fixed address
    void operator()() override
    {
        RunOutputs& run = *outputs;
        if (run.valueChannel != nullptr && run.valueChannel->descriptor < 0) {
            valueChannelDetachShm(run.valueChannel);
            run.valueChannel = nullptr;
        }
        if (run.outputDescriptor >= 0 && run.outputDescriptor != run.controllerDescriptor)
            ::close(run.outputDescriptor);
        run.outputDescriptor = -1;
        if (run.controllerDescriptor >= 0) ::close(run.controllerDescriptor);
        run.controllerDescriptor = -1;
    }
};

// What the start-up builds for the run: the drift record, the calibration keys, the model of
// the problem parameters, the tracking inputs and the audio recorder. startRun never returns,
// so the records it holds live until the process exits.
struct StartupRecords
{
    VhCalibrationDrift drift;
    DltKeying keys;
    AnalysisModel model;
    TrackingInputs inputs;
    AudioRecorderTerminateFunc audioErrors;
    AudioChildInit audioChildInit;
    AudioRecorder audioRecorder{audioErrors};
    VhProject project;  // of -mkprj or -updateprj
};

VtDArray<int> identityMap(int count)
{
    VtDArray<int> map(count);
    for (int i = 0; i < count; ++i) map[i] = i + 1;
    return map;
}

bool anyProblemOfType(int type)
{
    const VtDArray<Problem>& problems = runState().problems;
    for (int p = 0; p < problems.count(); ++p) {
        if (problems[p].type == type) return true;
    }
    return false;
}

// The option pass and the tracker parameters write the same settings: the options go in
// first, so a tracker parameter file read afterwards overrides them, and the result is
// copied back where the run reads it.
void optionsIntoTrackerSettings(const MokarSettings& s, StartupState& state)
{
    trackerSettings.errorTolerance = s.errorTolerance;
    trackerSettings.errorToleranceSquared = s.errorToleranceSquared;
    trackerSettings.patternTolerance = s.patternTolerance;
    trackerSettings.filterLevel = s.filterLevel;
    trackerSettings.floorY = s.floorY;
    trackerSettings.acquisitionRate = s.acquisitionRate;
    DRIFT_COMPENSATION = s.driftCompensation;
    if (!s.assignmentAccuracy.isNull) setAssignmentAccuracy(s.assignmentAccuracy.value);
    state.visibility.minVisibility = s.minVisibility;
    state.visibility.minKeepVisibility = s.minKeepVisibility;
}

void trackerSettingsIntoRun(MokarSettings& s, const StartupState& state)
{
    s.errorTolerance = trackerSettings.errorTolerance;
    s.errorToleranceSquared = trackerSettings.errorToleranceSquared;
    s.patternTolerance = trackerSettings.patternTolerance;
    s.filterLevel = trackerSettings.filterLevel;
    s.floorY = trackerSettings.floorY;
    s.acquisitionRate = trackerSettings.acquisitionRate;
    s.driftCompensation = DRIFT_COMPENSATION;
    s.minVisibility = state.visibility.minVisibility;
    s.minKeepVisibility = state.visibility.minKeepVisibility;
    FrameInputState& input = runState().input;
    input.useOptical = trackerSettings.useOptical ? 1 : 0;
    input.recordAudio = trackerSettings.recordAudio;
    input.timecode24fps = trackerSettings.timecode24fps != 0;
}

// The controller's listen socket.
void listenForController(const MokarSettings& s, RunOutputs& outputs)
{
    if (s.controllerMode == 0) return;
    VtStr error;
    const int fd = listenOnLocalPort(s.controllerPort, 1, error);
    if (fd < 0) {
        if (!error.isNull()) std::fprintf(stderr, "%s\n", error.c_str());
        exitWith("Error listening on port " + std::to_string(s.controllerPort) + "\n");
    }
    outputs.listenDescriptor = fd;
    addListenSocketRelease(outputs);
    std::fputs("Listening for connection\n", stderr);
}

// The problems of a project (-p): the raw data and glob id files of the project unless given
// on the command line, its occlusion map and calibration, and the maps to its ids.
void setupProjectProblems(MokarSettings& s, StartupState& state)
{
    if (s.projectToRead == nullptr) return;
    RunState& run = runState();
    if (s.rawDataFile != nullptr) state.rawDataPath = s.rawDataFile;
    if (s.globIdMapFile != nullptr) state.globIdMapPath = s.globIdMapFile;
    int highestSysVarId = 0;
    int realMarkerCount = 0;
    setupProblemsFromProject(run.problems, s.projectToRead, state.occlusionMapPath, state.calibrationPath,
                             state.rawDataPath, state.globIdMapPath,
                             s.motionEstimateFile != nullptr ? VtStr(s.motionEstimateFile) : VtStr(),
                             s.motionEstimateFrameIds, s.patternToleranceGiven, state.sysVarCount,
                             state.markerCount, state.markerMap, state.sysVarMap, highestSysVarId,
                             realMarkerCount);
    terminateOnStatusError();
    std::fprintf(stderr, "Setup %d problems from the project.\n", run.problems.count());
    if (s.predictionWeight == 0.0f || std::isnan(s.predictionWeight)) s.predictionWeight = 1.0f;
    state.projectSysVarCount = highestSysVarId;
    state.projectMarkerCount = realMarkerCount;
    s.rawDataFile = state.rawDataPath.isNull() ? nullptr : state.rawDataPath.c_str();
    s.globIdMapFile = state.globIdMapPath.isNull() ? nullptr : state.globIdMapPath.c_str();
}

// A globs file as the input.
void selectGlobsFile(const MokarSettings& s)
{
    if (s.rawDataFile != nullptr) {
        exitWith("Cannot use both a non-realtime rawdata file and a realtime glob data file\n");
    }
    if (s.backupGlobDataFile != nullptr && std::string(s.globsFile) == s.backupGlobDataFile) {
        exitWith("Cannot use the current backup file as an input file.\n");
    }
    FrameInputState& input = runState().input;
    input.globsFileCameraCount = openGlobsFile();
    if (s.globIdMapFile != nullptr) {
        if (const char* error = input.globIdInput.open(s.globIdMapFile)) terminateWith(error);
    }
    if (s.paceToAcquisitionRate == 0) {
        SystemDataPendingStorage storage;
        DataPendingDetails::loadStorage(storage, runState().dataPending);
    }
}

// A raw data file as the input.
void selectRawData(const MokarSettings& s)
{
    if (s.rawDataFile != nullptr) {
        RawDataInput& rawInput = runState().rawInput;
        openRawDataInput(rawInput, VtStr(s.rawDataFile), terminateCallback);
        if (s.globIdMapFile != nullptr) {
            openGlobIdMappingFile(rawInput, VtStr(s.globIdMapFile), terminateCallback);
        }
    } else if (s.globIdMapFile != nullptr) {
        std::fputs("Cannot have a glob id file without a rawdata file\n", stderr);
    }
}

// The shutdown step that removes the FIFO the run made.
void removeMadeOutputPipe(const char*, void* made)
{
    static_cast<MadeFifo*>(made)->remove();
}

// The output channel to the controller.
void openOutputChannel(const MokarSettings& s, RunOutputs& run)
{
    if (s.outputPipePath == nullptr && !s.resultsOnControllerSocket &&
        pathExists(kDefaultOutputPipe)) {
        exitWith(std::string(kDefaultOutputPipe) + " already exists\n");
    }
    addControllerRelease(run, s.controllerMode != 0, s.resultsOnControllerSocket);
    run.controllerDescriptor = acceptController(run.listenDescriptor);
    int out = run.controllerDescriptor;
    VtStr pipeName;
    // Either pipe is opened once its reader is there, non-blocking (a slow reader must not
    // stall the frame cycle: the writer queues instead), never through a link and only as a
    // FIFO of this user; a signal while waiting for the reader ends the run.
    if (s.outputPipePath != nullptr && !s.resultsOnControllerSocket) {
        VtStr error;
        out = openOutputPipe(s.outputPipePath, checkTerminationSignal, error);
        if (out < 0) exitWith(std::string(error.c_str()) + "\n");
        pipeName = s.outputPipePath;
    } else if (s.outputPipePath == nullptr) {
        if (!s.resultsOnControllerSocket) {
            // Made without a shell; removed at the end while it is still the FIFO made here,
            // so the next run can start.
            MadeFifo& made = runState().madeOutputPipe;
            addShutdownStep(removeMadeOutputPipe, &made);
            VtStr error;
            out = createOutputPipe(kDefaultOutputPipe, made, checkTerminationSignal, error);
            if (out < 0) {
                std::printf("%s\n", error.c_str());
                std::exit(1);
            }
            pipeName = kDefaultOutputPipe;
        }
        ::fcntl(out, F_SETFL, O_NONBLOCK);
    }
    run.outputDescriptor = out;
    run.client.set(out, pipeName);
    setPipeProtocolChannel(out, &run.client);
}

// The tracker parameters.
void readTrackerParameters(MokarSettings& s, StartupState& state)
{
    optionsIntoTrackerSettings(s, state);
    if (s.projectToRead != nullptr) {
        // A project's run reads the tracker parameters only from a file named for it.
        DRIFT_COMPENSATION = 0;
        if (s.trackerParamFile != nullptr) {
            readMokarParams(state.calibrationPath, VtStr(s.trackerParamFile), nullptr, state.trackingParameters,
                            state.visibility, state.impulse);
        }
    } else if (s.noTracking == 0 || s.projectToCreate != nullptr) {
        TrackerParamsSource source;
        if (s.trackerParamFile != nullptr) source.rtparamsPath = s.trackerParamFile;
        source.controllerMode = s.controllerMode != 0;
        readMokarParamsFile(state.calibrationPath, nullptr, state.trackingParameters,
                            state.visibility, state.impulse, source);
    }
    trackerSettingsIntoRun(s, state);
}

// The problem parameters.
void readProblemParameters(StartupState& state, AnalysisModel& model)
{
    const VtStr path = problemParamsFilePath();
    if (path.isNull()) return;
    if (stderrIsTerminal()) std::fprintf(stderr, "Read parameters from %s\n", path.c_str());
    RunState& run = runState();
    VtDArray<Problem>& problems = run.problems;
    readProblemParamsFile(path, model,
                          trackerSettings.graphicModel.isNull() ? VtStr() : trackerSettings.graphicModel,
                          problems, state.sysVarCount, state.markerCount, run.problemFileSettings,
                          run.constraintParams);
    loadProblemPatterns(problems, VtDefaultStatus);
    terminateOnStatusError();
    state.markerMap = identityMap(state.markerCount);
    state.sysVarMap = identityMap(state.sysVarCount);
}

// The IMU data and stream timing files.
void openImuInputs(const MokarSettings& s)
{
    if (s.imuDataFile == nullptr) return;
    if (!problemsHaveImus(runState().problems)) {
        std::fputs("Not using .imu file, since there are no IMUs in the problem params\n", stderr);
        return;
    }
    if (s.streamTimingFile == nullptr) Terminate("Cannot use the imu file without a .str file.");
    runState().imuReader.open(s.imuDataFile, VtDefaultStatus);
    terminateOnStatusError();
    std::fprintf(stderr, "Opened IMU file %s\n", s.imuDataFile);
    runState().streamReader.open(s.streamTimingFile, VtDefaultStatus);
    terminateOnStatusError();
}

// The camera count, the calibration, the drift data and the prediction statistics.
void setupCameras(const MokarSettings& s, const StartupState& state, DltKeying& keys,
                  VhCalibrationDrift& drift, RunOutputs& outputs)
{
    FrameInputState& input = runState().input;
    currentCalibrationDrift = &drift;
    addDriftDataRelease(outputs, drift);
    CameraCountInputs inputs;
    inputs.opticalInputNeeded = input.opticalInputNeeded;
    inputs.noTracking = s.noTracking != 0;
    inputs.calibrationPath = state.calibrationPath;
    inputs.firstFrameNumber = s.reverseIds != 0 ? s.startId - s.framesToSkip
                                                : s.startId + s.framesToSkip;
    inputs.driftDataFile = VtStr(s.driftDataFile);
    inputs.driftCompensation = s.driftCompensation != 0;
    inputs.statsPath = s.predictionStatsFile;
    inputs.predictionStats = &runState().predictionStats;
    if (input.opticalInputNeeded && s.rawDataFile != nullptr) {
        inputs.rawDataCameraCount = rawDataCameraCount(runState().rawInput);
    }
    inputs.verbose = stderrIsTerminal();
    RealEnv environment;
    const bool globsFile = acquireHostTable.count == 1 && acquireHostTable.hosts[0].isFile &&
                           s.rawDataFile == nullptr;
    // The calibration is read for the globs file's cameras; when it cannot be (the failure
    // names the calibration file), a file with another camera count is named beside the
    // globs file.
    auto error = [&](const char* text) {
        const std::string message = text;
        if (globsFile && !state.calibrationPath.isNull() &&
            message.find(state.calibrationPath.c_str()) != std::string::npos) {
            const int calibrated = calibrationFileCameraCount(state.calibrationPath);
            if (calibrated >= 0 && calibrated != input.globsFileCameraCount) {
                terminateWith("Glob data file " + std::string(s.globsFile) + " has " +
                              std::to_string(input.globsFileCameraCount) +
                              " cameras, but calibration file " +
                              state.calibrationPath.c_str() + " has " +
                              std::to_string(calibrated) + ".");
            }
        }
        terminateWith(message);
    };
    reconcileCameraCounts(inputs, acquireHostTable, trackerCalibration, keys, drift,
                          environment, error, std::cerr);
    RunState& run = runState();
    run.cameraCount = trackerCalibration.cameraCount;
    if (run.cameraCount == 0 && acquireHostTable.count == 1 && acquireHostTable.hosts[0].isFile) {
        run.cameraCount = input.globsFileCameraCount;
    }
    if (run.cameraCount == 0 && s.rawDataFile != nullptr) {
        run.cameraCount = rawDataCameraCount(run.rawInput);
    }
}

// The result files: the output map, the data-pending recording, the motion and marker loss
// files. None of them follows a link (driver/output/output_files.h); a header that cannot be
// written ends the run naming the file.
void openResultFiles(const MokarSettings& s, RunOutputs& run)
{
    if (s.outputGlobIdFile != nullptr) {
        addOutputMapRelease(run, s.outputGlobIdFile);
        run.outputGlobIdFile = createOutputMapFile(s.outputGlobIdFile);
        if (run.outputGlobIdFile == nullptr) {
            // Taken since the check before anything was touched.
            if (errno == EEXIST) terminateWith(outputMapTakenMessage(s.outputGlobIdFile));
            terminateWith(std::string("Cannot create ") + s.outputGlobIdFile + ".");
        }
    }
    if (s.globsFile == nullptr || s.paceToAcquisitionRate != 0) {
        SystemDataPendingStorage storage;
        DataPendingDetails::saveStorage(storage, runState().dataPending);
    }
    if (s.motionFile != nullptr) {
        addMotionFileRelease(run, s.motionFile);
        run.motionFile = createResultFile(s.motionFile);
        if (run.motionFile == nullptr) terminateWith(std::string("Couldn't create ") + s.motionFile + "\n");
        std::fputs("Vyr System Variable File\nv1.00\n", run.motionFile);
        flushOrTerminate(run.motionFile, s.motionFile);
    }
    if (s.markerLossFile != nullptr) {
        std::fprintf(stderr, "Writing visibility map to %s\n", s.markerLossFile);
        addMarkerLossFileRelease(run, s.markerLossFile);
        run.markerLossFile = createResultFile(s.markerLossFile);
        if (run.markerLossFile == nullptr) {
            terminateWith(std::string("Couldn't create ") + s.markerLossFile + "\n");
        }
        std::fputs("Vyr Marker Loss File\nv1.00\n", run.markerLossFile);
        flushOrTerminate(run.markerLossFile, s.markerLossFile);
    }
}

// The backup recordings, and with RECORD_AUDIO the audio recorder, whose child the run's end
// stops from then on.
void openBackups(const MokarSettings& s, RunOutputs& outputs, StartupRecords& records)
{
    if (s.backupGlobDataFile != nullptr) openBackupGlobDataFile(outputs);
    if (s.backupGlobIdFile != nullptr) openBackupGlobIdFile(outputs);
    if (s.backupAudioFile != nullptr && runState().input.recordAudio != 0) {
        RunState& run = runState();
        records.audioChildInit.outputs = &outputs;
        records.audioRecorder.start(records.audioChildInit, VtStr(s.backupAudioFile));
        run.audioRecorder = &records.audioRecorder;
        run.audioRecordingActive = true;
        addAudioRecorderRelease(run);
    }
}

// The refusals that the settings, the tracker and the problem parameters decide, made before
// the camera set-up and before any file is created or moved aside: a taken
// output map name, server mode, live hosts and a missing error tolerance, in the order of
// the start-up.
void refuseBeforeTouchingFiles(const MokarSettings& s)
{
    if (s.outputGlobIdFile != nullptr && pathExists(s.outputGlobIdFile)) {
        terminateWith(outputMapTakenMessage(s.outputGlobIdFile));
    }
    if (s.serverMode != 0) Terminate("Server mode is not supported yet.");
    if (s.globsFile == nullptr && s.rawDataFile == nullptr) {
        Terminate("Live acquisition hosts are not supported yet.");
    }
    if (runState().input.opticalInputNeeded && s.noTracking == 0 && !(s.errorTolerance > 0.0f)) {
        Terminate("No error tolerance specified");
    }
}

// The occlusion map of a project.
void readOcclusions(const StartupState& state, TrackingInputs& inputs, int cameraCount)
{
    if (state.occlusionMapPath.isNull()) return;
    std::fprintf(stderr, "Reading occlusion map %s\n", state.occlusionMapPath.c_str());
    MarkerIdMap map;
    map.ids = state.markerMap;
    map.indices = inverseMap(state.markerMap, state.markerCount);
    OcclusionMapEntry* entries = nullptr;
    VtStr error;
    if (!readOcclusionMap(state.occlusionMapPath.c_str(), inputs.occlusionCount, entries,
                          cameraCount, state.markerCount, map, error)) {
        terminateWith(error.c_str());
    }
    inputs.occlusions.reset(entries);
}

}  // namespace

void applyProblemInputNeeds(const VtDArray<Problem>& problems, bool& noTracking)
{
    FrameInputState& input = runState().input;
    ProblemInputNeeds needs;
    needs.noTracking = noTracking;
    needs.imuInputUsed = input.imuInputUsed;
    needs.opticalInputNeeded = input.opticalInputNeeded;
    getProblemInputNeeds(problems, input.useOptical != 0, needs);
    noTracking = needs.noTracking;
    input.imuInputUsed = needs.imuInputUsed;
    input.opticalInputNeeded = needs.opticalInputNeeded;
}

VtDArray<int> inverseMap(const VtDArray<int>& map, int size)
{
    VtDArray<int> inverse(size);
    for (int i = 0; i < size; ++i) inverse[i] = -1;
    for (int i = 0; i < map.count(); ++i) {
        if (map[i] >= 1 && map[i] <= size) inverse[map[i] - 1] = i;
    }
    return inverse;
}

VtDArray<int> inactiveFlagsInRunOrder(const int inactive[], const VtDArray<int>& map,
                                      int markerCount)
{
    VtDArray<int> flags(kMaxMarkerIds);
    for (int j = 0; j < kMaxMarkerIds; ++j) flags[j] = 0;
    for (int j = 0; j < markerCount && j < kMaxMarkerIds; ++j) {
        if (j < map.count()) {
            const int id = map[j];
            if (id > 0 && id <= kMaxMarkerIds) flags[j] = inactive[id - 1];
        } else {
            std::fprintf(stderr, "number is %d, but the max number is %d\n", j, map.count() - 1);
        }
    }
    return flags;
}

void startRun()
{
    RunState& run = runState();
    MokarSettings& s = run.settings;
    FrameInputState& input = runState().input;
    StartupState state;
    std::unique_ptr<StartupRecords> records = std::make_unique<StartupRecords>();
    // Handed to the run at the end; the shutdown steps point at it from the first opening.
    std::unique_ptr<RunOutputs> outputs = std::make_unique<RunOutputs>();
    run.dataPending.fileName = s.dataPendingFile;

    listenForController(s, *outputs);                                     // 5
    checkTerminationSignal();
    setupProjectProblems(s, state);                                       // 6

    if (s.globsFile != nullptr) {                                         // 7
        selectGlobsFile(s);
    } else {
        if (s.loopGlobsFile) exitWith("-loop used with no globs file\n");
        selectRawData(s);                                                 // 8
    }
    input.globIdsFromMap = s.globIdMapFile != nullptr;                    // 9
    if (s.controllerMode != 0) {
        if (s.noTracking == 0 || s.projectToCreate != nullptr) mokarDir();  // 10
        openOutputChannel(s, *outputs);                                   // 11
    }
    checkTerminationSignal();

    readTrackerParameters(s, state);                                      // 12
    if (input.useOptical != 0 && s.globsFile == nullptr && s.projectToCreate != nullptr &&
        s.rawDataFile == nullptr) {                                       // 13
        Terminate("Optical tracking enabled but there is no optical data.");
    }
    readProblemParameters(state, records->model);                         // 14
    openImuInputs(s);                                                     // 15
    if (state.markerCount > kMaxMarkerIds) {                              // 16
        terminateWith("There are " + std::to_string(state.markerCount) +
                      " total markers, but only " + std::to_string(kMaxMarkerIds) +
                      " are supported.");
    }
    trackedMarkerCount = state.markerCount;

    if (s.projectToUpdate == nullptr) {                                   // 17
        bool noTracking = s.noTracking != 0;
        applyProblemInputNeeds(runState().problems, noTracking);
        s.noTracking = noTracking ? 1 : 0;
    }
    // Every refusal comes before the first file is created or moved aside; only the
    // prediction statistics of the camera set-up, the checks that need the cameras
    // (-ignorecams, the occlusion map, the IMU sources) and the project's come after it.
    refuseBeforeTouchingFiles(s);                                         // 22, 28, 29, 32
    setupCameras(s, state, records->keys, records->drift, *outputs);      // 18, 19
    checkTerminationSignal();
    if (!cameraFlagsWithin(s.ignoredCameras, run.cameraCount)) {          // 26
        Terminate("Invalid camera specified for -ignorecams option.");
    }
    TrackingInputs& inputs = records->inputs;
    readOcclusions(state, inputs, run.cameraCount);                       // 37

    if (input.imuInputUsed) setupIMUSources();                            // 20
    if (input.useOptical == 0) requireTimingSource();
    if (s.backupStreamFile != nullptr) {
        writeStreamDescriptors();
        terminateOnStatusError();
    }
    runProjectStep(s, state, records->project, *outputs);                // 21
    openResultFiles(s, *outputs);                                         // 22-25
    if (s.predictionWeight < 0.0f) {                                      // 27
        s.predictionWeight = anyProblemOfType(kProblemAnalyze) ? 1.0f : 0.0f;
    }
    HostHandshakeOptions handshake;                                       // 30
    handshake.compactGlobs = s.compactGlobs != 0;
    handshake.acquisitionRate = s.acquisitionRate;
    if (runHostHandshake(acquireHostTable, handshake, checkTerminationSignal)) {
        input.timecodeAvailable = 1;
    }
    openBackups(s, *outputs, *records);                                   // 31
    if (input.opticalInputNeeded && s.filterLevel < 0.0f) {               // 32
        s.filterLevel = s.errorTolerance;
        trackerSettings.filterLevel = s.errorTolerance;
    }
    for (Problem& problem : runState().problems) {                        // 33
        if (problem.type == kProblemRemote && problem.remote) {
            openRemoteData(*problem.remote, s.globsFile == nullptr,
                           s.backupGlobDataFile != nullptr);
        }
    }
    inputs.calibrationPath = state.calibrationPath;                       // 34

    inputs.markerSelection = state.markerMap;                             // 35
    inputs.markerInverse = inverseMap(state.markerMap, state.projectMarkerCount.isNull
                                                           ? state.markerCount
                                                           : state.projectMarkerCount.value);
    inputs.sysVarSelection = state.sysVarMap;
    inputs.sysVarInverse = inverseMap(state.sysVarMap, state.projectSysVarCount.isNull
                                                           ? state.sysVarCount
                                                           : state.projectSysVarCount.value);
    inputs.inactiveMarkers =                                              // 36
        inactiveFlagsInRunOrder(s.inactiveMarkers, state.markerMap, state.markerCount);
    inputs.ignoredCameras = s.ignoredCameras;                             // 38
    inputs.activeCameras = s.activeCameras;
    inputs.trackingDisabledCameraIds = state.trackingParameters.trackingDisabledCameraIds;
    inputs.markerRadius = state.trackingParameters.markerRadius.isNull
                              ? 0.0f
                              : state.trackingParameters.markerRadius.value;
    inputs.impulse = state.impulse;
    inputs.visibility = state.visibility;
    inputs.calibrationKeys = &records->keys;
    inputs.model = &records->model;
    inputs.predictionWeight = s.predictionWeight;
    inputs.loop = s.loopGlobsFile;
    checkTerminationSignal();
    runTracking(inputs, std::move(outputs));
}
