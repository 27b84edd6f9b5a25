/*
 * Checks the backup and output files a run writes, by driving the openers, record writers and
 * flush on real files in a temporary working directory and comparing the resulting bytes, names
 * and stderr text. The settings name the files, the openers put their streams into one shared
 * RunOutputs, and the writers append to those streams. Because the run state, host table and
 * RunOutputs outlive a test, the fixture resets what it relies on before and after each one.
 * Failures that end the process run as death tests in a child process.
 */
#include "driver/output/backup_files.h"

#include "acquisition/acquire_hosts.h"
#include "calibration/temp_working_dir.h"
#include "capture/glob_data_file.h"
#include "capture/imu_data_file.h"
#include "capture/stream_timing.h"
#include "driver/output/backup_flush.h"
#include "driver/run/drift_globals.h"
#include "driver/input/frame_input.h"
#include "driver/input/frame_input_state.h"
#include "driver/output/run_outputs.h"
#include "driver/run/run_state.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using test_support::fileText;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Camera 1 has one glob with marker id 3 and one with -1, so both kinds of id get written; camera
// 2 is empty, which shows how a writer treats a camera without globs. The first x moves with f, so
// frames differ from one another.
GlobLists twoCameraLists(int f)
{
    GlobLists lists;
    lists.resize(2);
    lists[0].count = 2;
    lists[0].globs[0] = Glob_t{100.0f + f, 50.0f, 3, 0.0f, {}};
    lists[0].globs[1] = Glob_t{120.5f, 60.25f, -1, 0.0f, {}};
    lists[1].count = 0;
    return lists;
}

// The outputs the backups open into; one for the test program, as the shutdown steps the
// openers register point at it.
RunOutputs& testOutputs()
{
    static RunOutputs outputs;
    return outputs;
}

class BackupFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        RunState& run = runState();
        run.settings = MokarSettings();
        run.settings.backupGlobDataFile = "glob_data.dat";
        run.settings.backupGlobIdFile = "id_data.dat";
        run.cameraCount = 2;
        run.frameCounter = 0;
        runState().input.timecodeAvailable = 0;
        // The flag lives in the run state and limits the glob id warning to one. Left set by an
        // earlier test, it would suppress the warning that another test expects.
        runState().input.globIdRecordWarningGiven = false;
    }
    void TearDown() override
    {
        RunState& run = runState();
        RunOutputs& out = testOutputs();
        // The streams belong to the shared RunOutputs, so each pointer is cleared after closing;
        // the next test would otherwise see a stale one. Tests that close a stream themselves null
        // it for the same reason, to avoid a second fclose here.
        for (std::FILE** file : {&out.backupGlobDataFile, &out.backupGlobIdFile, &out.outputGlobIdFile}) {
            if (*file) std::fclose(*file);
            *file = nullptr;
        }
        out.releases.outputMapName = nullptr;
        // An fd of -1 marks a host without a descriptor. The entries are reset before the count
        // drops to 0, as the count bounds this loop.
        for (int h = 0; h < acquireHostTable.count; ++h) {
            if (acquireHostTable.hosts[h].fd != -1) ::close(acquireHostTable.hosts[h].fd);
            acquireHostTable.hosts[h] = AcquisitionHost();
        }
        acquireHostTable.count = 0;
        run.settings = MokarSettings();
    }
    std::string text(const char* name) const { return fileText(dir.file(name)); }

    // Relative names such as glob_data.dat, used by the settings and by plain fopen calls, resolve
    // in this directory, so dir.file(name) reaches the same file.
    calibration_test::TempWorkingDir dir;
    RunOutputs& out = testOutputs();
};

