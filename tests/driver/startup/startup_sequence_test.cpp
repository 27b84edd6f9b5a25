// The start-up of the tracking program: the mokar program run in a temporary tracker
// directory holding a small capture written by the synthetic rig, its exit-1 checks, the
// ends through Terminate, the branches not built yet, and a run read to the end; and the
// index maps it hands to the run.

#include "driver/startup/startup_sequence.h"

#include "calibration/calibration_file.h"
#include "capture/glob_data_file.h"
#include "driver/input/frame_input_state.h"
#include "driver/run/run_loop.h"
#include "driver/startup/snapshot.h"
#include "driver/shell/terminate.h"
#include "tests/support/descriptor_text.h"
#include "tests/support/fake_controller.h"
#include "tests/support/synthetic_rig.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using test_support::ControllerMessage;
using test_support::FakeController;
using test_support::freePort;
using test_support::TempDir;
using test_support::fileText;
using test_support::readAll;

// A capture in a tracker directory: calibration, glob data file, tracker parameters and a
// marker problem "p1".
struct CaptureOptions
{
    int cameraCount = 4;
    int calibrationCameraCount = 4;
    int markerCount = 6;
    int frameCount = 5;
    std::string trackerParams = "CALIBRATION_ERROR: 2\nCAMERA_CALIBRATION: cameras.cal\n"
                                "GRAPHICMODEL: ./none.mdl\nPROBLEM_NAME: p1\n";
    std::string problemParams;  // empty: a marker problem of markerCount markers
};

void writeCapture(const std::string& directory, const CaptureOptions& options)
{
    ::mkdir((directory + "/params").c_str(), 0755);
    test_support::SyntheticRigOptions rigOptions;
    rigOptions.cameraCount = options.cameraCount;
    rigOptions.markerCount = options.markerCount;
    const test_support::SyntheticRig rig(rigOptions);

    test_support::SyntheticRigOptions calibrationOptions = rigOptions;
    calibrationOptions.cameraCount = options.calibrationCameraCount;
    const test_support::SyntheticRig calibrationRig(calibrationOptions);
    VhCalibrationData data;
    data.setCameraCount(calibrationRig.cameraCount());
    for (int c = 0; c < calibrationRig.cameraCount(); ++c) {
        data.setCameraFromSet(calibrationRig.calibration(), c);
    }
    ASSERT_TRUE(data.write((directory + "/cameras.cal").c_str()));
    VtDefaultStatus.clear();

    std::FILE* globs = std::fopen((directory + "/capture.glb").c_str(), "wb");
    ASSERT_NE(globs, nullptr);
    writeGlobDataFileHeader(globs, options.cameraCount, 0);
    test_support::SyntheticFrame frame;
    VtTimecode none;
    none.hours = -1;
    for (int f = 0; f < options.frameCount; ++f) {
        rig.generate(f, frame);
        writeGlobDataFrame(globs, frame.globs, options.cameraCount, true, false, none);
    }
    std::fclose(globs);

    std::FILE* tracker = std::fopen((directory + "/mokar_params.dat").c_str(), "w");
    std::fputs(options.trackerParams.c_str(), tracker);
    std::fclose(tracker);
    const std::string problem =
        !options.problemParams.empty()
            ? options.problemParams
            : "PROBLEM_TYPE: marker\nEXTRA_MARKERS: " + std::to_string(options.markerCount - 1) +
                  "\nANALYSIS_MODEL:\n";
    std::FILE* params = std::fopen((directory + "/params/p1").c_str(), "w");
    std::fputs(problem.c_str(), params);
    std::fclose(params);
    ::mkdir((directory + "/reference").c_str(), 0755);
    std::FILE* reference = std::fopen((directory + "/reference/p1").c_str(), "w");
    std::fputs(test_support::referencePointListText(rig).c_str(), reference);
    std::fclose(reference);
}

struct ProgramRun {
    int status = -1;
    std::string err;
};

// A mokar process started in the background; its standard error stream is read at the end.
struct RunningProgram {
    pid_t pid = -1;
    int err = -1;
};

// Starts mokar in directory with QUARN_MOKAR_DIR set to it; standard output goes to outPath.
RunningProgram startMokar(const std::string& directory, std::vector<std::string> arguments,
                          const std::string& outPath = "/dev/null")
{
    arguments.insert(arguments.begin(), MOKAR_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"QUARN_MOKAR_DIR=" + directory};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QUARN_MOKAR_DIR=", 0) != 0 && entry.rfind("VYR_MOKAR_DIR=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::close(err[0]);
        if (::chdir(directory.c_str()) != 0) _exit(126);
        ::execve(MOKAR_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    ::close(err[1]);
    return RunningProgram{pid, err[0]};
}

// Reads the standard error stream to its end and waits for the exit.
ProgramRun finishMokar(const RunningProgram& program)
{
    ProgramRun run;
    run.err = readAll(program.err);
    ::close(program.err);
    int status = 0;
    ::waitpid(program.pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs mokar in directory with QUARN_MOKAR_DIR set to it; standard output is discarded.
ProgramRun runMokar(const std::string& directory, std::vector<std::string> arguments)
{
    return finishMokar(startMokar(directory, std::move(arguments)));
}

std::string terminated(const std::string& message)
{
    return "Terminate: message=" + message + "\n";
}

class StartupProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        writeCapture(path(), options());
    }
    virtual CaptureOptions options() const { return CaptureOptions(); }
    std::string path() const { return dir.file("").substr(0, dir.file("").size() - 1); }

    TempDir dir{"mokar_startup"};
};

TEST_F(StartupProgramTest, InputSelectionChecksExitAtOnceWithoutTerminate)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"-rawdata", "r.raw", "capture.glb"},
         "Cannot use both a non-realtime rawdata file and a realtime glob data file\n"},
        {{"-b", "glob_data.dat"}, "Cannot use the current backup file as an input file.\n"},
        {{"-loop"}, "-loop used with no globs file\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runMokar(path(), c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments[0];
        EXPECT_EQ(run.err, c.err) << c.arguments[0];
    }
    // Nothing was created on the way.
    struct stat info {};
    EXPECT_NE(::stat(dir.file("stats.dat").c_str(), &info), 0);
}

