/*
 * Drives a tracking run: runTracking sets up the run's tables, wires them into the tracking stages
 * and into the records for controller commands and parameter re-reads, then loops over the frames.
 * A pass does the setup work, reads the input, announces the frame to the controller and either
 * records it untracked or hands it to the stages, and last advances the counter and timecode. The
 * tables are shared by address, so a re-read, which arrives through RunLoopRereadSeams, has to
 * change them in place between frames. The remaining functions supply frame numbers, timecodes,
 * selections and start-up state.
 */
#include "driver/run_loop.h"

#include "acquisition/camera_counts.h"
#include "calibration/calibration_drift.h"
#include "capture/raw_data_input.h"
#include "capture/reference_markers.h"
#include "clientlink/client_output.h"
#include "clientlink/value_channel.h"
#include "driver/backup_files.h"
#include "driver/backup_flush.h"
#include "driver/checked_writes.h"
#include "driver/data_pending.h"
#include "driver/drift_globals.h"
#include "driver/error_reports.h"
#include "driver/frame_input.h"
#include "driver/frame_input_state.h"
#include "driver/frame_stages.h"
#include "driver/mokar_main.h"
#include "driver/occlusion_fill.h"
#include "driver/reasonable_cost.h"
#include "driver/reinit_countdown.h"
#include "driver/run_create_motion_seams.h"
#include "driver/run_stage_seams.h"
#include "driver/run_state.h"
#include "driver/setup_stage.h"
#include "driver/snapshot.h"
#include "driver/startup_sequence.h"
#include "driver/stage_statistics.h"
#include "driver/terminate.h"
#include "driver/thread_worker_pool.h"
#include "driver/timing_stack.h"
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

// Used when no thread count is given or the given one is not valid; an unthreaded run gets 1
// instead.
constexpr int kDefaultThreads = 4;

// Sleeps in short steps, each followed by a look at a kill signal.
void sleepMilliseconds(int ms)
{
    // A zero or negative time returns at once, without a look at the signal.
    while (ms > 0) {
        const int step = ms < kTerminationCheckMilliseconds ? ms : kTerminationCheckMilliseconds;
        // The nanosecond part must stay below one second, so whole seconds are split off: a step
        // of 1500 gives 1 s and 500000000 ns.
        timespec t{step / 1000, static_cast<long>(step % 1000) * 1000000L};
        ::nanosleep(&t, nullptr);
        checkTerminationSignal();
        ms -= step;
    }
}

// Takes the next entry of a frame list when its frame index / tskip is k.
bool takeFrameListEntry(FrameList& list, int tskip, int k)
{
    // Just the entry at the cursor is compared, so the list has to be in ascending order; an entry
    // that does not match holds back those behind it.
    if (list.cursor >= static_cast<int>(list.frameIndices.size())) return false;
    // The integer division finds the tracked frame an index falls into: with a tskip of 3, the
    // indices 6, 7 and 8 all belong to k = 2.
    if (list.frameIndices[list.cursor] / tskip != k) return false;
    ++list.cursor;
    return true;
}

// Stops at the first glob whose marker is in use. A camera past the end of disabled counts as
// enabled and a marker past the end of inactive counts as active, so short lists exclude nothing
// by accident of their length.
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
    // For a count of 3 the selection becomes 1, 2, 3 and the inverse 0, 1, 2; a count of 0 empties
    // both.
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
    // The pointers refer to runTracking's argument and local records. Nothing is owned here, and a
    // change made through them is seen by the frame loop without copying back.
    TrackingInputs* inputs = nullptr;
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

