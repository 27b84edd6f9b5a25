/*
 * Runs the tracker frame by frame until the process ends. runTracking builds one RunLoop, whose
 * constructor prepares the tables, reads past the leading frames and wires the controller commands
 * and the parameter re-read to the loop's records by address. Each frame then goes through Setup,
 * Reading and Sending, and is either handed to the tracking run or, with tracking off, just
 * recorded and closed. The frame counter and timecode advance last, so the frame numbers worked
 * out at the start hold for the whole frame.
 */
#include "driver/run/run_loop.h"

#include "acquisition/camera_counts.h"
#include "analysis/analysis_upkeep.h"
#include "calibration/calibration_drift.h"
#include "capture/raw_data_input.h"
#include "capture/reference_markers.h"
#include "clientlink/client_output.h"
#include "clientlink/value_channel.h"
#include "driver/output/backup_files.h"
#include "driver/output/backup_flush.h"
#include "driver/output/checked_writes.h"
#include "driver/startup/data_pending.h"
#include "driver/run/drift_globals.h"
#include "driver/shell/error_reports.h"
#include "driver/input/frame_input.h"
#include "driver/input/frame_input_state.h"
#include "driver/run/tracking_stages.h"
#include "driver/shell/mokar_main.h"
#include "driver/run/occlusion_fill.h"
#include "driver/run/reasonable_cost.h"
#include "driver/run/reinit_countdown.h"
#include "driver/run/run_create_motion_seams.h"
#include "driver/run/run_stage_seams.h"
#include "driver/output/run_outputs.h"
#include "driver/shell/run_releases.h"
#include "driver/run/run_state.h"
#include "driver/commands/setup_stage.h"
#include "driver/startup/snapshot.h"
#include "driver/startup/startup_sequence.h"
#include "driver/run/stage_statistics.h"
#include "driver/shell/terminate.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "driver/run/timing_stack.h"
#include "driver/run/tracking_run.h"
#include "driver/run/tracking_run_state.h"
#include "params/disabled_cameras.h"
#include "params/marker_weights.h"
#include "params/pattern_constraints.h"
#include "params/problem_params_file.h"
#include "params/problem_reload.h"
#include "params/problem_types.h"
#include "system/interruptible_wait.h"
#include "system/timing_clock.h"
#include "tracking/marker_motion_state.h"
#include "tracking/marker_result_table.h"
#include "tracking/marker_state_remap.h"
#include "tracking/predictions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kDefaultThreads = 4;

// Sleeps in short steps, each followed by a look at a kill signal.
void sleepMilliseconds(int ms)
{
    while (ms > 0) {
        const int step = ms < kTerminationCheckMilliseconds ? ms : kTerminationCheckMilliseconds;
        // Whole seconds and the rest are split because the nanosecond part must stay below one
        // second: 1500 ms gives 1 s and 500000000 ns.
        timespec t{step / 1000, static_cast<long>(step % 1000) * 1000000L};
        ::nanosleep(&t, nullptr);
        checkTerminationSignal();
        // The full step is subtracted even if a signal cut the sleep short, so the loop ends after
        // a fixed number of steps.
        ms -= step;
    }
}

// Takes the next entry of a frame list when its frame index / tskip is k.
bool takeFrameListEntry(FrameList& list, int tskip, int k)
{
    if (list.cursor >= static_cast<int>(list.frameIndices.size())) return false;
    // The integer division maps an input index to the tracked frame whose span holds it: with
    // tskip 4, index 10 belongs to k = 2, which covers 8 to 11. Just the entry at the cursor is
    // looked at, so the list has to be in ascending order.
    if (list.frameIndices[list.cursor] / tskip != k) return false;
    ++list.cursor;
    return true;
}

// Stops at the first glob that carries a usable marker id. Cameras beyond the disabled flags count
// as enabled and ids beyond the inactive table count as active, so short or empty tables exclude
// nothing.
bool anyActiveMarkerId(const GlobLists& globs, const VtDArray<bool>& disabled,
                       const VtDArray<int>& inactive)
{
    for (int c = 0; c < globs.count(); ++c) {
        if (c < disabled.count() && disabled[c]) continue;
        for (int i = 0; i < globs[c].count; ++i) {
            const int id = globs[c].globs[i].markerId;
            if (id >= 0 && (id >= inactive.count() || inactive[id] == 0)) return true;
        }
    }
    return false;
}

constexpr int kFrameNumberMessageType = 8;
constexpr int kFrameTimecodeMessageType = 9;

// Selections of every item: run index i is external id i + 1.
void setIdentitySelection(VtDArray<int>& selection, VtDArray<int>& inverse, int count)
{
    // For a count of 3, selection becomes 1, 2, 3 and inverse 0, 1, 2: selection holds 1-based
    // external ids, while inverse is looked up with id - 1.
    selection.resize(count);
    inverse.resize(count);
    for (int i = 0; i < count; ++i) {
        selection[i] = i + 1;
        inverse[i] = i;
    }
}

// The run loop's records the re-read rebuilds.
struct RereadTables
{
    // None of these pointers is owned. wireReread fills them once the tracking run exists, and
    // they must be set before a re-read begins.
    TrackingInputs* inputs = nullptr;
    RunOutputs* outputs = nullptr;
    TrackingStages* stages = nullptr;
    const TrackingStageTables* tables = nullptr;  // the status, prediction lists and counters
    int* markerTotal = nullptr;
    int* sysVarTotal = nullptr;
    int markerTableCount = 0;  // the per-marker tables' count before the next remap
    bool* referenceOn = nullptr;  // reference markers in use (the stages read inputs' points)
    bool* trackingOff = nullptr;  // the run's tracking-off switch
    VtDArray<float>* markerWeights = nullptr;      // the run's raw and normalised weights
    VtDArray<float>* normalisedWeights = nullptr;
};

// Serves as the failure callback for the calibration and prediction statistics set-up, which take
// a function of one message.
void terminateWithMessage(const char* message)
{
    Terminate(message);
}

// The reference file of the run: the -reference name, else PROBLEM_NAME.
VtStr runReferencePath()
{
    const char* name = runState().settings.referenceFile;
    return referenceFilePath(name != nullptr ? name : trackerSettings.problemName.c_str());
}

