// Terminate over the run's resources: where the message goes, the controller messages and
// the drain, the motion file trailer, and a Terminate called from a pool job.

#include "driver/shell/terminate.h"

#include "driver/output/run_outputs.h"
#include "driver/shell/run_releases.h"
#include "driver/run/run_state.h"
#include "driver/worker_pool/thread_worker_pool.h"
#include "params/mokar_params.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::TempDir;
using test_support::fileText;

// The run's outputs in the child that terminates; the shutdown steps point at it.
RunOutputs& testOutputs()
{
    static RunOutputs outputs;
    return outputs;
}

TEST(TerminateRunDeathTest, TheErrorFileHoldsExactlyTheFiveLines)
{
    const TempDir dir("terminate_run");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("error.dat");
    {
        std::ofstream earlier(path);
        earlier << "an earlier, longer content that must go\n";
    }
    EXPECT_EXIT(
        {
            trackerSettings.errorFile = path.c_str();
            Terminate("first line\nsecond line");
        },
        ::testing::ExitedWithCode(1), "^Terminate: message=first line\nsecond line\n$");
    EXPECT_EQ(fileText(path),
              "Quarn Studios Tracking Error File\nv1.0\nERROR_MESSAGE {\n"
              "first line\nsecond line\n}\n");
}

TEST(TerminateRunDeathTest, AnUnwritableErrorFileFallsBackToTheErrorStream)
{
    EXPECT_EXIT(
        {
            trackerSettings.errorFile = "/nonexistent-dir/error.dat";
            Terminate("lost");
        },
        ::testing::ExitedWithCode(1), "^Terminate: message=lost\nlost\n$");
}

TEST(TerminateRunDeathTest, MotionFileGetsTheRateTrailerWhenTheTextsAreSet)
{
    const TempDir dir("terminate_run");
    ASSERT_TRUE(dir.ok());
    struct Case { const char* name; const char* frameRate; const char* timecodeRate; const char* trailer; };
    const Case cases[] = {
        {"both", "120", "30", "FRAME_RATE: 120\nTIMECODE_RATE: 30\n"},
        {"frame rate only", "60", nullptr, "FRAME_RATE: 60\n"},
        {"none", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        EXPECT_EXIT(
            {
                RunOutputs& run = testOutputs();
                addMotionFileRelease(run, "take.vmo");
                run.motionFile = std::fopen(path.c_str(), "w");
                std::fputs("frames\n", run.motionFile);
                if (c.frameRate) run.frameRateText = c.frameRate;
                if (c.timecodeRate) run.timecodeRateText = c.timecodeRate;
                Terminate(nullptr);
            },
            ::testing::ExitedWithCode(0), "^$")
            << c.name;
        EXPECT_EQ(fileText(path), std::string("frames\n") + c.trailer) << c.name;
    }
}

// Records still buffered in a result file leave with its close: a normal end whose close
// fails says so, naming the file, and exits with status 1; one already failed is not named
// again.
TEST(TerminateRunDeathTest, AResultFileThatFailsToCloseMakesTheStatusOne)
{
    struct Case { const char* name; std::FILE* RunOutputs::*file; const char* settingName; };
    const Case cases[] = {
        {"marker loss file", &RunOutputs::markerLossFile, "loss.vis"},
        {"output map", &RunOutputs::outputGlobIdFile, "out.gid"},
        {"motion file", &RunOutputs::motionFile, "take.vmo"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                RunOutputs& run = testOutputs();
                addMarkerLossFileRelease(run, "loss.vis");
                addOutputMapRelease(run, "out.gid");
                addMotionFileRelease(run, "take.vmo");
                run.*c.file = std::fopen("/dev/full", "w");
                std::fputs("1 2\n", run.*c.file);
                Terminate(nullptr);
            },
            ::testing::ExitedWithCode(1),
            std::string("^Error writing ") + c.settingName + ": No space left on device\n$")
            << c.name;
    }
    EXPECT_EXIT(
        {
            RunOutputs& run = testOutputs();
            addOutputMapRelease(run, "out.gid");
            run.outputGlobIdFile = std::fopen("/dev/full", "w");
            std::setvbuf(run.outputGlobIdFile, nullptr, _IONBF, 0);
            std::fputs("1 2\n", run.outputGlobIdFile);  // fails at once, as a run would see
            Terminate("Error writing out.gid: No space left on device");
        },
        ::testing::ExitedWithCode(1),
        "^Terminate: message=Error writing out.gid: No space left on device\nError writing "
        "out.gid: No space left on device\n$");
}

TEST(TerminateRunDeathTest, RequireTimingSourceEndsWithoutAClockImu)
{
    runState().clockImuIndex = 0;
    requireTimingSource();  // returns
    runState().clockImuIndex = VtNullable<int>();
    EXPECT_EXIT(requireTimingSource(), ::testing::ExitedWithCode(1),
                "^Terminate: message=No timing source\\.  Optical capture must be enabled or "
                "there must be an IMU that has fixed world position and orientation\n");
}