// Gives Terminate the plain one-argument form in which the calibration and prediction statistics
// setup take their failure callback.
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
    explicit RunLoopRereadSeams(RereadTables& tables) : m_t(tables) {}
    // Only a run that uses reference markers reads them again.
    VtDArray<VtPoint> readReferencePoints(VtStr& error) override
    {
        // Two kinds of empty result leave here: with error untouched there was nothing to read,
        // with error set the reading failed.
        VtDArray<VtPoint> points;
        if (!*m_t.referenceOn || frameInputState().useOptical == 0) return points;
        const VtStr path = runReferencePath();
        std::ifstream in(path.c_str());
        if (!in.is_open()) {
            error = VtStr((std::string("Error reading ") + path.c_str() + ": " + std::strerror(errno)).c_str());
            return points;
        }
        // The number of markers in the file is not known beforehand, so the table has room for
        // kMaxRunMarkers rows and the result is sized from the count the reader returns.
        std::unique_ptr<float[][3]> table(new float[kMaxRunMarkers][3]);
        // The :: is needed: inside the class the plain name would find this method, not the free
        // reader.
        const int n = ::readReferencePoints(table.get(), kMaxRunMarkers, in, error, path);
        if (!error.isNull()) return points;
        points.resize(n);
        for (int i = 0; i < n; ++i) points[i] = VtPoint{table[i][0], table[i][1], table[i][2]};
        return points;
    }
    // Besides fresh, the call is given m_calibrationPath, which setupCalibration uses later; this
    // step therefore has to run before that one.
    void readTrackerParameters(TrackingParameters& fresh) override
    {
        const MokarSettings& s = runState().settings;
        TrackerParamsSource source;
        if (s.trackerParamFile != nullptr) source.rtparamsPath = s.trackerParamFile;
        source.controllerMode = s.controllerMode != 0;
        readMokarParamsFile(m_calibrationPath, nullptr, fresh, m_t.inputs->visibility, m_t.inputs->impulse, source);
    }
    void setupProblems(VtDArray<Problem>& problems) override
    {
        TrackingInputs& inputs = *m_t.inputs;
        // The totals go in through the shared pointers and are used right below for the marker
        // count and the selections, so this call must come first.
        setupProblemTypes(inputs.model, problems, *m_t.sysVarTotal, *m_t.markerTotal);
        trackedMarkerCount = *m_t.markerTotal;
        // After a re-read the selections cover the whole new range: a shorter or reordered list
        // from start-up is replaced by the identity.
        setIdentitySelection(inputs.markerSelection, inputs.markerInverse, *m_t.markerTotal);
        setIdentitySelection(inputs.sysVarSelection, inputs.sysVarInverse, *m_t.sysVarTotal);
    }
    void remapMarkerState(const VtDArray<int>& problemMap, const VtDArray<int>& markerMap,
                          const VtDArray<VtPoint>& newReference) override
    {
        TrackingInputs& inputs = *m_t.inputs;
        MarkerMotionState& motion = markerMotionState;
        TrackingMarkerState& markers = m_t.stages->markers();
        // Collects the addresses of the per-marker tables, which lie partly in the motion state,
        // partly in the stages and partly in the inputs, so that one call moves them from the old
        // numbering to the new.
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
        // Still the count from before the re-read, because the tables hold the old numbering until
        // they are remapped.
        tables.count = m_t.markerTableCount;
        ::remapMarkerState(markerMap, tables, m_t.tables->emptyFrameCounters, *m_t.tables->recent,
                           *m_t.tables->older, newReference, trackerCalibration);
        // Each table has to be remapped from the old size, so count is set again before each call
        // and does not depend on what the previous call left in it.
        int count = m_t.markerTableCount;
        remapMarkerTable(markerMap, markers.earlierRayCounts, count, 0);
        count = m_t.markerTableCount;
        remapMarkerFlags(markerMap, markers.seen, count);
        count = m_t.markerTableCount;
        remapMarkerFlags(markerMap, markers.previousSolvedValid, count);
        count = m_t.markerTableCount;
        remapMarkerTable(markerMap, inputs.markerWeights.data(), count, 1.0f);
        // Moves to the new size only after the last remap; the next re-read starts from this
        // count, and the loop's seeding reads it too.
        m_t.markerTableCount = markerMap.count();
        // The stages read the reference points in place (every marker slot is held).
        if (*m_t.referenceOn) {
            for (int m = 0; m < newReference.count() && m < inputs.referencePoints.count(); ++m)
                inputs.referencePoints[m] = toPoint(newReference[m]);
        }
        // The stages work on their own copy of the settings, so a change of the reference switch
        // has to be written there as well.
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
        const FrameInputState& input = frameInputState();
        // Tracking ends up off when the command line says so, when the problems' needs decide it
        // or when no optical input is needed. The result replaces the run's switch, which the loop
        // reads in the same frame.
        if (!input.opticalInputNeeded) off = true;
        *m_t.trackingOff = off;
        // The same formula and skip fallback as in the frame loop, so both agree on the number: at
        // frame counter 10 with a skip of 2, nothing ignored and start id 1 it is 21.
        const int frame = reportedFrameNumber(run.frameCounter, s.trackingSkip > 0 ? s.trackingSkip : 1,
                                              s.framesToSkip, s.startId, s.reverseIds != 0);
        setupTrackingCalibration(m_calibrationPath, frame, VtStr("drift_data.dat"), DRIFT_COMPENSATION != 0,
                                 input.opticalInputNeeded, off, trackerCalibration, *inputs.calibrationKeys,
                                 *currentCalibrationDrift, terminateWithMessage);
        // The distances belong to the problems before the re-read. They are marked unusable first
        // and measured again here just when reference markers are on.
        inputs.constraints.usable = false;
        if (*m_t.referenceOn) measureConstraintsFromReference(inputs);
        updateMarkerWeights(*m_t.markerWeights, *m_t.normalisedWeights, *m_t.tables->problems, *m_t.markerTotal);
        // Copied value by value into the array whose address the stages hold; assigning the whole
        // list could move its storage. Slots past the new list keep their values.
        for (int m = 0; m < m_t.markerWeights->count() && m < inputs.markerWeights.count(); ++m)
            inputs.markerWeights[m] = (*m_t.markerWeights)[m];
        RealEnv environment;
        setupPredictionStats(runState().predictionStats, off, s.predictionStatsFile,
                             terminateWithMessage, environment);
    }
    void flushBackups() override { flushBackupFiles(*m_t.tables->status); }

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

// Gives the number of threads including the calling one: 1 when not threaded, the default for a
// missing or invalid value, otherwise the value itself, from 1 to 1024.
int parseThreadCount(const char* value, bool threaded)
{
    if (!threaded) return 1;
    if (value == nullptr) return kDefaultThreads;
    char* end = nullptr;
    // strtol reports an out-of-range number through errno and does not clear it, so an earlier
    // error would otherwise reject a valid value.
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    // The whole text must be the number: 8 is taken, while 8x, 0 and 2000 print the message and
    // give the default.
    if (end != value && *end == '\0' && errno == 0 && n > 0 && n <= 1024) {
        return static_cast<int>(n);
    }
    std::fputs("QUARN_MOKAR_THREADS is invalid\n", stderr);
    return kDefaultThreads;
}