TEST_F(StartupProgramTest, FatalStartUpConditionsEndThroughTerminate)
{
    dir.write("taken.gid", "");
    dir.write("big", "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 1700\nANALYSIS_MODEL:\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"-params", "big", "capture.glb"},
         "There are 1701 total markers, but only 1700 are supported."},
        {{"-output_map", "taken.gid", "capture.glb"}, "taken.gid already exists.  Not overwritten."},
        {{"-ignorecams", "9", "capture.glb"}, "Invalid camera specified for -ignorecams option."},
        {{"-n"}, "Live acquisition hosts are not supported yet."},
        {{"-server", "capture.glb"}, "Server mode is not supported yet."},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runMokar(path(), c.arguments);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(terminated(c.message)), std::string::npos) << run.err;
    }
    // A project that is not there, to solve from or to update, ends the run with the reader's
    // text.
    for (const char* option : {"-p", "-updateprj"}) {
        const ProgramRun run = runMokar(path(), {option, "x", "capture.glb"});
        EXPECT_EQ(run.status, 1) << option;
        const size_t end = run.err.find("Terminate: message=");
        ASSERT_NE(end, std::string::npos) << option << "\n" << run.err;
        EXPECT_NE(run.err.find("Unable to open file '", end), std::string::npos) << option << "\n" << run.err;
        EXPECT_NE(run.err.find("x.prj'.", end), std::string::npos) << option << "\n" << run.err;
    }
    // No project was written or copied.
    struct stat info {};
    EXPECT_NE(::stat(dir.file("x.prj").c_str(), &info), 0);
    EXPECT_NE(::stat(dir.file("x").c_str(), &info), 0);
}

struct TrackerParamsCase {
    const char* name;
    CaptureOptions options;
    std::vector<std::string> arguments;
    std::string message;  // empty: a status text holding detail
    std::string detail;
};

TEST(StartupProgramCasesTest, TrackerParametersAndCamerasThatEndTheRun)
{
    CaptureOptions noTolerance;
    noTolerance.trackerParams = "CAMERA_CALIBRATION: cameras.cal\nGRAPHICMODEL: ./none.mdl\n"
                                "PROBLEM_NAME: p1\n";
    CaptureOptions threeAgainstTwo;
    threeAgainstTwo.cameraCount = 3;
    threeAgainstTwo.calibrationCameraCount = 2;
    CaptureOptions remote;
    remote.problemParams = "PROBLEM_TYPE: remote\nHOSTNAME: localhost\nPORT: 5000\n"
                           "VARIABLE_COUNT: 2\nANALYSIS_MODEL:\n";
    const TrackerParamsCase cases[] = {
        {"tolerance 0", noTolerance, {"capture.glb"}, "No error tolerance specified", ""},
        {"3 cameras, 2 calibrated", threeAgainstTwo, {"capture.glb"},
         "Glob data file capture.glb has 3 cameras, but calibration file cameras.cal has 2.", ""},
        {"remote without a backup file", remote, {"capture.glb"},
         "No backup filename given for remote problem on host localhost port 5000", ""},
    };
    for (const TrackerParamsCase& c : cases) {
        TempDir dir("mokar_startup");
        const std::string path = dir.file("x").substr(0, dir.file("x").size() - 2);
        writeCapture(path, c.options);
        const ProgramRun run = runMokar(path, c.arguments);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find(terminated(c.message)), std::string::npos) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.detail), std::string::npos) << c.name << "\n" << run.err;
    }
}

