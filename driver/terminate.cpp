#include "driver/terminate.h"

#include "calibration/drift_output.h"
#include "driver/backup_flush.h"
#include "driver/drift_globals.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// A fixed table: Terminate may run from a signal handler, so it must not allocate.
constexpr int kMaxShutdownSteps = 64;

struct Step {
    ShutdownStep function;
    void* arg;
};

Step g_steps[kMaxShutdownSteps];
int g_stepCount = 0;
std::atomic<bool> g_terminating{false};
std::atomic<int> g_exitStatus{0};

}  // namespace

bool addShutdownStep(ShutdownStep step, void* arg)
{
    if (g_stepCount == kMaxShutdownSteps) {
        std::fputs("ERROR: Too many shutdown steps.\n", stderr);
        return false;
    }
    g_steps[g_stepCount++] = Step{step, arg};
    return true;
}

void Terminate(const char* message)
{
    if (message) std::fprintf(stderr, "Terminate: message=%s\n", message);
    const int status = message ? 1 : 0;
    if (g_terminating.exchange(true)) {
        // A second end while the first one runs: exit() must not be entered twice.
        std::fflush(nullptr);
        ::_exit(status | g_exitStatus.load());
    }
    g_exitStatus.store(status);
    if (currentCalibrationDrift != nullptr) {
        saveDriftData(*currentCalibrationDrift, trackerCalibration, driverDriftOutputSettings());
    }
    for (int i = 0; i < g_stepCount; ++i) {
        if (g_steps[i].function) g_steps[i].function(message, g_steps[i].arg);
    }
    std::exit(status);
}
