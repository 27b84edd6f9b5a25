/*
 * Checks how a process ends after a crash or termination signal, by letting forked children die
 * and judging the exit status, the stderr text and the report files they leave. A child points
 * TMPDIR at the fixture's directory through install, sets further handlers if the case needs them,
 * then raises or provokes a signal. The parent then looks into the same directory for what was
 * written. The last two tests cover a separate handler that prints a signal's name and aborts;
 * they need no directory.
 */
#include "system/crash_handler.h"

#include "system/test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Every test that installs handlers does so in a child process (death tests), so the test
// program's own signal dispositions never change.

namespace {

// Holds the directory shared by a test and its children. A child leaves by exit or by a signal,
// and neither runs the destructors of the fixture's members, so the directory and any report in it
// are still there when the parent looks.
class CrashHandlerTest : public testing::Test
{
protected:
    // The "fast" style forks without starting the program anew, so a child inherits m_dir and the
    // filled services exactly as set here. A restarted child would go through SetUp itself instead
    // of using the parent's values.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        test_support::fillTestSystemServices();
        ASSERT_TRUE(m_temp.ok());
        m_dir = m_temp.path();
    }

    // Lists the names in no particular order, since readdir promises none. A directory that cannot
    // be opened gives an empty list.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }

    // A file that cannot be opened reads as empty text, so a missing report shows up as a failed
    // comparison in the caller.
    std::string read(const std::string& name) const {
        std::ifstream in(m_dir + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Gives the permission bits alone, without the file type, or -1 when stat fails; -1 can never
    // equal a real mode. stat follows symbolic links, so a link would report its target's mode.
    int mode(const std::string& name) const {
        struct stat st;
        return stat((m_dir + "/" + name).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777)
                                                            : -1;
    }

    // Points the report directory at dir and installs the handler as the main program does.
    static void install(const std::string& dir, VtSignalCallback crashed) {
        // Must come before the handler is installed and may run in a child alone: it changes the
        // environment of the process that calls it.
        setenv("TMPDIR", dir.c_str(), 1);
        VtInstallCrashHandler("mokar", "0.54.1", crashed, nullptr);
    }

    // Writes to address 0x10, which is never mapped.
    static void segfault() {
        // The volatile qualifiers keep the compiler from dropping the store or reasoning about the
        // constant address, so the fault really happens. The report test expects this same address
        // back as si_addr=0x10.
        volatile uintptr_t address = 0x10;
        *reinterpret_cast<volatile int*>(address) = 1;
    }

    test_support::TempDir m_temp;
    std::string m_dir;
};

// The main program's callbacks: both end the run through the termination hook.
void crashedCallback(void*) {
    // With the test services filled in, this prints "Terminate: message=mokar crashed" and exits
    // with 1, which is what the tests using it match.
    VtTerminate("mokar crashed");
}

// Has a message different from crashedCallback's, so that the output tells which of the two
// callbacks ran.
void killedCallback(void*) {
    VtTerminate("mokar was killed");
}

void reportWatchdogCallback(void*) {
    // alarm(0) cancels the pending alarm and returns the seconds it had left, or 0 if none was
    // set. Printing that value lets the parent see whether the callback was running under an
    // alarm.
    fprintf(stderr, "watchdog=%u\n", alarm(0));
    exit(1);
}

// Follows a crash through to the end: announcement, report, callback, exit code 1. The parent then
// reads the report from disk, which shows that it was complete before the callback ended the
// process.
TEST_F(CrashHandlerTest, SegfaultWritesReportAndEndsThroughCallback) {
    // The pattern is searched for within stderr, not matched against all of it, and "(.|\n)*"
    // skips whatever stands between the fixed parts. Their order still counts: signal line,
    // version, report path, then the callback's message.
    EXPECT_EXIT(
        {
            install(m_dir, crashedCallback);
            segfault();
        },
        testing::ExitedWithCode(1),
        "\nGot signal 11\n(.|\n)*0\\.54\\.1\n\n \\*\\* Wrote debugging information to "
        ".*/mokar_debug_[0-9]+\n(.|\n)*Terminate: message=mokar crashed\n");

    const std::vector<std::string> files = entries();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex("mokar_debug_[0-9]+"))) << files[0];
    EXPECT_EQ(mode(files[0]), 0644);
    // Backtrace lines first, then the fields.
    const std::string report = read(files[0]);
    // regex_match must cover the whole report. "([^\n]+\n)+" asks for at least one backtrace line
    // and allows no blank one, and nothing may follow the desc line.
    EXPECT_TRUE(std::regex_match(
        report, std::regex("([^\n]+\n)+signal=11\nsi_addr=0x10\neip=0x[0-9a-f]+\ndesc=0\\.54\\.1\n")))
        << report;
}