// Sets a selection from external ids, which count from 1. The list is checked completely before
// anything is written, so a rejected list leaves the earlier selection as it was.
bool setSelectionList(SelectionList& selection, const VtDArray<int>& list, int n)
{
    for (int id : list) {
        if (id < 1 || id > n) {
            std::fprintf(stderr, "Selection id %d is outside 1..%d.\n", id, n);
            return false;
        }
    }
    selection.list = list;
    selection.inverse.assign(n, -1);
    // Maps an external id less one back to its run index: the list 3, 1 with n = 4 gives the
    // inverse 1, -1, 0, -1, where -1 means not selected. For an id listed twice the later position
    // stays.
    for (int i = 0; i < list.count(); ++i) selection.inverse[list[i] - 1] = i;
    return true;
}

// The range is half open and both pointers must lie in the same array, with first not behind end;
// equal pointers give an empty list.
VtDArray<VtPoint> pointsFromRange(const VtPoint* first, const VtPoint* end)
{
    VtDArray<VtPoint> points(static_cast<int>(end - first));
    for (int i = 0; first + i != end; ++i) points[i] = first[i];
    return points;
}

// The frame counter moves on with or without a timecode; negative hours mark a missing timecode,
// which then stays as it is.
void advanceTimecode(int& frameCounter, FrameTimecode& t)
{
    ++frameCounter;
    if (t.hours < 0) return;
    // Each return ends the carry as soon as a part does not overflow. There are two fields to a
    // frame and 30 frames to a second, so 1:02:03 frame 29 field 1 becomes 1:02:04 frame 0 field
    // 0.
    if (++t.field < 2) return;
    t.field = 0;
    if (++t.frames < 30) return;
    t.frames = 0;
    if (++t.seconds < 60) return;
    t.seconds = 0;
    if (++t.minutes < 60) return;
    t.minutes = 0;
    // Hours run to 99 rather than 23 before they wrap, which keeps them within what
    // isValidTimecode accepts.
    if (++t.hours >= 100) t.hours = 0;
}

// The upper limits are the last values advanceTimecode reaches before it wraps. The field is not
// looked at, and negative hours, the mark for no timecode, fail the test.
bool isValidTimecode(const FrameTimecode& t)
{
    return t.hours >= 0 && t.hours <= 99 && t.minutes >= 0 && t.minutes <= 59 && t.seconds >= 0 &&
           t.seconds <= 59 && t.frames >= 0 && t.frames <= 29;
}

void printTimecodeCommas(std::FILE* out, const FrameTimecode& t)
{
    std::fprintf(out, "%d,%d,%d,%d", t.hours, t.minutes, t.seconds, t.frames);
}

// Input frames count from 1: with a skip of 3 and 10 ignored frames, k = 0, 1 and 2 read the
// frames 11, 14 and 17.
int inputFrameNumber(int frameCounter, int trackingSkip, int framesSkipped)
{
    return frameCounter * trackingSkip + framesSkipped + 1;
}

// Uses the offset of inputFrameNumber without the added 1, since startId already names the first
// frame. With a start id of 100, a skip of 3 and 10 ignored frames, k = 2 reports 116, or 84 with
// reversed ids.
int reportedFrameNumber(int frameCounter, int trackingSkip, int framesSkipped, int startId,
                        bool reverseIds)
{
    const int offset = frameCounter * trackingSkip + framesSkipped;
    return reverseIds ? startId - offset : startId + offset;
}

// Handed to readFrame as a callback by the frame loop. It builds the frame in the input state's
// scratch record, so that content lasts only until the record is next filled.
void writeRawSnapshot(const GlobLists& lists, int frameNumber)
{
    VhRDFrame& frame = frameInputState().rawDataScratch;
    makeRawDataFrame(frame, lists, frameNumber, false);
    saveRawSnapshot(snapshotInfo(), frame);
}

// An empty result means that the run goes without reference markers. A file named in the settings
// is read in any case; the id map and the pattern test matter only when none is named.
VtDArray<Point> readRunReferencePoints(const MokarSettings& s, const VtDArray<Problem>& problems,
                                       int markerCount)
{
    VtDArray<Point> points;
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
    auto table = std::make_unique<float[][3]>(static_cast<size_t>(markerCount));
    loadReferenceMarkers(table.get(), markerCount, path.c_str(), nullptr);
    points.resize(markerCount);
    for (int m = 0; m < markerCount; ++m) points[m] = toPoint(table[m]);
    return points;
}

// Puts the per-camera lists in their state before the first frame; recent, older and occlusions
// must have at least as many cameras as globs.
void clearCameraBuffers(GlobLists& globs, PrevGlobLists& recent, PrevGlobLists& older,
                        Occlusions& occlusions, int markerCount)
{
    for (int c = 0; c < globs.count(); ++c) {
        globs[c].count = 0;
        recent[c].count = 0;
        // The older list counts as full, with one entry per marker, yet each entry holds -1 for no
        // marker. The ids are cleared up to kMaxMarkers, so slots beyond the present marker count
        // are covered too.
        older[c].count = markerCount;
        for (int m = 0; m < kMaxMarkers; ++m) older[c].entries[m].markerId = -1;
        occlusions[c].count = 0;
    }
}

