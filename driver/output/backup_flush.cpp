/*
 * Turns a run's finished recordings over to their temporary names and starts new ones while the
 * run goes on. A flush closes and moves the backups, saves the drift record, rebuilds the IMU
 * sources, opens new backup files and then shifts the frame counters and status times to a new
 * zero. The remaining functions gather drift records and output settings from program globals for
 * callers that pass none. The order matters: an old file must be off its name before a new one is
 * opened there.
 */
#include "driver/output/backup_flush.h"

#include "acquisition/acquire_hosts.h"
#include "audio/audio_recorder.h"
#include "capture/imu_data_file.h"
#include "capture/stream_timing.h"
#include "driver/output/backup_files.h"
#include "driver/output/checked_writes.h"
#include "driver/run/drift_globals.h"
#include "driver/input/frame_input_state.h"
#include "driver/input/imu_sources.h"
#include "driver/output/run_outputs.h"
#include "driver/run/run_state.h"
#include "driver/shell/terminate.h"
#include "params/mokar_params.h"
#include "system/timing_clock.h"
#include "tracking/marker_result_table.h"

#include <algorithm>
#include <cstdio>

namespace {

// Closes a finished FILE backup (a failed close loses data: it ends the run) and moves it to
// its ".tmp" name.
void finishFileBackup(std::FILE*& file, const char* name, const char* renameWhat)
{
    if (file == nullptr) return;
    std::FILE* finished = file;
    // The shared handle is cleared before the close, so a run ended by terminateOnWriteError does
    // not find a closed stream in RunOutputs and close it again.
    file = nullptr;
    // The rename comes only after a good close: a backup whose close failed keeps its own name and
    // does not reach the temporary one.
    if (std::fclose(finished) != 0) terminateOnWriteError(name);
    moveToTemporaryName(name, renameWhat);
}

} // namespace

bool flushBackupFiles(RunOutputs& outputs, TrackingStatus& status)
{
    return flushBackupFiles(programFlushRecords(outputs), status);
}

bool flushBackupFiles(const BackupFlushRecords& records, TrackingStatus& status)
{
    RunState& run = runState();
    FrameInputState& input = runState().input;
    const MokarSettings& settings = run.settings;
    const int64_t start = timingNow();

    RunOutputs& outputs = records.outputs;
    finishFileBackup(outputs.backupGlobDataFile, settings.backupGlobDataFile,
                     "renaming backup globs file");
    finishFileBackup(outputs.backupGlobIdFile, settings.backupGlobIdFile,
                     "renaming backup map file");
    if (runState().imuWriter.isOpen()) {
        if (!runState().imuWriter.close()) terminateOnWriteError(settings.backupImuFile);
        moveToTemporaryName(settings.backupImuFile, "renaming backup imu file");
    }
    if (streamLogIsOpen()) {
        std::fputs("Closing stream log\n", stderr);
        if (!runState().streamWriter.close()) terminateOnWriteError(settings.backupStreamFile);
        moveToTemporaryName(settings.backupStreamFile, "renaming stream log file");
    }

    bool saved = true;
    // A failed save does not stop the flush; it only becomes the return value. The save has to
    // precede restart() below, which begins the drift history again.
    if (records.drift != nullptr)
        saved = saveDriftData(*records.drift, records.calibration, records.driftOutputs);
    if (input.audioRecordingStarted && run.audioRecorder != nullptr) {
        run.audioRecorder->restartWriter();
    }
    if (input.imuSources.count() > 0) freeIMUSources(input.imuSources);
    if (input.imuInputUsed) {
        setupIMUSources();
        startIMUSources();
    }
    if (input.useOptical == 0) requireTimingSource();

    if (settings.backupGlobDataFile != nullptr) openBackupGlobDataFile(outputs);
    if (settings.backupGlobIdFile != nullptr) openBackupGlobIdFile(outputs);
    // Written after the IMU sources are set up again, since the descriptors list one stream per
    // source.
    if (settings.backupStreamFile != nullptr) writeStreamDescriptors();
    // The next animated calibration starts at this flush.
    if (records.driftCompensation && records.drift != nullptr) records.drift->restart();

    // The frame numbering starts again; the marks keep their distance to the current frame.
    input.timecodeScanPosition = 0;
    // The old count is kept because frameCounter is zeroed below. With 500 frames counted, a
    // lastSolveFrame of 498 becomes -2, still two frames behind the new count of 0.
    const int frames = run.frameCounter;
    run.lastSolveFrame -= frames;
    run.lastMotionFinishFrame -= frames;
    run.patternFrameMarks[0] -= frames;
    run.patternFrameMarks[1] -= frames;
    run.frameCounter = 0;
    run.reinitFrame = -1;
    run.rerefFrame = -1;

    const int64_t now = timingNow();
    std::fprintf(stderr, "Flushed backup files: time=%gs\n",
                 static_cast<double>(now - start) * 1e-6);
    status.reset();
    status.squaredErrorCount = 0;
    StageStatistics& stages = run.stages;
    stages.lastStatusTime = now;
    stages.lastStatusFrame = 0;
    // The Reading total is not cleared here, so its present value becomes the base for the next
    // status.
    stages.readingAtLastStatus = stages[Stage::Reading];
    stages.runStart = now;
    return saved;
}

DriftOutputSettings driverDriftOutputSettings(const HostTable& hosts)
{
    return DriftOutputSettings{driftAnimationPath, driftFinalCalibrationPath, acquiresLive(hosts)};
}

DriftOutputSettings driverDriftOutputSettings()
{
    return driverDriftOutputSettings(acquireHostTable);
}

BackupFlushRecords programFlushRecords(RunOutputs& outputs)
{
    // The record refers to outputs and trackerCalibration rather than copying them, so both must
    // outlive it; the drift pointer and the compensation flag are read at this call.
    return BackupFlushRecords{outputs, currentCalibrationDrift, trackerCalibration,
                              driverDriftOutputSettings(acquireHostTable),
                              DRIFT_COMPENSATION != 0};
}

bool saveDriftData(const VhCalibrationDrift& drift)
{
    return saveDriftData(drift, trackerCalibration, driverDriftOutputSettings());
}

int driftStageMarkerCount()
{
    return driftStageMarkerCount(trackedMarkerCount);
}

int driftStageMarkerCount(int markerCount)
{
    // Before the driver knows the run's markers (count 0) every slot counts; with no marker
    // ids in use no glob is identified, so that gives the same result.
    const int count = markerCount > 0 ? markerCount : MarkerResultTable::kSlots;
    // std::min takes two references of one type; the cast makes kSlots an int temporary.
    return std::min(count, static_cast<int>(MarkerResultTable::kSlots));
}
