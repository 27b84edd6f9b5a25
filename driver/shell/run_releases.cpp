/*
 * Gives back the run's resources when Terminate runs. Each add function stores what its release
 * will need in the run's own releases record and registers a step function; the step later gets
 * the run back through its void pointer, so the run object must live until shutdown is over. The
 * order at shutdown comes from the phase given with each step, not from the order of registration.
 * The releases check that their resource is still open and clear the run's field as they close it,
 * so a resource closed earlier is passed over.
 */
#include "driver/shell/run_releases.h"

#include "audio/audio_recorder.h"
#include "calibration/drift_output.h"
#include "capture/raw_data_recorder.h"
#include "clientlink/client_output.h"
#include "clientlink/value_channel.h"
#include "driver/output/backup_flush.h"
#include "driver/output/run_outputs.h"
#include "driver/run/run_state.h"
#include "driver/shell/terminate.h"
#include "system/timing_clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bits of RunReleases::registered. Two resources sharing a bit would leave the one opened second
// without its step.
enum Release : unsigned {
    kMarkerLossFile = 1u << 0,
    kRecordings = 1u << 1,
    kController = 1u << 2,
    kListenSocket = 1u << 3,
    kValueChannel = 1u << 4,
    kOutputMap = 1u << 6,
    kMotionFile = 1u << 7,
    kDriftData = 1u << 8,
};

// Kept in RunStateReleases::registered, a separate word, so these values may repeat those of
// Release.
enum RunStateRelease : unsigned {
    kAudioRecorder = 1u << 0,
    kStatistics = 1u << 1,
};

// The argument must have been registered as a RunOutputs pointer. Steps registered with a RunState
// cast to that type instead, since a cast from void* adjusts nothing.
RunOutputs& runOf(void* arg)
{
    return *static_cast<RunOutputs*>(arg);
}

// Registers step in phase once per run.
void addOnce(RunOutputs& run, Release release, ShutdownStep step, ShutdownPhase phase)
{
    // When the motion file is opened a second time, bit 128 is already set and the call ends here,
    // so the fixed step table does not fill up with repeats.
    if (run.releases.registered & release) return;
    run.releases.registered |= release;
    addShutdownStep(step, &run, phase);
}

void addOnce(RunState& run, RunStateRelease release, ShutdownStep step, ShutdownPhase phase)
{
    if (run.releases.registered & release) return;
    run.releases.registered |= release;
    addShutdownStep(step, &run, phase);
}

void closeFile(std::FILE*& file)
{
    if (!file) return;
    std::FILE* f = file;
    // Cleared before the close, so the run's field no longer names a stream that is gone.
    file = nullptr;
    std::fclose(f);
}

// Closes a result file; marks the shutdown failed, with "Error writing <name>: <system text>"
// on the standard error stream, when its last records fail to leave with the close (a failure
// the run had already met was reported when it ended the run).
void closeResultFile(std::FILE*& file, const char* name)
{
    if (!file) return;
    std::FILE* f = file;
    file = nullptr;
    // Asked before fclose, because the stream must not be touched afterwards.
    const bool failedBefore = std::ferror(f) != 0;
    // fclose writes out what is still buffered, so a full disk may show up only here.
    if (std::fclose(f) == 0 || failedBefore) return;
    std::fprintf(stderr, "Error writing %s: %s\n", name ? name : "result file",
                 std::strerror(errno));
    // Makes the exit status 1 even when Terminate was called without a message.
    markShutdownFailed();
}

void closeDescriptor(int& descriptor)
{
    if (descriptor < 0) return;
    const int d = descriptor;
    descriptor = -1;
    ::close(d);
}

// The controller's drain: the output writer's queue written out, our side shut, then reading
// until the peer closes; everything within the drain time. False (with a line) on a time-out.
bool drainController(ClientOutput& output, int descriptor)
{
    // The clock counts microseconds, and this one deadline covers both the writing and the
    // reading.
    const int64_t deadline = timingNow() + int64_t{kControllerDrainSeconds} * 1000000;
    const auto remainingMs = [deadline] {
        const int64_t left = deadline - timingNow();
        // Rounded up to whole milliseconds: 1500 microseconds left give 2, and 1 gives 1, so the
        // result is 0 only when the time has run out.
        return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
    };
    // The queue is written out here only if the client output is set to this descriptor; otherwise
    // its bytes are meant for another one.
    if (output.descriptor() == descriptor) {
        while (output.writer().queue().size() > 0 && output.writer().flush() >= 0) {
            pollfd writable{descriptor, POLLOUT, 0};
            if (remainingMs() == 0 || ::poll(&writable, 1, remainingMs()) <= 0) break;
        }
    }
    ::shutdown(descriptor, SHUT_WR);
    // What the peer still sends is read and dropped; only the end of the stream matters.
    char byte;
    for (;;) {
        pollfd readable{descriptor, POLLIN, 0};
        const int wait = remainingMs();
        const int ready = wait > 0 ? ::poll(&readable, 1, wait) : 0;
        // An interrupted wait is repeated with the time that is left, so signals do not extend the
        // deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            std::fprintf(stderr, "Host did not close socket within %d seconds\n",
                         kControllerDrainSeconds);
            return false;
        }
        if (ready < 0) return true;
        const ssize_t n = ::read(descriptor, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer has closed; a read error, such as a reset connection, ends the drain
        // the same way.
        if (n <= 0) return true;
    }
}