// Without a list of active cameras none is disabled. With one, a camera past its end counts as
// disabled: the list 1, 0 for three cameras gives false, true, true.
void cameraDisabledFlags(VtDArray<bool>& flags, int cameraCount,
                         const VtNullable<VtDArray<int>>& activeCameras)
{
    flags.assign(cameraCount, false);
    if (activeCameras.isNull) return;
    const VtDArray<int>& active = activeCameras.value;
    for (int c = 0; c < cameraCount; ++c) flags[c] = !(c < active.count() && active[c] != 0);
}

// Runs the frame loop, which has no exit of its own: the run ends by ending the process. The
// locals below therefore stay alive for the whole run, and the stages, commands and re-read may
// keep pointers to them.
void runTracking(TrackingInputs& inputs)
{
    RunState& run = runState();
    MokarSettings& s = run.settings;
    // A skip below 1 counts as 1; tskip is a divisor in takeFrameListEntry, so it must not be 0.
    const int tskip = s.trackingSkip > 0 ? s.trackingSkip : 1;
    const int skipped = s.framesToSkip;
    // Settled once for the run. The loop combines it with the controller's switch by or, so the
    // switch cannot turn tracking on when this is true.
    const bool trackingAlwaysOff = s.noTracking != 0 || !frameInputState().opticalInputNeeded;
    const int cameras = run.cameraCount;
    // Capped at kMaxMarkers, the number of slots the per-marker arrays are held at.
    const int markerCount = std::min(inputs.markerSelection.count(), kMaxMarkers);
    VtDArray<Problem>& problems = runState().problems;

    // Threads and buffers, once for the run.
    const int threads = parseThreadCount(std::getenv("QUARN_MOKAR_THREADS"), true);
    if (run.stderrIsTerminal) std::fprintf(stderr, "mokar: Using %d threads.\n", threads);
    // The run's tables live until the process exits.
    ThreadWorkerPool& pool = *new ThreadWorkerPool();
    // The calling thread works along with the pool, so one thread fewer is started: 3 for a count
    // of 4, none for 1.
    pool.start(threads - 1);
    addWorkerPoolShutdownStep(pool);

    // Sized before its address goes to the stages and to readFrame; a later resize could move the
    // array away from them.
    inputs.ignoredCameras.resize(cameras, 0);
    GlobLists& globs = *new GlobLists(cameras);
    PrevGlobLists& recent = *new PrevGlobLists(cameras);
    PrevGlobLists& older = *new PrevGlobLists(cameras);
    Occlusions& occlusions = *new Occlusions(cameras);
    VtDArray<int> emptyFrameCounters(cameras, 0);
    clearCameraBuffers(globs, recent, older, occlusions, markerCount);
    VtDArray<bool> disabled;
    // Assigns all flags anew, so it has to come before markDisabledCameras, whose marks it would
    // otherwise wipe out.
    cameraDisabledFlags(disabled, cameras, inputs.activeCameras);
    if (!inputs.trackingDisabledCameraIds.isNull) {
        markDisabledCameras(disabled, inputs.trackingDisabledCameraIds.value);
    }
    if (run.motionFile != nullptr) {
        std::fprintf(run.motionFile, "%d\n", -1);
        std::fprintf(run.motionFile, "%d\n", inputs.sysVarSelection.count());
        // Flushing the header here brings a write error to light before the first frame is
        // tracked.
        flushOrTerminate(run.motionFile, s.motionFile);
    }
    // Every marker slot, so that a re-read can grow the run in place (the stages keep the
    // tables' addresses).
    if (inputs.markerWeights.count() < kMaxMarkers) inputs.markerWeights.resize(kMaxMarkers, 1.0f);
    if (inputs.inactiveMarkers.count() < kMaxMarkers) inputs.inactiveMarkers.resize(kMaxMarkers, 0);

    // Reference markers.
    if (!trackingAlwaysOff && markerCount > 0) {
        inputs.referencePoints = readRunReferencePoints(s, problems, markerCount);
    }
    // Too few points leave reference markers off. The test of markerCount is needed because a run
    // without markers would pass the comparison as 0 >= 0.
    bool referenceOn = !trackingAlwaysOff && inputs.referencePoints.count() >= markerCount &&
                       markerCount > 0;
    if (referenceOn) {
        // Every marker slot, so that a re-read can replace the points in place.
        if (inputs.referencePoints.count() < kMaxMarkers)
            inputs.referencePoints.resize(kMaxMarkers, Point{0.0f, 0.0f, 0.0f});
        // Runs before the reference offset is added to the points further down; a shift common to
        // all points does not change the distances between them.
        RunLoopRereadSeams::measureConstraintsFromReference(inputs);
    }
    // The controller's value channel, one value per selected system variable.
    if (s.controllerMode != 0 && run.valueChannel == nullptr)
        run.valueChannel = valueChannelCreateShm(inputs.sysVarSelection.count(), s.controllerPort);

    // The stages over the run's tables.
    TrackingStatus status(cameras, problems.count());
    MarkerStatistics markerStatistics;
    markerStatistics.cameraBytes.assign(cameras, 0);
    AnalysisModel& model = *new AnalysisModel();  // lives for the process
    RunCreateMotionSeamSettings createMotionSettings;
    createMotionSettings.controllerMode = s.controllerMode != 0;
    createMotionSettings.analysisModelSet = !run.problemFileSettings.analysisModelPath.isNull();
    RunCreateMotionSeams createMotionSeams(createMotionSettings, model);
    // Frame counters start at 0, so -1 is a value no frame has: no motion so far, and likewise no
    // solve in the next line.
    int lastMotionFrame = -1;
    run.lastSolveFrame = -1;

    TrackingStageSettings settings;
    settings.feedback = s.feedback != 0;
    settings.errorTolerance = trackerSettings.errorTolerance;
    settings.errorToleranceSquared = trackerSettings.errorToleranceSquared;
    settings.filterLevel = trackerSettings.filterLevel;
    settings.patternTolerance = trackerSettings.patternTolerance;
    settings.calibrationError = trackerSettings.errorTolerance;
    settings.floorY = trackerSettings.floorY;
    settings.impulse = inputs.impulse;
    // A radius of 0 or less leaves the setting null, which stands for a defaulted radius.
    if (inputs.markerRadius > 0.0f) settings.markerRadius = VtNullable<float>(inputs.markerRadius);
    settings.predictionWeight = inputs.predictionWeight;
    settings.referenceOn = referenceOn;
    settings.driftOn = DRIFT_COMPENSATION != 0;
    settings.controller = s.controllerMode != 0;
    // These options hold their own copies of the filter level, tolerance and prediction weight. A
    // later change has to be written in both places, as the loop does for the prediction weight.
    CreateMotionOptions& cm = settings.createMotion;
    cm.filterLevel = trackerSettings.filterLevel;
    cm.predictionWeight = inputs.predictionWeight;
    cm.errorTolerance = trackerSettings.errorTolerance;
    cm.frameSkip = s.frameSkip;
    cm.autoScale = trackerSettings.autoScale;
    cm.markerSwitch = s.sendMarkers != 0;
    cm.controllerMode = s.controllerMode != 0;
    cm.valueChannelServer = s.serverMode != 0;
    cm.motionFileOpen = run.motionFile != nullptr;
    cm.reverseIds = s.reverseIds != 0;
    cm.startId = s.startId;
    cm.startOffset = skipped;
    cm.trackingSkip = tskip;
    cm.markerLossFile = run.markerLossFile;
    if (s.markerLossFile != nullptr) cm.markerLossFileName = s.markerLossFile;

    // The stages keep this struct by value, so it must be filled before they are constructed;
    // after that only changes behind the pointers reach them.
    TrackingStageTables tables;
    tables.globs = &globs;
    tables.recent = &recent;
    tables.older = &older;
    tables.emptyFrameCounters = emptyFrameCounters.data();
    tables.occlusions = &occlusions;
    tables.inactiveMarkers = inputs.inactiveMarkers.data();
    tables.problems = &problems;
    tables.markerWeights = inputs.markerWeights.data();
    tables.referencePoints = referenceOn ? inputs.referencePoints.data() : nullptr;
    tables.results = &markerResultTable;
    tables.motion = &markerMotionState;
    tables.constraints = &inputs.constraints;
    tables.markerStatistics = &markerStatistics;
    tables.status = &status;
    tables.stages = &run.stages;
    tables.model = &model;
    tables.createMotionSeams = &createMotionSeams;
    tables.calibration = &trackerCalibration;
    tables.ignoredCameras = inputs.ignoredCameras.data();
    tables.markerSelection = &inputs.markerSelection;
    tables.markerCount = markerCount;
    tables.lastSolveFrame = &run.lastSolveFrame;
    tables.lastMotionFrame = &lastMotionFrame;
    RunStageSeamSettings seamSettings;
    seamSettings.errorTolerance = trackerSettings.errorTolerance;
    seamSettings.markerRadius = settings.markerRadius;
    seamSettings.patternTolerance = trackerSettings.patternTolerance;
    seamSettings.acquisitionRate = trackerSettings.acquisitionRate;
    seamSettings.feedback = settings.feedback;
    seamSettings.normality = s.normality;
    seamSettings.speed = s.speed;
    // Without controller mode the seams get -1 in place of a descriptor.
    seamSettings.controllerDescriptor = settings.controller ? run.outputDescriptor : -1;
    seamSettings.drift = currentCalibrationDrift;
    seamSettings.calibration = &trackerCalibration;
    seamSettings.predictionWeight = inputs.predictionWeight;
    seamSettings.disabledCameras = &disabled;
    seamSettings.referencePositions = referenceOn ? inputs.referencePoints.data() : nullptr;
    seamSettings.rerefFrame = &run.rerefFrame;
    seamSettings.minVisibility = s.minVisibility;
    seamSettings.minKeepVisibility = s.minKeepVisibility;
    seamSettings.assignmentAccuracy = assignmentAccuracy();
    // The stages need the seams in their constructor and the seams need the stages, so the seams
    // are built first and get the stages by attach, before the first runFrame.
    RunStageSeams& stageSeams = *new RunStageSeams(seamSettings, tables, &pool);
    TrackingStages& stages = *new TrackingStages(settings, tables, stageSeams);
    stageSeams.attach(stages);

    run.frameCounter = 0;
    if (skipped > 0) {
        std::fprintf(stderr, "Ignoring the first %d frames\n", skipped);
        // Ignored frames are still read, to move the input on. They have the numbers 1 to skipped,
        // and the first tracked frame follows as skipped + 1.
        for (int f = 1; f <= skipped; ++f) {
            readFrame(run.rawInput, globs, f, inputs.ignoredCameras.data(), false, &inputs.loop,
                      true);
        }
    }
    // Seed the markers from their reference positions.
    MarkerMotionState& motion = markerMotionState;
    for (int m = 0; m < markerCount; ++m) {
        if (referenceOn) {
            Point p = inputs.referencePoints[m];
            p.x += trackerSettings.referenceOffset.x;
            p.y += trackerSettings.referenceOffset.y;
            p.z += trackerSettings.referenceOffset.z;
            // The offset is stored in the reference points themselves, so predictions seeded from
            // them later include it as well.
            inputs.referencePoints[m] = p;
            // All three positions start at the same point and the velocity at zero, so a seeded
            // marker begins at rest.
            motion.finalPositions[m] = p;
            motion.previousFinalPositions[m] = p;
            motion.lastSolvedPositions[m] = p;
            // Zero, since the position comes from the reference and not from camera rays.
            stages.markers().lastRayCounts[m] = 0;
            stages.markers().earlierRayCounts[m] = 0;
        }
        motion.velocities[m] = Point{0.0f, 0.0f, 0.0f};
    }
    // The clock starts only now, so neither the set-up nor the ignored frames count in the pacing
    // and the lag.
    run.stages.runStart = timingNow();
    status.reset();
    run.stages.lastStatusTime = run.stages.runStart;
    // 0 is what a reinit at the first frame would leave here, as the loop stores the frame counter
    // k in it.
    int reinitFrame = 0;
    int lag = 0;

    // The Setup stage's controller commands and parameter re-read.
    ControllerSwitches switches;
    switches.trackingOff = s.noTracking != 0;
    switches.markerSwitch = s.sendMarkers;
    // markerTotal and sysVarTotal are the live counts, which a re-read changes through pointers;
    // markerCount keeps the value from start-up.
    int markerTotal = markerCount;
    int sysVarTotal = inputs.sysVarSelection.count();
    VtDArray<float> commandWeights;     // the commands' raw and normalised marker weights
    VtDArray<float> normalisedWeights;
    VtDArray<Constraint_t> constraintParams;  // the commands' CONSTRAINT entries
    PatternInfoList patternInfo;
    // The run's reference points as the re-read compares them (the old numbering).
    VtDArray<VtPoint> rereadReference;
    // Copied after the seeding loop above, so these points already contain the reference offset.
    if (referenceOn) {
        rereadReference.resize(markerCount);
        for (int m = 0; m < markerCount; ++m) rereadReference[m] = toVtPoint(inputs.referencePoints[m]);
    }
    // Shared by the commands and the re-read; the loop carries it over into the stages' settings
    // in each frame.
    float markerRadius = inputs.markerRadius;

    ControllerCommandRun commandRun;
    commandRun.controllerDescriptor = run.controllerDescriptor;
    commandRun.trackingSkip = tskip;
    commandRun.switches = &switches;
    commandRun.lastReinitFrame = &reinitFrame;
    commandRun.problems = &problems;
    commandRun.markerDisabled = &inputs.inactiveMarkers;
    commandRun.markerWeights = &commandWeights;
    commandRun.normalisedWeights = &normalisedWeights;
    commandRun.model = inputs.model;
    commandRun.sysVarTotal = &sysVarTotal;
    commandRun.markerTotal = &markerTotal;
    commandRun.constraints = &constraintParams;
    commandRun.problemFileSettings = &run.problemFileSettings;
    commandRun.drift = currentCalibrationDrift;
    commandRun.patternInfo = &patternInfo;
    commandRun.visibility = &inputs.visibility;
    commandRun.impulse = &inputs.impulse;
    commandRun.markerRadius = &markerRadius;
    commandRun.disabledCameras = &disabled;
    commandRun.hosts = &acquireHostTable;
    DriverCommandSeams commandSeams(status);

    // Points to the same problems, totals, radius, camera flags and tracking switch as commandRun,
    // so the re-read starts from whatever the commands have set.
    ParameterRereadRun reread;
    reread.problems = &problems;
    reread.constraints = &inputs.constraints.list;
    reread.problemFileSettings = &run.problemFileSettings;
    reread.constraintParams = &run.constraintParams;
    reread.referencePoints = &rereadReference;
    reread.referenceOn = &referenceOn;
    reread.referenceOffset = toVtPoint(trackerSettings.referenceOffset);
    reread.sysVarTotal = &sysVarTotal;
    reread.markerTotal = &markerTotal;
    reread.markerRadius = &markerRadius;
    reread.disabledCameras = &disabled;
    reread.predictionWeight = &inputs.predictionWeight;
    reread.trackingOff = &switches.trackingOff;
    reread.controllerMode = s.controllerMode != 0;
    reread.valueChannel = &run.valueChannel;
    reread.valueChannelKey = s.controllerPort;
    RereadTables rereadTables;
    rereadTables.inputs = &inputs;
    rereadTables.stages = &stages;
    rereadTables.tables = &tables;
    rereadTables.markerTotal = &markerTotal;
    rereadTables.sysVarTotal = &sysVarTotal;
    rereadTables.markerTableCount = markerCount;
    rereadTables.referenceOn = &referenceOn;
    rereadTables.trackingOff = &switches.trackingOff;
    rereadTables.markerWeights = &commandWeights;
    rereadTables.normalisedWeights = &normalisedWeights;
    RunLoopRereadSeams rereadSeams(rereadTables);

    SetupCommandsRun setup;
    setup.commands = &commandRun;
    setup.commandSeams = &commandSeams;
    setup.reread = &reread;
    setup.rereadSeams = &rereadSeams;
    setup.reloadFrame = s.paramReloadFrame;
    setup.reloadPath = s.paramReloadFile;
    setup.trackerParamPath = &s.trackerParamFile;
    ControllerCommands commands;

    for (;;) {
        checkTerminationSignal();
        // Stays fixed for the whole pass, since the counter moves on only at the end, in
        // advanceTimecode.
        const int k = run.frameCounter;
        const int reported = reportedFrameNumber(k, tskip, skipped, s.startId, s.reverseIds != 0);
        const int inputFrame = inputFrameNumber(k, tskip, skipped);
        if (timingStatisticsDue(k, tskip, run.stderrIsTerminal)) {
            TimingReportInput report;
            report.frameCounter = k;
            report.reportedFrameNumber = reported;
            report.trackingSkip = tskip;
            report.acquisitionRate = s.acquisitionRate;
            report.showLag = s.paceToAcquisitionRate != 0;
            // Still the lag of the previous frame; this frame's is known only after its input has
            // been read.
            report.lag = lag;
            printTimingStatistics(stderr, run.stages, report, timingNow());
        }
        // From here one stage timer is open at a time, and each switch adds the elapsed time to
        // the stage it closes. The untracked path closes the last one itself, while the tracked
        // path leaves Sending open for runFrame to close.
        timingPush("Setup");
        if (s.frameDelayMs > 0) sleepMilliseconds(s.frameDelayMs);
        // Cleared ahead of the commands and the re-read, which also work on the problems; clearing
        // afterwards would drop a request made in this frame.
        for (Problem& p : problems) p.resetPending = false;
        if (takeFrameListEntry(s.rerefFrames, tskip, k)) run.rerefFrame = k;
        if (takeFrameListEntry(s.reinitFrames, tskip, k)) reinitFrame = k;
        fillOcclusionLists(occlusions, inputs.occlusions.get(), inputs.occlusionCount, reported);
        // Comes after the list lookup, so a listed frame takes effect in this same pass. A frame
        // that a command writes to reinitFrame further down is first read here in the next pass.
        advanceReinitCountdowns(k, reinitFrame, referenceOn);
        if (k > 0 && statusReportDue(k, tskip, s.acquisitionRate)) {
            StatusReportInput report;
            report.frameCounter = k;
            report.reportedFrameNumber = reported;
            report.trackingSkip = tskip;
            report.acquisitionRate = s.acquisitionRate;
            report.stderrIsTerminal = run.stderrIsTerminal;
            report.statusFilePath = s.statusFile;
            report.streamLog = &run.streamWriter;
            makeStatusReport(stderr, run.stages, status, report, timingNow(), {});
        }
        // Commands and a re-read may change problems, markers, weights and switches, so the
        // settings and predictions below are taken only after this call.
        runSetupCommands(commands, setup, k);
        // The request switches act once: each is passed on and cleared, or it would be repeated in
        // the next frame.
        if (switches.sendGlobs) {
            stages.requestGlobs();
            switches.sendGlobs = false;
        }
        if (switches.snapshot) {
            // Set before the read below, which gets this flag, so the snapshot can be taken from
            // the current frame.
            snapshotInfo().pending = true;
            switches.snapshot = false;
        }
        // The stages copied their settings when they were built, so values that commands or a
        // re-read may have changed are written to that copy in each frame.
        TrackingStageSettings& live = stages.liveSettings();
        // A radius of 0 or less is not passed on; the stages then keep the one they have.
        if (markerRadius > 0.0f) live.markerRadius = VtNullable<float>(markerRadius);
        live.predictionWeight = inputs.predictionWeight;
        live.createMotion.predictionWeight = inputs.predictionWeight;
        live.createMotion.markerSwitch = switches.markerSwitch != 0;
        const bool trackingOff = trackingAlwaysOff || switches.trackingOff;
        // While seeding, the predictions come from the reference points.
        if (referenceOn && predictionReseedFrames() != 0) {
            // Uses the count after the latest re-read rather than the one from start-up, and no
            // more markers than there are reference points.
            const int seeded = std::min(rereadTables.markerTableCount, inputs.referencePoints.count());
            buildMarkerPredictions(seeded, emptyFrameCounters.data(), recent, older, true,
                                   seeded, motion.visible, motion.velocityValid,
                                   motion.lastSolved, motion.solvedVelocityValid,
                                   motion.solvedVelocities, trackerCalibration,
                                   inputs.referencePoints.data());
        }
        // The cost comes from the prediction statistics, which are loaded only for a run
        // that tracks; a frame without tracking neither needs nor sets it.
        if (!trackingOff) updateReasonableCost(inputs.predictionWeight, run.predictionStats);
        // A first estimate: ids may come from a mapping while tracking is off, in the frames 0 and
        // 1 of a run with an id map file, or while the input has a mapping open. What was really
        // read decides below.
        bool mapped = trackingOff || (k <= 1 && s.globIdMapFile != nullptr) ||
                      globIdMappingIsOpen(run.rawInput);

        run.stages[Stage::Setup] += timingSwitch("Setup", "Reading");
        // Waits until the clock has reached this frame's offset in input frames: k = 10 with a
        // skip of 2 waits for 20 frames since the start. Sleeping a millisecond at a time lets a
        // kill signal end the wait.
        if (s.paceToAcquisitionRate != 0) {
            while (framesSinceStart(s.acquisitionRate, run.stages.runStart, timingNow()).whole <
                   k * tskip) {
                ::usleep(1000);
                checkTerminationSignal();
            }
        }
        // Frame 0 has no tracked frame before it, and with a skip of 1 there is nothing in
        // between.
        if (k >= 1 && tskip >= 2) {
            for (int j = 0; j <= tskip - 2; ++j) {
                // Goes through the frames between the last tracked one and this one: with k = 2, a
                // skip of 3 and 10 ignored frames the last was 14, so 15 and 16 are read here and
                // 17 below.
                const int f = (k - 1) * tskip + skipped + 2 + j;
                // The snapshot argument is false here, so a pending snapshot waits for the tracked
                // frame.
                readFrame(run.rawInput, globs, f, inputs.ignoredCameras.data(), false,
                          &inputs.loop, true);
                // The frames in between skip the stages, so their outputs have to be recorded
                // here.
                recordFrameOutputs(globs, f, inputs.ignoredCameras.data(), inputs.markerSelection);
            }
        }
        SnapshotInfo& snapshot = snapshotInfo();
        readFrame(run.rawInput, globs, inputFrame, inputs.ignoredCameras.data(),
                  snapshot.pending, &inputs.loop, trackingOff, &writeRawSnapshot);
        // Input frames that the run is behind the clock, waiting and reading included: 25 elapsed
        // frames at k = 10 with a skip of 2 give 5. A negative value means the run is ahead.
        lag = framesSinceStart(s.acquisitionRate, run.stages.runStart, timingNow()).whole - k * tskip;
        DataPendingInputs pending;
        pending.paced = s.paceToAcquisitionRate != 0;
        pending.trackedFrames = k;
        pending.trackingSkip = tskip;
        pending.framesSinceStart =
            framesSinceStart(s.acquisitionRate, run.stages.runStart, timingNow()).whole;
        const bool dataPending = dataIsPending(pending, reported);
        terminateOnStatusError();
        // Needs the globs just read. Unless an enabled camera holds the id of an active marker,
        // the stages are told that the frame is not mapped.
        if (mapped) mapped = anyActiveMarkerId(globs, disabled, inputs.inactiveMarkers);
        run.stages[Stage::Reading] += timingSwitch("Reading", "Sending");
        const int out = clientOutput().descriptor;
        if (run.controllerDescriptor >= 0 && out >= 0) {
            writeMessageType(out, kFrameNumberMessageType);
            writeBigEndianInt(out, reported);
            const FrameTimecode& t = run.frameTimecode();
            // Negative hours mean there is no timecode; the controller then gets the frame number
            // alone.
            if (t.hours >= 0) {
                writeMessageType(out, kFrameTimecodeMessageType);
                const unsigned char bytes[5] = {4, static_cast<unsigned char>(t.hours),
                                                static_cast<unsigned char>(t.minutes),
                                                static_cast<unsigned char>(t.seconds),
                                                static_cast<unsigned char>(t.frames)};
                writeToClient(out, bytes, sizeof bytes);
            }
        }

        // An untracked frame bypasses runFrame, so this branch must itself send the frame end,
        // record the outputs and close the timer.
        if (trackingOff) {
            if (run.controllerDescriptor >= 0) sendFrameEnd();
            run.stages[Stage::Sending] += timingSwitch("Sending", "Results");
            recordFrameOutputs(globs, inputFrame, inputs.ignoredCameras.data(),
                               inputs.markerSelection);
            run.stages[Stage::Results] += timingPop("Results");
            // Needed before the continue, or the next pass would handle the same frame counter
            // again.
            advanceTimecode(run.frameCounter, run.frameTimecode());
            continue;
        }
        TrackingStageFrame frame;
        frame.frameCounter = k;
        frame.reportedFrameNumber = reported;
        frame.inputFrameNumber = inputFrame;
        frame.mapped = mapped;
        frame.inputMap = s.globIdMapFile != nullptr;
        frame.dataPending = dataPending;
        // The value updateReasonableCost left for this frame; tracking is on at this point, so
        // that call has been made.
        frame.statsThreshold = reasonableCost();
        stages.runFrame(frame);
        advanceTimecode(run.frameCounter, run.frameTimecode());
        // Compared after the counter has moved on: an exit frame of 5 ends the run once the frame
        // with k = 4 has been tracked. Zero or less sets no limit.
        if (s.exitFrame > 0 && run.frameCounter == s.exitFrame) Terminate(nullptr);
    }
}
