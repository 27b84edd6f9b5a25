// The built mokar in controller mode against a controller that misbehaves: commands cut
// short, a request length out of step, floods of commands and of unknown bytes; and kill
// signals that arrive while the program waits (for the controller, for a command's argument,
// for a pipe reader, for the pace of a replay).

#include "clientlink/controller_link.h"
#include "tests/support/fake_controller.h"
#include "tests/support/program_run.h"
#include "tests/support/sample_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kErrorMessageType = 7;
constexpr int kFrameNumberType = 8;
constexpr int kPipeProtocolType = 19;
constexpr int kEndType = 17;
// A kill signal is seen within a tenth of a second; the bound leaves room for a loaded
// machine and stays well below every wait it ends.
constexpr double kKillBoundSeconds = 2.0;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Connects within a few seconds (the program listens shortly after it starts).
bool connectSoon(FakeController& controller, int port)
{
    for (int waited = 0; waited < 10000; waited += 20) {
        if (controller.connectTo(port)) return true;
        ::usleep(20000);
    }
    return false;
}

// Messages up to and including the first of type (all of them when it never comes).
std::vector<ControllerMessage> readThrough(FakeController& controller, int type)
{
    std::vector<ControllerMessage> messages;
    while (std::optional<ControllerMessage> m = controller.readMessage(8000)) {
        messages.push_back(*m);
        if (m->type == type) break;
    }
    return messages;
}

std::string errorMessage(const std::string& text)
{
    return std::string(1, static_cast<char>(text.size() >> 8)) + static_cast<char>(text.size() & 0xff) + text;
}

// The shipped recording, written once per test program and copied for each run.
class ControllerLinkProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_capture = new TempDir("mokar_controller");
        ASSERT_EQ(writeSampleCapture(shippedCaptureOptions(), s_capture->file("base")), "");
    }
    static void TearDownTestSuite()
    {
        delete s_capture;
        s_capture = nullptr;
    }

    void SetUp() override { freshCopy(); }

    // A fresh copy of the recording for the next run (a run writes its results there) and a
    // fresh port.
    void freshCopy()
    {
        directory = s_capture->file("run" + std::to_string(s_runs++));
        std::filesystem::copy(s_capture->file("base"), directory,
                              std::filesystem::copy_options::recursive);
        port = freePort();
    }

    // mokar -r -port <port> <arguments> capture.glb; talk runs beside it with a controller
    // (connected unless connect is false) and the program's process id.
    ProgramResult run(std::vector<std::string> arguments,
                      const std::function<void(FakeController&, pid_t)>& talk,
                      bool connect = true)
    {
        ProgramOptions options;
        options.directory = directory;
        options.environment = {"QUARN_MOKAR_DIR=" + directory, "QUARN_MOKAR_THREADS=2"};
        options.collectStandardOutput = true;
        options.whileRunning = [this, &talk, connect](pid_t pid) {
            FakeController controller;
            if (connect && !connectSoon(controller, port)) {
                ::kill(pid, SIGKILL);
                return;
            }
            talk(controller, pid);
        };
        arguments.insert(arguments.begin(), {"-r", "-port", std::to_string(port)});
        arguments.push_back(kSampleGlobsFile);
        return runProgram(MOKAR_PROGRAM, arguments, options);
    }

    static TempDir* s_capture;
    static int s_runs;
    std::string directory;
    int port = 0;
};

TempDir* ControllerLinkProgramTest::s_capture = nullptr;
int ControllerLinkProgramTest::s_runs = 0;

// --- Commands cut short ---

struct HalfSentCommand
{
    const char* name;
    std::string bytes;
};

void PrintTo(const HalfSentCommand& command, std::ostream* out)
{
    *out << command.name;
}

class HalfSentCommandTest : public ControllerLinkProgramTest,
                            public ::testing::WithParamInterface<HalfSentCommand>
{
};

