#include "project/project_file.h"

#include "system/environment.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ProjectFileNameTest, ResolvesCommandLineNames)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    dir.write("studio.prj", "");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));

    EXPECT_EQ(projectFileName("./walk"), "./walk");    // kept, no ending added
    EXPECT_EQ(projectFileName("/p/walk"), "/p/walk");
    EXPECT_EQ(projectFileName("studio"), VtStr(dir.file("studio.prj").c_str()));
    EXPECT_EQ(projectFileName("studio.prj"), VtStr(dir.file("studio.prj").c_str()));
    EXPECT_EQ(projectFileName("absent"), VtCaptureDirectory() + "absent.prj");

    std::filesystem::current_path(previous);
}

TEST(ProjectFileNameTest, ReadingSaysProjectFilesAreNotSupported)
{
    VtDefaultStatus.clear();
    VhProject project;
    EXPECT_FALSE(readProject(project, "/p/walk.prj"));
    ASSERT_NE(VtDefaultStatus.first(), nullptr);
    EXPECT_EQ(VtDefaultStatus.first()->text(), "Project files are not supported yet.");
    VtDefaultStatus.clear();
}

}  // namespace
