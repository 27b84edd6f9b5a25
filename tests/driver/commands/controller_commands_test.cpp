/*
 * Runs the controller's command handling inside the test process, over a socket pair instead of a
 * started program. The fixture owns the state that the run record points at, so a command's effect
 * shows in the fixture's own members. A test sends raw command bytes or parameter texts through
 * the fake controller, calls handle once per simulated frame, then checks the captured output, the
 * members and the messages that came back. Commands that end the run are checked in child
 * processes by their exit status and error text.
 */
#include "driver/commands/controller_commands.h"

#include "clientlink/client_output.h"
#include "clientlink/client_requests.h"
#include "clientlink/pipe_protocol.h"
#include "params/param_file.h"
#include "params/problem_params_file.h"
#include "params/problem_types.h"
#include "tests/support/fake_controller.h"
#include "tests/support/marker_problems.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using test_support::ControllerMessage;
using test_support::FakeController;

// Counts the calls that leave the command handling. An 'r' command shows up as one flush and a 'Z'
// command as one request, which is how the tests count commands taken. The counts are never reset,
// so a second handle in the same test adds to the first.
class RecordingSeams : public ControllerCommandSeams
{
public:
    void flushBackups() override { ++flushes; }
    ClientRequestSummary readClientRequest(int descriptor, int64_t deadline) override
    {
        ++requests;
        // The real reader is used because it has to take the request's body off the stream; bytes
        // left there would be read as commands.
        return readClientMessage(descriptor, deadline);
    }
    int flushes = 0;
    int requests = 0;
};

// Two marker problems of two markers each, four cameras, the controller on one end of a
// socket pair that also carries the output (as with -lumosocket).
class ControllerCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A write to a socket whose other end is closed raises SIGPIPE, which by default would
        // kill the whole test program; ignored, the write fails with an error instead.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(m_dir.ok());
        test_support::buildProblemsFromText(m_dir,
                                            "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM1/EXTRA_MARKERS: 1\n"
                                            "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/MARKER_ID_OFFSET: 2\n"
                                            "PROBLEM2/EXTRA_MARKERS: 1\n",
                                            m_problems, m_sysVarTotal, m_markerTotal);
        // Sized by the marker total that building the problems has just filled in, so it has to
        // come after that call.
        m_markerDisabled.assign(m_markerTotal, 0);
        // Index 2 is the marker the controller knows as number 3; the 'M' reply is checked for it.
        m_markerDisabled[2] = 1;
        m_disabledCameras.assign(4, false);

        connectController();
        // Frame 2 reads commands at a skip of 1. The fixture never advances the counter, so
        // repeated handle calls all fall on a reading frame unless a test sets another one.
        m_run.frameCounter = 2;
        m_run.switches = &m_switches;
        m_run.lastReinitFrame = &m_lastReinitFrame;
        m_run.problems = &m_problems;
        m_run.markerDisabled = &m_markerDisabled;
        m_run.markerWeights = &m_weights;
        m_run.normalisedWeights = &m_normalised;
        m_run.sysVarTotal = &m_sysVarTotal;
        m_run.markerTotal = &m_markerTotal;
        m_run.constraints = &m_constraints;
        m_run.problemFileSettings = &m_problemFileSettings;
        m_run.floorHeight = &m_floorHeight;
        m_run.output = &m_output;
        m_run.patternInfo = &m_patternInfo;
        m_run.visibility = &m_visibility;
        m_run.impulse = &m_impulse;
        m_run.markerRadius = &m_markerRadius;
        m_run.disabledCameras = &m_disabledCameras;
        m_run.hosts = &m_hosts;
        m_run.params = MokarParamRecords{&m_settings, &m_driftCompensation, &m_calibration};
    }
    void TearDown() override
    {
        // The channel is set through a free function and was given the address of m_output, which
        // goes away with the fixture, so it is reset before the next test.
        setPipeProtocolChannel(-1);
        m_output.set(-1);
        // Still -1 when SetUp stopped at a failed assertion before connecting.
        if (m_fd >= 0) ::close(m_fd);
    }

    // A fresh controller connection (the ends of the run that shut its stream use their own).
    void connectController()
    {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // One descriptor serves both directions: commands are read from it, and the output and the
        // pipe protocol write their replies to it.
        m_fd = ends[0];
        m_controller = std::make_unique<FakeController>(ends[1]);
        m_output.set(m_fd);
        setPipeProtocolChannel(m_fd, &m_output);
        m_run.controllerDescriptor = m_fd;
    }

    // Handles what the controller sent; the standard output and error of the handling.
    void handle(std::string* out = nullptr, std::string* err = nullptr)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        m_commands.handle(m_run, m_seams);
        // Both captures are fetched even when the caller wants neither, because googletest allows
        // only one active capture per stream and the next handle starts new ones.
        const std::string o = testing::internal::GetCapturedStdout();
        const std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
    }

    test_support::TempDir m_dir;
    VtDArray<Problem> m_problems;
    VtDArray<Constraint_t> m_constraints;
    ProblemFileSettings m_problemFileSettings;
    float m_floorHeight = 0.0f;
    ClientOutput m_output;
    VtDArray<int> m_markerDisabled;
    VtDArray<float> m_weights, m_normalised;
    VtDArray<bool> m_disabledCameras;
    // The reinit frame starts at -1, so a test can tell a reinit at frame 2 from none.
    int m_sysVarTotal = 0, m_markerTotal = 0, m_lastReinitFrame = -1;
    PatternInfoList m_patternInfo;
    VisibilityThresholds m_visibility;
    VtNullable<float> m_impulse;
    float m_markerRadius = 1.0f;
    HostTable m_hosts;
    // The records the parameter command sets: the run's, not the process-wide ones.
    TrackerSettings m_settings;
    int m_driftCompensation = 1;
    Dlt_t m_calibration;
    ControllerSwitches m_switches;
    ControllerCommandRun m_run;
    RecordingSeams m_seams;
    ControllerCommands m_commands;
    int m_fd = -1;
    std::unique_ptr<FakeController> m_controller;
};

