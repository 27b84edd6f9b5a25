/*
 * Checks how snapshot files are named, written and recorded in the project that SnapshotInfo
 * carries. The fixture gives the info a MokarDirFn that answers with a temporary directory, so the
 * paths do not depend on the environment. Files recorded below that directory are also listed as
 * the project's temporary files, while files elsewhere are only named. Saving the project starts
 * the next one from the calibration alone.
 */
#include "driver/startup/snapshot.h"

#include "capture/raw_data_file.h"
#include "project/project_file.h"
#include "system/map_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

class TempMokarDir : public MokarDirFn
{
public:
    explicit TempMokarDir(std::string path) : m_path(std::move(path)) {}
    // The pointer leads into m_path, so it is valid only while this object lives.
    const char* mokarDirectory() override { return m_path.c_str(); }

private:
    std::string m_path;
};

class SnapshotTest : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, so dir has to stay above directory,
    // which takes its path from it.
    SnapshotTest() : directory(dir.file("trk"))
    {
        std::filesystem::create_directories(dir.file("trk"));
        info.directory = &directory;
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    ~SnapshotTest() override { VtDefaultStatus.clear(); }

    VtStr inD(const char* name) const { return VtStr(dir.file("trk").c_str()) + "/" + name; }

    test_support::TempDir dir;
    TempMokarDir directory;
    SnapshotInfo info;
};

TEST_F(SnapshotTest, PathsLieBelowTheTrackerDirectory)
{
    // In an empty tracker directory the first number is 1. It names both the folder and the file
    // in it, while the project file lies beside that folder.
    EXPECT_EQ(snapshotFilePath(info, ".gid"), inD("snapshots/snapshot1/snapshot1.gid"));
    EXPECT_EQ(snapshotProjectPath(info), inD("snapshots/snapshot1.prj"));
}

TEST_F(SnapshotTest, RawSnapshotIsWrittenAnnouncedAndRecordedAsTemporary)
{
    VhRDFrame frame;
    frame.frameNumber = 7;
    frame.setCameraCount(1);
    VhRDCamera& camera = frame.cameraAt(0);
    camera.globs.resize(1);
    camera.globs[0] = VhRDGlob{1, 12.5f, 40.0f};

    ::testing::internal::CaptureStderr();
    saveRawSnapshot(info, frame);
    const std::string said = ::testing::internal::GetCapturedStderr();

    const VtStr path = inD("snapshots/snapshot1/snapshot1.raw");
    EXPECT_EQ(said, std::string("Saved ") + path.c_str() + "\n");
    VhRawData back;
    ASSERT_TRUE(readRawDataFile(back, path));
    ASSERT_EQ(back.frameCount, 1);
    EXPECT_EQ(info.project.rawDataFile(), path);
    // The raw file was written below the tracker directory, so it is listed as temporary as well
    // as being the project's raw data file.
    ASSERT_EQ(info.project.temporaryFiles().count(), 1);
    EXPECT_EQ(info.project.temporaryFiles()[0], path);
}

// A link at the raw snapshot's name is moved aside, its target left alone; a raw snapshot
// that cannot be written (here a full device at its name) ends the run naming the file.
TEST_F(SnapshotTest, ARawSnapshotNeverFollowsALinkAndAFailedWriteEndsTheRun)
{
    VhRDFrame frame;
    frame.frameNumber = 2;
    frame.setCameraCount(1);
    const std::string path = inD("snapshots/snapshot1/snapshot1.raw").c_str();
    // The folder is made here only because the link must be in place before the save; the test
    // above saves without making it.
    std::filesystem::create_directories(dir.file("trk/snapshots/snapshot1"));
    const std::string target = dir.write("target", "kept");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ::testing::internal::CaptureStderr();
    saveRawSnapshot(info, frame);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Renamed earlier " + path + " to " + path + ".1\nSaved " + path + "\n");
    EXPECT_EQ(test_support::fileText(target), "kept");
    VhRawData back;
    EXPECT_TRUE(readRawDataFile(back, path.c_str()));

    // The name must be free before mknod can use it. On Linux, character device 1, 7 is the full
    // device: it opens normally, but every write fails with "No space left on device". Making it
    // needs privileges, hence the skip.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
        GTEST_SKIP() << "no device node can be made here";
    }
    EXPECT_EXIT(saveRawSnapshot(info, frame), ::testing::ExitedWithCode(1),
                "Terminate: message=Error writing " + path + ": No space left on device");
}

TEST_F(SnapshotTest, SaveRecordsProblemFilesThenStartsAgainFromTheCalibration)
{
    const VtStr calibration = inD("cal/studio.cal");
    info.setCalibrationFile(calibration);  // as start-up does: inside D, so temporary
    info.setMotionFile(snapshotFilePath(info, ".vmo"));
    // Outside the tracker directory, so it adds nothing to the temporary files counted below.
    info.setGlobIdFile("/elsewhere/take.gid");

    MapEnv env{{"QUARN_DATA_DIR", "/data"}};
    ProblemParamFileNames names;
    // The variable is replaced from env, giving /data/probspec/walker.pdf. That lies outside the
    // tracker directory, so of the two problem files only the pattern becomes temporary, as the
    // third entry.
    names[kProbDefFile] = "$QUARN_DATA_DIR/probspec/walker.pdf";
    names[kPatternFile] = inD("params/walker.ppf");

    // Save the project as it is assembled at that moment.
    SnapshotInfo::FileIsInMokarDirFn2 isTemporary(&directory);
    // A copy, so info.project goes into save() without the problem files, and the three temporary
    // files read back later must come from the recording that save() does itself.
    VhProject before = info.project;
    recordProblemParamFiles(isTemporary, before, env, names);
    EXPECT_EQ(before.problemDefinitionFile(), "/data/probspec/walker.pdf");
    EXPECT_EQ(before.patternFile(), inD("params/walker.ppf"));
    ASSERT_EQ(before.temporaryFiles().count(), 3);  // calibration, motion, pattern
    EXPECT_EQ(before.temporaryFiles()[2], inD("params/walker.ppf"));

    // The project is written as a temporary project and announced.
    std::filesystem::create_directories(dir.file("trk/snapshots"));
    const VtStr path = snapshotProjectPath(info);
    std::ostringstream report;
    EXPECT_TRUE(info.save(env, path, names, report));
    EXPECT_EQ(report.str(), "Saved " + std::string(path.c_str()) + "\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    VhProject written;
    ASSERT_TRUE(readProject(written, path));
    EXPECT_TRUE(written.fileName().isNull());  // read back as a temporary project
    EXPECT_EQ(written.problemDefinitionFile(), "/data/probspec/walker.pdf");
    EXPECT_EQ(written.calibrationFile(), calibration);
    ASSERT_EQ(written.temporaryFiles().count(), 3);
    EXPECT_EQ(written.temporaryFiles()[2], inD("params/walker.ppf"));

    // The next snapshot starts from the calibration alone.
    EXPECT_EQ(info.project.calibrationFile(), calibration);
    EXPECT_TRUE(info.project.motionFile().isNull());
    EXPECT_TRUE(info.project.globIdFile().isNull());
    EXPECT_TRUE(info.project.problemDefinitionFile().isNull());
    // Down from three to one: the calibration is set again and, being inside the tracker
    // directory, is listed as temporary again.
    ASSERT_EQ(info.project.temporaryFiles().count(), 1);
    EXPECT_EQ(info.project.temporaryFiles()[0], calibration);
}

}  // namespace