// The re-read's steps over the run loop's records.
class RunLoopRereadSeams : public ParameterRereadSeams
{
public:
    // Just the reference is kept, so the tables may still be unset at this point.
    explicit RunLoopRereadSeams(RereadTables& tables) : m_t(tables) {}
    // Only a run that uses reference markers reads them again.
    VtDArray<VtPoint> readReferencePoints(VtStr& error) override
    {
        VtDArray<VtPoint> points;
        // An empty result with no error means that reference points are not in use; a failure also
        // returns an empty array but sets error, so the caller has to look at both.
        if (!*m_t.referenceOn || runState().input.useOptical == 0) return points;
        const VtStr path = runReferencePath();
        std::ifstream in(path.c_str());
        if (!in.is_open()) {
            error = VtStr((std::string("Error reading ") + path.c_str() + ": " + std::strerror(errno)).c_str());
            return points;
        }
        // The table has room for the largest run because the file's marker count is not known
        // beforehand; it is on the heap to keep that size off the stack.
        std::unique_ptr<float[][3]> table(new float[kMaxRunMarkers][3]);
        const int n = ::readReferencePoints(table.get(), kMaxRunMarkers, in, error, path);
        // A non-null error after the read counts as failure, so error has to be null on entry.
        if (!error.isNull()) return points;
        points.resize(n);
        for (int i = 0; i < n; ++i) points[i] = VtPoint{table[i][0], table[i][1], table[i][2]};
        return points;
    }
    void readTrackerParameters(TrackingParameters& fresh) override
    {
        const MokarSettings& s = runState().settings;
        TrackerParamsSource source;
        if (s.trackerParamFile != nullptr) source.rtparamsPath = s.trackerParamFile;
        source.controllerMode = s.controllerMode != 0;
        // This read also supplies m_calibrationPath, which setupCalibration uses, so it has to
        // come before that step.
        readMokarParamsFile(m_calibrationPath, nullptr, fresh, m_t.inputs->visibility, m_t.inputs->impulse, source);
    }
    void setupProblems(VtDArray<Problem>& problems) override
    {
        TrackingInputs& inputs = *m_t.inputs;
        // The totals come first, because the tracked marker count and both selections below are
        // taken from them.
        setupProblemTypes(inputs.model, problems, *m_t.sysVarTotal, *m_t.markerTotal);
        trackedMarkerCount = *m_t.markerTotal;
        // A selection made at start-up does not survive a re-read: from here on every marker and
        // system variable is selected, in order.
        setIdentitySelection(inputs.markerSelection, inputs.markerInverse, *m_t.markerTotal);
        setIdentitySelection(inputs.sysVarSelection, inputs.sysVarInverse, *m_t.sysVarTotal);
    }
    void remapMarkerState(const VtDArray<int>& problemMap, const VtDArray<int>& markerMap,
                          const VtDArray<VtPoint>& newReference) override
    {
        TrackingInputs& inputs = *m_t.inputs;
        MarkerMotionState& motion = markerMotionState;
        TrackingMarkerState& markers = m_t.stages->markers();
        MarkerStateTables tables;
        tables.flags[0] = motion.visible;
        tables.flags[1] = motion.velocityValid;
        tables.flags[2] = motion.lastSolved;
        tables.flags[3] = motion.solvedVelocityValid;
        tables.ints = markers.lastRayCounts;
        tables.points[0] = motion.finalPositions;
        tables.points[1] = motion.previousFinalPositions;
        tables.points[2] = motion.velocities;
        tables.points[3] = motion.lastSolvedPositions;
        tables.points[4] = motion.solvedVelocities;
        tables.disabled = inputs.inactiveMarkers.data();
        // This is the count from before the re-read, not the new marker total, because the tables
        // still hold their rows in the old numbering.
        tables.count = m_t.markerTableCount;
        ::remapMarkerState(markerMap, tables, m_t.tables->emptyFrameCounters, *m_t.tables->recent,
                           *m_t.tables->older, newReference, trackerCalibration);
        // count is set again before each remap, so that nothing one call does to it reaches the
        // next table.
        int count = m_t.markerTableCount;
        remapMarkerTable(markerMap, markers.earlierRayCounts, count, 0);
        count = m_t.markerTableCount;
        remapMarkerFlags(markerMap, markers.seen, count);
        count = m_t.markerTableCount;
        remapMarkerFlags(markerMap, markers.previousSolvedValid, count);
        count = m_t.markerTableCount;
        remapMarkerTable(markerMap, inputs.markerWeights.data(), count, 1.0f);
        // The stored count moves to the new numbering only after all the tables are remapped; any
        // earlier and the remaining remaps would take the wrong number of old rows.
        m_t.markerTableCount = markerMap.count();
        // The stages read the reference points in place (every marker slot is held).
        if (*m_t.referenceOn) {
            // The points are overwritten one by one rather than by assigning the array, which
            // could move the storage the stages read from.
            for (int m = 0; m < newReference.count() && m < inputs.referencePoints.count(); ++m)
                inputs.referencePoints[m] = toPoint(newReference[m]);
        }
        // The switch is passed on before problemsChanged, so the stages already have the new
        // setting when they take in the new problems.
        m_t.stages->liveSettings().referenceOn = *m_t.referenceOn;
        m_t.stages->problemsChanged(markerMap.count(), problemMap);
    }
    // As at start-up: the input needs (tracking stays off without optical input), the
    // calibration for the reported frame, the distance constraints measured afresh, the
    // marker weights and the prediction statistics. A failure ends the run.
    void setupCalibration() override
    {
        TrackingInputs& inputs = *m_t.inputs;
        const RunState& run = runState();
        const MokarSettings& s = run.settings;
        bool off = s.noTracking != 0;  // the re-read cleared the controller's switch, not -n
        applyProblemInputNeeds(*m_t.tables->problems, off);
        const FrameInputState& input = runState().input;
        if (!input.opticalInputNeeded) off = true;
        *m_t.trackingOff = off;
        // Uses the same numbering as frame(), including a skip of at least 1, so the calibration
        // is set up for the frame the run has reached.
        const int frame = reportedFrameNumber(run.frameCounter, s.trackingSkip > 0 ? s.trackingSkip : 1,
                                              s.framesToSkip, s.startId, s.reverseIds != 0);
        setupTrackingCalibration(m_calibrationPath, frame, VtStr("drift_data.dat"), DRIFT_COMPENSATION != 0,
                                 input.opticalInputNeeded, off, trackerCalibration, *inputs.calibrationKeys,
                                 *currentCalibrationDrift, terminateWithMessage);
        // Cleared even when there are no reference points to measure with, so constraints that
        // belong to the previous problems do not stay in use.
        inputs.constraints.usable = false;
        if (*m_t.referenceOn) measureConstraintsFromReference(inputs);
        updateMarkerWeights(*m_t.markerWeights, *m_t.normalisedWeights, *m_t.tables->problems, *m_t.markerTotal);
        // The weights exist twice: the commands work on one array and the stages read the other.
        // The copy stops at the shorter one and leaves further marker slots as they are.
        for (int m = 0; m < m_t.markerWeights->count() && m < inputs.markerWeights.count(); ++m)
            inputs.markerWeights[m] = (*m_t.markerWeights)[m];
        RealEnv environment;
        setupPredictionStats(runState().predictionStats, off, s.predictionStatsFile,
                             terminateWithMessage, environment);
    }
    void flushBackups() override
    {
        flushBackupFiles(programFlushRecords(*m_t.outputs), *m_t.tables->status);
    }

