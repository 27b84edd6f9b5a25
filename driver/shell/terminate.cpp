#include "driver/shell/terminate.h"

#include "clientlink/client_output.h"
#include "driver/shell/error_reports.h"
#include "driver/run/run_state.h"
#include "driver/worker_pool/worker_threads.h"
#include "params/mokar_params.h"
#include "system/crash_handler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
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
    ShutdownPhase phase;
};

Step g_steps[kMaxShutdownSteps];
int g_stepCount = 0;
std::atomic<bool> g_terminating{false};
std::atomic<int> g_exitStatus{0};
std::atomic<bool> g_shutdownFailed{false};
std::atomic<bool> g_messageDelivered{false};

// Static initialisation runs on the main thread.
const pthread_t g_mainThread = pthread_self();

// A pool thread's message, handed to the main thread: the first one wins.
std::atomic<int> g_workerState{0};  // 0 none, 1 being written, 2 ready
char g_workerMessage[kWorkerMessageBytes];
bool g_workerMessageNull = false;

void putUInt16(ClientOutput& output, int descriptor, unsigned value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    writeToClient(output, descriptor, bytes, sizeof bytes);
}

void putType(ClientOutput& output, int descriptor, unsigned type)
{
    putUInt16(output, descriptor, type >> 16);
    putUInt16(output, descriptor, type & 0xffff);
}

// Where the message goes without a controller: the tracking error file, else the standard
// error stream. The path is the tracker parameters' ERROR_FILE as soon as its line is read,
// so a fatal condition later in the same file is reported there too.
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
    // The announcement, unless the caller printed it already.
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
    // What the run's resources registered, phase by phase; the message goes to the error
    // file when no controller took it.
    for (int phase = 0; phase <= static_cast<int>(ShutdownPhase::MotionFile); ++phase) {
        for (int i = 0; i < g_stepCount; ++i) {
            if (g_steps[i].function && static_cast<int>(g_steps[i].phase) == phase)
                g_steps[i].function(message, g_steps[i].arg);
        }
        if (phase == static_cast<int>(ShutdownPhase::Message) && message &&
            !g_messageDelivered.load())
            fileMessage(message);
    }
    if (g_shutdownFailed.load()) status = 1;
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

void markShutdownFailed()
{
    g_shutdownFailed.store(true);
}

void markShutdownMessageDelivered()
{
    g_messageDelivered.store(true);
}

bool addShutdownStep(ShutdownStep step, void* arg, ShutdownPhase phase)
{
    if (g_stepCount == kMaxShutdownSteps) {
        std::fputs("ERROR: Too many shutdown steps.\n", stderr);
        return false;
    }
    g_steps[g_stepCount++] = Step{step, arg, phase};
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

void sendShutdownMessage(ClientOutput& output, int descriptor)
{
    putType(output, descriptor, 17);
}

void sendErrorMessage(ClientOutput& output, int descriptor, const char* message)
{
    const size_t length = std::min(std::strlen(message), kMaxErrorText);
    putType(output, descriptor, 7);
    putUInt16(output, descriptor, static_cast<unsigned>(length));
    writeToClient(output, descriptor, message, length);
}