// A command whose arguments stop coming, on a connection kept open, ends the run once its
// deadline has passed: the message goes to the controller, status 1. One program per case,
// so the waits run side by side.
TEST_P(HalfSentCommandTest, EndsTheRunAfterTheArgumentDeadline)
{
    std::vector<ControllerMessage> messages;
    double waited = 0.0;
    const ProgramResult r = run({"-lumosocket", "-delay", "20"}, [&](FakeController& controller, pid_t) {
        ASSERT_TRUE(controller.readMessage(8000));
        controller.send(GetParam().bytes);
        const Clock::time_point sent = Clock::now();
        messages = readThrough(controller, kErrorMessageType);
        waited = secondsSince(sent);
        readThrough(controller, kEndType);
    });
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_FALSE(messages.empty()) << r.output;
    EXPECT_EQ(messages.back().type, kErrorMessageType) << r.output;
    EXPECT_EQ(messages.back().payload, errorMessage("Controller sent an incomplete command."));
    EXPECT_NE(r.output.find("Terminate: message=Controller sent an incomplete command.\n"),
              std::string::npos) << r.output;
    // It waited for the rest (commands are read every other frame), and not much longer.
    EXPECT_GT(waited, kControllerArgumentSeconds - 0.5);
    EXPECT_LT(waited, kControllerArgumentSeconds + 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HalfSentCommandTest,
    ::testing::Values(HalfSentCommand{"SwitchWithoutItsByte", "m"},
                      HalfSentCommand{"ParameterWithHalfItsLength", std::string("p\0", 2)},
                      HalfSentCommand{"ParameterWithoutItsText", std::string("p\0\x10MARKER", 9)},
                      HalfSentCommand{"RequestWithHalfItsLength", std::string("Z\0\0", 3)},
                      HalfSentCommand{"RequestWithoutItsBody", std::string("Z\0\0\0\x20[\"qu", 9)}),
    [](const ::testing::TestParamInfo<HalfSentCommand>& info) { return info.param.name; });

// A request length below zero or past the largest request puts the stream out of step: the
// run ends at once, the same way.
TEST_F(ControllerLinkProgramTest, ARequestLengthOutOfStepEndsTheRunAtOnce)
{
    for (const std::string& length : {std::string("\xff\xff\xff\xf0"), std::string("\x7f\0\0\0", 4)}) {
        freshCopy();
        std::vector<ControllerMessage> messages;
        const ProgramResult r = run({"-lumosocket", "-delay", "20"}, [&](FakeController& controller, pid_t) {
            ASSERT_TRUE(controller.readMessage(8000));
            controller.send("Z" + length + "Q");
            messages = readThrough(controller, kEndType);
        });
        EXPECT_EQ(r.status, 1) << r.output;
        ASSERT_GE(messages.size(), 2u) << r.output;
        EXPECT_EQ(messages[messages.size() - 2].payload, errorMessage("Controller sent an incomplete command."));
        EXPECT_NE(r.output.find("Invalid message length\nTerminate: message=Controller sent an "
                                "incomplete command.\n"), std::string::npos) << r.output;
        for (const ControllerMessage& m : messages) EXPECT_NE(m.type, kPipeProtocolType) << "Q answered";
    }
}

// --- Floods ---

// 130 queries sent at once are answered 64 in a reading frame, the rest in the next ones
// (commands are read on every second frame).
TEST_F(ControllerLinkProgramTest, AFloodOfCommandsIsSpreadOverFrames)
{
    std::map<int, int> answersAfterFrame;
    const ProgramResult r = run({"-lumosocket", "-delay", "20"}, [&](FakeController& controller, pid_t) {
        controller.send(std::string(130, 'Q'));
        int frame = 0;
        while (frame < 8) {
            const std::optional<ControllerMessage> m = controller.readMessage(8000);
            if (!m) break;
            if (m->type == kFrameNumberType) frame = static_cast<int>(FakeController::bigEndian(m->payload, 0, 4));
            if (m->type == kPipeProtocolType) ++answersAfterFrame[frame];
        }
        controller.send("s");
        readThrough(controller, kEndType);
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(answersAfterFrame, (std::map<int, int>{{2, 64}, {4, 64}, {6, 2}}));
}

// Unknown bytes print one line per frame with their count, not one line per byte.
TEST_F(ControllerLinkProgramTest, UnknownBytesPrintOneCountedLinePerFrame)
{
    const ProgramResult r = run({"-lumosocket", "-delay", "20"}, [&](FakeController& controller, pid_t) {
        controller.send(std::string(100, 'A'));
        int frame = 0;
        while (frame < 6) {
            const std::optional<ControllerMessage> m = controller.readMessage(8000);
            if (!m) break;
            if (m->type == kFrameNumberType) frame = static_cast<int>(FakeController::bigEndian(m->payload, 0, 4));
        }
        controller.send("s");
        readThrough(controller, kEndType);
    });
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string lines =
        "Unknown command received: A (and 63 more)\nUnknown command received: A (and 35 more)\n";
    EXPECT_NE(r.output.find(lines), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Unknown command received: A\n"), std::string::npos) << r.output;
}

// --- Frames without a solve ---

constexpr int kMarkerValuesType = 4;
constexpr int kTimecodeType = 9;
constexpr int kFrameEndType = 10;
constexpr int kCleanMarkers = 40;

// Per tracked frame, in order: its frame number and timecode messages, and the types that
// followed them up to the next frame number.
struct StreamFrame
{
    std::vector<ControllerMessage> numbering;  // types 8 and 9
    std::vector<int> after;
    std::vector<ControllerMessage> markerValues;  // type 4
};

std::vector<StreamFrame> splitByFrame(const std::vector<ControllerMessage>& messages)
{
    std::vector<StreamFrame> frames;
    for (const ControllerMessage& m : messages) {
        if (m.type == kFrameNumberType) frames.emplace_back();
        if (frames.empty()) continue;
        StreamFrame& f = frames.back();
        if (m.type == kFrameNumberType || m.type == kTimecodeType) {
            f.numbering.push_back(m);
            continue;
        }
        f.after.push_back(m.type);
        if (m.type == kMarkerValuesType) f.markerValues.push_back(m);
    }
    return frames;
}

// A recording without dropouts or spurious globs: once solved (a prediction weight takes the
// solved state forward), every marker keeps a prediction, so FRAME_SKIP alone decides which
// frames are solved.
class CleanCaptureProgramTest : public ControllerLinkProgramTest
{
protected:
    static void SetUpTestSuite()
    {
        s_clean = new TempDir("mokar_clean");
        SampleCaptureOptions options = shippedCaptureOptions();
        options.rig.dropoutRate = 0.0f;
        options.rig.spuriousGlobs = 0;
        options.rig.markerCount = kCleanMarkers;
        options.frameCount = 60;
        ASSERT_EQ(writeSampleCapture(options, s_clean->file("base")), "");
    }
    static void TearDownTestSuite()
    {
        delete s_clean;
        s_clean = nullptr;
    }
    void SetUp() override
    {
        directory = s_clean->file("run" + std::to_string(s_runs++));
        std::filesystem::copy(s_clean->file("base"), directory,
                              std::filesystem::copy_options::recursive);
        port = freePort();
    }
    std::vector<StreamFrame> stream(const std::vector<std::string>& arguments)
    {
        std::vector<ControllerMessage> messages;
        std::vector<std::string> all = {"-lumosocket", "-nodrift", "-pred_weight", "1"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ProgramResult r = run(all, [&](FakeController& controller, pid_t) {
            messages = readThrough(controller, kEndType);
        });
        EXPECT_EQ(r.status, 0) << r.output;
        SetUp();  // the next run gets its own copy and port
        return splitByFrame(messages);
    }

    static TempDir* s_clean;
};

TempDir* CleanCaptureProgramTest::s_clean = nullptr;

// With FRAME_SKIP 2 a tracked frame is solved when three frames have passed since the last
// solve; the two frames between end with the frame end, behind the predictions when the
// marker switch is on. The frame numbers and timecodes are those of a run that solves every
// frame.
TEST_F(CleanCaptureProgramTest, FramesWithoutASolveSendThePredictionsAndTheFrameEnd)
{
    const std::vector<StreamFrame> solvingAll = stream({});
    const std::vector<StreamFrame> plain = stream({"-frame_skip", "2"});
    const std::vector<StreamFrame> withMarkers = stream({"-frame_skip", "2", "-m"});
    ASSERT_EQ(solvingAll.size(), 60u);
    ASSERT_EQ(plain.size(), solvingAll.size());
    ASSERT_EQ(withMarkers.size(), solvingAll.size());

    const auto ends = [](const StreamFrame& f) {
        return std::count(f.after.begin(), f.after.end(), kFrameEndType);
    };
    std::vector<int> unsolved;
    for (size_t i = 0; i < solvingAll.size(); ++i) {
        for (const std::vector<StreamFrame>* run : {&plain, &withMarkers}) {
            const std::vector<ControllerMessage>& numbering = (*run)[i].numbering;
            ASSERT_EQ(numbering.size(), solvingAll[i].numbering.size()) << "frame " << i;
            for (size_t m = 0; m < numbering.size(); ++m) {
                EXPECT_EQ(numbering[m].type, solvingAll[i].numbering[m].type) << "frame " << i;
                EXPECT_EQ(numbering[m].payload, solvingAll[i].numbering[m].payload) << "frame " << i;
            }
        }
        EXPECT_EQ(ends(solvingAll[i]), 0) << "frame " << i;
        EXPECT_EQ(ends(plain[i]), ends(withMarkers[i])) << "frame " << i;
        if (ends(plain[i]) == 0) continue;
        unsolved.push_back(static_cast<int>(i));
        EXPECT_EQ(plain[i].after, std::vector<int>{kFrameEndType}) << "frame " << i;
        // The predictions, then the frame end.
        const StreamFrame& f = withMarkers[i];
        ASSERT_GE(f.after.size(), 2u) << "frame " << i;
        EXPECT_EQ(f.after.back(), kFrameEndType) << "frame " << i;
        EXPECT_EQ(f.after[f.after.size() - 2], kMarkerValuesType) << "frame " << i;
        ASSERT_EQ(f.markerValues.size(), 1u) << "frame " << i;
        const std::string& values = f.markerValues[0].payload;
        ASSERT_EQ(values.size(), 2u + 1u + 12u * kCleanMarkers) << "frame " << i;
        EXPECT_EQ(FakeController::bigEndian(values, 0, 2), 12u * kCleanMarkers + 1u);
        EXPECT_EQ(static_cast<unsigned char>(values[2]), kCleanMarkers);
    }
    // Solved, two frames without, solved again, from the first solve on.
    ASSERT_GE(unsolved.size(), 10u);
    for (size_t u = 0; u + 1 < unsolved.size(); u += 2) {
        EXPECT_EQ(unsolved[u + 1], unsolved[u] + 1) << "frame " << unsolved[u];
        if (u + 2 < unsolved.size()) {
            EXPECT_EQ(unsolved[u + 2], unsolved[u] + 3);
        }
    }
}

// --- Snapshots ---

// 'S' saves the next frame as a snapshot project: its raw data, with tracking its glob ids,
// and the project, reported to the controller as snapshot_complete; the request is then
// cleared, so the frames after it are not saved again.
TEST_F(ControllerLinkProgramTest, ASnapshotSavesOneFrameAndItsProjectAndTellsTheController)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool globIds;
    };
    for (const Case& c : {Case{"tracked", {}, true}, Case{"tracking off", {"-n"}, false}}) {
        SCOPED_TRACE(c.name);
        freshCopy();
        std::vector<std::string> arguments = {"-lumosocket", "-delay", "20"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        int completions = 0;
        std::string completion;
        const ProgramResult r = run(arguments, [&](FakeController& controller, pid_t) {
            // Past the frames that hold the solve, so that a tracked frame is solved.
            int frame = 0, frameOfCompletion = -1;
            while (frame < 12) {
                const std::optional<ControllerMessage> m = controller.readMessage(8000);
                ASSERT_TRUE(m);
                if (m->type == kFrameNumberType)
                    frame = static_cast<int>(FakeController::bigEndian(m->payload, 0, 4));
            }
            controller.send("S");
            while (frameOfCompletion < 0 || frame < frameOfCompletion + 4) {
                const std::optional<ControllerMessage> m = controller.readMessage(8000);
                if (!m) break;
                if (m->type == kFrameNumberType)
                    frame = static_cast<int>(FakeController::bigEndian(m->payload, 0, 4));
                if (m->type == kPipeProtocolType &&
                    m->payload.find("snapshot_complete") != std::string::npos) {
                    ++completions;
                    completion = m->payload;
                    frameOfCompletion = frame;
                }
            }
            controller.send("s");
            readThrough(controller, kEndType);
        });
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(completions, 1) << r.output;
        const std::string project = directory + "/snapshots/snapshot1.prj";
        EXPECT_NE(completion.find(project), std::string::npos) << completion;
        EXPECT_TRUE(std::filesystem::exists(project));
        const std::string raw = directory + "/snapshots/snapshot1/snapshot1.raw";
        EXPECT_TRUE(std::filesystem::exists(raw));
        EXPECT_EQ(std::filesystem::exists(directory + "/snapshots/snapshot1/snapshot1.gid"), c.globIds);
        // A solved frame's system variables, as a one-frame motion file.
        const std::string motion = directory + "/snapshots/snapshot1/snapshot1.vmo";
        EXPECT_EQ(std::filesystem::exists(motion), c.globIds);
        const auto count = [&r](const std::string& line) {
            size_t n = 0;
            for (size_t at = r.output.find(line); at != std::string::npos; at = r.output.find(line, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("Saved " + raw + "\n"), 1u) << r.output;
        EXPECT_EQ(count("Saved " + project + "\n"), 1u) << r.output;
        EXPECT_EQ(count("Saved " + motion + "\n"), c.globIds ? 1u : 0u) << r.output;
        if (c.globIds) {
            EXPECT_EQ(fileText(motion).rfind("Vyr System Variable File\nv1.00\n1\n3\n Results for field ", 0),
                      0u) << fileText(motion);
        }
    }
}

// --- Kill signals in the waits ---

// Waiting for the controller to connect.
TEST_F(ControllerLinkProgramTest, AKillSignalEndsTheWaitForTheController)
{
    ProgramOptions options;
    options.directory = directory;
    options.environment = {"QUARN_MOKAR_DIR=" + directory};
    options.signalAfter = "Waiting for connection\n";
    const ProgramResult r = runProgram(MOKAR_PROGRAM, {"-r", "-port", std::to_string(port), kSampleGlobsFile}, options);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Waiting for connection\nTerminate: message=mokar was killed\n"), std::string::npos)
        << r.output;
    EXPECT_GE(r.secondsAfterSignal, 0.0);
    EXPECT_LT(r.secondsAfterSignal, kKillBoundSeconds);
}

// Waiting for a command's argument: the run ends long before the argument's deadline.
TEST_F(ControllerLinkProgramTest, AKillSignalEndsTheWaitForACommandsArgument)
{
    std::vector<ControllerMessage> messages;
    double reaction = -1.0;
    const ProgramResult r = run({"-lumosocket", "-delay", "20"}, [&](FakeController& controller, pid_t pid) {
        ASSERT_TRUE(controller.readMessage(8000));
        controller.send("m");
        // The frames stop once the command is read.
        while (controller.readMessage(500)) {}
        const Clock::time_point killed = Clock::now();
        ::kill(pid, SIGTERM);
        messages = readThrough(controller, kErrorMessageType);
        reaction = secondsSince(killed);
        readThrough(controller, kEndType);
    });
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_FALSE(messages.empty()) << r.output;
    EXPECT_EQ(messages.back().payload, errorMessage("mokar was killed")) << r.output;
    EXPECT_GE(reaction, 0.0);
    EXPECT_LT(reaction, kKillBoundSeconds);
}

// Writing to an output pipe whose reader stopped reading.
TEST_F(ControllerLinkProgramTest, AKillSignalEndsAWriteToAPipeNobodyReads)
{
    const std::string fifo = directory + "/out.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    double reaction = -1.0;
    const ProgramResult r = run({"-lumopipe", fifo, "-loop"}, [&](FakeController& controller, pid_t pid) {
        const int reader = ::open(fifo.c_str(), O_RDONLY);  // once the program opened it too
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        controller.send(std::string(1000, 'M'));  // marker data replies fill the pipe soon
        // Full: its content stays the same for a while.
        int held = -1;
        for (int stable = 0; stable < 5;) {
            ::usleep(100000);
            int now = 0;
            ::ioctl(reader, FIONREAD, &now);
            stable = now == held && now > 0 ? stable + 1 : 0;
            held = now;
        }
        const Clock::time_point killed = Clock::now();
        ::kill(pid, SIGTERM);
        controller.readRaw(8000);  // until the program closes its side of the connection
        reaction = secondsSince(killed);
        controller.close();
        ::close(reader);
    });
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Terminate: message=mokar was killed\n"), std::string::npos) << r.output;
    EXPECT_GE(reaction, 0.0);
    EXPECT_LT(reaction, kKillBoundSeconds);
}

// Waiting for the pace of a replay (-g): at 10 frames per second and a tracking skip of 60 a
// frame is due every 6 seconds, and the signal does not wait for it.
TEST_F(ControllerLinkProgramTest, AKillSignalEndsTheWaitForThePaceOfAReplay)
{
    std::ofstream(directory + "/" + kSampleTrackerParamsFile, std::ios::app) << "ACQUISITION_RATE: 10\n";
    Clock::time_point killed;
    ProgramOptions options;
    options.directory = directory;
    options.environment = {"QUARN_MOKAR_DIR=" + directory};
    options.whileRunning = [&killed](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        killed = Clock::now();
        ::kill(pid, SIGTERM);
    };
    const ProgramResult r =
        runProgram(MOKAR_PROGRAM, {"-g", "-tskip", "59", "-nodrift", kSampleGlobsFile}, options);
    const double reaction = secondsSince(killed);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Terminate: message=mokar was killed\n"), std::string::npos) << r.output;
    EXPECT_LT(reaction, kKillBoundSeconds);
}

}  // namespace
}  // namespace test_support