// The child plants the symbolic link itself because the report name contains its own process id,
// unknown to the parent beforehand. The handler has to leave the link's target alone and take the
// name with ".1" added. Exit code 3 marks a failed setup and so cannot pass for the expected 1.
TEST_F(CrashHandlerTest, ExistingReportNameIsNeverWrittenThrough) {
    const std::string victim = m_dir + "/victim";
    { std::ofstream(victim) << "keep"; }
    EXPECT_EXIT(
        {
            install(m_dir, crashedCallback);
            const std::string taken = m_dir + "/mokar_debug_" + std::to_string(getpid());
            if (symlink(victim.c_str(), taken.c_str()) != 0) exit(3);
            segfault();
        },
        testing::ExitedWithCode(1), "Wrote debugging information to .*/mokar_debug_[0-9]+\\.1\n");

    EXPECT_EQ(read("victim"), "keep");
    bool found = false;
    // The directory also holds the victim and the planted link, so the report is picked out by its
    // ".1" ending and not by a count.
    for (const std::string& name : entries()) {
        if (std::regex_match(name, std::regex("mokar_debug_[0-9]+\\.1"))) {
            found = true;
            EXPECT_NE(read(name).find("signal=11\n"), std::string::npos);
        }
    }
    EXPECT_TRUE(found);
}

// The report directory does not exist, so creating the file fails. The pattern has the callback's
// message directly after the failure line: losing the report must not stop the orderly end.
TEST_F(CrashHandlerTest, UncreatableReportStillRunsCallback) {
    const std::string missing = m_dir + "/missing";
    EXPECT_EXIT(
        {
            install(missing, crashedCallback);
            segfault();
        },
        testing::ExitedWithCode(1),
        "\n \\*\\* Could not create file .*/missing/mokar_debug_[0-9]+\n"
        "Terminate: message=mokar crashed\n");
}

// With a null callback the process must die of the original signal, so that whoever waits for it
// sees the true cause and not an exit code.
TEST_F(CrashHandlerTest, WithoutCallbackTheSignalTakesItsDefaultAction) {
    struct Case {
        void (*crash)();
        int signal;
        const char* output;
    };
    const Case cases[] = {
        {segfault, SIGSEGV, "\nGot signal 11\n"},
        {[] { abort(); }, SIGABRT, "\nGot signal 6\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                install(m_dir, nullptr);
                c.crash();
            },
            testing::KilledBySignal(c.signal), c.output);
    }
    // Both children wrote a report although no callback was set.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(CrashHandlerTest, CallbackRunsUnderWatchdogAlarm) {
    EXPECT_EXIT(
        {
            install(m_dir, reportWatchdogCallback);
            segfault();
        },
        testing::ExitedWithCode(1), "watchdog=[1-9][0-9]*\n");
}

// A termination signal is no crash: the anchored pattern allows the callback's message and nothing
// else, so a "Got signal" line would fail it, and the directory must stay empty.
TEST_F(CrashHandlerTest, TerminationSignalsRunTheTerminationCallback) {
    for (int signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                install(m_dir, crashedCallback);
                VtSetTerminationHandler(killedCallback, nullptr);
                raise(signal);
            },
            testing::ExitedWithCode(1), "^Terminate: message=mokar was killed\n$")
            << signal;
    }
    EXPECT_TRUE(entries().empty());
}

// install alone must leave SIGINT at its default action; the handler for it comes with
// VtSetTerminationHandler, which is not called here.
TEST_F(CrashHandlerTest, WithoutTerminationCallbackInterruptKillsWithoutReport) {
    EXPECT_EXIT(
        {
            install(m_dir, crashedCallback);
            raise(SIGINT);
        },
        testing::KilledBySignal(SIGINT), "^$");
    EXPECT_TRUE(entries().empty());
}

// With the read end closed, the write would raise SIGPIPE and by default kill the child. Ignored,
// it returns -1 with errno 32, EPIPE on Linux, and the child lives to print both.
TEST_F(CrashHandlerTest, BrokenPipeIsIgnored) {
    EXPECT_EXIT(
        {
            install(m_dir, crashedCallback);
            int fds[2];
            if (pipe(fds) != 0) exit(3);
            close(fds[0]);
            const ssize_t n = write(fds[1], "x", 1);
            fprintf(stderr, "write=%d errno=%d\n", static_cast<int>(n), errno);
            exit(0);
        },
        testing::ExitedWithCode(0), "write=-1 errno=32\n");
}