TEST(ControllerCommandGateTest, CommandsAreReadOnEvenFramesAfterTheFirst)
{
    struct Case { int frame, skip; bool reads; };
    // The frames that read lie skip + 1 apart: 2 and 4 at a skip of 1, 1 and 4 at a skip of 2.
    // Frame 0 is refused in both, although at a skip of 1 the spacing alone would reach it.
    const Case cases[] = {{0, 1, false}, {1, 1, false}, {2, 1, true}, {3, 1, false}, {4, 1, true},
                          {1, 2, true},  {2, 2, false}, {3, 2, false}, {4, 2, true}, {0, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ControllerCommands::readsCommandsAt(c.frame, c.skip), c.reads) << c.frame << "/" << c.skip;
}

TEST_F(ControllerCommandsTest, CommandsWaitForAReadingFrame)
{
    m_controller->send("g");
    // On frame 3 the byte is left unread in the socket, so the same 'g' is still there for frame
    // 4.
    m_run.frameCounter = 3;
    handle();
    EXPECT_FALSE(m_switches.sendGlobs);
    m_run.frameCounter = 4;
    handle();
    EXPECT_TRUE(m_switches.sendGlobs);
}

TEST_F(ControllerCommandsTest, CommandsArrivingTogetherRunInOrderWithTheirReplies)
{
    // The length is given because the string holds a zero byte, the argument of the second 'R'.
    // 'm' and 'R' each take one argument byte, which leaves 'x' as the only unknown command among
    // the 13 bytes.
    m_controller->send(std::string("gxMQdm\x01R\x01R\x00Se", 13));
    std::string out, err;
    handle(&out, &err);
    EXPECT_EQ(out, "Unknown command received: x\n");
    EXPECT_NE(err.find("making a snapshot\n"), std::string::npos);
    EXPECT_EQ(err.find("marker positions ('R')"), err.rfind("marker positions ('R')")) << "told once";
    EXPECT_TRUE(m_switches.sendGlobs);
    EXPECT_TRUE(m_switches.snapshot);
    EXPECT_FALSE(m_switches.trackingOff);  // 'd' then 'e'
    EXPECT_EQ(m_lastReinitFrame, 2);
    EXPECT_EQ(m_switches.markerSwitch, 1);
    EXPECT_EQ(m_switches.markerPositions, 0);

    const std::vector<ControllerMessage> messages = m_controller->readUntilQuiet();
    ASSERT_EQ(messages.size(), 2u);
    // 'M': the 16-bit length, then 4 markers' weights, two problem counts, one inactive marker.
    EXPECT_EQ(messages[0].type, 12);
    const std::string& body = messages[0].payload;
    // The sum is 30 bytes, so the leading length, which leaves itself out, holds 28. The marker
    // count is at 2, the weights at 4 to 19, the problem count at 20, the two problems' marker
    // counts at 22 and 24, the inactive count at 26 and its marker number at 28.
    ASSERT_EQ(body.size(), 2u + 2 + 4 * 4 + 2 + 2 * 2 + 2 + 2);
    EXPECT_EQ(FakeController::bigEndian(body, 0, 2), body.size() - 2);
    EXPECT_EQ(FakeController::bigEndian(body, 2, 2), 4u);
    float weight;
    // The weight is compared in the machine's own byte order, while the counts around it are
    // big-endian.
    std::memcpy(&weight, body.data() + 4, 4);
    EXPECT_EQ(weight, 1.0f);
    EXPECT_EQ(FakeController::bigEndian(body, 20, 2), 2u);  // problems
    EXPECT_EQ(FakeController::bigEndian(body, 22, 2), 2u);
    EXPECT_EQ(FakeController::bigEndian(body, 26, 2), 1u);  // inactive markers
    EXPECT_EQ(FakeController::bigEndian(body, 28, 2), 3u);  // marker number 3
    // 'Q': the response as a client message with its zero byte.
    EXPECT_EQ(messages[1].type, 19);
    const std::string text = "[\"response\",{\"queries_supported\":1}]";
    // The text has 36 characters and the zero byte is counted too, giving 37, or 0x25.
    EXPECT_EQ(messages[1].payload, std::string("\0\0\0\x25", 4) + text + std::string(1, '\0'));
}

TEST_F(ControllerCommandsTest, AClientRequestIsReadWholeAndTheNextCommandAnswered)
{
    const std::string request = "[\"query_support\",\"marker_globs\"]";
    std::string bytes = "Z";
    // The request is 32 bytes long, so the low byte of the big-endian length is enough and the
    // upper three stay zero.
    bytes += std::string("\0\0\0", 3) + static_cast<char>(request.size());
    m_controller->send(bytes + request + "Qr");
    std::string err;
    handle(nullptr, &err);
    EXPECT_NE(err.find("Client pipe protocol requests are not supported yet.\n"), std::string::npos);
    // Exactly one flush also shows that the body was not run as commands: it contains the letter
    // 'r' several times.
    EXPECT_EQ(m_seams.flushes, 1);
    const std::vector<ControllerMessage> messages = m_controller->readUntilQuiet();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 19);
}