    // The reference points measure the constraints twice, the second pass marking them final.
    static void measureConstraintsFromReference(TrackingInputs& inputs)
    {
        checkDistanceConstraints(inputs.constraints, inputs.referencePoints.data(), nullptr, false);
        checkDistanceConstraints(inputs.constraints, inputs.referencePoints.data(), nullptr, true);
    }

private:
    RereadTables& m_t;
    VtStr m_calibrationPath;  // CAMERA_CALIBRATION of the last tracker parameter read
};

}  // namespace

int parseThreadCount(const char* value, bool threaded)
{
    // An unthreaded run gets 1 whatever the variable says, and an unset variable gives the default
    // without a message.
    if (!threaded) return 1;
    if (value == nullptr) return kDefaultThreads;
    char* end = nullptr;
    // strtol sets errno only on failure, so an old value has to be cleared for the overflow test
    // to mean anything.
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    // The whole string must be a number from 1 to 1024. "8" gives 8, while "8x", an empty string,
    // "0" and "2000" print the message and fall back to 4. end != value rejects text without
    // digits.
    if (end != value && *end == '\0' && errno == 0 && n > 0 && n <= 1024) {
        return static_cast<int>(n);
    }
    std::fputs("QUARN_MOKAR_THREADS is invalid\n", stderr);
    return kDefaultThreads;
}

bool setSelectionList(SelectionList& selection, const VtDArray<int>& list, int n)
{
    // The whole list is tested before anything is stored, so a bad id leaves the previous
    // selection untouched.
    for (int id : list) {
        if (id < 1 || id > n) {
            std::fprintf(stderr, "Selection id %d is outside 1..%d.\n", id, n);
            return false;
        }
    }
    selection.list = list;
    selection.inverse.assign(n, -1);
    // The list {3, 1} with n = 4 gives the inverse {1, -1, 0, -1}; -1 marks an id that is not
    // selected. If an id is repeated, its last position stands.
    for (int i = 0; i < list.count(); ++i) selection.inverse[list[i] - 1] = i;
    return true;
}

VtDArray<VtPoint> pointsFromRange(const VtPoint* first, const VtPoint* end)
{
    // Both pointers must belong to one array with first not after end; equal pointers give an
    // empty result.
    VtDArray<VtPoint> points(static_cast<int>(end - first));
    for (int i = 0; first + i != end; ++i) points[i] = first[i];
    return points;
}

void advanceTimecode(int& frameCounter, FrameTimecode& t, VtDArray<Problem>& problems)
{
    ++frameCounter;
    clearAnalysisPending(problems);
    // Negative hours mean that there is no timecode. The frame counter and the pending flags above
    // are still updated, since they do not depend on one.
    if (t.hours < 0) return;
    // Each call adds one field and carries upwards only on overflow, with each return ending the
    // carry. Two fields make a frame and 30 frames a second, so 01:59:59:29 in field 1 becomes
    // 02:00:00:00 in field 0.
    if (++t.field < 2) return;
    t.field = 0;
    if (++t.frames < 30) return;
    t.frames = 0;
    if (++t.seconds < 60) return;
    t.seconds = 0;
    if (++t.minutes < 60) return;
    t.minutes = 0;
    // Hours run to 99 and not to 23, in line with the range isValidTimecode accepts.
    if (++t.hours >= 100) t.hours = 0;
}

bool isValidTimecode(const FrameTimecode& t)
{
    // The field is not tested; negative hours, the mark for no timecode, fail here.
    return t.hours >= 0 && t.hours <= 99 && t.minutes >= 0 && t.minutes <= 59 && t.seconds >= 0 &&
           t.seconds <= 59 && t.frames >= 0 && t.frames <= 29;
}

void printTimecodeCommas(std::FILE* out, const FrameTimecode& t)
{
    std::fprintf(out, "%d,%d,%d,%d", t.hours, t.minutes, t.seconds, t.frames);
}

int inputFrameNumber(int frameCounter, int trackingSkip, int framesSkipped)
{
    // Input frames count from 1. With a skip of 2 and 10 frames passed over, tracked frame 0 reads
    // input frame 11 and tracked frame 5 reads 21.
    return frameCounter * trackingSkip + framesSkipped + 1;
}

int reportedFrameNumber(int frameCounter, int trackingSkip, int framesSkipped, int startId,
                        bool reverseIds)
{
    // The offset is 0-based, unlike the input frame number: counter 5, skip 2 and 10 skipped
    // frames give 20, so start id 100 reports 120, or 80 with reversed ids.
    const int offset = frameCounter * trackingSkip + framesSkipped;
    return reverseIds ? startId - offset : startId + offset;
}

void writeRawSnapshot(SnapshotInfo& snapshot, const GlobLists& lists, int frameNumber,
                      const Dlt_t& calibration)
{
    // The scratch frame is shared through the run state and overwritten here, so nobody may count
    // on its contents across this call.
    VhRDFrame& frame = runState().input.rawDataScratch;
    makeRawDataFrame(frame, lists, frameNumber, false, calibration);
    saveRawSnapshot(snapshot, frame);
}

VtDArray<Point> readRunReferencePoints(const MokarSettings& s, const VtDArray<Problem>& problems,
                                       int markerCount)
{
    VtDArray<Point> points;
    // A named reference file is read in any case. Without one, a glob id map or patterns that
    // constrain every marker make the points unnecessary, and the empty result tells prepare to
    // run without them.
    if (s.referenceFile == nullptr) {
        if (s.globIdMapFile != nullptr) return points;
        VhPointPattern combined;
        collectPatternConstraints(combined, problems);
        if (constraintsCoverAllMarkers(combined, markerCount)) {
            std::fputs("All markers are constrained by patterns.  Not using ref points\n", stderr);
            return points;
        }
    }
    const VtStr path = runReferencePath();
    // markerCount must not be negative, as the conversion would turn it into a huge size; prepare
    // calls this just for a count above 0.
    auto table = std::make_unique<float[][3]>(static_cast<size_t>(markerCount));
    loadReferenceMarkers(table.get(), markerCount, path.c_str(), nullptr);
    points.resize(markerCount);
    for (int m = 0; m < markerCount; ++m) points[m] = toPoint(table[m]);
    return points;
}

