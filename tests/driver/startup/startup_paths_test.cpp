/*
 * Checks how start-up picks its paths and project values: a file given as an option wins over one
 * derived from the problem name, and a value the project lacks comes back null.
 */
#include "driver/startup/startup_paths.h"

#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(StartupPathsTest, ProblemParamsFileFromTheOptionOrTheProblemName)
{
    test_support::fillTestSystemServices();
    setenv("QUARN_MOKAR_DIR", "/data/trk", 1);
    unsetenv("VYR_MOKAR_DIR");
    EXPECT_EQ(problemParamsFilePath("given.dat", "walker"), "given.dat");
    EXPECT_EQ(problemParamsFilePath(nullptr, "walker"), "/data/trk/params/walker");
    // Empty and null names both give null, not the bare params directory.
    EXPECT_TRUE(problemParamsFilePath(nullptr, "").isNull());
    EXPECT_TRUE(problemParamsFilePath(nullptr, VtStr()).isNull());
}

TEST(StartupPathsTest, ProjectValuesAndDefaultFiles)
{
    VhProject project;
    project.setFileName("/data/s1/walk.prj");
    EXPECT_TRUE(projectUserValue(project, "FRAME_RATE").isNull());
    project.setUserValue("FRAME_RATE", "59.94");
    // The text is returned as stored, not as a number.
    EXPECT_EQ(projectUserValue(project, "FRAME_RATE"), "59.94");
    EXPECT_EQ(defaultProjectFilePath(project, ".drift_anim.cal"),
              "/data/s1/walk/walk.drift_anim.cal");
}

}  // namespace