// Crash handlers restart interrupted calls; termination handlers do not, so a kill signal
// interrupts the blocking call the main thread is in.
TEST_F(CrashHandlerTest, HandlersUseSigInfoWithEmptyMaskAndOnlyCrashesRestart) {
    EXPECT_EXIT(
        {
            install(m_dir, crashedCallback);
            VtSetTerminationHandler(killedCallback, nullptr);
            for (int s : {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGINT, SIGTERM}) {
                // A null new action makes sigaction a pure query, so the check leaves the handlers
                // as they are.
                struct sigaction action;
                sigaction(s, nullptr, &action);
                bool emptyMask = true;
                for (int m = 1; m < NSIG; ++m)
                    if (sigismember(&action.sa_mask, m)) emptyMask = false;
                const int wanted = s == SIGINT || s == SIGTERM ? SA_SIGINFO : SA_RESTART | SA_SIGINFO;
                // Compares just these two flags, so other bits in sa_flags do not matter.
                // Deviations are printed, and the final "^done\n$" fails on any such line.
                if ((action.sa_flags & (SA_RESTART | SA_SIGINFO)) != wanted || !emptyMask)
                    fprintf(stderr, "bad %d\n", s);
            }
            struct sigaction pipeAction;
            sigaction(SIGPIPE, nullptr, &pipeAction);
            if (pipeAction.sa_handler != SIG_IGN) fprintf(stderr, "bad pipe\n");
            VtRestoreDefaultSignalHandlers();
            for (int s : {SIGSEGV, SIGPIPE, SIGINT}) {
                struct sigaction action;
                sigaction(s, nullptr, &action);
                if (action.sa_handler != SIG_DFL) fprintf(stderr, "not default %d\n", s);
            }
            fprintf(stderr, "done\n");
            exit(0);
        },
        testing::ExitedWithCode(0), "^done\n$");
}

TEST_F(CrashHandlerTest, DeferredTerminationRunsFromTheMainLoop) {
    // With no signal recorded there is nothing to run, and the call returns false; that is why it
    // can be made in the parent.
    EXPECT_FALSE(VtRunPendingTermination());
    // The deferred raise returns, so the child can print the recorded signal, 15 for SIGTERM.
    // VtRunPendingTermination then ends the process through the callback; reaching exit(5) would
    // mean it had not.
    EXPECT_EXIT(
        {
            install(m_dir, crashedCallback);
            VtSetTerminationHandler(killedCallback, nullptr);
            VtDeferTerminationSignals(true);
            raise(SIGTERM);
            fprintf(stderr, "pending=%d\n", VtPendingTerminationSignal());
            VtRunPendingTermination();
            exit(5);
        },
        testing::ExitedWithCode(1), "^pending=15\nTerminate: message=mokar was killed\n$");
}

// Holding makes the termination no longer due and keeps it from running, yet the signal number
// stays readable: due goes from 1 to 0 while pending remains 15. Ending with code 0 shows that the
// callback was not run.
TEST_F(CrashHandlerTest, AHeldTerminationStaysRecordedAndIsNotRun) {
    EXPECT_EXIT(
        {
            install(m_dir, crashedCallback);
            VtSetTerminationHandler(killedCallback, nullptr);
            VtDeferTerminationSignals(true);
            raise(SIGTERM);
            fprintf(stderr, "due=%d\n", VtTerminationIsDue() ? 1 : 0);
            VtHoldPendingTermination();
            fprintf(stderr, "due=%d ran=%d pending=%d\n", VtTerminationIsDue() ? 1 : 0,
                    VtRunPendingTermination() ? 1 : 0, VtPendingTerminationSignal());
            exit(0);
        },
        testing::ExitedWithCode(0), "^due=1\ndue=0 ran=0 pending=15\n$");
}

// Calls the handler directly, so the child dies of SIGABRT whatever number is passed in.
TEST(SignalNameHandlerTest, PrintsSignalNameThenAborts) {
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        int signal;
        const char* name;
    };
    // The names are pieces of a regular expression, hence the escaped parentheses. An empty name
    // means that the heading is printed with no name after it.
    const Case cases[] = {
        {SIGHUP, "hangup\n"},         {SIGINT, "interrupt \\(rubout\\)\n"},
        {SIGSEGV, "Segmentation Fault\n"}, {SIGCHLD, "Child Status Changed\n"},
        {SIGTTOU, "Stopped\n"},       {SIGBUS, ""},
        {SIGSTKFLT, ""},              {30, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(VtSignalNameHandler(c.signal), testing::KilledBySignal(SIGABRT),
                    std::string("^signal caught: \n") + c.name + "$")
            << c.signal;
    }
}

// With true, SIGFPE is caught but SIGUSR1 keeps its default action and kills the child silently;
// with false, SIGUSR1 is caught too and ends in an abort.
TEST(SignalNameHandlerTest, InstalledForCrashSignalsOrAll) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            VtInstallSignalNameHandler(true);
            raise(SIGFPE);
        },
        testing::KilledBySignal(SIGABRT), "^signal caught: \nArithmetic Exception\n$");
    EXPECT_EXIT(
        {
            VtInstallSignalNameHandler(true);
            raise(SIGUSR1);
        },
        testing::KilledBySignal(SIGUSR1), "^$");
    EXPECT_EXIT(
        {
            VtInstallSignalNameHandler(false);
            raise(SIGUSR1);
        },
        testing::KilledBySignal(SIGABRT), "^signal caught: \nUser Signal 1\n$");
}

}  // namespace
