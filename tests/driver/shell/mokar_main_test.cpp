// The program's entry: the signal routes into Terminate, and the mokar program itself (its
// one-argument forms, its end, and the statistics it prints only on a terminal).

#include "driver/shell/mokar_main.h"

#include "driver/run/timing_stack.h"
#include "tests/support/descriptor_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using test_support::readAll;

TEST(MokarMainDeathTest, AKillSignalEndsTheRunOnTheMainThread)
{
    // The signal handler only records the signal, so the line after raise still prints. The run
    // ends at checkTerminationSignal, and the order of the expected output proves it.
    EXPECT_EXIT(
        {
            startProcess();
            raise(SIGTERM);  // recorded only
            std::fputs("still running\n", stderr);
            checkTerminationSignal();
        },
        ::testing::ExitedWithCode(1),
        "^still running\nTerminate: message=mokar was killed\nmokar was killed\n$");
}

TEST(MokarMainDeathTest, ASixthOpenStageIsACrashThatEndsThroughTerminate)
{
    // Five names fit on the stack. Pushing f overflows it, and the listing shows only a to e,
    // numbered from 0.
    EXPECT_EXIT(
        {
            startProcess();
            for (const char* name : {"a", "b", "c", "d", "e", "f"}) timingPush(name);
        },
        ::testing::ExitedWithCode(1),
        "^Timing stack overflow\n0: a\n1: b\n2: c\n3: d\n4: e\n.*"
        "Terminate: message=mokar crashed\nmokar crashed\n$");
}

// The status stays -1 unless the program exited by itself.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with its standard output and error streams on two pipes.
ProgramRun runProgram(std::vector<std::string> arguments)
{
    // By convention argv[0] is the program; it has to be in place before the pointers are taken,
    // as inserting moves the strings.
    arguments.insert(arguments.begin(), MOKAR_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the write ends become descriptors 1 and 2, and the read ends are closed as the
    // child has no use for them.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, MOKAR_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its own write ends by now; a pipe reports its end only once no writer
    // is left.
    ProgramRun run;
    run.out = readAll(out[0]);  // small outputs: a pipe holds each whole
    run.err = readAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal has no exit status and is given -1, which none of the tests
    // accepts.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(MokarProgramTest, OneArgumentFormsAndTheirStatus)
{
    const ProgramRun version = runProgram({"-v"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mokar\nRelease 0.54.1 (64-bit)\n\n", 0), 0u) << version.out;
    // Something has to follow the release lines; what it says is left open.
    EXPECT_GT(version.out.size(), std::string("mokar\nRelease 0.54.1 (64-bit)\n\n").size());

    const ProgramRun changes = runProgram({"-changes"});
    EXPECT_EQ(changes.status, 0);
    EXPECT_EQ(changes.out.rfind("\n2026-08-06 0.54.1\n", 0), 0u);

    for (const char* help : {"-h", "-?"}) {
        const ProgramRun usage = runProgram({help});
        EXPECT_EQ(usage.status, 0) << help;
        // The usage goes to the error stream, while the version and the changes go to standard
        // output.
        EXPECT_EQ(usage.err.rfind("\nUsage: mokar [<options>] [<globs file>]\n", 0), 0u) << help;
    }

    // Help counts only as the sole argument; with a second one the arguments go through the option
    // pass and are refused.
    const ProgramRun helpAndMore = runProgram({"-h", "x"});
    EXPECT_EQ(helpAndMore.status, 1);
    EXPECT_EQ(helpAndMore.err, "Only one input file can be specified\n");
}

TEST(MokarProgramTest, ARunEndsThroughTerminateWithoutStatisticsOffATerminal)
{
    // -n without an input: no parameter file is read, and live hosts are not built yet.
    const ProgramRun run = runProgram({"-n"});
    EXPECT_EQ(run.status, 1);
    // Compared whole, so run statistics printed to a pipe would fail the test.
    EXPECT_EQ(run.err,
              "Terminate: message=Live acquisition hosts are not supported yet.\n"
              "Live acquisition hosts are not supported yet.\n");
    // The parser's returned error must become exit status 1 of the program, with no further output
    // on the error stream.
    const ProgramRun estimate = runProgram({"-motion_est", "f", "0"});
    EXPECT_EQ(estimate.status, 1);
    EXPECT_EQ(estimate.err, "Invalid frame id\nInvalid value for -motion_est\n");
}

TEST(MokarProgramTest, OnATerminalTheRunStatisticsFollow)
{
    int terminal = -1;
    // The child gets the new terminal as its standard streams, so the program finds itself on a
    // terminal, unlike with the pipes above.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char* argv[] = {const_cast<char*>(MOKAR_PROGRAM), const_cast<char*>("-n"), nullptr};
        execv(MOKAR_PROGRAM, argv);
        // Reached only if execv fails. _exit leaves at once, so the child does not go on as a
        // second copy of the test program.
        _exit(127);
    }
    std::string text;
    char buffer[1024];
    // Signed, because on Linux reading the terminal after the child has gone fails with -1 instead
    // of giving 0; the loop stops on both.
    ssize_t n;
    while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    // Waiting comes after the reading, as a child blocked on a full terminal buffer would never
    // exit.
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The terminal turns line ends into CR LF.
    EXPECT_NE(text.find("Live acquisition hosts are not supported yet.\r\n"
                        "0 frames processed for 0 cameras.\r\n"
                        "Average benefit: 0\r\n"
                        "Total time: "),
              std::string::npos)
        << text;
    // Searched for separately, because the times printed in between differ from run to run.
    EXPECT_NE(text.find("\r\nExiting\r\n"), std::string::npos) << text;
}

}  // namespace