void stopAudioRecorder(const char*, void* arg)
{
    RunState& run = *static_cast<RunState*>(arg);
    if (!run.audioRecordingActive) return;
    run.audioRecordingActive = false;
    if (run.audioRecorder) run.audioRecorder->stop();
}

void saveDrift(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    if (run.releases.drift == nullptr) return;
    VhCalibrationDrift* drift = run.releases.drift;
    run.releases.drift = nullptr;
    saveDriftData(*drift);
}

void releaseMarkerLossFile(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    closeResultFile(run.markerLossFile, run.releases.markerLossFileName);
}

void releaseRecordings(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    closeFile(run.backupGlobDataFile);
    closeFile(run.backupGlobIdFile);
    if (run.projectRecorder) {
        // The run owns this recorder, so it is deleted here after its close.
        RawDataRecorder* recorder = run.projectRecorder;
        run.projectRecorder = nullptr;
        recorder->close();
        delete recorder;
    }
}

// The message goes to the controller where it takes the results (the socket with
// -lumosocket, else the output pipe), in controller mode.
void sendMessageToController(const char* message, void* arg)
{
    // A null message is a normal end, with nothing to report.
    if (!message) return;
    RunOutputs& run = runOf(arg);
    const RunReleases& r = run.releases;
    const int report = r.resultsOnControllerSocket ? run.controllerDescriptor
                                                   : run.outputDescriptor;
    // A pipe reader that stopped reading must not hold the end: the message queues.
    if (report >= 0 && report == run.outputDescriptor)
        ::fcntl(report, F_SETFL, ::fcntl(report, F_GETFL) | O_NONBLOCK);
    // Marking the delivery keeps runTerminate from writing the message to the tracking error file
    // as well. Without controller mode or a descriptor the mark stays unset and fileMessage takes
    // over.
    if (r.controllerMode && report >= 0) {
        sendErrorMessage(run.client, report, message);
        markShutdownMessageDelivered();
    }
}

void releaseOutputChannel(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    if (run.client.descriptor() == run.outputDescriptor && run.outputDescriptor >= 0 &&
        run.outputDescriptor != run.controllerDescriptor) {
        // The client output lets go of the pipe before it is closed, so it does not keep a number
        // the system may hand out again.
        run.client.set(-1);
    }
    // When both fields hold the same descriptor, say 5, only this field becomes -1: 5 stays open
    // for releaseController, which still has to drain it.
    if (run.outputDescriptor != run.controllerDescriptor) closeDescriptor(run.outputDescriptor);
    else run.outputDescriptor = -1;
}

void releaseController(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    if (run.controllerDescriptor < 0) return;
    // Must come before the drain, which shuts our sending side.
    if (run.releases.controllerMode && run.releases.resultsOnControllerSocket)
        sendShutdownMessage(run.client, run.controllerDescriptor);
    std::fputs("\nWaiting for host to close socket\n", stdout);
    // Flushed now, since the drain can block until its time runs out.
    std::fflush(stdout);
    if (drainController(run.client, run.controllerDescriptor))
        std::fputs("Host closed socket\n", stderr);
    if (run.client.descriptor() == run.controllerDescriptor) run.client.set(-1);
    closeDescriptor(run.controllerDescriptor);
}

void releaseListenSocket(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    if (run.listenDescriptor < 0) return;
    std::fputs("Closing listen socket\n", stderr);
    closeDescriptor(run.listenDescriptor);
}

void releaseValueChannel(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    if (!run.valueChannel) return;
    std::fputs("Terminating data connection\n", stderr);
    ValueChannel_t* channel = run.valueChannel;
    run.valueChannel = nullptr;
    valueChannelClose(channel);
}

