#pragma once

#include <csignal>

// Crash and termination signal handling. A crash (SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS,
// SIGSEGV) prints the signal and a backtrace, leaves a report file in the temporary
// directory, then runs the registered crash callback; SIGINT and SIGTERM run the termination
// callback. The registration is written before any thread starts and only read afterwards.

// Callback run by the handlers, with the argument registered beside it.
using VtSignalCallback = void (*)(void* arg);

// Registers the program name and description (both kept as pointers: the caller keeps the
// texts alive) and the crash callback, then calls VtInstallCrashSignalHandlers. The report
// directory is VtTempDirectory as it is now.
void VtInstallCrashHandler(const char* programName, const char* description,
                           VtSignalCallback crashCallback, void* callbackArg);
// Installs VtCrashHandler for the crash signals, onTerminationSignal for SIGINT and SIGTERM
// unless a termination callback is registered (without restarting interrupted calls), and
// ignores SIGPIPE.
void VtInstallCrashSignalHandlers();
// Registers the termination callback and installs onTerminationSignalWithCallback for SIGINT
// and SIGTERM. Unlike the crash handlers, the termination handlers do not restart an
// interrupted call: it fails with EINTR.
void VtSetTerminationHandler(VtSignalCallback terminationCallback, void* callbackArg);
// Default action for the crash signals, SIGPIPE, SIGINT and SIGTERM.
void VtRestoreDefaultSignalHandlers();
// The path of the last crash report (a 256-byte buffer; empty before any crash).
const char* VtCrashReportPath();

// The crash signal handler (installed with SA_SIGINFO). Writes the report with
// async-signal-safe calls only: the report is created new (never through an existing name
// or link; a ".N" suffix is added when the name is taken), with mode 0600 and 0644 once
// written. The crash callback runs under a watchdog alarm, so a callback that hangs ends the
// process with SIGALRM; without a callback the signal is raised again with its default
// action.
void VtCrashHandler(int signal, siginfo_t* info, void* context);
// Restores the default handlers and raises the signal again.
void onTerminationSignal(int signal);
// Default action for SIGINT and SIGTERM; then either records the signal for the main loop
// (see VtDeferTerminationSignals) or runs the termination callback under the watchdog alarm
// and raises the signal again.
void onTerminationSignalWithCallback(int signal);

// When set, onTerminationSignalWithCallback only records the signal; the main loop then calls
// VtRunPendingTermination outside signal context. Off at start.
void VtDeferTerminationSignals(bool defer);
// The recorded termination signal, 0 when none.
int VtPendingTerminationSignal();
// When a termination signal is recorded: runs the termination callback and raises the signal
// again; returns true. False, doing nothing, when none is recorded or termination is held.
bool VtRunPendingTermination();
// True when a termination signal is recorded and not held: the run is about to end, so a
// wait or write should not start.
bool VtTerminationIsDue();
// From now on a recorded signal is left alone by VtRunPendingTermination: the program's own
// shutdown has begun and must run to its end (a further signal takes the default action).
// Never undone.
void VtHoldPendingTermination();

// Prints "signal caught: " with a line end and the signal's name (nothing for a signal
// without one), then aborts with SIGABRT at its default action.
void VtSignalNameHandler(int signal);
// Installs VtSignalNameHandler (with signal()) for the crash signals and, unless
// crashSignalsOnly, for SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD,
// SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN and SIGTTOU.
void VtInstallSignalNameHandler(bool crashSignalsOnly);