void clearCameraBuffers(GlobLists& globs, PrevGlobLists& recent, PrevGlobLists& older,
                        Occlusions& occlusions, int markerCount)
{
    constexpr PrevGlobEntry kAbsentEntry{0.0f, 0.0f, -1, 0.0f, 0.0f, 0.0f};
    // The camera count comes from globs, so the other three arrays must hold at least as many
    // cameras.
    for (int c = 0; c < globs.count(); ++c) {
        globs[c].count = 0;
        recent[c].count = 0;
        // The older list claims all markers from the start, which is why the loop below has to
        // give each one an absent entry.
        older[c].count = markerCount;
        // Every field is set: the two-prediction search reads an absent older entry's weight
        // and motion, and fresh storage would make the first frames depend on what it held.
        for (int m = 0; m < kMaxMarkers; ++m) {
            recent[c].entries[m] = kAbsentEntry;
            older[c].entries[m] = kAbsentEntry;
        }
        occlusions[c].count = 0;
    }
}

void cameraDisabledFlags(VtDArray<bool>& flags, int cameraCount,
                         const VtNullable<VtDArray<int>>& activeCameras)
{
    flags.assign(cameraCount, false);
    if (activeCameras.isNull) return;
    const VtDArray<int>& active = activeCameras.value;
    // A camera past the end of a given list counts as inactive: {1, 0} with four cameras gives
    // false, true, true, true. A null list, handled above, disables none.
    for (int c = 0; c < cameraCount; ++c) flags[c] = !(c < active.count() && active[c] != 0);
}

namespace {

// The stages' settings from the run's settings, the tracker parameters and the start-up's
// values.
TrackingStageSettings trackingStageSettings(const MokarSettings& s, const TrackingInputs& inputs,
                                            bool motionFileOpen, std::FILE* markerLossFile)
{
    TrackingStageSettings settings;
    settings.feedback = s.feedback != 0;
    settings.errorTolerance = trackerSettings.errorTolerance;
    settings.errorToleranceSquared = trackerSettings.errorToleranceSquared;
    settings.filterLevel = trackerSettings.filterLevel;
    settings.patternTolerance = trackerSettings.patternTolerance;
    settings.calibrationError = trackerSettings.errorTolerance;
    settings.floorY = trackerSettings.floorY;
    settings.impulse = inputs.impulse;
    // A radius of 0 or less means that none was given, so the nullable keeps its initial state and
    // the stages can tell the difference.
    if (inputs.markerRadius > 0.0f) settings.markerRadius = VtNullable<float>(inputs.markerRadius);
    settings.predictionWeight = inputs.predictionWeight;
    settings.driftOn = DRIFT_COMPENSATION != 0;
    settings.controller = s.controllerMode != 0;
    settings.glwWeight = s.glwWeight;
    CreateMotionOptions& cm = settings.createMotion;
    // Some values are held both here and in the outer settings. A change during the run has to
    // reach both copies, as setupStage does for predictionWeight.
    cm.filterLevel = trackerSettings.filterLevel;
    cm.predictionWeight = inputs.predictionWeight;
    cm.errorTolerance = trackerSettings.errorTolerance;
    cm.frameSkip = s.frameSkip;
    cm.autoScale = trackerSettings.autoScale;
    cm.markerSwitch = s.sendMarkers != 0;
    cm.controllerMode = s.controllerMode != 0;
    cm.valueChannelServer = s.serverMode != 0;
    cm.motionFileOpen = motionFileOpen;
    cm.reverseIds = s.reverseIds != 0;
    cm.startId = s.startId;
    cm.startOffset = s.framesToSkip;
    // A skip of 0 or less counts as 1, the same rule the loop applies to m_tskip, so that both
    // number the frames alike.
    cm.trackingSkip = s.trackingSkip > 0 ? s.trackingSkip : 1;
    cm.markerLossFile = markerLossFile;
    if (s.markerLossFile != nullptr) cm.markerLossFileName = s.markerLossFile;
    return settings;
}

// The steps' values besides the tables (the run fills in its records' fields).
RunStageSeamSettings runStageSeamSettings(const MokarSettings& s,
                                          const TrackingStageSettings& stages,
                                          int outputDescriptor)
{
    RunStageSeamSettings seams;
    seams.errorTolerance = trackerSettings.errorTolerance;
    seams.patternTolerance = trackerSettings.patternTolerance;
    seams.acquisitionRate = trackerSettings.acquisitionRate;
    seams.normality = s.normality;
    seams.speed = s.speed;
    // -1 stands for no controller, so a descriptor never reaches the seams of a run without
    // controller mode.
    seams.controllerDescriptor = stages.controller ? outputDescriptor : -1;
    seams.minVisibility = s.minVisibility;
    seams.minKeepVisibility = s.minKeepVisibility;
    seams.assignmentAccuracy = assignmentAccuracy();
    return seams;
}

// The program's run: the tracking run over the start-up's records, the controller's commands
// and the parameter re-read of the Setup stage, and the frame cycle's own state. Built once
// by runTracking; lives until Terminate ends the process.
class RunLoop
{
public:
    RunLoop(TrackingInputs& inputs, std::unique_ptr<RunOutputs> outputs);
    // One frame: Setup, Reading, Sending, then the tracking stages or the frame end.
    void frame();

private:
    // Before the tracking run is built: the run's tables at full size, the reference
    // markers, the motion file header and the controller's value channel.
    TrackingRunOptions prepare();
    TrackingRunRecords records();
    void wireCommands();
    void wireReread();
    void skipFrames();
    void printReports(int k, int reported);
    bool setupStage(int k, int reported);
    bool readingStage(int k, int reported, int inputFrame, bool trackingOff);
    void sendFrameHead(int reported);
    void refreshMarkerWeights(int reported);
    // The program's records the frame input works on, as the run hands them down.
    FrameInputRecords inputRecords() const;

