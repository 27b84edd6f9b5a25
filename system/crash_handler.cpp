#include "system/crash_handler.h"

#include "system/environment.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kMaxFrames = 100;
constexpr int kPathSize = 256;
// Time the crash or termination callback gets before the watchdog ends the process.
constexpr unsigned kCallbackTimeoutSeconds = 30;
// Suffixes ".1" ... tried when the report name is taken.
constexpr int kMaxReportSuffix = 99;

const int kCrashSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGKILL};
const int kTerminationSignals[] = {SIGINT, SIGTERM};

// The crash handler's and Terminate's state: read from signal context, so it must be
// process-wide and plain.
const char* g_programName = nullptr;
const char* g_description = nullptr;
VtSignalCallback g_crashCallback = nullptr;
void* g_crashArg = nullptr;
VtSignalCallback g_terminationCallback = nullptr;
void* g_terminationArg = nullptr;
char g_reportDirectory[kPathSize] = "/var/tmp";
char g_reportPath[kPathSize] = "";
void* g_frames[kMaxFrames];
// The kill signal may be handled on any thread while the main thread polls these, so they are
// lock-free atomics (safe in a signal handler), not plain sig_atomic_t.
std::atomic<int> g_deferTermination{0};
std::atomic<int> g_pendingTermination{0};
std::atomic<int> g_terminationHeld{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Fixed-size text assembly for signal context: no allocation, no stdio. Text beyond the
// capacity is dropped.
class SafeText
{
public:
    SafeText(char* buffer, int capacity) : m_buffer(buffer), m_capacity(capacity) {
        m_buffer[0] = '\0';
    }

    SafeText& add(const char* text) {
        if (!text) return *this;
        while (*text && m_length < m_capacity - 1) m_buffer[m_length++] = *text++;
        m_buffer[m_length] = '\0';
        return *this;
    }
    SafeText& add(char c) {
        const char text[2] = {c, '\0'};
        return add(text);
    }
    SafeText& addInt(long value) {
        char digits[24];
        int n = 0;
        unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                            : static_cast<unsigned long>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0) add('-');
        while (n) add(digits[--n]);
        return *this;
    }
    // As printf's %p: "(nil)" for null, else "0x" and lower-case hex digits.
    SafeText& addPointer(const void* pointer) {
        uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
        if (!value) return add("(nil)");
        char digits[2 * sizeof value];
        int n = 0;
        while (value) {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        }
        add("0x");
        while (n) add(digits[--n]);
        return *this;
    }

    const char* text() const { return m_buffer; }
    int length() const { return m_length; }

private:
    char* m_buffer;
    int m_capacity;
    int m_length = 0;
};

void writeAll(int fd, const char* text, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, text, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        n -= static_cast<size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    if (text) writeAll(fd, text, strlen(text));
}

void writeText(int fd, const SafeText& text) {
    writeAll(fd, text.text(), static_cast<size_t>(text.length()));
}

// Crash handlers restart interrupted calls. Termination handlers do not: a blocking call that
// the signal interrupts returns EINTR, so the wait around it sees the recorded signal at once.
void setAction(int signal, void (*handler)(int, siginfo_t*, void*), bool restart = true) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART | SA_SIGINFO : SA_SIGINFO;
    action.sa_sigaction = handler;
    sigaction(signal, &action, nullptr);
}

void setDisposition(int signal, void (*handler)(int)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    sigaction(signal, &action, nullptr);
}

void terminationTrampoline(int signal, siginfo_t*, void*) {
    onTerminationSignal(signal);
}

void terminationWithCallbackTrampoline(int signal, siginfo_t*, void*) {
    onTerminationSignalWithCallback(signal);
}

// Runs a callback from signal context with a watchdog: a callback that deadlocks (it may
// run code that is not async-signal-safe) ends the process with SIGALRM instead of hanging.
void runGuarded(VtSignalCallback callback, void* arg) {
    setDisposition(SIGALRM, SIG_DFL);
    alarm(kCallbackTimeoutSeconds);
    callback(arg);
    alarm(0);
}

const void* instructionPointer(void* context) {
#if defined(__x86_64__)
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
    }
#else
    (void)context;
#endif
    return nullptr;
}

// Creates the report file new: an existing name (file or link) is never opened; the next
// ".N" suffix is tried instead. The path used is left in g_reportPath. -1 on failure.
int createReportFile() {
    SafeText path(g_reportPath, kPathSize);
    path.add(g_reportDirectory).add('/').add(g_programName).add("_debug_").addInt(getpid());
    const int baseLength = path.length();
    for (int suffix = 0; suffix <= kMaxReportSuffix; ++suffix) {
        if (suffix > 0) {
            g_reportPath[baseLength] = '\0';
            SafeText suffixed(g_reportPath + baseLength, kPathSize - baseLength);
            suffixed.add('.').addInt(suffix);
        }
        const int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    g_reportPath[baseLength] = '\0';
    return -1;
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGHUP: return "hangup\n";
    case SIGINT: return "interrupt (rubout)\n";
    case SIGQUIT: return "quit (ASCII FS)\n";
    case SIGILL: return "illegal instruction\n";
    case SIGABRT: return "Abort\n";
    case SIGFPE: return "Arithmetic Exception\n";
    case SIGKILL: return "Killed\n";
    case SIGUSR1: return "User Signal 1\n";
    case SIGSEGV: return "Segmentation Fault\n";
    case SIGUSR2: return "User Signal 2\n";
    case SIGPIPE: return "Broken Pipe\n";
    case SIGALRM: return "Alarm Clock\n";
    case SIGTERM: return "Terminated\n";
    case SIGCHLD: return "Child Status Changed\n";
    case SIGCONT: return "Continued\n";
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU: return "Stopped\n";
    default: return nullptr;
    }
}

}  // namespace

