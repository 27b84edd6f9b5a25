// The built mokar reading the graphic model that ANALYSIS_MODEL names.

#include "tests/support/human_model.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {
namespace {

// mokar run in directory, which is also its data directory; standard error collected.
ProgramResult runMokarIn(const std::string& directory)
{
    ProgramOptions options;
    options.directory = directory;
    options.environment = {"QUARN_MOKAR_DIR=" + directory};
    // The program starts inside the copied recording, so the relative name capture.glb is looked
    // up there.
    return runProgram(MOKAR_PROGRAM, {"-exit", "5", "capture.glb"}, options);
}

// A copy of the shipped recording whose problem parameters name modelPath.
std::string copyCaptureWithModel(const TempDir& dir, const std::string& modelPath)
{
    // The copy has the same name on each call. Without an overwrite option the filesystem copy
    // throws on files that already exist, so a second call with the same dir needs the first copy
    // removed.
    const std::string copy = dir.file("capture");
    std::filesystem::copy(MOKAR_SAMPLE_CAPTURE_DIR, copy, std::filesystem::copy_options::recursive);
    // The stream is a temporary, closed at the end of this statement, so the parameters are on
    // disk before the program starts.
    std::ofstream(copy + "/params/p1", std::ios::trunc)
        << "PROBLEM_TYPE: marker\nEXTRA_MARKERS: 39\nANALYSIS_MODEL: " << modelPath << "\n";
    return copy;
}

TEST(AnalysisModelProgram, ReadsTheNamedModelAndEndsOnAReadError)
{
    VtDefaultStatus.clear();
    fillTestToolkitServices();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string model = dir.file("human.mdl");
    writeHumanModelFile(model);

    const ProgramResult good = runMokarIn(copyCaptureWithModel(dir, model));
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("Reading model " + model + "\n"), std::string::npos) << good.output;
    EXPECT_NE(good.output.find("Done reading model\n"), std::string::npos) << good.output;

    // Cut inside the third body record.
    const std::string text = fileText(model);
    // The search text is six characters long, so adding 8 keeps the whole of that line and two
    // characters of the next.
    const std::string truncated = dir.write("truncated.mdl", text.substr(0, text.find(" back\n") + 8));
    // Clears the way for the second copy into the same directory.
    std::filesystem::remove_all(dir.file("capture"));
    const ProgramResult bad = runMokarIn(copyCaptureWithModel(dir, truncated));
    EXPECT_EQ(bad.status, 1) << bad.output;
    const size_t terminate = bad.output.find("Terminate: message=");
    ASSERT_NE(terminate, std::string::npos) << bad.output;
    // The search starts at the terminate message, so the read error must be part of it or follow
    // it, not come earlier in the output.
    EXPECT_NE(bad.output.find("Unable to read '" + truncated + "'.", terminate), std::string::npos)
        << bad.output;
    // Reading must not report completion once it has failed.
    EXPECT_EQ(bad.output.find("Done reading model"), std::string::npos) << bad.output;
}

TEST(AnalysisModelProgram, ReadsAModelDataFile)
{
    VtDefaultStatus.clear();
    fillTestToolkitServices();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string model = dir.file("human_v2.mdl");
    // The same run as the good case above, with the model written by the V2 writer instead.
    writeHumanModelV2File(model);

    const ProgramResult run = runMokarIn(copyCaptureWithModel(dir, model));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Reading model " + model + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Done reading model\n"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace test_support
