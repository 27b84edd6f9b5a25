#include "driver/terminate.h"

#include "audio/audio_recorder.h"
#include "calibration/drift_output.h"
#include "capture/raw_data_recorder.h"
#include "clientlink/client_output.h"
#include "clientlink/value_channel.h"
#include "driver/backup_flush.h"
#include "driver/drift_globals.h"
#include "driver/error_reports.h"
#include "driver/run_state.h"
#include "driver/worker_threads.h"
#include "params/mokar_params.h"
#include "system/crash_handler.h"
#include "system/timing_clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A fixed table: Terminate may run from a signal handler, so it must not allocate.
constexpr int kMaxShutdownSteps = 64;
constexpr size_t kMaxErrorText = 65535;
// A pool thread's message is kept up to what the controller's error message carries.
constexpr size_t kWorkerMessageBytes = kMaxErrorText + 1;

struct Step {
    ShutdownStep function;
    void* arg;
};

Step g_steps[kMaxShutdownSteps];
int g_stepCount = 0;
std::atomic<bool> g_terminating{false};
std::atomic<int> g_exitStatus{0};

// Static initialisation runs on the main thread.
const pthread_t g_mainThread = pthread_self();

// A pool thread's message, handed to the main thread: the first one wins.
std::atomic<int> g_workerState{0};  // 0 none, 1 being written, 2 ready
char g_workerMessage[kWorkerMessageBytes];
bool g_workerMessageNull = false;

void closeFile(std::FILE*& file)
{
    if (!file) return;
    std::FILE* f = file;
    file = nullptr;
    std::fclose(f);
}

// Closes a result file; false, with "Error writing <name>: <system text>" on the standard
// error stream, when its last records fail to leave with the close (a failure the run had
// already met was reported when it ended the run).
bool closeResultFile(std::FILE*& file, const char* name)
{
    if (!file) return true;
    std::FILE* f = file;
    file = nullptr;
    const bool failedBefore = std::ferror(f) != 0;
    if (std::fclose(f) == 0 || failedBefore) return true;
    std::fprintf(stderr, "Error writing %s: %s\n", name ? name : "result file",
                 std::strerror(errno));
    return false;
}

void closeDescriptor(int& descriptor)
{
    if (descriptor < 0) return;
    const int d = descriptor;
    descriptor = -1;
    ::close(d);
}

void putUInt16(int descriptor, unsigned value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    writeToClient(descriptor, bytes, sizeof bytes);
}

void putType(int descriptor, unsigned type)
{
    putUInt16(descriptor, type >> 16);
    putUInt16(descriptor, type & 0xffff);
}

// Step 6 without a controller: the tracking error file, else the standard error stream. The
// path is the tracker parameters' ERROR_FILE as soon as its line is read, so a fatal
// condition later in the same file is reported there too.
void fileMessage(const char* message)
{
    const VtStr& path = trackerSettings.errorFile;
    if (!path.isNull()) {
        VtOFStream file;
        openErrorFileStream(file, path.c_str(), std::ios::trunc);
        if (file) {
            file << "Quarn Studios Tracking Error File\n"
                 << "v1.0\n"
                 << "ERROR_MESSAGE {\n"
                 << message << "\n"
                 << "}\n";
            file.close();
            if (file) return;
        }
    }
    std::fprintf(stderr, "%s\n", message);
}

// Step 8's wait: the output writer's queue written out, our side shut, then reading until
// the peer closes; everything within the drain time. False (with a line) on a time-out.
bool drainController(int descriptor)
{
    const int64_t deadline = timingNow() + int64_t{kControllerDrainSeconds} * 1000000;
    const auto remainingMs = [deadline] {
        const int64_t left = deadline - timingNow();
        return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
    };
    ClientOutput& output = clientOutput();
    if (output.writer && output.descriptor == descriptor) {
        while (output.writer->queue().size() > 0 && output.writer->flush() >= 0) {
            pollfd writable{descriptor, POLLOUT, 0};
            if (remainingMs() == 0 || ::poll(&writable, 1, remainingMs()) <= 0) break;
        }
    }
    ::shutdown(descriptor, SHUT_WR);
    char byte;
    for (;;) {
        pollfd readable{descriptor, POLLIN, 0};
        const int wait = remainingMs();
        const int ready = wait > 0 ? ::poll(&readable, 1, wait) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            std::fprintf(stderr, "Host did not close socket within %d seconds\n",
                         kControllerDrainSeconds);
            return false;
        }
        if (ready < 0) return true;
        const ssize_t n = ::read(descriptor, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
    }
}

void printRunStatistics(const RunState& run)
{
    std::fprintf(stderr, "%d frames processed for %d cameras.\n",
                 run.frameCounter * run.settings.trackingSkip, run.cameraCount);
    const BenefitAccumulator& benefit = run.stages.benefit;
    const float average = benefit.count > 0 ? benefit.sum / static_cast<float>(benefit.count)
                                            : 0.0f;
    std::fprintf(stderr, "Average benefit: %g\n", static_cast<double>(average));
    const VtNullable<int64_t>& start = run.startTime;
    if (!start.isNull)
        std::fprintf(stderr, "Total time: %g\n",
                     static_cast<double>(timingNow() - start.value) * 1e-6);
    std::fputs("Exiting\n", stderr);
}

// Hands a pool thread's message to the main thread and ends the pool thread.
[[noreturn]] void terminateFromWorker(const char* message)
{
    int expected = 0;
    if (g_workerState.compare_exchange_strong(expected, 1)) {
        g_workerMessageNull = message == nullptr;
        std::snprintf(g_workerMessage, sizeof g_workerMessage, "%s", message ? message : "");
        g_workerState.store(2);
    }
    endWorkerJob();
}