    RunState& m_run;
    MokarSettings& m_s;
    TrackingInputs& m_inputs;
    // The result and backup files, the recorder and the controller channels; at a fixed
    // address, as their shutdown steps point at it.
    std::unique_ptr<RunOutputs> m_outputs;
    VtDArray<Problem>& m_problems;
    // Kept at 1 or more, because takeFrameListEntry divides by it and every frame number is a
    // multiple of it.
    const int m_tskip;
    const int m_skipped;
    // Fixed for the whole run. m_switches.trackingOff can additionally turn tracking off for a
    // time, and setupStage combines the two.
    const bool m_trackingAlwaysOff;
    // The count at start-up, limited to the marker slots; after a re-read m_markerTotal holds the
    // current one.
    const int m_markerCount;
    SnapshotInfo m_snapshot;  // the controller's 'S' saves the next frame
    std::unique_ptr<TrackingRun> m_tracking;
    // Starting at 0 makes the first frame a re-initialisation frame, which sets the countdowns.
    int m_reinitFrame = 0;
    // Acquisition frames the run is behind the clock, measured after each read; negative when it
    // is ahead.
    int m_lag = 0;
    bool m_dataPending = false;
    // The Setup stage's controller commands and parameter re-read.
    ControllerSwitches m_switches;
    int m_markerTotal;
    int m_sysVarTotal;
    VtDArray<float> m_commandWeights;     // the commands' raw and normalised marker weights
    VtDArray<float> m_normalisedWeights;
    VtDArray<Constraint_t> m_constraintParams;  // the commands' CONSTRAINT entries
    PatternInfoList m_patternInfo;
    VtDArray<VtPoint> m_rereadReference;  // the reference points as the re-read compares them
    float m_markerRadius;
    ControllerCommandRun m_commandRun;
    DriverCommandSeams m_commandSeams;
    ParameterRereadRun m_reread;
    RereadTables m_rereadTables;
    RunLoopRereadSeams m_rereadSeams;
    SetupCommandsRun m_setup;
    ControllerCommands m_commands;
};

FrameInputRecords RunLoop::inputRecords() const
{
    FrameInputRecords records{acquireHostTable, trackerCalibration, trackedMarkerCount,
                              m_outputs->backupGlobDataFile, m_s.backupGlobDataFile};
    // The pool belongs to the tracking run, so this must not be called before m_tracking is built;
    // prepare and records therefore stay clear of it.
    records.pool = &m_tracking->pool();
    return records;
}

// Members are initialised in declaration order, and prepare() and records() run while m_tracking
// is being built. They may read just the members declared before it, such as m_inputs, m_outputs,
// m_snapshot and m_markerCount; moving one of those below m_tracking would hand them an
// uninitialised value.
RunLoop::RunLoop(TrackingInputs& inputs, std::unique_ptr<RunOutputs> outputs)
    : m_run(runState()),
      m_s(m_run.settings),
      m_inputs(inputs),
      m_outputs(std::move(outputs)),
      m_problems(runState().problems),
      m_tskip(m_s.trackingSkip > 0 ? m_s.trackingSkip : 1),
      m_skipped(m_s.framesToSkip),
      m_trackingAlwaysOff(m_s.noTracking != 0 || !runState().input.opticalInputNeeded),
      m_markerCount(std::min(inputs.markerSelection.count(), kMaxMarkers)),
      m_tracking(std::make_unique<TrackingRun>(prepare(), records())),
      m_markerTotal(m_markerCount),
      m_sysVarTotal(inputs.sysVarSelection.count()),
      m_markerRadius(inputs.markerRadius),
      m_commandSeams(m_tracking->status(), *m_outputs),
      m_rereadSeams(m_rereadTables)
{
    // The loop object is never destroyed, so the pool is ended by a shutdown step instead of a
    // destructor.
    addWorkerPoolShutdownStep(m_tracking->pool());
    updateMarkerWeights(m_commandWeights, m_normalisedWeights, m_problems, m_markerTotal);
    // -1 means that no frame has been solved yet, since 0 is a real frame counter.
    m_run.lastSolveFrame = -1;
    m_run.frameCounter = 0;
    // A controller's commands may change what is read, so with one every frame is read when
    // it is due. A run on one thread reads when due as well: its reading is cheap, and cheaper
    // than the frame's globs arriving from another processor's cache.
    m_run.input.globsFilePrefetchOn = m_s.controllerMode == 0 &&
                                      m_tracking->pool().threadCount() > 0 &&
                                      globsFileIsRegular(acquireHostTable);
    skipFrames();
    m_tracking->seedMarkers(trackerSettings.referenceOffset);
    // The clock starts after the skipped frames and the seeding, so that pacing and lag do not
    // count the time those took.
    m_run.stages.runStart = timingNow();
    m_tracking->status().reset();
    m_run.stages.lastStatusTime = m_run.stages.runStart;
    m_switches.trackingOff = m_s.noTracking != 0;
    m_switches.markerSwitch = m_s.sendMarkers;
    if (m_tracking->referenceOn()) {
        // inputs.referencePoints was padded to every marker slot, so the copy for the re-read
        // takes just the markers that exist; padding would otherwise look like reference points.
        m_rereadReference.resize(m_markerCount);
        for (int m = 0; m < m_markerCount; ++m)
            m_rereadReference[m] = toVtPoint(inputs.referencePoints[m]);
    }
    // The wiring takes addresses inside the tracking run and therefore has to follow its
    // construction.
    wireCommands();
    wireReread();
}

TrackingRunOptions RunLoop::prepare()
{
    const int cameras = m_run.cameraCount;
    m_snapshot.setCalibrationFile(m_inputs.calibrationPath);
    TrackingRunOptions o;
    o.threads = parseThreadCount(std::getenv("QUARN_MOKAR_THREADS"), true);
    if (m_run.stderrIsTerminal) std::fprintf(stderr, "mokar: Using %d threads.\n", o.threads);
    o.cameraCount = cameras;
    o.markerCount = m_markerCount;
    m_inputs.ignoredCameras.resize(cameras, 0);
    // This fills the flags afresh, so the cameras disabled by id have to be marked after it or
    // they would be lost.
    cameraDisabledFlags(o.disabledCameras, cameras, m_inputs.activeCameras);
    if (!m_inputs.trackingDisabledCameraIds.isNull)
        markDisabledCameras(o.disabledCameras, m_inputs.trackingDisabledCameraIds.value);
    RunOutputs& out = *m_outputs;
    if (out.motionFile != nullptr) {
        // The header is -1 and then the number of selected system variables, each on a line. It is
        // flushed at once, so a file that cannot be written ends the run before the first frame.
        std::fprintf(out.motionFile, "%d\n", -1);
        std::fprintf(out.motionFile, "%d\n", m_inputs.sysVarSelection.count());
        flushOrTerminate(out.motionFile, m_s.motionFile);
    }
    // Every marker slot, so that a re-read can grow the run in place (the stages keep the
    // tables' addresses).
    if (m_inputs.markerWeights.count() < kMaxMarkers)
        m_inputs.markerWeights.resize(kMaxMarkers, 1.0f);
    if (m_inputs.inactiveMarkers.count() < kMaxMarkers)
        m_inputs.inactiveMarkers.resize(kMaxMarkers, 0);
    if (!m_trackingAlwaysOff && m_markerCount > 0)
        m_inputs.referencePoints = readRunReferencePoints(m_s, m_problems, m_markerCount);
    // Having fewer points than markers, including the empty array that readRunReferencePoints
    // returns when it declines, leaves the reference off. This must be decided before the padding
    // below, which would make any array look complete.
    o.referenceOn = !m_trackingAlwaysOff && m_inputs.referencePoints.count() >= m_markerCount &&
                    m_markerCount > 0;
    if (o.referenceOn) {
        // Every marker slot, so that a re-read can replace the points in place.
        if (m_inputs.referencePoints.count() < kMaxMarkers)
            m_inputs.referencePoints.resize(kMaxMarkers, Point{0.0f, 0.0f, 0.0f});
        RunLoopRereadSeams::measureConstraintsFromReference(m_inputs);
    }
    // The controller's value channel, one value per selected system variable.
    if (m_s.controllerMode != 0) addValueChannelRelease(out);
    // A channel that already exists is kept. Its release is arranged before the creation, so a
    // termination in between still finds the step in place.
    if (m_s.controllerMode != 0 && out.valueChannel == nullptr)
        out.valueChannel =
            valueChannelCreateShm(m_inputs.sysVarSelection.count(), m_s.controllerPort);
    o.stages =
        trackingStageSettings(m_s, m_inputs, out.motionFile != nullptr, out.markerLossFile);
    // The controller setting is read from o.stages, so the stage settings have to be filled in
    // first.
    o.seams = runStageSeamSettings(m_s, o.stages, out.outputDescriptor);
    o.seams.output = &out.client;
    o.createMotion.output = &out.client;
    o.createMotion.controllerMode = m_s.controllerMode != 0;
    o.createMotion.analysisModelSet = !m_run.problemFileSettings.analysisModelPath.isNull();
    return o;
}

TrackingRunRecords RunLoop::records()
{
    TrackingRunRecords r;
    r.inputs = &m_inputs;
    r.problems = &m_problems;
    r.calibration = &trackerCalibration;
    r.results = &markerResultTable;
    r.motion = &markerMotionState;
    r.drift = currentCalibrationDrift;
    r.stageStatistics = &m_run.stages;
    r.lastSolveFrame = &m_run.lastSolveFrame;
    // Only the address may be taken here: m_sysVarTotal is declared after m_tracking and has no
    // value until the tracking run is built.
    r.sysVarCount = &m_sysVarTotal;
    if (m_s.motionFile != nullptr) r.motionFileName = m_s.motionFile;
    r.rerefFrame = &m_run.rerefFrame;
    r.outputs = m_outputs.get();
    r.frameInput = &m_run.input;
    r.snapshot = &m_snapshot;
    r.problemFiles = &m_run.problemFileSettings.problemParamFileNames;
    r.globIdBackup = &m_outputs->backupGlobIdFile;
    r.globIdBackupName = m_s.backupGlobIdFile;
    return r;
}

void RunLoop::wireCommands()
{
    ControllerCommandRun& c = m_commandRun;
    c.controllerDescriptor = m_outputs->controllerDescriptor;
    c.output = &m_outputs->client;
    c.trackingSkip = m_tskip;
    c.switches = &m_switches;
    c.lastReinitFrame = &m_reinitFrame;
    c.problems = &m_problems;
    c.markerDisabled = &m_inputs.inactiveMarkers;
    // Commands change this pair and not the array the stages read; refreshMarkerWeights carries
    // the result across in the same Setup stage.
    c.markerWeights = &m_commandWeights;
    c.normalisedWeights = &m_normalisedWeights;
    c.model = m_inputs.model;
    c.sysVarTotal = &m_sysVarTotal;
    c.markerTotal = &m_markerTotal;
    c.constraints = &m_constraintParams;
    c.problemFileSettings = &m_run.problemFileSettings;
    c.floorHeight = &trackerSettings.floorY;
    c.drift = currentCalibrationDrift;
    c.patternInfo = &m_patternInfo;
    c.visibility = &m_inputs.visibility;
    c.impulse = &m_inputs.impulse;
    // A new radius lands in the loop's own member, and setupStage passes it to the stages' live
    // settings.
    c.markerRadius = &m_markerRadius;
    // The flags belong to the tracking run. Commands, the re-read and the reading stage share this
    // one array, so a change is visible to all three.
    c.disabledCameras = &m_tracking->disabledCameras();
    c.hosts = &acquireHostTable;
    c.params = processMokarParamRecords();
}

void RunLoop::wireReread()
{
    ParameterRereadRun& r = m_reread;
    r.problems = &m_problems;
    r.constraints = &m_inputs.constraints.list;
    r.problemFileSettings = &m_run.problemFileSettings;
    r.constraintParams = &m_run.constraintParams;
    r.referencePoints = &m_rereadReference;
    r.referenceOn = &m_tracking->referenceOn();
    r.referenceOffset = toVtPoint(trackerSettings.referenceOffset);
    r.sysVarTotal = &m_sysVarTotal;
    r.markerTotal = &m_markerTotal;
    r.markerRadius = &m_markerRadius;
    r.disabledCameras = &m_tracking->disabledCameras();
    r.predictionWeight = &m_inputs.predictionWeight;
    r.trackingOff = &m_switches.trackingOff;
    r.controllerMode = m_s.controllerMode != 0;
    // This is the address of the pointer and not the channel itself, so a channel replaced by the
    // re-read is the one the outputs hold.
    r.valueChannel = &m_outputs->valueChannel;
    r.output = &m_outputs->client;
    r.valueChannelKey = m_s.controllerPort;
    RereadTables& t = m_rereadTables;
    t.inputs = &m_inputs;
    t.outputs = m_outputs.get();
    t.stages = &m_tracking->stages();
    t.tables = &m_tracking->tables();
    t.markerTotal = &m_markerTotal;
    t.sysVarTotal = &m_sysVarTotal;
    // The start-up count; afterwards remapMarkerState keeps it in step with the numbering of the
    // tables.
    t.markerTableCount = m_markerCount;
    t.referenceOn = &m_tracking->referenceOn();
    t.trackingOff = &m_switches.trackingOff;
    t.markerWeights = &m_commandWeights;
    t.normalisedWeights = &m_normalisedWeights;
    m_setup.commands = &m_commandRun;
    m_setup.commandSeams = &m_commandSeams;
    m_setup.reread = &m_reread;
    m_setup.rereadSeams = &m_rereadSeams;
    m_setup.reloadFrame = m_s.paramReloadFrame;
    m_setup.reloadPath = m_s.paramReloadFile;
    m_setup.trackerParamPath = &m_s.trackerParamFile;
}

void RunLoop::skipFrames()
{
    if (m_skipped <= 0) return;
    std::fprintf(stderr, "Ignoring the first %d frames\n", m_skipped);
    // Input frames count from 1, so skipping 10 reads frames 1 to 10 and the first tracked frame
    // then asks for 11. The tracking run's glob lists serve as the buffer and are overwritten by
    // the next read.
    for (int f = 1; f <= m_skipped; ++f) {
        readFrame(inputRecords(), m_run.rawInput, m_tracking->globs(), f,
                  m_inputs.ignoredCameras.data(), false, &m_inputs.loop, true);
    }
}

void RunLoop::printReports(int k, int reported)
{
    if (timingStatisticsDue(k, m_tskip, m_run.stderrIsTerminal)) {
        TimingReportInput report;
        report.frameCounter = k;
        report.reportedFrameNumber = reported;
        report.trackingSkip = m_tskip;
        report.acquisitionRate = m_s.acquisitionRate;
        report.showLag = m_s.paceToAcquisitionRate != 0;
        // Reports come before reading, so this is the lag measured in the previous frame.
        report.lag = m_lag;
        printTimingStatistics(stderr, m_run.stages, report, timingNow());
    }
}

// Returns whether tracking is off for the frame.
bool RunLoop::setupStage(int k, int reported)
{
    if (m_s.frameDelayMs > 0) sleepMilliseconds(m_s.frameDelayMs);
    // Cleared before the commands run, so that a reset raised later in this frame stays set until
    // the next Setup.
    for (Problem& p : m_problems) p.resetPending = false;
    if (takeFrameListEntry(m_s.rerefFrames, m_tskip, k)) m_run.rerefFrame = k;
    // Has to come before the countdowns advance below, or a listed frame would not restart them in
    // the frame it names.
    if (takeFrameListEntry(m_s.reinitFrames, m_tskip, k)) m_reinitFrame = k;
    // The map's frame ranges are compared with reported ids, so start id, offset and reversal
    // already apply to them.
    fillOcclusionLists(m_tracking->occlusions(), m_inputs.occlusions.get(), m_inputs.occlusionCount,
                       reported);
    m_tracking->advanceCountdowns(k, m_reinitFrame);
    if (k > 0 && statusReportDue(k, m_tskip, m_s.acquisitionRate)) {
        StatusReportInput report;
        report.frameCounter = k;
        report.reportedFrameNumber = reported;
        report.trackingSkip = m_tskip;
        report.acquisitionRate = m_s.acquisitionRate;
        report.stderrIsTerminal = m_run.stderrIsTerminal;
        report.statusFilePath = m_s.statusFile;
        report.streamLog = &m_run.streamWriter;
        makeStatusReport(stderr, m_run.stages, m_tracking->status(), report, timingNow(), {});
    }
    runSetupCommands(m_commands, m_setup, k);
    // Follows the commands, so that weights and problems changed in this Setup already count for
    // this frame.
    refreshMarkerWeights(reported);
    // The switches for globs and snapshot act once: the request is passed on and the switch
    // cleared, so one command does not repeat in every later frame.
    if (m_switches.sendGlobs) {
        m_tracking->stages().requestGlobs();
        m_switches.sendGlobs = false;
    }
    if (m_switches.snapshot) {
        m_snapshot.pending = true;
        m_switches.snapshot = false;
    }
    TrackingStageSettings& live = m_tracking->stages().liveSettings();
    // Commands and re-reads change the loop's values, while the stages read their live settings,
    // so these are copied across in each frame. A radius of 0 or less leaves the one in force.
    if (m_markerRadius > 0.0f) live.markerRadius = VtNullable<float>(m_markerRadius);
    live.predictionWeight = m_inputs.predictionWeight;
    live.createMotion.predictionWeight = m_inputs.predictionWeight;
    live.createMotion.markerSwitch = m_switches.markerSwitch != 0;
    // The keyed calibrations in force at the reported frame, outside every worker job.
    if (m_inputs.calibrationKeys != nullptr)
        m_inputs.calibrationKeys->applyFrame(trackerCalibration, reported);
    // While seeding, the predictions come from the reference points.
    m_tracking->seedPredictions(m_rereadTables.markerTableCount);
    // Worked out after the commands, which may have turned tracking on or off for this very frame.
    const bool trackingOff = m_trackingAlwaysOff || m_switches.trackingOff;
    // The cost comes from the prediction statistics, which are loaded only for a run that
    // tracks; a frame without tracking neither needs nor sets it.
    if (!trackingOff)
        updateReasonableCost(m_tracking->reasonableCost(), m_inputs.predictionWeight,
                             m_tracking->countdowns().predictionReseed != 0, m_run.predictionStats);
    return trackingOff;
}

// Reads the frame (and the frames a tracking skip passes over); returns whether its ids come
// from a glob id mapping.
bool RunLoop::readingStage(int k, int reported, int inputFrame, bool trackingOff)
{
    GlobLists& globs = m_tracking->globs();
    // First just a candidate: tracking is off, a map file is given and this is frame 0 or 1, or a
    // mapping is open. The globs actually read decide at the end of the method.
    bool mapped = trackingOff || (k <= 1 && m_s.globIdMapFile != nullptr) || globIdMappingIsOpen(m_run.rawInput);
    if (m_s.paceToAcquisitionRate != 0) {
        // Waits until the clock reaches the frame's due time: at 60 frames a second, k = 30 with a
        // skip of 2 is due after 60 acquisition frames, one second in. The short naps let a kill
        // signal end the wait.
        while (framesSinceStart(m_s.acquisitionRate, m_run.stages.runStart, timingNow()).whole <
               k * m_tskip) {
            ::usleep(1000);
            checkTerminationSignal();
        }
    }
    if (k >= 1 && m_tskip >= 2) {
        for (int j = 0; j <= m_tskip - 2; ++j) {
            // Fills the gap between two tracked frames. With a skip of 3 and nothing skipped at
            // the start, k = 1 read frame 4 and k = 2 reads frame 7, so this loop reads 5 and 6.
            const int f = (k - 1) * m_tskip + m_skipped + 2 + j;
            readFrame(inputRecords(), m_run.rawInput, globs, f, m_inputs.ignoredCameras.data(),
                      false, &m_inputs.loop, true);
            // Frames that are passed over are not tracked, but they are still recorded, so the
            // recorded outputs have no gaps from the tracking skip.
            recordFrameOutputs(*m_outputs, m_run.input, globs, f, m_inputs.ignoredCameras.data(),
                               m_inputs.markerSelection);
        }
    }
    auto writeSnapshot = [this](const GlobLists& lists, int frameNumber) {
        writeRawSnapshot(m_snapshot, lists, frameNumber, trackerCalibration);
    };
    FrameInputRecords records = inputRecords();
    // Just the tracked frame gets the snapshot function; the skipped frames above are read without
    // it and with the pending flag false.
    records.rawSnapshot = writeSnapshot;
    readFrame(records, m_run.rawInput, globs, inputFrame, m_inputs.ignoredCameras.data(),
              m_snapshot.pending, &m_inputs.loop, trackingOff);
    // With k = 10 and a skip of 2, 20 acquisition frames are due; if the clock shows 25, the lag
    // is 5. The time spent reading is included.
    m_lag = framesSinceStart(m_s.acquisitionRate, m_run.stages.runStart, timingNow()).whole -
            k * m_tskip;
    DataPendingInputs pending;
    pending.paced = m_s.paceToAcquisitionRate != 0;
    pending.trackedFrames = k;
    pending.trackingSkip = m_tskip;
    pending.framesSinceStart =
        framesSinceStart(m_s.acquisitionRate, m_run.stages.runStart, timingNow()).whole;
    m_dataPending = dataIsPending(pending, m_run.dataPending, reported);
    terminateOnStatusError();
    // An open mapping is not enough: unless an enabled camera shows an active marker id, the frame
    // counts as unmapped.
    if (mapped)
        mapped = anyActiveMarkerId(globs, m_tracking->disabledCameras(), m_inputs.inactiveMarkers);
    return mapped;
}

// The frame's marker weights: every analysis's keyed weights at the reported frame, then the
// run's weights from the problems, which the stages read.
void RunLoop::refreshMarkerWeights(int reported)
{
    // The keyed weights are evaluated into each analysis first, since the combined weights below
    // are computed from the problems.
    for (Problem& p : m_problems) {
        if (p.type != kProblemAnalyze) continue;
        if (VtDArray<float>* weights = p.analysis.markerWeights())
            p.analysis.evaluateKeyedMarkerWeights(*weights, reported);
    }
    computeMarkerWeights(m_commandWeights, m_normalisedWeights, m_problems);
    const int n = std::min(m_commandWeights.count(), m_inputs.markerWeights.count());
    // The values are written into the existing array because the stages hold its address;
    // assigning the whole array could move it.
    for (int m = 0; m < n; ++m) m_inputs.markerWeights[m] = m_commandWeights[m];
}

// With a controller: the frame number and, with a timecode, the frame timecode.
void RunLoop::sendFrameHead(int reported)
{
    ClientOutput& output = m_outputs->client;
    const int out = output.descriptor();
    // Both descriptors are tested: the first tells whether the run has a controller, the second
    // whether its client output can be written.
    if (m_outputs->controllerDescriptor < 0 || out < 0) return;
    writeMessageType(output, out, kFrameNumberMessageType);
    writeBigEndianInt(output, out, reported);
    const FrameTimecode& t = m_run.frameTimecode();
    // Negative hours mean no timecode, and the controller then gets the frame number alone. The
    // field is not part of the message.
    if (t.hours >= 0) {
        writeMessageType(output, out, kFrameTimecodeMessageType);
        const unsigned char bytes[5] = {4, static_cast<unsigned char>(t.hours),
                                        static_cast<unsigned char>(t.minutes),
                                        static_cast<unsigned char>(t.seconds),
                                        static_cast<unsigned char>(t.frames)};
        writeToClient(output, out, bytes, sizeof bytes);
    }
}

void RunLoop::frame()
{
    checkTerminationSignal();
    // A copy is taken because advanceTimecode changes the counter at the end, while the whole
    // frame has to work with one value.
    const int k = m_run.frameCounter;
    const int reported =
        reportedFrameNumber(k, m_tskip, m_skipped, m_s.startId, m_s.reverseIds != 0);
    const int inputFrame = inputFrameNumber(k, m_tskip, m_skipped);
    printReports(k, reported);
    TimingStack& timing = m_tracking->timing();
    timing.pushNow("Setup");
    const bool trackingOff = setupStage(k, reported);
    // switchTo closes the running stage and returns its time, so the sum goes to the stage just
    // finished and not to the one named in the call.
    m_run.stages[Stage::Setup] += timing.switchTo("Reading");
    const bool mapped = readingStage(k, reported, inputFrame, trackingOff);
    m_run.stages[Stage::Reading] += timing.switchTo("Sending");
    sendFrameHead(reported);
    if (trackingOff) {
        // Nothing else closes the frame when tracking is off, so the controller gets its frame end
        // here.
        if (m_outputs->controllerDescriptor >= 0) sendFrameEnd(m_outputs->client);
        m_run.stages[Stage::Sending] += timing.switchTo("Results");
        recordFrameOutputs(*m_outputs, m_run.input, m_tracking->globs(), inputFrame,
                           m_inputs.ignoredCameras.data(),
                           m_inputs.markerSelection);
        finishRunSnapshot(m_snapshot, m_run.problemFileSettings.problemParamFileNames);
        m_run.stages[Stage::Results] += timing.pop();
        // Comes after recording and the snapshot, because it moves the counter and timecode on to
        // the next frame.
        advanceTimecode(m_run.frameCounter, m_run.frameTimecode(), m_problems);
        return;
    }
    TrackingStageFrame frame;
    frame.frameCounter = k;
    frame.reportedFrameNumber = reported;
    frame.inputFrameNumber = inputFrame;
    frame.mapped = mapped;
    frame.inputMap = m_s.globIdMapFile != nullptr;
    frame.dataPending = m_dataPending;
    frame.measuredFrameRate = runMeasuredFrameRate(m_run.rates);
    // Taken before advanceTimecode below, so the stages work with the timecode that belongs to the
    // frame just read.
    frame.timecode = m_run.frameTimecode();
    // The Sending timer is still running at this point, so trackFrame takes over the timing stack
    // with that stage open.
    m_tracking->trackFrame(frame);
    advanceTimecode(m_run.frameCounter, m_run.frameTimecode(), m_problems);
    // The counter has already advanced, so an exit frame of 100 ends the run once frame 99 has
    // been tracked.
    if (m_s.exitFrame > 0 && m_run.frameCounter == m_s.exitFrame) Terminate(nullptr);
}

}  // namespace

// Does not return. Ownership of the outputs passes to the loop, while inputs is kept by reference
// and so has to live as long as the process.
void runTracking(TrackingInputs& inputs, std::unique_ptr<RunOutputs> outputs)
{
    // The run lives until Terminate ends the process.
    RunLoop& run = *new RunLoop(inputs, std::move(outputs));
    for (;;) run.frame();
}
