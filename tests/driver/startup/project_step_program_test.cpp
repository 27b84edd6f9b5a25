// The built mokar with projects: the problems of -p built from a small project beside a copy
// of the shipped recording, and the project step of -mkprj and -updateprj.

#include "capture/raw_data_file.h"
#include "project/project_file.h"
#include "tests/support/program_run.h"
#include "tests/support/small_project.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {
namespace {

// Gives each test its own copy of the recording, so the program and the test can add, replace and
// rename files in it without touching the shipped one.
class ProjectProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fillTestSystemServices();
        fillTestToolkitServices();
        // The status object is shared by the whole process, so messages left by one test would
        // show up in the next; it is cleared on both sides of each test.
        VtDefaultStatus.clear();
        ASSERT_TRUE(dir.ok());
        capture = dir.file("capture");
        std::filesystem::copy(MOKAR_SAMPLE_CAPTURE_DIR, capture, std::filesystem::copy_options::recursive);
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // The copy is both the working directory and the tracker directory, so relative names such as
    // capture.glb or params/files are looked up in it.
    ProgramResult run(const std::vector<std::string>& arguments) const
    {
        ProgramOptions options;
        options.directory = capture;
        options.environment = {"QUARN_MOKAR_DIR=" + capture};
        return runProgram(MOKAR_PROGRAM, arguments, options);
    }

    // A project of one chain in the capture, naming the recording's calibration.
    std::string writeProject(const std::string& name, SmallProjectOptions options = {}) const
    {
        // Replaces whatever calibration file the caller put in the options, which are taken by
        // value for this reason.
        options.calibrationFile = capture + "/cameras.cal";
        const std::string path = writeSmallProject(capture, name, SyntheticSubject::chain(1), options);
        EXPECT_FALSE(path.empty());
        return path;
    }

    // A failed read is recorded as a test failure but still returns the project, since ASSERT_TRUE
    // cannot be used in a function that returns a value. The messages of the read are cleared so
    // that they do not mix with later ones.
    VhProject readBack(const std::string& path) const
    {
        VhProject project;
        EXPECT_TRUE(readProject(project, VtStr(path.c_str())));
        VtDefaultStatus.clear();
        return project;
    }

    TempDir dir{"mokar_project"};
    std::string capture;
};