TEST_F(StartupProgramTest, WithoutTrackingTheCaptureIsReadToItsEnd)
{
    const ProgramRun run = runMokar(path(), {"-n", "-output_map", "out.gid", "capture.glb"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "4 cameras in globs file\n");
    // One output map frame per frame read, every camera of it.
    const std::string map = fileText(dir.file("out.gid"));
    EXPECT_NE(map.find("    5   4"), std::string::npos) << map;
    EXPECT_EQ(map.find("    6   1"), std::string::npos);
}

TEST_F(StartupProgramTest, WithTrackingTheStartUpReadsBothParameterFilesAndReachesTheRun)
{
    const ProgramRun run = runMokar(path(), {"-w", "motion.vmo", "capture.glb"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("4 cameras in globs file\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Terminate: message="), std::string::npos) << run.err;
    // The prediction statistics were written in the tracker directory.
    EXPECT_FALSE(fileText(dir.file("stats.dat")).empty());
    // The run's set-up adds the "-1" line and the system-variable count.
    EXPECT_EQ(fileText(dir.file("motion.vmo")), "Vyr System Variable File\nv1.00\n-1\n3\n");

    // The problem file was read: a missing one ends the run naming it.
    ::unlink(dir.file("params/p1").c_str());
    const ProgramRun missing = runMokar(path(), {"capture.glb"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("params/p1"), std::string::npos) << missing.err;
}

// Every entry below directory: its text, or "-> <target>" for a symbolic link.
std::map<std::string, std::string> directoryState(const std::string& directory)
{
    std::map<std::string, std::string> state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().string().substr(directory.size());
        if (entry.is_symlink()) {
            state[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            state[name] = fileText(entry.path().string());
        } else {
            state[name] = "(directory)";
        }
    }
    return state;
}

bool isLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Backup and result names that are symbolic links, to a file or dangling: each link is moved
// aside like an earlier file and a new file made in its place; no write goes through a link.
TEST_F(StartupProgramTest, LinksAtBackupAndResultNamesAreMovedAsideNeverFollowed)
{
    const std::string target = dir.write("target.txt", "kept");
    const std::vector<std::pair<std::string, std::string>> links = {
        {"glob_data.dat", "target.txt"}, {"id_data.dat", "ghost1"},
        {"stream_data.dat", "target.txt"}, {"motion.vmo", "ghost2"},
        {"loss.txt", "target.txt"},
    };
    for (const auto& [name, to] : links) ASSERT_EQ(::symlink(to.c_str(), dir.file(name).c_str()), 0);
    const ProgramRun run =
        runMokar(path(), {"-b", "-w", "motion.vmo", "-vismap", "loss.txt", "capture.glb"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& [name, to] : links) {
        EXPECT_TRUE(isLink(dir.file(name + ".1"))) << name;
        EXPECT_TRUE(isRegularFile(dir.file(name))) << name;
        EXPECT_NE(run.err.find("Renamed earlier " + name + " to " + name + ".1\n"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(fileText(target), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir.file("ghost1")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ghost2")));
    EXPECT_EQ(fileText(dir.file("motion.vmo")).rfind("Vyr System Variable File\n", 0), 0u);
    EXPECT_EQ(fileText(dir.file("loss.txt")).rfind("Vyr Marker Loss File\n", 0), 0u);

    // The output map refuses any earlier entry at its name, a dangling link included.
    ASSERT_EQ(::symlink("ghost3", dir.file("map.gid").c_str()), 0);
    const ProgramRun refused = runMokar(path(), {"-output_map", "map.gid", "capture.glb"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(terminated("map.gid already exists.  Not overwritten.")),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("ghost3")));
}

// A start-up that refuses to run leaves every file as it was: earlier backups and result
// files are neither moved aside nor truncated, and nothing new is made.
TEST_F(StartupProgramTest, ARefusedStartTouchesNoFile)
{
    ASSERT_EQ(runMokar(path(), {"-exit", "1", "capture.glb"}).status, 0);  // writes stats.dat
    for (const char* name : {"glob_data.dat", "id_data.dat", "stream_data.dat", "motion.vmo",
                             "loss.txt", "taken.gid"}) {
        dir.write(name, std::string("earlier ") + name);
    }
    const std::string params = fileText(dir.file("mokar_params.dat"));
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::string trackerParams;
        std::string message;
    };
    const Case cases[] = {
        {"taken output map", {"-output_map", "taken.gid"}, params,
         "taken.gid already exists.  Not overwritten."},
        {"camera beyond the count", {"-ignorecams", "9"}, params,
         "Invalid camera specified for -ignorecams option."},
        {"no error tolerance", {},
         "CAMERA_CALIBRATION: cameras.cal\nGRAPHICMODEL: ./none.mdl\nPROBLEM_NAME: p1\n",
         "No error tolerance specified"},
    };
    for (const Case& c : cases) {
        dir.write("mokar_params.dat", c.trackerParams);
        const std::map<std::string, std::string> before = directoryState(path());
        std::vector<std::string> arguments = {"-b", "-w", "motion.vmo", "-vismap", "loss.txt"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back("capture.glb");
        const ProgramRun run = runMokar(path(), arguments);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find(terminated(c.message)), std::string::npos) << c.name << "\n" << run.err;
        EXPECT_TRUE(directoryState(path()) == before) << c.name << "\n" << run.err;
    }
}

// A result file that cannot be written ends the run naming it: /dev/full, a device written
// in place, fails every write with ENOSPC.
TEST_F(StartupProgramTest, AResultFileThatCannotBeWrittenEndsTheRun)
{
    for (const char* option : {"-w", "-vismap"}) {
        const ProgramRun run = runMokar(path(), {option, "/dev/full", "capture.glb"});
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_NE(run.err.find(terminated("Error writing /dev/full: No space left on device")),
                  std::string::npos)
            << option << "\n" << run.err;
    }
}

TEST_F(StartupProgramTest, DataPendingIsRecordedWhenPacedAndReplayedOtherwise)
{
    const ProgramRun record =
        runMokar(path(), {"-n", "-g", "-data_pending", "pending.txt", "capture.glb"});
    EXPECT_EQ(record.status, 0) << record.err;
    const std::string lines = fileText(dir.file("pending.txt"));
    EXPECT_EQ(lines.rfind("1 ", 0), 0u) << lines;
    EXPECT_NE(lines.find("\n5 "), std::string::npos) << lines;

    const ProgramRun replay = runMokar(path(), {"-n", "-data_pending", "pending.txt", "capture.glb"});
    EXPECT_EQ(replay.status, 0) << replay.err;

    // A replay short of one frame.
    dir.write("short.txt", lines.substr(0, lines.rfind("5 ")));
    const ProgramRun shortReplay =
        runMokar(path(), {"-n", "-data_pending", "short.txt", "capture.glb"});
    EXPECT_EQ(shortReplay.status, 1);
    // The status text of the frame's data-pending error.
    EXPECT_NE(shortReplay.err.find("Terminate: message="), std::string::npos);
    EXPECT_NE(shortReplay.err.find("Data Pending: No more data"), std::string::npos)
        << shortReplay.err;
}

// With a writable ERROR_FILE the message goes to that file alone: the standard error stream
// holds the "Terminate: message=" line and not the message a second time. The tag holds from
// its line on, so a fatal condition found while the rest of the tracker parameters are read
// is filed too.
TEST(StartupErrorFileTest, AWritableErrorFileTakesTheMessageAlone)
{
    struct Case {
        const char* name;
        std::string trackerParams;  // after the ERROR_FILE line
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string base = CaptureOptions().trackerParams;
    const Case cases[] = {
        {"graphic model missing", "CALIBRATION_ERROR: 2\nCAMERA_CALIBRATION: cameras.cal\n",
         {"capture.glb"}, "No GRAPHICMODEL specified in mokar_params.dat"},
        {"later in the start-up", base, {"-output_map", "taken.gid", "capture.glb"},
         "taken.gid already exists.  Not overwritten."},
    };
    for (const Case& c : cases) {
        TempDir dir("mokar_error_file");
        ASSERT_TRUE(dir.ok());
        const std::string path = dir.file("x").substr(0, dir.file("x").size() - 2);
        CaptureOptions options;
        options.trackerParams = "ERROR_FILE: " + dir.file("errors.txt") + "\n" + c.trackerParams;
        writeCapture(path, options);
        dir.write("taken.gid", "");
        const ProgramRun run = runMokar(path, c.arguments);
        EXPECT_EQ(run.status, 1) << c.name;
        const std::string announcement = terminated(c.message);
        const size_t announced = run.err.find(announcement);
        ASSERT_NE(announced, std::string::npos) << c.name << "\n" << run.err;
        EXPECT_EQ(run.err.find(c.message, announced + announcement.size()), std::string::npos)
            << c.name << "\n" << run.err;
        EXPECT_EQ(fileText(dir.file("errors.txt")), "Quarn Studios Tracking Error File\nv1.0\n"
                                                    "ERROR_MESSAGE {\n" + c.message + "\n}\n")
            << c.name;
    }
}

// The shipped recording, as the README runs it: a scratch copy as the tracker directory.
TEST(StartupSampleTest, TheShippedCaptureRunsWithAndWithoutTracking)
{
    TempDir dir("mokar_sample");
    ASSERT_TRUE(dir.ok());
    const std::string copy = dir.file("capture");
    std::filesystem::copy(MOKAR_SAMPLE_CAPTURE_DIR, copy, std::filesystem::copy_options::recursive);

    // Without tracking no prediction statistics are loaded (none are even written), and no
    // frame asks for the reasonable cost they give.
    const ProgramRun untracked = runMokar(copy, {"-n", "capture.glb"});
    EXPECT_EQ(untracked.status, 0) << untracked.err;
    EXPECT_FALSE(std::filesystem::exists(copy + "/stats.dat"));

    const ProgramRun tracked = runMokar(copy, {"capture.glb"});
    EXPECT_EQ(tracked.status, 0) << tracked.err;
    EXPECT_NE(tracked.err.find("6 cameras in globs file\n"), std::string::npos) << tracked.err;
    EXPECT_EQ(tracked.err.find("Terminate: message="), std::string::npos) << tracked.err;
    EXPECT_FALSE(fileText(copy + "/stats.dat").empty());
}

// Controller mode checks the output pipe before it accepts a controller. The check looks at
// /tmp/lumopipe, so the run gets a /tmp of its own (a private mount namespace; root only).
TEST_F(StartupProgramTest, ControllerModeRefusesAnExistingOutputPipe)
{
    const std::string port = std::to_string(freePort());
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    // The program is opened before /tmp is replaced: the build tree may itself lie under /tmp.
    const int program = ::open(MOKAR_PROGRAM, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(program, 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(err[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m") != 0) {
            _exit(77);
        }
        ::mkdir("/tmp/trk", 0755);
        writeCapture("/tmp/trk", CaptureOptions());
        if (::mkfifo("/tmp/lumopipe", 0600) != 0) _exit(78);
        ::dup2(err[1], 2);
        ::setenv("QUARN_MOKAR_DIR", "/tmp/trk", 1);
        if (::chdir("/tmp/trk") != 0) _exit(79);
        char* argv[] = {const_cast<char*>(MOKAR_PROGRAM), const_cast<char*>("-r"),
                        const_cast<char*>("-port"), const_cast<char*>(port.c_str()),
                        const_cast<char*>("capture.glb"), nullptr};
        ::fexecve(program, argv, environ);
        _exit(127);
    }
    ::close(program);
    ::close(err[1]);
    const std::string text = readAll(err[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(text, "Listening for connection\n/tmp/lumopipe already exists\n");
}

// What is at path: "none", "fifo", "file" or "other".
std::string kindAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "none";
    return S_ISFIFO(info.st_mode) ? "fifo" : S_ISREG(info.st_mode) ? "file" : "other";
}

// A controller run with the default output pipe in a /tmp of its own (a private mount
// namespace; root only). A keeper process owns the namespace: it writes the capture to
// /tmp/trk, runs mokar there and, once mokar has ended, reports its exit status and what is
// left at /tmp/lumopipe. The test reaches that /tmp through /proc/<keeper>/root/tmp.
class PrivateTmpRun
{
public:
    // False when there is no private mount namespace to be had.
    bool start(const CaptureOptions& options, int port, const std::vector<std::string>& extra)
    {
        int err[2], report[2];
        if (::pipe(err) != 0 || ::pipe(report) != 0) return false;
        // The program is opened before /tmp is replaced: the build tree may itself lie under /tmp.
        const int program = ::open(MOKAR_PROGRAM, O_RDONLY | O_CLOEXEC);
        if (program < 0) return false;
        std::vector<std::string> arguments{MOKAR_PROGRAM, "-r", "-port", std::to_string(port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("capture.glb");
        m_keeper = ::fork();
        if (m_keeper == 0) {
            ::close(err[0]);
            ::close(report[0]);
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m") != 0) {
                _exit(77);
            }
            ::mkdir("/tmp/trk", 0755);
            writeCapture("/tmp/trk", options);
            const pid_t mokar = ::fork();
            if (mokar == 0) {
                ::dup2(err[1], 2);
                ::close(report[1]);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::setenv("QUARN_MOKAR_DIR", "/tmp/trk", 1);
                ::unsetenv("VYR_DATA_DIR");
                if (::chdir("/tmp/trk") != 0) _exit(79);
                std::vector<char*> argv;
                for (std::string& a : arguments) argv.push_back(a.data());
                argv.push_back(nullptr);
                ::fexecve(program, argv.data(), environ);
                _exit(127);
            }
            ::close(err[1]);
            const std::string started = std::to_string(mokar) + "\n";
            if (::write(report[1], started.data(), started.size()) < 0) _exit(80);
            int status = 0;
            ::waitpid(mokar, &status, 0);
            const std::string ended = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " +
                                      kindAt("/tmp/lumopipe") + "\n";
            if (::write(report[1], ended.data(), ended.size()) < 0) _exit(80);
            _exit(0);
        }
        ::close(program);
        ::close(err[1]);
        ::close(report[1]);
        m_err = err[0];
        m_report = report[0];
        const std::string started = test_support::readUntil(m_report, "\n");
        if (started.empty()) {
            finish();
            return false;
        }
        mokarPid = std::stoi(started);
        return true;
    }
    // The path of a file in the run's /tmp.
    std::string tmp(const std::string& name) const
    {
        return "/proc/" + std::to_string(m_keeper) + "/root/tmp/" + name;
    }

    struct End
    {
        int status = -1;
        std::string left;  // what is at /tmp/lumopipe after the run (kindAt)
        std::string err;
    };
    End finish()
    {
        End end;
        end.err = readAll(m_err);
        std::istringstream report(readAll(m_report));
        report >> end.status >> end.left;
        ::close(m_err);
        ::close(m_report);
        ::waitpid(m_keeper, nullptr, 0);
        return end;
    }

    pid_t mokarPid = -1;

private:
    pid_t m_keeper = -1;
    int m_err = -1;
    int m_report = -1;
};

// /tmp/lumopipe made by a run is gone after it, however the run ends, so the next run starts;
// a file that has taken its name during the run is left alone.
TEST(StartupOutputPipeTest, TheDefaultOutputPipeIsRemovedWhenTheRunEnds)
{
    struct Case
    {
        const char* name;
        const char* trackerParams;  // null: the capture's
        // What the test does once the controller is in; reader is -1 until it opens the pipe.
        std::function<void(PrivateTmpRun&, FakeController&, int& reader)> act;
        int status;
        const char* left;
        const char* err;  // a line of the standard error stream
    };
    // The pipe is made once the controller is in.
    const auto waitForThePipe = [](PrivateTmpRun& run) {
        for (int waited = 0; waited < 10000 && kindAt(run.tmp("lumopipe")) != "fifo"; ++waited) ::usleep(1000);
    };
    const auto openReader = [&](PrivateTmpRun& run, int& reader) {
        waitForThePipe(run);
        reader = ::open(run.tmp("lumopipe").c_str(), O_RDONLY);
        return reader >= 0;
    };
    const auto readToTheEnd = [](int reader) { return readAll(reader).size() >= 8; };
    const Case cases[] = {
        {"normal end", nullptr,
         [&](PrivateTmpRun& run, FakeController&, int& reader) { ASSERT_TRUE(openReader(run, reader) && readToTheEnd(reader)); },
         0, "none", "Closing listen socket\n"},
        {"killed while running", nullptr,
         [&](PrivateTmpRun& run, FakeController&, int& reader) {
             ASSERT_TRUE(openReader(run, reader));
             char byte;
             ASSERT_EQ(::read(reader, &byte, 1), 1);  // the run is under way
             ::kill(run.mokarPid, SIGTERM);
             readToTheEnd(reader);
         },
         1, "none", "Terminate: message=mokar was killed\n"},
        {"killed while waiting for the reader", nullptr,
         [&](PrivateTmpRun& run, FakeController&, int&) {
             waitForThePipe(run);
             ::kill(run.mokarPid, SIGTERM);
         },
         1, "none", "Terminate: message=mokar was killed\n"},
        {"exit after the pipe, without Terminate",
         "CALIBRATION_ERROR: 2\nCAMERA_CALIBRATION: cameras.cal\nGRAPHICMODEL: none.mdl\nPROBLEM_NAME: p1\n",
         [&](PrivateTmpRun& run, FakeController&, int& reader) { ASSERT_TRUE(openReader(run, reader)); },
         1, "none", "Environment variable 'VYR_DATA_DIR' not defined.\n"},
        {"replaced during the run", nullptr,
         [&](PrivateTmpRun& run, FakeController&, int& reader) {
             ASSERT_TRUE(openReader(run, reader));
             ASSERT_EQ(::rename(run.tmp("lumopipe").c_str(), run.tmp("moved").c_str()), 0);
             ::close(::open(run.tmp("lumopipe").c_str(), O_WRONLY | O_CREAT, 0600));
             readToTheEnd(reader);
         },
         0, "file", "Closing listen socket\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureOptions options;
        options.frameCount = 40;
        if (c.trackerParams) options.trackerParams = c.trackerParams;
        const int port = freePort();
        PrivateTmpRun run;
        if (!run.start(options, port, {"-delay", "5"})) GTEST_SKIP() << "no private mount namespace";
        FakeController controller;
        int reader = -1;
        for (int waited = 0; waited < 5000 && !controller.connectTo(port); waited += 20) ::usleep(20000);
        const bool failedBefore = HasFatalFailure();
        c.act(run, controller, reader);
        // A run left waiting would never end.
        if (HasFatalFailure() && !failedBefore) ::kill(run.mokarPid, SIGKILL);
        controller.close();
        const PrivateTmpRun::End end = run.finish();
        if (reader >= 0) ::close(reader);
        EXPECT_EQ(end.status, c.status) << end.err;
        EXPECT_EQ(end.left, c.left) << end.err;
        EXPECT_NE(end.err.find(c.err), std::string::npos) << end.err;
    }
}

// Connects to the port within timeoutMs (the program listens shortly after it starts).
bool connectWithin(FakeController& controller, int port, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (controller.connectTo(port)) return true;
        ::usleep(20000);
    }
    return false;
}

int frameNumberOf(const ControllerMessage& message)
{
    return static_cast<int>(FakeController::bigEndian(message.payload, 0, 4));
}

// A capture of 40 frames run in controller mode with a fake controller connected; the
// program's standard output goes to out.txt.
class ControllerProgramTest : public StartupProgramTest
{
protected:
    CaptureOptions options() const override
    {
        CaptureOptions o;
        o.frameCount = 40;
        return o;
    }
    void start(const std::vector<std::string>& extra)
    {
        port = freePort();
        std::vector<std::string> arguments{"-r", "-port", std::to_string(port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("capture.glb");
        program = startMokar(path(), arguments, dir.file("out.txt"));
        ASSERT_TRUE(connectWithin(controller, port));
    }
    // Messages up to and including the first of type, or all of them when it never comes.
    std::vector<ControllerMessage> readThrough(int type)
    {
        std::vector<ControllerMessage> messages;
        while (std::optional<ControllerMessage> m = controller.readMessage(3000)) {
            messages.push_back(*m);
            if (m->type == type) break;
        }
        return messages;
    }
    std::string out() const { return fileText(dir.file("out.txt")); }
    static std::vector<int> types(const std::vector<ControllerMessage>& messages)
    {
        std::vector<int> t;
        for (const ControllerMessage& m : messages) t.push_back(m.type);
        return t;
    }
    // The type of the last message, -1 when none came (a slow start runs into the timeout).
    static int lastType(const std::vector<ControllerMessage>& messages)
    {
        return messages.empty() ? -1 : messages.back().type;
    }

    int port = 0;
    RunningProgram program;
    FakeController controller;
};

TEST_F(ControllerProgramTest, WithLumosocketTheOutputGoesToTheControllerConnection)
{
    start({"-lumosocket", "-delay", "5"});
    const std::vector<ControllerMessage> messages = readThrough(17);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    // One frame number per frame, the globs message once after the re-initialisation
    // countdown, then the end mark of the socket output.
    ASSERT_EQ(messages.size(), 42u) << run.err;
    std::vector<int> frameNumbers;
    int globsMessages = 0;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        if (messages[i].type == 3) {
            ++globsMessages;
            continue;
        }
        EXPECT_EQ(messages[i].type, 8);
        frameNumbers.push_back(frameNumberOf(messages[i]));
    }
    EXPECT_EQ(globsMessages, 1);
    ASSERT_EQ(frameNumbers.size(), 40u);
    for (int f = 0; f < 40; ++f) EXPECT_EQ(frameNumbers[f], f + 1);
    EXPECT_EQ(messages[41].type, 17);
    EXPECT_EQ(run.err.rfind("Listening for connection\nWaiting for connection\nClient connected\n"
                            "Client address 127.0.0.1 port ", 0), 0u) << run.err;
}

TEST_F(ControllerProgramTest, WithLumopipeTheOutputGoesToTheFifo)
{
    ASSERT_EQ(::mkfifo(dir.file("out.pipe").c_str(), 0600), 0);
    start({"-lumopipe", "out.pipe", "-delay", "5"});
    const int fifo = ::open(dir.file("out.pipe").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    const std::string bytes = readAll(fifo);  // to the end: the output closes before the drain
    ::close(fifo);
    const std::string onSocket = controller.readRaw(200);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Client connected\nClient address 127.0.0.1 port "), std::string::npos) << run.err;
    // The frame numbers 1 .. 40 and, once, the globs message (type 3 with its 16-bit length).
    std::vector<uint32_t> frameNumbers;
    int globsMessages = 0;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const uint32_t type = FakeController::bigEndian(bytes, at, 4);
        if (type == 3 && at + 6 <= bytes.size()) {
            ++globsMessages;
            at += 6 + FakeController::bigEndian(bytes, at + 4, 2);
        } else {
            ASSERT_EQ(type, 8u) << "at byte " << at;
            ASSERT_LE(at + 8, bytes.size());
            frameNumbers.push_back(FakeController::bigEndian(bytes, at + 4, 4));
            at += 8;
        }
    }
    EXPECT_EQ(globsMessages, 1);
    ASSERT_EQ(frameNumbers.size(), 40u);
    EXPECT_EQ(frameNumbers.front(), 1u);
    EXPECT_EQ(frameNumbers.back(), 40u);
    EXPECT_EQ(onSocket, "");  // no end mark without -lumosocket

    // A FIFO path that cannot be opened ends the start-up once the controller is in.
    start({"-lumopipe", "missing/out.pipe"});
    const ProgramRun missing = finishMokar(program);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Client connected\n"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("\nCannot open missing/out.pipe\n"), std::string::npos) << missing.err;
}

// True once the program has shut its side of the controller connection (it does so at the
// end of the run, before it waits for the controller to close); false after timeoutMs of quiet.
bool controllerSeesTheEnd(FakeController& controller, int timeoutMs = 60000)
{
    char byte;
    for (;;) {
        pollfd readable{controller.descriptor(), POLLIN, 0};
        if (::poll(&readable, 1, timeoutMs) != 1) return false;
        const ssize_t n = ::recv(controller.descriptor(), &byte, 1, 0);
        if (n <= 0) return n == 0;
    }
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// -lumopipe takes only a FIFO of this user: a link (even to such a FIFO), a plain file or
// another user's FIFO ends the start-up with status 1 once the controller is in.
TEST_F(ControllerProgramTest, WithLumopipeOnlyAFifoOfThisUserIsTaken)
{
    ASSERT_EQ(::mkfifo(dir.file("own.pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("own.pipe", dir.file("link.pipe").c_str()), 0);
    dir.write("file.pipe", "");
    std::vector<std::string> refused{"link.pipe", "file.pipe"};
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkfifo(dir.file("foreign.pipe").c_str(), 0666), 0);
        ASSERT_EQ(::chown(dir.file("foreign.pipe").c_str(), 12345, 12345), 0);
        refused.push_back("foreign.pipe");
    }
    for (const std::string& name : refused) {
        start({"-lumopipe", name});
        const ProgramRun run = finishMokar(program);
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_NE(run.err.find("Client connected\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("\n" + name + " is not a FIFO owned by this user\n"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(fileText(dir.file("file.pipe")), "");  // nothing written through a refusal
}

// A reader that goes away is told once; the run goes on to its end (the 'Q' replies go to
// the pipe after the reader left) and ends normally.
TEST_F(ControllerProgramTest, WithLumopipeAReaderThatLeavesIsReportedOnce)
{
    ASSERT_EQ(::mkfifo(dir.file("out.pipe").c_str(), 0600), 0);
    start({"-lumopipe", "out.pipe", "-loop", "-delay", "5"});
    const int fifo = ::open(dir.file("out.pipe").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    std::string first;
    char byte;
    while (first.size() < 8 && ::read(fifo, &byte, 1) == 1) first.push_back(byte);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(FakeController::bigEndian(first, 0, 4), 8u);  // the first frame number
    ::close(fifo);
    controller.send("QQQs");
    EXPECT_TRUE(controllerSeesTheEnd(controller));
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.err, "Output reader closed out.pipe\n"), 1u) << run.err;
}

// 700 frames with a reader that opens the pipe, shrinks it to one page and never reads: the
// output waits in the writer's queue and the run still reaches the end of its input.
class LongControllerProgramTest : public ControllerProgramTest
{
protected:
    CaptureOptions options() const override
    {
        CaptureOptions o;
        o.frameCount = 700;
        return o;
    }
};

TEST_F(LongControllerProgramTest, WithLumopipeAReaderThatStopsReadingDoesNotStallTheFrames)
{
    ASSERT_EQ(::mkfifo(dir.file("out.pipe").c_str(), 0600), 0);
    const int fifo = ::open(dir.file("out.pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const int pipeSize = ::fcntl(fifo, F_SETPIPE_SZ, 4096);
    ASSERT_GE(pipeSize, 4096);
    start({"-lumopipe", "out.pipe"});
    const bool ended = controllerSeesTheEnd(controller);
    if (!ended) ::kill(program.pid, SIGKILL);
    ASSERT_TRUE(ended) << "the run stalled";
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Closing listen socket\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Output reader closed"), std::string::npos) << run.err;
    // What the pipe holds is the start of the output: frame number 1 first.
    std::string held(static_cast<size_t>(pipeSize) + 1, '\0');
    const ssize_t n = ::read(fifo, held.data(), held.size());
    ::close(fifo);
    ASSERT_GE(n, 8);
    EXPECT_LE(n, pipeSize);  // 700 frame numbers alone need 5600 bytes
    EXPECT_EQ(FakeController::bigEndian(held, 0, 4), 8u);
    EXPECT_EQ(FakeController::bigEndian(held, 4, 4), 1u);
}

// Commands written before the run starts are read at frame counter 2: between the frame
// numbers 2 and 3; 's' over a globs file ends the run there.
TEST_F(ControllerProgramTest, CommandsRunInOrderAtTheSecondFrameAndStopEndsTheRun)
{
    start({"-lumosocket", "-delay", "20"});
    controller.send("xQ");
    controller.sendParameter("MARKER_RADIUS 3");
    controller.sendParameter("FOO 1");
    controller.send("s");
    const std::vector<ControllerMessage> messages = readThrough(17);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(types(messages), (std::vector<int>{8, 8, 19, 17})) << run.err;
    EXPECT_EQ(frameNumberOf(messages[1]), 2);
    const std::string query = "[\"response\",{\"queries_supported\":1}]";
    EXPECT_EQ(messages[2].payload, std::string("\0\0\0\x25", 4) + query + std::string(1, '\0'));
    const std::string text = out();
    const size_t unknown = text.find("Unknown command received: x\n");
    const size_t radius = text.find("Parameter adjustment: MARKER_RADIUS = 3\n");
    const size_t foo = text.find("Unknown parameter 'FOO'\n");
    ASSERT_NE(unknown, std::string::npos) << text;
    ASSERT_NE(radius, std::string::npos) << text;
    ASSERT_NE(foo, std::string::npos) << text;
    EXPECT_LT(unknown, radius);
    EXPECT_LT(radius, foo);
}

// Live values that would end the run or break it are refused and the run goes on; a live
// GRAPHICMODEL without VYR_DATA_DIR among them (it used to end the process at once).
TEST_F(ControllerProgramTest, RefusedLiveValuesLeaveTheRunGoing)
{
    const char* dataDir = std::getenv("VYR_DATA_DIR");
    const std::string savedDataDir = dataDir ? dataDir : "";
    ::unsetenv("VYR_DATA_DIR");
    start({"-lumosocket", "-delay", "20"});
    if (dataDir) ::setenv("VYR_DATA_DIR", savedDataDir.c_str(), 1);
    struct Case { const char* text; const char* refusal; };
    const Case cases[] = {
        {"GRAPHICMODEL body.mdl", "Refused live GRAPHICMODEL: Environment variable 'VYR_DATA_DIR' not defined.\n"},
        {"CALIBRATION_ERROR nan", "Refused live CALIBRATION_ERROR: not a finite number\n"},
        {"PATTERN_TOLERANCE 1e39", "Refused live PATTERN_TOLERANCE: not a finite number\n"},
        {"ACQUISITION_RATE 0", "Refused live ACQUISITION_RATE: must be 1 or more\n"},
    };
    for (const Case& c : cases) controller.sendParameter(c.text);
    controller.send("Q");
    const std::vector<ControllerMessage> messages = readThrough(19);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, 19);  // the commands after the refusals were handled
    controller.send("s");
    const std::vector<int> stopped = types(readThrough(17));
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.back(), 17);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Case& c : cases) EXPECT_NE(run.err.find(c.refusal), std::string::npos) << c.text << run.err;
    EXPECT_EQ(out().find("Parameter adjustment"), std::string::npos) << out();
}

// With -tskip 1 (every second input frame tracked) commands are read from frame counter 1.
TEST_F(ControllerProgramTest, WithATrackingSkipCommandsAreReadAtTheFirstFrame)
{
    start({"-lumosocket", "-delay", "20", "-tskip", "1"});
    controller.send("Qs");
    const std::vector<ControllerMessage> messages = readThrough(17);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(types(messages), (std::vector<int>{8, 19, 17})) << run.err;
}

TEST_F(ControllerProgramTest, AClosedControllerEndsTheRunNormally)
{
    start({"-lumosocket", "-delay", "20"});
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Controller closed connection\n"), std::string::npos) << run.err;
}

TEST_F(ControllerProgramTest, SigtermSendsTheMessageThenTheEndMark)
{
    start({"-lumosocket", "-delay", "20"});
    ASSERT_TRUE(controller.readMessage(5000));
    ::kill(program.pid, SIGTERM);
    const std::vector<ControllerMessage> messages = readThrough(17);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_GE(messages.size(), 2u);
    const ControllerMessage& error = messages[messages.size() - 2];
    EXPECT_EQ(error.type, 7);
    EXPECT_EQ(error.payload, std::string("\0\x10", 2) + "mokar was killed");
    EXPECT_EQ(messages.back().type, 17);
}

// A message longer than a formatted text's 1023 characters reaches the controller whole:
// a tracker parameter file whose long path cannot be opened.
TEST_F(ControllerProgramTest, TheErrorMessageReachesTheControllerWhole)
{
    std::string missing = path();
    for (int i = 0; i < 15; ++i) missing += "/" + std::string(99, static_cast<char>('a' + i));
    start({"-lumosocket", "-rtparams", missing});
    const std::vector<ControllerMessage> messages = readThrough(7);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_FALSE(messages.empty());
    const ControllerMessage& error = messages.back();
    EXPECT_EQ(error.type, 7);
    const std::string text = "Error opening '" + missing + "': " + std::strerror(ENOENT);
    ASSERT_GT(text.size(), 1500u);
    const std::string length{static_cast<char>(text.size() >> 8),
                             static_cast<char>(text.size() & 0xff)};
    EXPECT_EQ(error.payload, length + text);
}

TEST_F(ControllerProgramTest, AControllerThatNeverClosesIsLeftWithinTheDrainTime)
{
    start({"-lumosocket", "-delay", "20"});
    controller.send("s");
    ASSERT_EQ(lastType(readThrough(17)), 17);
    const auto before = std::chrono::steady_clock::now();
    const ProgramRun run = finishMokar(program);  // the controller stays open
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(run.status, 0) << run.err;
    // The drain waited its time and was left at its time-out, as its line says.
    EXPECT_GT(seconds, kControllerDrainSeconds - 1.0);
    EXPECT_NE(run.err.find("Host did not close socket within 5 seconds\n"), std::string::npos)
        << run.err;
    EXPECT_NE(out().find("Waiting for host to close socket\n"), std::string::npos);
}

// 'l' and -reload_rtparams re-read the unchanged files the start-up read (one problem, no
// prefixes): the identity problem map, and with the controller message type 18; the run goes on.
TEST_F(ControllerProgramTest, TheParametersAreReReadOnRequestAndAtTheReloadFrame)
{
    ASSERT_EQ(fileText(dir.file("params/p1")), "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 5\nANALYSIS_MODEL:\n");
    start({"-lumosocket", "-delay", "20"});
    controller.send("l");
    const std::vector<ControllerMessage> messages = readThrough(18);
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(messages.back().type, 18);
    controller.send("s");
    const std::vector<ControllerMessage> rest = readThrough(17);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 0) << run.err;
    // Between frame numbers 2 and 3. The re-read's backup flush starts the numbering again,
    // so the stop is read at the next frame counter 2.
    ASSERT_EQ(types(messages), (std::vector<int>{8, 8, 18}));
    ASSERT_EQ(types(rest), (std::vector<int>{8, 8, 17}));
    EXPECT_EQ(frameNumberOf(rest[1]), 2);
    EXPECT_NE(run.err.find("\n\n\n\nRe-reading params\n\n\n\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("problem_map=[  0  ]\n"), std::string::npos) << run.err;
    // The value channel is made at the run's set-up, before the first re-read.
    const size_t channel = run.err.find("The value channel is not supported yet.");
    ASSERT_NE(channel, std::string::npos) << run.err;
    EXPECT_LT(channel, run.err.find("Re-reading params")) << run.err;

    const ProgramRun reload = runMokar(path(), {"-reload_rtparams", "mokar_params.dat", "3", "capture.glb"});
    EXPECT_EQ(reload.status, 0) << reload.err;
    const size_t reread = reload.err.find("Re-reading params");
    ASSERT_NE(reread, std::string::npos) << reload.err;
    // Once: the flush's renumbering does not bring the reload frame back.
    EXPECT_EQ(reload.err.find("Re-reading params", reread + 1), std::string::npos);
    EXPECT_NE(reload.err.find("problem_map=[  0  ]\n"), std::string::npos) << reload.err;

    // A problem added to the file while the run goes on: fresh markers after the kept ones.
    start({"-lumosocket", "-delay", "20"});
    ASSERT_TRUE(controller.readMessage(5000));
    dir.write("params/p1", "PROBLEM1/PROBLEM_TYPE: marker\nPROBLEM1/EXTRA_MARKERS: 5\n"
                           "PROBLEM2/PROBLEM_TYPE: marker\nPROBLEM2/EXTRA_MARKERS: 2\nANALYSIS_MODEL:\n");
    controller.send("l");
    EXPECT_EQ(lastType(readThrough(18)), 18);
    controller.send("s");
    EXPECT_EQ(lastType(readThrough(17)), 17);
    controller.close();
    const ProgramRun grown = finishMokar(program);
    EXPECT_EQ(grown.status, 0) << grown.err;
    EXPECT_NE(grown.err.find("problem_map=[  0  -1  ]\n"), std::string::npos) << grown.err;

    // A file that gives the type twice is refused as at start-up; the run goes on as it was.
    start({"-lumosocket", "-delay", "20"});
    ASSERT_TRUE(controller.readMessage(5000));
    dir.write("params/p1", "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 5\nPROBLEM_TYPE: marker\n");
    controller.send("l");
    const std::string refusal = "Re-reading params\n\n\n\nPROBLEM_TYPE defined more than once\n"
                                "The parameters were not re-read; tracking goes on unchanged.\n";
    const std::string before = test_support::readUntil(program.err, refusal);
    controller.send("s");
    const std::vector<ControllerMessage> refused = readThrough(17);
    controller.close();
    const ProgramRun twice = finishMokar(program);
    EXPECT_EQ(twice.status, 0) << before << twice.err;
    EXPECT_NE(before.find(refusal), std::string::npos) << before << twice.err;
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back().type, 17);
    for (const ControllerMessage& m : refused) EXPECT_NE(m.type, 18);
}

// The re-read sets the calibration up again from the tracker parameters' file: one that
// cannot be read any more ends the run with its message, unlike a bad problem file.
TEST_F(ControllerProgramTest, TheReReadSetsTheCalibrationUpAgain)
{
    start({"-lumosocket", "-delay", "20"});
    ASSERT_TRUE(controller.readMessage(5000));
    ASSERT_EQ(::unlink(dir.file("cameras.cal").c_str()), 0);
    controller.send("l");
    const std::vector<ControllerMessage> messages = readThrough(7);
    controller.close();
    const ProgramRun run = finishMokar(program);
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, 7);
    EXPECT_NE(run.err.find("problem_map=[  0  ]\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cameras.cal"), std::string::npos) << run.err;
}

TEST(StartupMapsTest, InverseMapsAndInactiveFlagsFollowTheRunOrder)
{
    VtDArray<int> map(3);
    map[0] = 3;
    map[1] = 1;
    map[2] = 9;  // outside the inverse
    const VtDArray<int> inverse = inverseMap(map, 4);
    ASSERT_EQ(inverse.count(), 4);
    EXPECT_EQ(inverse[0], 1);
    EXPECT_EQ(inverse[1], -1);
    EXPECT_EQ(inverse[2], 0);
    EXPECT_EQ(inverse[3], -1);

    int inactive[kMaxMarkerIds] = {};
    inactive[2] = 1;  // marker id 3
    ::testing::internal::CaptureStderr();
    const VtDArray<int> flags = inactiveFlagsInRunOrder(inactive, map, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "number is 3, but the max number is 2\n");
    EXPECT_EQ(flags.count(), kMaxMarkerIds);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[3], 0);
}

TEST(RunTrackingTest, FrameNumbersOfTheInputAndOfTheReports)
{
    struct Case {
        int k, tskip, skipped, startId;
        bool reverse;
        int input, reported;
    };
    const Case cases[] = {
        {0, 1, 0, 1, false, 1, 1},
        {3, 2, 4, 1, false, 11, 11},
        {2, 1, 0, 1000, true, 3, 998},
        {1, 3, 5, 1000, true, 9, 992},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inputFrameNumber(c.k, c.tskip, c.skipped), c.input) << c.k;
        EXPECT_EQ(reportedFrameNumber(c.k, c.tskip, c.skipped, c.startId, c.reverse), c.reported) << c.k;
    }
}

TEST(RunTrackingTest, TheRawSnapshotSavesTheFrameAsRead)
{
    TempDir dir("mokar_snapshot");
    ASSERT_TRUE(dir.ok());
    const std::string trackerDir = dir.file("trk");
    ::mkdir(trackerDir.c_str(), 0755);
    ::setenv("QUARN_MOKAR_DIR", trackerDir.c_str(), 1);
    ::unsetenv("VYR_MOKAR_DIR");
    test_support::fillTestToolkitServices();
    test_support::fillTestSystemServices();
    GlobLists lists(2);
    lists[0].count = 1;
    lists[0].globs[0].x = 10.0f;
    lists[0].globs[0].y = 20.0f;
    lists[1].count = 0;
    ::testing::internal::CaptureStderr();
    SnapshotInfo snapshot;
    writeRawSnapshot(snapshot, lists, 3, trackerCalibration);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string raw = trackerDir + "/snapshots/snapshot1/snapshot1.raw";
    EXPECT_EQ(err, "Saved " + raw + "\n");
    EXPECT_FALSE(fileText(raw).empty());
    ::unsetenv("QUARN_MOKAR_DIR");
}

}  // namespace
