/*
 * Creates the backup files of a run and writes its per-frame glob id and raw data recordings. The
 * open functions run once per file, move an earlier file out of the way where they do so
 * themselves, and flush any header at once. The frame functions then append to what was opened,
 * taking lists and names from the caller. A failed open or write ends the run, so callers get no
 * error result to check.
 */
#include "driver/output/backup_files.h"

#include "capture/glob_data_file.h"
#include "capture/glob_id_binary_file.h"
#include "capture/imu_data_file.h"
#include "capture/raw_data_recorder.h"
#include "capture/stream_timing.h"
#include "driver/output/checked_writes.h"
#include "driver/shell/error_reports.h"
#include "driver/input/frame_input.h"
#include "driver/input/frame_input_state.h"
#include "driver/output/output_files.h"
#include "driver/output/result_files.h"
#include "driver/output/run_outputs.h"
#include "driver/shell/run_releases.h"
#include "driver/run/run_state.h"
#include "system/file_rotation.h"
#include "toolkit/status.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string quoted(const char* what, const char* name)
{
    return std::string(what) + " '" + name + "'";
}

} // namespace

// Moves path to path.tmp; an earlier file of that name is itself moved aside first, and aside
// receives its new name.
void moveToTemporaryName(const char* path, const char* what)
{
    std::string aside;
    const VtTemporaryMoveEnd end = VtMoveToTemporaryName(path, aside);
    const std::string temporary = std::string(path) + ".tmp";
    if (end == VtTemporaryMoveEnd::EarlierNotMovedAside) {
        terminateOnErrno(("renaming earlier '" + temporary + "'").c_str());
    }
    // Announced before the test for a failed move, so the user learns where the earlier file went
    // even when the run ends on the next line.
    if (!aside.empty()) announceRenamed(temporary.c_str(), aside);
    if (end == VtTemporaryMoveEnd::NotMoved) terminateOnErrno(what);
}

void openBackupGlobDataFile(RunOutputs& outputs)
{
    const RunState& run = runState();
    const char* name = run.settings.backupGlobDataFile;
    // Called before the file is created, so it has already run if a step below ends the run.
    addRecordingsRelease(outputs);
    outputs.backupGlobDataFile = createBackupFile(name, "wb");
    if (outputs.backupGlobDataFile == nullptr) {
        terminateOnErrno(quoted("opening backup glob data file", name).c_str());
    }
    // Only the compact form gets a header here; otherwise the file is still empty after this
    // function.
    if (run.settings.compactGlobs) {
        writeGlobDataFileHeader(outputs.backupGlobDataFile, run.cameraCount,
                                run.input.timecodeAvailable);
    }
    // Flushing now makes a header that cannot be written end the run at the start and not in the
    // middle of a recording.
    flushOrTerminate(outputs.backupGlobDataFile, name);
}

void openBackupGlobIdFile(RunOutputs& outputs)
{
    RunState& run = runState();
    const char* name = run.settings.backupGlobIdFile;
    addRecordingsRelease(outputs);
    outputs.backupGlobIdFile = createBackupFile(name, "wb");
    if (outputs.backupGlobIdFile == nullptr) {
        terminateOnErrno(quoted("opening backup map file", name).c_str());
    }
    writeGlobIdFileHeader(outputs.backupGlobIdFile);
    flushOrTerminate(outputs.backupGlobIdFile, name);
    // The warning is given once per file, so a newly opened file may warn again.
    run.input.globIdRecordWarningGiven = false;
}

void openBackupImuFile()
{
    const char* name = runState().settings.backupImuFile;
    const VtDArray<IMUSource>& sources = runState().input.imuSources;
    bool named = false;
    // One source with a non-empty name is enough to open the file as named.
    for (int i = 0; i < sources.count(); ++i) named = named || sources[i].name.length() > 0;
    renameAside(name);
    if (!runState().imuWriter.open(name, named, VtDefaultStatus, RecordingFileCreation::New)) {
        terminateOnErrno(quoted("opening backup imu file", name).c_str());
    }
}