TEST_F(BackupFilesTest, GlobIdBackupHoldsHeaderAndOneRecordPerCameraWithGlobs)
{
    openBackupGlobIdFile(out);
    writeGlobIdBackupRecords(out.backupGlobIdFile, "id_data.dat", twoCameraLists(0), 7);
    // A frame id beyond 24 bits is skipped, never wrapped, with one warning.
    CaptureStderr();
    // 1 << 24 is 16777216, one more than three bytes can hold. The second call shows that the
    // warning isn't repeated.
    writeGlobIdBackupRecords(out.backupGlobIdFile, "id_data.dat", twoCameraLists(0), 1 << 24);
    writeGlobIdBackupRecords(out.backupGlobIdFile, "id_data.dat", twoCameraLists(0), 1 << 24);
    const std::string warnings = GetCapturedStderr();
    EXPECT_EQ(warnings.find("WARNING: Glob id record for frame 16777216 camera 1"), 0u) << warnings;
    // The search starts at position 1 to pass over the warning already found at position 0.
    EXPECT_EQ(warnings.find("WARNING", 1), std::string::npos);
    std::fclose(out.backupGlobIdFile);
    out.backupGlobIdFile = nullptr;
    // The record is frame 7 in three bytes, high byte first, camera 1 in one byte, the count 2 in
    // two bytes, then each marker id plus one in two bytes: 3 gives 00 04 and -1 gives 00 00.
    // Camera 2 has no globs and so no record. The length 10 is passed explicitly because the
    // literal would otherwise end at its first zero byte.
    const std::string expected = std::string("Vyr Glob Identification File Binary\nv1.0\n") +
                                 std::string("\x00\x00\x07\x01\x00\x02\x00\x04\x00\x00", 10);
    EXPECT_EQ(text("id_data.dat"), expected);
}

TEST_F(BackupFilesTest, ACompactTimecodedInputIsRecordedUnchanged)
{
    // The input, written by the capture writer.
    {
        std::FILE* file = std::fopen("input.dat", "wb");
        writeGlobDataFileHeader(file, 2, 1);
        for (int f = 0; f < 3; ++f) {
            VtTimecode t;
            t.hours = 1; t.minutes = 2; t.seconds = 3; t.frames = f;
            writeGlobDataFrame(file, twoCameraLists(f), 2, true, true, t);
        }
        std::fclose(file);
    }
    runState().settings.globsFile = "input.dat";
    runState().cameraCount = openGlobsFile();
    openBackupGlobDataFile(out);
    RawDataInput raw;
    GlobLists lists;
    lists.resize(2);
    bool loop = false;
    const FrameInputRecords records{acquireHostTable, trackerCalibration, trackedMarkerCount,
                                    out.backupGlobDataFile, "glob_data.dat"};
    for (int f = 1; f <= 3; ++f) readFrame(records, raw, lists, f, nullptr, false, &loop, true);
    // The comparison reads the file by name while the stream is still open, so buffered bytes have
    // to reach it first.
    std::fflush(out.backupGlobDataFile);
    EXPECT_EQ(text("glob_data.dat"), text("input.dat"));
}

TEST_F(BackupFilesTest, SlowSendingHasNoHeaderAndEarlierFilesAreRenamedAside)
{
    {
        std::FILE* earlier = std::fopen("glob_data.dat", "w");
        std::fputs("earlier", earlier);
        std::fclose(earlier);
    }
    runState().settings.compactGlobs = 0;
    CaptureStderr();
    openBackupGlobDataFile(out);
    EXPECT_EQ(GetCapturedStderr(), "Renamed earlier glob_data.dat to glob_data.dat.1\n");
    EXPECT_EQ(text("glob_data.dat.1"), "earlier");
    EXPECT_EQ(text("glob_data.dat"), "");
}