void printRunStatistics(const char*, void* arg)
{
    const RunState& run = *static_cast<const RunState*>(arg);
    if (!run.stderrIsTerminal) return;
    // With a frame counter of 300 and a skip of 2, 600 frames are reported.
    std::fprintf(stderr, "%d frames processed for %d cameras.\n",
                 run.frameCounter * run.releases.statisticsTrackingSkip, run.cameraCount);
    const BenefitAccumulator& benefit = run.stages.benefit;
    // A run without samples reports 0 instead of dividing by zero.
    const float average = benefit.count > 0 ? benefit.sum / static_cast<float>(benefit.count)
                                            : 0.0f;
    std::fprintf(stderr, "Average benefit: %g\n", static_cast<double>(average));
    const VtNullable<int64_t>& start = run.startTime;
    // A run that ended before its start time was set prints no total. An elapsed 2500000
    // microseconds print as 2.5.
    if (!start.isNull)
        std::fprintf(stderr, "Total time: %g\n",
                     static_cast<double>(timingNow() - start.value) * 1e-6);
    std::fputs("Exiting\n", stderr);
}

void releaseOutputMap(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    closeResultFile(run.outputGlobIdFile, run.releases.outputMapName);
}

void releaseMotionFile(const char*, void* arg)
{
    RunOutputs& run = runOf(arg);
    if (!run.motionFile) return;
    // The rate lines are the end of the file, so they have to be written before the close; a rate
    // whose text is null leaves out its line.
    if (!run.frameRateText.isNull())
        std::fprintf(run.motionFile, "FRAME_RATE: %s\n", run.frameRateText.c_str());
    if (!run.timecodeRateText.isNull())
        std::fprintf(run.motionFile, "TIMECODE_RATE: %s\n", run.timecodeRateText.c_str());
    closeResultFile(run.motionFile, run.releases.motionFileName);
}

}  // namespace

void addAudioRecorderRelease(RunState& run)
{
    addOnce(run, kAudioRecorder, &stopAudioRecorder, ShutdownPhase::AudioRecorder);
}

void addDriftDataRelease(RunOutputs& run, VhCalibrationDrift& drift)
{
    // Set on each call, even when the step is already registered, so the record passed last is the
    // one saved. It must still exist at shutdown.
    run.releases.drift = &drift;
    addOnce(run, kDriftData, &saveDrift, ShutdownPhase::DriftData);
}

void addMarkerLossFileRelease(RunOutputs& run, const char* name)
{
    // Only the pointer is kept, so the string must stay valid until shutdown; the same holds for
    // the names of the output map and the motion file.
    run.releases.markerLossFileName = name;
    addOnce(run, kMarkerLossFile, &releaseMarkerLossFile, ShutdownPhase::MarkerLossFile);
}

void addRecordingsRelease(RunOutputs& run)
{
    addOnce(run, kRecordings, &releaseRecordings, ShutdownPhase::Recordings);
}

void addControllerRelease(RunOutputs& run, bool controllerMode, bool resultsOnControllerSocket)
{
    run.releases.controllerMode = controllerMode;
    run.releases.resultsOnControllerSocket = resultsOnControllerSocket;
    // One bit stands for three steps here, so addOnce does not fit: a second call with the same
    // bit would register nothing. The two flags above are still updated on a repeated call.
    if (run.releases.registered & kController) return;
    run.releases.registered |= kController;
    addShutdownStep(&sendMessageToController, &run, ShutdownPhase::Message);
    addShutdownStep(&releaseOutputChannel, &run, ShutdownPhase::OutputChannel);
    addShutdownStep(&releaseController, &run, ShutdownPhase::Controller);
}

void addListenSocketRelease(RunOutputs& run)
{
    addOnce(run, kListenSocket, &releaseListenSocket, ShutdownPhase::ListenSocket);
}

void addValueChannelRelease(RunOutputs& run)
{
    addOnce(run, kValueChannel, &releaseValueChannel, ShutdownPhase::ValueChannel);
}

void addRunStatisticsStep(RunState& run, int trackingSkip)
{
    run.releases.statisticsTrackingSkip = trackingSkip;
    addOnce(run, kStatistics, &printRunStatistics, ShutdownPhase::Statistics);
}

void addOutputMapRelease(RunOutputs& run, const char* name)
{
    // Replaced on a later call, so the error line names the file opened last.
    run.releases.outputMapName = name;
    addOnce(run, kOutputMap, &releaseOutputMap, ShutdownPhase::OutputMap);
}

void addMotionFileRelease(RunOutputs& run, const char* name)
{
    run.releases.motionFileName = name;
    addOnce(run, kMotionFile, &releaseMotionFile, ShutdownPhase::MotionFile);
}