void writeStreamDescriptors()
{
    const char* name = runState().settings.backupStreamFile;
    StreamDescriptorList list;
    // The camera stream comes first, then the IMUs in source order: optical input with two IMUs
    // gives three descriptors. The names are those readLiveIMUFrames logs with, so the sources
    // must be set up before this call.
    if (runState().input.useOptical != 0) list.add(VhStreamTimingDataNamespace::kStreamCameras, "");
    const VtDArray<IMUSource>& sources = runState().input.imuSources;
    for (int i = 0; i < sources.count(); ++i) {
        list.add(VhStreamTimingDataNamespace::kStreamImu, sources[i].name);
    }
    // A list the file cannot hold is refused before an earlier file is moved.
    if (!checkStreamDescriptors(list)) terminateOnStatusError();
    renameAside(name);
    if (!runState().streamWriter.open(name, list, RecordingFileCreation::New)) {
        terminateOnErrno(quoted("opening stream log file", name).c_str());
    }
}

void recordFrameOutputs(RunOutputs& outputs, FrameInputState& input, const GlobLists& lists,
                        int frameNumber, const int ignoredCameras[],
                        const VtArray<int>& markerNumbers)
{
    // The two outputs are independent, and either may be absent.
    if (outputs.outputGlobIdFile != nullptr) {
        const char* name =
            outputs.releases.outputMapName ? outputs.releases.outputMapName : "output map";
        writeOutputMapFrame(markerNumbers, outputs.outputGlobIdFile, lists, frameNumber,
                            ignoredCameras, name);
        // Each frame reaches the file whole, so a run that is killed leaves whole frames.
        flushOrTerminate(outputs.outputGlobIdFile, name);
    }
    if (outputs.projectRecorder != nullptr && outputs.projectRecorder->isOpen()) {
        // The frame is built in a scratch object kept in the input state and passed on from there.
        makeRawDataFrame(input.rawDataScratch, lists, frameNumber, input.lensCorrectedFrame);
        if (!outputs.projectRecorder->writeFrame(input.rawDataScratch)) {
            terminateOnWriteError("raw data recording");
        }
    }
}

void writeGlobIdBackupRecords(std::FILE* file, const char* name, const GlobLists& lists,
                              int frameId)
{
    FrameInputState& input = runState().input;
    // Room for the head and two bytes for each glob of a full list, so one buffer serves every
    // camera.
    unsigned char record[kGlobIdRecordHeadSize + 2 * GlobList_t::kCapacity];
    for (int c = 0; c < lists.count(); ++c) {
        const GlobList_t& list = lists[c];
        // A camera without globs gets no record, so a reader has to go by the camera number in the
        // head, which counts from 1.
        if (list.count <= 0) continue;
        if (!packGlobIdRecordHead(record, frameId, c + 1, list.count)) {
            if (!input.globIdRecordWarningGiven) {
                std::fprintf(stderr,
                             "WARNING: Glob id record for frame %d camera %d does not fit the "
                             "glob id file; such records are skipped\n",
                             frameId, c + 1);
                input.globIdRecordWarningGiven = true;
            }
            // Only this camera's record is dropped; the remaining cameras are still written.
            continue;
        }
        unsigned char* ids = record + kGlobIdRecordHeadSize;
        for (int g = 0; g < list.count; ++g) {
            // Adding 1 stores the id -1 as 0. The high byte goes first: markerId 299 becomes 300
            // and is written as 1, 44.
            const unsigned id = static_cast<unsigned>(list.globs[g].markerId + 1);
            ids[2 * g] = static_cast<unsigned char>(id >> 8);
            ids[2 * g + 1] = static_cast<unsigned char>(id);
        }
        // Only the used part of the buffer is written: 3 globs give the head and 6 bytes.
        const size_t bytes = kGlobIdRecordHeadSize + 2 * static_cast<size_t>(list.count);
        if (std::fwrite(record, 1, bytes, file) != bytes) {
            terminateOnWriteError(name);
        }
    }
    flushOrTerminate(file, name);
}