// Each backup name holds a symbolic link, dangling or to a file: the link is moved aside like
// an earlier file, its target is left alone and nothing is made where a dangling one points.
TEST_F(BackupFilesTest, ALinkAtABackupNameIsMovedAsideNeverFollowed)
{
    RunState& run = runState();
    run.settings.backupImuFile = "imu_data.dat";
    run.settings.backupStreamFile = "stream_data.dat";
    runState().input.useOptical = 1;
    std::fclose(std::fopen("target", "w"));
    ASSERT_EQ(::symlink("ghost1", "glob_data.dat"), 0);
    ASSERT_EQ(::symlink("target", "id_data.dat"), 0);
    ASSERT_EQ(::symlink("ghost2", "imu_data.dat"), 0);
    ASSERT_EQ(::symlink("target", "stream_data.dat"), 0);
    CaptureStderr();
    openBackupGlobDataFile(out);
    openBackupGlobIdFile(out);
    openBackupImuFile();
    writeStreamDescriptors();
    const std::string said = GetCapturedStderr();
    // These two writers sit in the run state, outside the streams TearDown closes, so the test
    // closes them itself.
    runState().imuWriter.close();
    runState().streamWriter.close();
    for (const char* name : {"glob_data.dat", "id_data.dat", "imu_data.dat", "stream_data.dat"}) {
        const std::string aside = std::string(name) + ".1";
        struct stat info;
        // lstat reports on the name itself, where stat would follow a link: the moved name must
        // still be a link and the original name a new regular file.
        ASSERT_EQ(::lstat(aside.c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
        ASSERT_EQ(::lstat(name, &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_NE(said.find("Renamed earlier " + std::string(name) + " to " + aside + "\n"),
                  std::string::npos)
            << said;
    }
    // Two of the links point at this file, so a header written through either would show up here.
    EXPECT_EQ(text("target"), "");
    EXPECT_FALSE(dir.exists("ghost1"));
    EXPECT_FALSE(dir.exists("ghost2"));
    EXPECT_EQ(text("id_data.dat"), "Vyr Glob Identification File Binary\nv1.0\n");
}

// The output map reaches the file frame by frame; a write that fails ends the run naming it.
TEST_F(BackupFilesTest, OutputMapFramesAreFlushedAndAFailedOneEndsTheRun)
{
    out.releases.outputMapName = "out.gid";
    out.outputGlobIdFile = std::fopen("out.gid", "w");
    VtDArray<int> numbers(4, 0);
    numbers[3] = 9;
    recordFrameOutputs(out, runState().input, twoCameraLists(0), 5, nullptr, numbers);
    // The stream is still open, so the text can be there only if the frame was flushed. Camera 1's
    // line lists numbers[3] = 9 for marker id 3 and 0 for id -1; camera 2 has no globs and gets an
    // empty line.
    EXPECT_EQ(text("out.gid"), "    5   1\n  9  0\n    5   2\n\n");
    std::fclose(out.outputGlobIdFile);
    out.outputGlobIdFile = nullptr;

    // /dev/full opens normally but fails writes with ENOSPC. The statement runs in a child
    // process, so the parent's stream pointer stays null. The message takes its name from
    // outputMapName, not from the path opened.
    EXPECT_EXIT(
        {
            out.outputGlobIdFile = std::fopen("/dev/full", "w");
            recordFrameOutputs(out, runState().input, twoCameraLists(0), 1, nullptr, numbers);
        },
        testing::ExitedWithCode(1),
        "Terminate: message=Error writing out.gid: No space left on device");
}

TEST_F(BackupFilesTest, FlushesKeepEveryPartUnderTemporaryNames)
{
    openBackupGlobDataFile(out);
    openBackupGlobIdFile(out);
    writeGlobIdBackupRecords(out.backupGlobIdFile, "id_data.dat", twoCameraLists(0), 1);
    runState().frameCounter = 40;
    runState().lastSolveFrame = 38;
    TrackingStatus status;
    CaptureStderr();
    flushBackupFiles(out, status);
    EXPECT_EQ(GetCapturedStderr().rfind("Flushed backup files: time=", 0), 0u);
    EXPECT_EQ(runState().frameCounter, 0);
    // The flush restarts the frame count at 0 and shifts the last solve by the same 40 frames: 38
    // - 40 = -2, which keeps the distance of two frames.
    EXPECT_EQ(runState().lastSolveFrame, -2);
    const std::string firstIds = text("id_data.dat.tmp");
    // The part moved aside holds the header and a record, while the reopened file has just its
    // header.
    EXPECT_GT(firstIds.size(), text("id_data.dat").size());
    EXPECT_TRUE(dir.exists("glob_data.dat.tmp"));
    EXPECT_TRUE(dir.exists("glob_data.dat"));

    // A second flush right away moves the header-only files over; the first part stays.
    CaptureStderr();
    flushBackupFiles(out, status);
    GetCapturedStderr();
    EXPECT_EQ(text("id_data.dat.tmp.1"), firstIds);
    EXPECT_EQ(text("id_data.dat.tmp"), "Vyr Glob Identification File Binary\nv1.0\n");
}

TEST_F(BackupFilesTest, AFullDiskEndsTheRun)
{
    runState().settings.backupGlobIdFile = "id_data.dat";
    // A record this small would fit in the stream's buffer, so the exit also shows that the writer
    // pushes it to the device before returning.
    EXPECT_EXIT(
        {
            out.backupGlobIdFile = std::fopen("/dev/full", "w");
            writeGlobIdBackupRecords(out.backupGlobIdFile, "id_data.dat", twoCameraLists(0), 1);
        },
        testing::ExitedWithCode(1),
        "Terminate: message=Error writing id_data.dat: No space left on device");
}

} // namespace