// A frame takes at most 64 commands, and none after 64 KB; the rest wait for the next
// reading frame, in order.
TEST_F(ControllerCommandsTest, AFrameTakesABoundedNumberOfCommandsAndBytes)
{
    // Each handle stands for one frame: the first takes 64 of the flushes, the second the
    // remaining 36, which brings the running count to 100.
    m_controller->send(std::string(100, 'r'));
    handle();
    EXPECT_EQ(m_seams.flushes, kMaxCommandsPerFrame);
    handle();
    EXPECT_EQ(m_seams.flushes, 100);

    // Three requests of 30000 bytes: the third starts below the byte bound and is taken
    // whole; the flush after it waits.
    const std::string body(30000, ' ');
    // 0x7530 is 30000. With its command byte and length a request takes 30005 bytes, so two make
    // 60010, still below 65536, and the third may start; it ends at 90015, past the bound, so the
    // 'r' is left for the next call.
    const std::string request = std::string("Z\0\0\x75\x30", 5) + body;
    m_controller->send(request + request + request + "r");
    handle();
    EXPECT_EQ(m_seams.requests, 3);
    EXPECT_EQ(m_seams.flushes, 100);
    handle();
    EXPECT_EQ(m_seams.flushes, 101);
}

// Unknown bytes give one line with their count, in the stream's order among the other
// commands' lines, and a flood one line per frame.
TEST_F(ControllerCommandsTest, UnknownBytesAreCountedInOneLine)
{
    m_controller->sendParameter("FOO 1");
    m_controller->send("xyz");
    m_controller->sendParameter("BAR 1");
    m_controller->send("w");
    std::string out;
    handle(&out);
    // A known command closes the current group of unknown bytes, so "xyz" is reported before BAR
    // and 'w' gets its own line.
    EXPECT_EQ(out, "Unknown parameter 'FOO'\nUnknown command received: x (and 2 more)\n"
                   "Unknown parameter 'BAR'\nUnknown command received: w\n");

    // Unknown bytes use up the frame's 64 commands like known ones: 64 print as one and 63 more,
    // the other 36 as one and 35 more.
    m_controller->send(std::string(100, 'A'));
    handle(&out);
    EXPECT_EQ(out, "Unknown command received: A (and 63 more)\n");
    handle(&out);
    EXPECT_EQ(out, "Unknown command received: A (and 35 more)\n");
}