void printThreadCount(const char*, void* pool)
{
    std::fprintf(stderr, "threads %d\n", static_cast<ThreadWorkerPool*>(pool)->threadCount());
}

TEST(TerminateRunDeathTest, AJobsTerminateEndsTheRunOnThePostersThreadAfterTheStage)
{
    EXPECT_EXIT(
        {
            static ThreadWorkerPool pool;
            pool.start(3);
            addWorkerPoolShutdownStep(pool);
            addShutdownStep(&printThreadCount, &pool);
            pool.runOnAllThreads([](int recordIndex) {
                if (recordIndex == 2) Terminate("x");
            });
            std::fputs("not reached\n", stderr);
        },
        ::testing::ExitedWithCode(1), "^Terminate: message=x\nthreads 0\nx\n$");
}

// A controller on a socket pair: the child terminates with the run in controller mode; the
// parent reads what arrives and closes its end (or stays silent).
struct ControllerRun {
    std::string received;
    int status = -1;
    double seconds = 0.0;
    std::string errors;
};

// Terminate(message) in a child with a controller on a socket pair; fromPoolJob: called from
// a job of a worker pool instead of the main thread.
ControllerRun runWithController(const char* message, bool resultsOnSocket, bool peerCloses,
                                size_t expectedBytes, const std::string& errorPath,
                                bool fromPoolJob = false)
{
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        ::close(ends[1]);
        const int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errors, 2);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        runState().stderrIsTerminal = false;
        RunOutputs& run = testOutputs();
        addControllerRelease(run, true, resultsOnSocket);
        run.controllerDescriptor = ends[0];
        if (fromPoolJob) {
            static ThreadWorkerPool pool;
            pool.start(2);
            addWorkerPoolShutdownStep(pool);
            pool.runOnAllThreads([message](int recordIndex) {
                if (recordIndex == 1) Terminate(message);
            });
        }
        Terminate(message);
    }
    ::close(ends[0]);
    ControllerRun result;
    if (peerCloses) {
        char buffer[4096];
        while (result.received.size() < expectedBytes) {
            const ssize_t n = ::read(ends[1], buffer, sizeof buffer);
            if (n <= 0) break;
            result.received.append(buffer, static_cast<size_t>(n));
        }
        ::close(ends[1]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!peerCloses) ::close(ends[1]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = fileText(errorPath);
    return result;
}

TEST(TerminateRunTest, TheControllerGetsTheCutErrorMessageThenTheShutdown)
{
    const TempDir dir("terminate_run");
    ASSERT_TRUE(dir.ok());
    std::string text(70000, 'e');
    for (size_t i = 0; i < text.size(); i += 1000) text[i] = static_cast<char>('a' + i / 1000 % 26);
    const size_t expected = 4 + 2 + 65535 + 4;
    const ControllerRun run = runWithController(text.c_str(), true, true, expected,
                                                dir.file("errors"));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.received.size(), expected);
    EXPECT_EQ(run.received.substr(0, 6), std::string("\0\0\0\x07\xff\xff", 6));
    EXPECT_EQ(run.received.substr(6, 65535), text.substr(0, 65535));
    EXPECT_EQ(run.received.substr(6 + 65535), std::string("\0\0\0\x11", 4));

    // From a job of the pool the message reaches the controller just as whole.
    const ControllerRun job = runWithController(text.c_str(), true, true, expected,
                                                dir.file("job errors"), true);
    EXPECT_EQ(job.status, 1);
    EXPECT_EQ(job.received, run.received);
    // The message went to the controller, not to the error stream; the drain ended when the
    // peer closed, not at its time-out (whose line would follow).
    EXPECT_EQ(run.errors, "Terminate: message=" + text + "\nHost closed socket\n");
}

TEST(TerminateRunTest, WithoutAMessageOnlyTheShutdownAndOnlyWithResultsOnTheSocket)
{
    const TempDir dir("terminate_run");
    ASSERT_TRUE(dir.ok());
    struct Case { const char* name; bool resultsOnSocket; std::string bytes; };
    const Case cases[] = {{"results on the socket", true, std::string("\0\0\0\x11", 4)},
                          {"output pipe", false, ""}};
    for (const Case& c : cases) {
        const ControllerRun run = runWithController(nullptr, c.resultsOnSocket, true,
                                                    c.bytes.size() + 1, dir.file("errors"));
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.received, c.bytes) << c.name;
    }
}

TEST(TerminateRunTest, ASilentControllerIsLeftAfterTheDrainTime)
{
    const TempDir dir("terminate_run");
    ASSERT_TRUE(dir.ok());
    const ControllerRun run = runWithController("bye", true, false, 0, dir.file("errors"));
    EXPECT_EQ(run.status, 1);
    // The drain waited its time and ended by its time-out, as its line says.
    EXPECT_GE(run.seconds, kControllerDrainSeconds - 0.5);
    EXPECT_EQ(run.errors, "Terminate: message=bye\nHost did not close socket within 5 seconds\n");
}

}  // namespace
