/*
 * Sets up the signal routes and takes the driver from the option pass to the start of the run.
 * Termination signals are deferred: they take effect when checkTerminationSignal is called, so
 * long waits need to call it. Crashes instead reach crashedCallback inside the handler, which
 * keeps to low-level calls until the shared termination steps take over.
 */
#include "driver/shell/mokar_main.h"

#include "driver/shell/error_reports.h"
#include "driver/shell/release_info.h"
#include "driver/shell/run_releases.h"
#include "driver/run/run_state.h"
#include "driver/shell/service_tables.h"
#include "driver/startup/startup_sequence.h"
#include "driver/shell/terminate.h"
#include "system/crash_handler.h"
#include "system/timing_clock.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr float kRateMarginThreshold = 0.005f;

void killedTrampoline(void*)
{
    killedCallback();
}

void crashedTrampoline(void*)
{
    crashedCallback();
}

// _exit skips exit handlers and stream flushing, which could fault again after a crash.
void exitAtOnce(int)
{
    ::_exit(1);
}

}  // namespace

void startProcess()
{
    fillServiceTables();
    VtInstallCrashHandler(kProgramName, kProgramVersion, crashedTrampoline, nullptr);
    VtSetTerminationHandler(killedTrampoline, nullptr);
    VtDeferTerminationSignals(true);
    RunState& run = runState();
    run.rates.setThresholds(kRateMarginThreshold);
    runState().startTime = timingNow();
    run.stderrIsTerminal = ::isatty(2) != 0;
    // No frame is processed before the option pass gives the tracking skip.
    addRunStatisticsStep(run, 1);
}

int mokarMain(int argc, char** argv)
{
    RunState& run = runState();
    run.settings.frameTimecode.hours = -1;
    handleSpecialForms(argc, argv);
    // Without this, writing to a pipe or socket whose reader has gone would kill the process; now
    // the write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const OptionPassEnd end = parseOptions(run.settings, argc, argv);
    if (end == OptionPassEnd::MotionEstimateError) {
        run.settings.motionEstimateFrameIds.destroyAll();
        return 1;
    }
    // The tracking skip is known only after the option pass; startProcess entered a step of 1
    // before it.
    addRunStatisticsStep(run, run.settings.trackingSkip);
    checkTerminationSignal();
    startRun();
}

void killedCallback()
{
    Terminate("mokar was killed");
}

void crashedCallback()
{
    // Inside the crash handler: a further fault or the guard's alarm ends the process now.
    for (int signal : {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGALRM})
        std::signal(signal, exitAtOnce);
    static const char kAnnouncement[] = "Terminate: message=mokar crashed\n";
    // write is async-signal-safe, unlike stdio; the size less 1 leaves out the terminating null.
    [[maybe_unused]] const ssize_t written = ::write(2, kAnnouncement, sizeof kAnnouncement - 1);
    terminateAnnounced("mokar crashed");
}

void checkTerminationSignal()
{
    if (VtPendingTerminationSignal() != 0) VtRunPendingTermination();
}