TEST_F(ControllerCommandsTest, ParameterAdjustmentsAreTakenRefusedOrUnknown)
{
    struct Case { const char* text; const char* out; const char* err; };
    // The expected texts are fragments looked up in the output, not the whole of it. The cases
    // share one fixture, so accepted values remain and are checked after the loop.
    const Case cases[] = {
        {"MARKER_RADIUS 3", "Parameter adjustment: MARKER_RADIUS = 3\n", ""},
        {"FOO 1", "Unknown parameter 'FOO'\n", ""},
        {"GRAPHICMODEL ../x", "", "Refused live GRAPHICMODEL"},
        {"PROBLEM1/PATTERN_FILE a/b", "PROBLEM1/PATTERN_FILE' takes only a plain file name", ""},
        {"PROBLEM_NAME p2", "Parameter adjustment: PROBLEM_NAME = p2\n", ""},
        {"MARKER_ENABLED 3", "", "Invalid MARKER_ENABLED"},
        {"EXTRA_MARKERS 5", "'EXTRA_MARKERS' cannot be changed while tracking", ""},
        {"PROBLEM3/MARKER_COLOUR 1", "cannot be changed while tracking", ""},
        {"TRACKING_DISABLED_CAMERA_IDS 2 9", "Parameter adjustment: TRACKING_DISABLED_CAMERA_IDS = 2 9\n",
         "Camera 9 was disabled, but there are only 4 cameras."},
        {"NOVALUE", "refused: no value", ""},
    };
    for (const Case& c : cases) {
        m_controller->sendParameter(c.text);
        std::string out, err;
        handle(&out, &err);
        EXPECT_NE(out.find(c.out), std::string::npos) << c.text << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.text << ": " << err;
    }
    EXPECT_EQ(m_markerRadius, 3.0f);
    EXPECT_STREQ(m_settings.problemName.c_str(), "p2");
    EXPECT_STRNE(trackerSettings.problemName.c_str(), "p2")
        << "the process-wide record is not the run's";
    EXPECT_EQ(m_markerTotal, 4);
    // Camera numbers count from 1, so camera 2 is index 1. It is disabled although camera 9 in the
    // same list was reported as missing.
    EXPECT_TRUE(m_disabledCameras[1]);
    EXPECT_FALSE(m_disabledCameras[0]);
}

TEST_F(ControllerCommandsTest, AProblemParameterSetsTheProblemsUpAgain)
{
    m_controller->sendParameter("PROBLEM2/BODY_NAME_SUFFIX _x");
    std::string out;
    handle(&out);
    EXPECT_EQ(out, "Problem parameter adjustment: PROBLEM2/BODY_NAME_SUFFIX = _x\n");
    // SetUp leaves the normalised weights unsized, so a count equal to the marker total comes from
    // setting the problems up again.
    EXPECT_EQ(m_normalised.count(), m_markerTotal);
}