void VtInstallCrashHandler(const char* programName, const char* description,
                           VtSignalCallback crashCallback, void* callbackArg) {
    g_programName = programName;
    g_description = description;
    g_crashCallback = crashCallback;
    g_crashArg = callbackArg;
    // Resolved now: the handler itself must not allocate.
    SafeText directory(g_reportDirectory, kPathSize);
    directory.add(VtTempDirectory().c_str());
    VtInstallCrashSignalHandlers();
}

void VtInstallCrashSignalHandlers() {
    // The first backtrace may load the unwinder; do it now rather than in signal context.
    backtrace(g_frames, kMaxFrames);
    for (int signal : kCrashSignals) setAction(signal, VtCrashHandler);  // SIGKILL: refused
    if (!g_terminationCallback) {
        for (int signal : kTerminationSignals) setAction(signal, terminationTrampoline, false);
    }
    setDisposition(SIGPIPE, SIG_IGN);
}

void VtSetTerminationHandler(VtSignalCallback terminationCallback, void* callbackArg) {
    g_terminationCallback = terminationCallback;
    g_terminationArg = callbackArg;
    for (int signal : kTerminationSignals)
        setAction(signal, terminationWithCallbackTrampoline, false);
}

void VtRestoreDefaultSignalHandlers() {
    for (int signal : kCrashSignals) setDisposition(signal, SIG_DFL);
    setDisposition(SIGPIPE, SIG_DFL);
    for (int signal : kTerminationSignals) setDisposition(signal, SIG_DFL);
}

const char* VtCrashReportPath() {
    return g_reportPath;
}

void VtCrashHandler(int signal, siginfo_t* info, void* context) {
    VtRestoreDefaultSignalHandlers();
    const void* eip = instructionPointer(context);

    char buffer[kPathSize + 64];
    SafeText line(buffer, sizeof buffer);
    line.add("\nGot signal ").addInt(signal).add('\n');
    writeText(2, line);
    const int frames = backtrace(g_frames, kMaxFrames);
    backtrace_symbols_fd(g_frames, frames, 2);
    writeText(2, g_description);
    writeText(2, "\n");

    const int fd = createReportFile();
    if (fd < 0) {
        SafeText message(buffer, sizeof buffer);
        message.add("\n ** Could not create file ").add(g_reportPath).add('\n');
        writeText(2, message);
    } else {
        backtrace_symbols_fd(g_frames, frames, fd);
        SafeText field(buffer, sizeof buffer);
        field.add("signal=").addInt(signal).add('\n');
        field.add("si_addr=").addPointer(info ? info->si_addr : nullptr).add('\n');
        field.add("eip=").addPointer(eip).add('\n');
        writeText(fd, field);
        writeText(fd, "desc=");
        writeText(fd, g_description);
        writeText(fd, "\n");
        SafeText message(buffer, sizeof buffer);
        message.add("\n ** Wrote debugging information to ").add(g_reportPath).add('\n');
        writeText(2, message);
        fchmod(fd, 0644);
        ::close(fd);
    }

    if (g_crashCallback) runGuarded(g_crashCallback, g_crashArg);
    raise(signal);
}

void onTerminationSignal(int signal) {
    VtRestoreDefaultSignalHandlers();
    raise(signal);
}

void onTerminationSignalWithCallback(int signal) {
    for (int s : kTerminationSignals) setDisposition(s, SIG_DFL);
    if (g_deferTermination) {
        // A second signal before the main loop reacts takes the default action.
        g_pendingTermination = signal;
        return;
    }
    if (g_terminationCallback) runGuarded(g_terminationCallback, g_terminationArg);
    raise(signal);
}

void VtDeferTerminationSignals(bool defer) {
    g_deferTermination = defer ? 1 : 0;
}

int VtPendingTerminationSignal() {
    return g_pendingTermination;
}

bool VtTerminationIsDue() {
    return g_pendingTermination != 0 && !g_terminationHeld;
}

void VtHoldPendingTermination() {
    g_terminationHeld = 1;
}

bool VtRunPendingTermination() {
    const int signal = g_pendingTermination;
    if (!signal || g_terminationHeld) return false;
    g_pendingTermination = 0;
    if (g_terminationCallback) g_terminationCallback(g_terminationArg);
    raise(signal);
    return true;
}

void VtSignalNameHandler(int signal) {
    writeText(2, "signal caught: \n");
    writeText(2, signalName(signal));
    // This handler may itself be installed for SIGABRT: without the default action the abort
    // below would re-enter it until the stack overflows.
    setDisposition(SIGABRT, SIG_DFL);
    abort();
}

void VtInstallSignalNameHandler(bool crashSignalsOnly) {
    for (int s : kCrashSignals) std::signal(s, VtSignalNameHandler);
    if (crashSignalsOnly) return;
    const int others[] = {SIGHUP,  SIGINT,  SIGSEGV, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                          SIGUSR2, SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU};
    for (int s : others) std::signal(s, VtSignalNameHandler);
}