TEST_F(ProjectProgramTest, ProblemsComeFromTheProjectAndTheTrackerParametersOnlyFromRtparams)
{
    const std::string path = writeProject("take");
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string expected;  // in the output
    };
    const Case cases[] = {
        {"not tracking", {"-p", path, "-n", "capture.glb"}, 0, "Setup 1 problems from the project.\n"},
        // The recording's CALIBRATION_ERROR is not read without -rtparams.
        {"tracking without -rtparams", {"-p", path, "capture.glb"}, 1,
         "Terminate: message=No error tolerance specified\n"},
        // With -rtparams its PROBLEM_NAME replaces the project's problems by the recording's;
        // drift compensation stays off (the recording's run reads its drift data otherwise).
        {"tracking with -rtparams", {"-p", path, "-rtparams", "mokar_params.dat", "-exit", "5", "capture.glb"}, 0,
         "Drift comp is disabled\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.output;
        // With start position 0, rfind can match only at the very beginning. The setup line must
        // therefore come first in every row, including the one that ends with status 1: the
        // missing tolerance is found after the problems are set up.
        EXPECT_EQ(result.output.rfind("Setup 1 problems from the project.\n", 0), 0u) << c.name << "\n"
                                                                                      << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.name << "\n" << result.output;
    }

    SmallProjectOptions noBody;
    noBody.bodyDefinition = false;
    noBody.limits = false;
    const std::string broken = writeProject("broken", noBody);
    const ProgramResult refused = run({"-p", broken, "-n", "capture.glb"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("Terminate: message=No body definition specified in the project.\n"),
              std::string::npos)
        << refused.output;
    // No setup line at all, in contrast to the rows above: a project without a body definition is
    // refused before its problems are announced.
    EXPECT_EQ(refused.output.find("Setup "), std::string::npos) << refused.output;
}

TEST_F(ProjectProgramTest, UpdatingAProjectWritesTheAnalysesIntoItWithoutTrackingAndKeepsItsTrackerSettings)
{
    const std::string path = writeProject("take");
    {
        VhProject project = readBack(path);
        // These four values must come back unchanged after the update. All are exact in binary
        // floating point or whole numbers, so plain equality is enough to compare them.
        project.setMaxPointError(0.75f);
        project.setMinVisibility(3);
        project.setFloorY(-12.5f);
        project.setMarkerRadius(7.0f);
        ASSERT_TRUE(writeProjectFile(project, VtStr(path.c_str()), false));
    }
    // One suffixed analysis of the project's subject, with its own search parameters.
    const std::string searchParameters = capture + "/subject.sp";
    // The path given to write() starts at the temporary directory, while the program sees the same
    // file as params/suffixed from inside the copy. BODY_NAME_SUFFIX is joined to the body's own
    // name: Base and _A give the Base_A checked below.
    dir.write("capture/params/suffixed",
              "PROBLEM_TYPE: analyze\nPROBDEF_FILE: " + capture + "/subject.pdf\nBODYDEF_FILE: " + capture +
                  "/subject.bdf\nLIMITS_FILE: " + capture + "/subject.lim\nSEARCH_PARAMS_FILE: " + searchParameters +
                  "\nBODY_NAME_SUFFIX: _A\nANALYSIS_MODEL:\n");
    const ProgramResult result =
        run({"-updateprj", "take", "-params", "params/suffixed", "-w", "take.mot", "capture.glb"});
    EXPECT_EQ(result.status, 0) << result.output;

    const VhProject updated = readBack(path);
    EXPECT_EQ(updated.motionFile(), "take.mot");
    ASSERT_EQ(updated.bodySearchParams().count(), 1);
    EXPECT_EQ(updated.bodySearchParams()[0].bodyName, "Base_A");
    EXPECT_EQ(updated.bodySearchParams()[0].searchParamsFile, searchParameters.c_str());
    EXPECT_EQ(updated.maxPointError(), 0.75f);
    EXPECT_EQ(updated.minVisibility(), 3);
    EXPECT_EQ(updated.floorY(), -12.5f);
    // The marker radius can be absent, so its null flag is checked before the value is used.
    ASSERT_FALSE(updated.markerRadius().isNull);
    EXPECT_EQ(updated.markerRadius().value, 7.0f);
    // Ended before the result files: nothing was tracked or written.
    EXPECT_FALSE(std::filesystem::exists(capture + "/take.mot"));
}

TEST_F(ProjectProgramTest, MakingAProjectBringsInTheProblemFilesOfTheTrackerDirectory)
{
    // The problem definition lies in the tracker directory (copied next to the project under
    // its name), the limits outside it (named as they are); the others are not given.
    const std::string definition = capture + "/params/shared.pdf";
    const std::string limits = dir.write("outside.lim", "limits\n");
    // Copied under a .pdf name so that the test can follow the file: shared.pdf should turn up as
    // copied/copied.pdf, taking the project's name for both directory and stem, with the same
    // bytes.
    std::filesystem::copy_file(capture + "/params/p1", definition);
    dir.write("capture/params/files", "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 39\nANALYSIS_MODEL:\n"
                                      "PROJECT_PROBDEF_FILE: " + definition + "\nPROJECT_LIMITS_FILE: " + limits + "\n");
    const ProgramResult result = run({"-mkprj", "./copied.prj", "-params", "params/files", "-n", "capture.glb"});
    EXPECT_EQ(result.status, 0) << result.output;

    const VhProject project = readBack(capture + "/copied.prj");
    EXPECT_EQ(project.problemDefinitionFile(), (capture + "/copied/copied.pdf").c_str());
    EXPECT_EQ(fileText(capture + "/copied/copied.pdf"), fileText(definition));
    // The limits file lies beside the copy, not in it, so the project names the original path and
    // no copy is expected.
    EXPECT_EQ(project.limitsFile(), limits.c_str());
    EXPECT_TRUE(project.bodyDefinitionFile().isNull());
    EXPECT_TRUE(project.patternFile().isNull());
}

TEST_F(ProjectProgramTest, MakingAProjectRecordsTheRawDataIntoIt)
{
    // Tracking is off with -n, yet making a project still reads the whole capture and writes its
    // frames to the raw file. No -rtparams is given either, but the tolerance below still comes
    // from the recording, unlike in the -p run that ends for lack of one.
    const ProgramResult first = run({"-mkprj", "./fresh.prj", "-n", "capture.glb"});
    EXPECT_EQ(first.status, 0) << first.output;
    const VhProject project = readBack(capture + "/fresh.prj");
    const std::string raw = project.rawDataFile().c_str();
    EXPECT_EQ(raw, capture + "/fresh/fresh.raw");
    EXPECT_EQ(project.maxPointError(), 5.0f);  // the recording's CALIBRATION_ERROR
    EXPECT_EQ(project.floorY(), -754.0f);
    VhRawData recording;
    ASSERT_TRUE(readRawDataFile(recording, VtStr(raw.c_str()))) << raw;
    EXPECT_EQ(recording.frameCount, 300);  // every frame of the recording, 6 cameras each
    EXPECT_EQ(recording.cameraCount, 6);

    // Made again: the earlier recording is kept under the next free name.
    const ProgramResult second = run({"-mkprj", "./fresh.prj", "-n", "capture.glb"});
    EXPECT_EQ(second.status, 0) << second.output;
    // Both names must exist: fresh.raw.1 is the first run's file moved aside, and fresh.raw is the
    // one the second run wrote in its place.
    EXPECT_TRUE(std::filesystem::exists(raw + ".1")) << second.output;
    EXPECT_TRUE(std::filesystem::exists(raw));

    // An output map with -n is accepted when no project is made, as the start-up sequence tests
    // show; together with -mkprj it ends the run. Neither the project file nor its directory may
    // be left behind, so the check has to come before anything is created.
    const ProgramResult mapped = run({"-mkprj", "./other.prj", "-n", "-output_map", "out.gid", "capture.glb"});
    EXPECT_EQ(mapped.status, 1) << mapped.output;
    EXPECT_NE(mapped.output.find("Terminate: message=An output mapping file was specified, but no tracking "
                                 "is being performed."),
              std::string::npos)
        << mapped.output;
    EXPECT_FALSE(std::filesystem::exists(capture + "/other.prj"));
    EXPECT_FALSE(std::filesystem::exists(capture + "/other"));
}

} // namespace
} // namespace test_support