[[noreturn]] void runTerminate(const char* message, bool announced)
{
    if (!pthread_equal(pthread_self(), g_mainThread) && onWorkerThread())
        terminateFromWorker(message);
    // 1. The announcement.
    if (message && !announced) std::fprintf(stderr, "Terminate: message=%s\n", message);
    int status = message ? 1 : 0;
    if (g_terminating.exchange(true)) {
        // A second end while the first one runs: exit() must not be entered twice.
        std::fflush(nullptr);
        ::_exit(status | g_exitStatus.load());
    }
    g_exitStatus.store(status);
    // From here on a kill signal is only recorded: this end runs its course (a second signal
    // takes the default action).
    VtHoldPendingTermination();
    RunState& run = runState();

    // 2. The audio child.
    if (run.audioRecordingActive) {
        run.audioRecordingActive = false;
        if (run.audioRecorder) run.audioRecorder->stop();
    }
    // 3. Drift data.
    if (currentCalibrationDrift != nullptr) {
        VhCalibrationDrift* drift = currentCalibrationDrift;
        currentCalibrationDrift = nullptr;
        saveDriftData(*drift, trackerCalibration, driverDriftOutputSettings());
    }
    // 4, 5. The marker loss file and the recordings.
    if (!closeResultFile(run.markerLossFile, run.settings.markerLossFile)) status = 1;
    closeFile(run.backupGlobDataFile);
    closeFile(run.backupGlobIdFile);
    if (run.projectRecorder) {
        RawDataRecorder* recorder = run.projectRecorder;
        run.projectRecorder = nullptr;
        recorder->close();
        delete recorder;
    }
    // The steps other parts of the driver added (the worker pool's join among them).
    for (int i = 0; i < g_stepCount; ++i) {
        if (g_steps[i].function) g_steps[i].function(message, g_steps[i].arg);
    }

    // 6. The message, to exactly one place.
    if (message) {
        const int report = run.settings.resultsOnControllerSocket ? run.controllerDescriptor
                                                                  : run.outputDescriptor;
        // A pipe reader that stopped reading must not hold the end: the message queues.
        if (report >= 0 && report == run.outputDescriptor)
            ::fcntl(report, F_SETFL, ::fcntl(report, F_GETFL) | O_NONBLOCK);
        if (run.settings.controllerMode && report >= 0)
            sendErrorMessage(report, message);
        else
            fileMessage(message);
    }
    // 7. The output channel.
    if (clientOutput().descriptor == run.outputDescriptor && run.outputDescriptor >= 0 &&
        run.outputDescriptor != run.controllerDescriptor) {
        clientOutput() = ClientOutput{};
    }
    if (run.outputDescriptor != run.controllerDescriptor) closeDescriptor(run.outputDescriptor);
    else run.outputDescriptor = -1;
    // 8. The controller.
    if (run.controllerDescriptor >= 0) {
        if (run.settings.controllerMode && run.settings.resultsOnControllerSocket)
            putType(run.controllerDescriptor, 17);
        std::fputs("\nWaiting for host to close socket\n", stdout);
        std::fflush(stdout);
        if (drainController(run.controllerDescriptor)) std::fputs("Host closed socket\n", stderr);
        if (clientOutput().descriptor == run.controllerDescriptor) clientOutput() = ClientOutput{};
        closeDescriptor(run.controllerDescriptor);
    }
    // 9, 10. The listen socket and the value channel.
    if (run.listenDescriptor >= 0) {
        std::fputs("Closing listen socket\n", stderr);
        closeDescriptor(run.listenDescriptor);
    }
    if (run.valueChannel) {
        std::fputs("Terminating data connection\n", stderr);
        ValueChannel_t* channel = run.valueChannel;
        run.valueChannel = nullptr;
        valueChannelClose(channel);
    }
    // 11. Statistics on a terminal.
    if (run.stderrIsTerminal) printRunStatistics(run);
    // 12, 13. The output glob id file and the motion file's trailer.
    if (!closeResultFile(run.outputGlobIdFile, run.settings.outputGlobIdFile)) status = 1;
    if (run.motionFile) {
        if (!run.frameRateText.isNull())
            std::fprintf(run.motionFile, "FRAME_RATE: %s\n", run.frameRateText.c_str());
        if (!run.timecodeRateText.isNull())
            std::fprintf(run.motionFile, "TIMECODE_RATE: %s\n", run.timecodeRateText.c_str());
        if (!closeResultFile(run.motionFile, run.settings.motionFile)) status = 1;
    }
    // 14.
    std::exit(status);
}

}  // namespace

void Terminate(const char* message)
{
    runTerminate(message, false);
}

void terminateAnnounced(const char* message)
{
    runTerminate(message, true);
}

void terminateIfWorkerEnded()
{
    if (g_workerState.load() != 2) return;
    Terminate(g_workerMessageNull ? nullptr : g_workerMessage);
}

bool addShutdownStep(ShutdownStep step, void* arg)
{
    if (g_stepCount == kMaxShutdownSteps) {
        std::fputs("ERROR: Too many shutdown steps.\n", stderr);
        return false;
    }
    g_steps[g_stepCount++] = Step{step, arg};
    return true;
}

void requireTimingSource()
{
    if (runState().clockImuIndex.isNull)
        Terminate("No timing source.  Optical capture must be enabled or there must be an IMU "
                  "that has fixed world position and orientation");
}

void openErrorFileStream(VtOFStream& stream, const char* path, std::ios::openmode mode)
{
    stream.open(path, mode | std::ios::out);
}

void sendErrorMessage(int descriptor, const char* message)
{
    const size_t length = std::min(std::strlen(message), kMaxErrorText);
    putType(descriptor, 7);
    putUInt16(descriptor, static_cast<unsigned>(length));
    writeToClient(descriptor, message, length);
}