// Live values that are not finite or lie outside the tag's range are refused with the tag's
// name; the run's values stay as they were.
TEST_F(ControllerCommandsTest, LiveValuesOutsideTheirRangeChangeNothing)
{
    const TrackerSettings before = m_settings;
    // The floor height is compared in the process-wide record, unlike the other settings, which
    // are compared in the run's own.
    const float floorY = trackerSettings.floorY;
    struct Case { const char* text; const char* out; const char* err; };
    // Here the whole output is compared. 1e39 is beyond the largest float, about 3.4e38, and so
    // counts as not finite; 3000000000 is above the largest 32-bit int, 2147483647. MARKER_WEIGHT
    // and CONSTRAINT report their refusal on standard output and add a line on standard error.
    const Case cases[] = {
        {"CALIBRATION_ERROR nan", "", "Refused live CALIBRATION_ERROR: not a finite number\n"},
        {"CALIBRATION_ERROR -2", "", "Refused live CALIBRATION_ERROR: must be above 0\n"},
        {"PATTERN_TOLERANCE 250", "", "Refused live PATTERN_TOLERANCE: must be between 0 and 100\n"},
        {"FILTER_LEVEL inf", "", "Refused live FILTER_LEVEL: not a finite number\n"},
        {"FLOOR_Y 1e39", "", "Refused live FLOOR_Y: not a finite number\n"},
        {"REFERENCE_OFFSET 0 nan 0", "", "Refused live REFERENCE_OFFSET: not a finite number\n"},
        {"ACQUISITION_RATE 0", "", "Refused live ACQUISITION_RATE: must be 1 or more\n"},
        {"MIN_VISIBILITY -3", "", "Refused live MIN_VISIBILITY: must be 0 or more\n"},
        {"IMPULSE -inf", "", "Refused live IMPULSE: not a finite number\n"},
        {"MARKER_RADIUS nan", "", "Refused live MARKER_RADIUS: not a finite number\n"},
        {"AUTO_SCALE 3000000000", "", "Refused live AUTO_SCALE: outside the range of an int\n"},
        {"MARKER_WEIGHT 1 nan", "Refused live MARKER_WEIGHT: not a finite number\n", "No param match found\n"},
        {"CONSTRAINT 1 2 0 inf 1 1", "Refused live CONSTRAINT: not a finite number\n", "No param match found\n"},
    };
    // Differs from the fixture's initial 1, so a fall back to that value would be noticed as well
    // as a NaN.
    m_markerRadius = 2.0f;
    for (const Case& c : cases) {
        m_controller->sendParameter(c.text);
        std::string out, err;
        handle(&out, &err);
        EXPECT_EQ(out, c.out) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
    // A NaN that had been stored would fail these comparisons too, since NaN equals nothing.
    EXPECT_EQ(m_settings.errorTolerance, before.errorTolerance);
    EXPECT_EQ(m_settings.patternTolerance, before.patternTolerance);
    EXPECT_EQ(m_settings.filterLevel, before.filterLevel);
    EXPECT_EQ(trackerSettings.floorY, floorY);
    EXPECT_EQ(m_settings.referenceOffset.y, before.referenceOffset.y);
    EXPECT_EQ(m_settings.acquisitionRate, before.acquisitionRate);
    EXPECT_EQ(m_settings.autoScale, before.autoScale);
    EXPECT_EQ(m_visibility.minVisibility, 1);
    EXPECT_TRUE(m_impulse.isNull);
    EXPECT_EQ(m_markerRadius, 2.0f);
    EXPECT_EQ(m_constraints.count(), 0);
}

TEST_F(ControllerCommandsTest, AnOverlongParameterTextIsDroppedAndTheNextCommandRuns)
{
    // The refused text must still be taken off the stream. Left there, its 300 bytes would count
    // as commands and use up the frame's 64 before the 'g' was reached.
    m_controller->sendParameter(std::string(300, 'a'));
    m_controller->send("g");
    std::string out;
    handle(&out);
    EXPECT_NE(out.find("Parameter text of 300 bytes refused"), std::string::npos) << out;
    EXPECT_TRUE(m_switches.sendGlobs);
}

TEST_F(ControllerCommandsTest, StopClosesTheLiveHostsAndTheRunGoesOn)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    m_hosts.count = 1;
    m_hosts.hosts[0].fd = ends[0];
    m_controller->send("s");
    handle();
    EXPECT_EQ(m_hosts.hosts[0].fd, -1);
    char byte;
    // A read returns 0 only once the other end is really closed, so this shows more than the -1 in
    // the table does.
    EXPECT_EQ(::read(ends[1], &byte, 1), 0);  // closed
    ::close(ends[1]);
}

TEST_F(ControllerCommandsTest, EndsOfTheRun)
{
    // Stop over a recorded glob data file: at once, status 0.
    EXPECT_EXIT(
        {
            m_hosts.count = 1;
            m_hosts.hosts[0].fd = 99;
            m_hosts.hosts[0].isFile = 1;
            m_controller->send("s");
            m_commands.handle(m_run, m_seams);
        },
        ::testing::ExitedWithCode(0), "");
    // A closed controller, also inside a command's arguments.
    for (const std::string& sent : {std::string(), std::string("p\0", 2), std::string("m"),
                                     std::string("Z\0\0\0\x09{", 6)}) {
        // The block runs in a child process, so its changes do not reach the later cases. It
        // connects anew because a shutdown acts on the socket itself, which the child would
        // otherwise share with the parent. Whether nothing or half a command came before the
        // close, the status is 0: a controller that leaves is a normal end.
        EXPECT_EXIT(
            {
                connectController();
                m_controller->send(sent);
                m_controller->shutdownWrite();
                m_commands.handle(m_run, m_seams);
            },
            ::testing::ExitedWithCode(0), "(Controller closed connection|0 bytes read from socket)\n")
            << sent;
    }
    // A request length that is negative or past the largest request: the stream is out of
    // step.
    for (const std::string& length : {std::string("\xff\xff\xff\xfe"), std::string("\0\x10\0\x01", 4)}) {
        // As signed big-endian numbers the lengths are -2 and 1048577, one more than 1 MiB. No
        // body follows and the stream is shut, yet the status is 1 and not the 0 of a closed
        // controller, so the length is judged before any body is read.
        EXPECT_EXIT(
            {
                connectController();
                m_controller->send("Z" + length);
                m_controller->shutdownWrite();
                m_commands.handle(m_run, m_seams);
            },
            ::testing::ExitedWithCode(1),
            "Invalid message length\nTerminate: message=Controller sent an incomplete command\\.\n");
    }
}

}  // namespace
