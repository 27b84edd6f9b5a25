/*
 * Checks the names and paths that a VhProject derives from its files, the upward search for
 * subject files, the modification time check and the removal of a project's files. The tests of
 * derived names work on path strings alone, while the search, time and removal tests need real
 * files and build them in a TempDir. CaptureTree ties such a directory to a project that refers to
 * it, so both removal tests start from the same state.
 */
#include "project/project_paths.h"

#include "system/environment.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The base name loses a ".prj" ending only, and is then split at its first dot into prefix and
// suffix.
TEST(ProjectPathsTest, NamesDerivedFromTheFileName)
{
    // "/p/a.b.c.prj" gives the base "a.b.c", then "a" and "b.c". ".hidden" has nothing before its
    // first dot, so both parts are null. "take.v2" has no ".prj" to lose, so its ending stays in
    // the base and becomes the suffix.
    const struct Case {
        const char* fileName;
        const char* base;
        const char* prefix;  // null: a null result
        const char* suffix;
    } cases[] = {
        {"/p/a.b.prj", "a.b", "a", "b"},
        {"/p/.hidden.prj", ".hidden", nullptr, nullptr},
        {"/p/a.b.c.prj", "a.b.c", "a", "b.c"},
        {"/p/walk.prj", "walk", "walk", nullptr},
        {"/p/take.v2", "take.v2", "take", "v2"},
    };
    for (const Case& c : cases) {
        VhProject project;
        project.setFileName(c.fileName);
        EXPECT_EQ(project.baseName(), c.base) << c.fileName;
        EXPECT_EQ(project.baseNamePrefix(), VtStr(c.prefix)) << c.fileName;
        EXPECT_EQ(project.baseNameSuffix(), VtStr(c.suffix)) << c.fileName;
        EXPECT_EQ(project.directory(), "/p") << c.fileName;
    }
    const VhProject unnamed;
    EXPECT_TRUE(unnamed.baseNamePrefix().isNull());
    EXPECT_TRUE(unnamed.baseNameSuffix().isNull());
    EXPECT_TRUE(unnamed.directory().isNull());
}

// The steps go up in precedence: nothing set gives null, then the project's name is used, then the
// raw data file, and last a mask file set explicitly.
TEST(ProjectPathsTest, SiblingFilesLieBesideTheRawDataOrInTheProjectsFolder)
{
    VhProject project;
    EXPECT_TRUE(project.defaultSiblingFile(".rdmask").isNull());
    project.setFileName("/p/walk.prj");
    // Without raw data the file goes into a folder named after the project, so "/p/walk.prj" leads
    // to the folder "/p/walk".
    EXPECT_EQ(project.defaultSiblingFile(".rdmask"), "/p/walk/walk.rdmask");
    project.setRawDataFile("/cap/walk.raw");
    // The project's name is still set, so this shows that the raw data file takes precedence over
    // it.
    EXPECT_EQ(project.defaultSiblingFile(".rdmask"), "/cap/walk.rdmask");
    EXPECT_EQ(project.rawDataMaskFileOrDefault(), "/cap/walk.rdmask");
    project.setRawDataMaskFile("/masks/m.rdmask");
    EXPECT_EQ(project.rawDataMaskFileOrDefault(), "/masks/m.rdmask");
}

TEST(ProjectPathsTest, PathHelpers)
{
    EXPECT_EQ(stripBaseNameExtension("/p/walk.prj", ".prj"), "walk");
    EXPECT_EQ(stripBaseNameExtension("/p/walk.PRJ", ".prj"), "walk.PRJ");  // exact case
    // The whole base name equals the ending, and stripping it would leave an empty name.
    EXPECT_EQ(stripBaseNameExtension("/p/.prj", ".prj"), ".prj");           // not longer
    EXPECT_TRUE(stripBaseNameExtension(VtStr(), ".prj").isNull());
    EXPECT_TRUE(directoryOrNull(VtStr()).isNull());
    EXPECT_EQ(directoryOrNull("/a/b"), "/a");
    EXPECT_STREQ(yesNoWord(true), "yes");
    EXPECT_STREQ(yesNoWord(false), "no");
}

// The search looks for "probspec/<name>.psp" in the start directory and then in each parent, and
// stops at the first match.
TEST(ProjectPathsTest, SubjectFileListIsFoundInTheNearestAncestor)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directories(dir.file("a/b/c"));
    fs::create_directories(dir.file("a/probspec"));
    const std::string listFile = dir.write("a/probspec/s.psp", "");
    const VtStr start = dir.file("a/b/c").c_str();

    // Neither a/b/c nor a/b has a probspec folder at this point, so the file is found two levels
    // up, in a.
    EXPECT_EQ(locateProblemSpecificationFile(VtStr(), start, "s"), VtStr(listFile.c_str()));
    EXPECT_EQ(locateProblemSpecificationFile("/given.psp", start, "s"), "/given.psp");  // as it is
    // A failed search climbs beyond the temporary directory, so the name must not exist in a
    // probspec folder above it either.
    EXPECT_TRUE(locateProblemSpecificationFile(VtStr(), start, "absent").isNull());

    // A nearer one wins.
    fs::create_directories(dir.file("a/b/probspec"));
    const std::string nearer = dir.write("a/b/probspec/s.psp", "");
    // The second argument starts with a slash because it is appended to each directory name as it
    // stands.
    EXPECT_EQ(findFileInAncestors(start, "/probspec/s.psp"), VtStr(nearer.c_str()));
}

TEST(ProjectPathsTest, ModificationTimeIsKeptAndCompared)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    VtDefaultStatus.clear();
    VhProject project;
    const std::string missing = dir.file("missing.prj");
    EXPECT_FALSE(project.recordModificationTime(missing.c_str()));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Unable to stat file '" + missing + "'."});

    const std::string path = dir.write("walk.prj", "x");
    project.setFileName(path.c_str());
    ASSERT_TRUE(project.recordModificationTime(path.c_str()));
    EXPECT_FALSE(project.isModifiedOnDisk());
    // The stored time is moved back instead of writing the file again, since a second write right
    // after the first could carry the same time and go unnoticed.
    project.setFileModificationTime(project.fileModificationTime() - 10);
    EXPECT_TRUE(project.isModifiedOnDisk());
}

// A setting such as the minimum visibility does not make a project count as filled, but a single
// file name does.
TEST(ProjectPathsTest, EmptyMeansNoNamesNoThresholdsAndNoCounts)
{
    VhProject project;
    EXPECT_TRUE(project.isEmpty());
    project.setMinVisibility(5);  // not looked at
    EXPECT_TRUE(project.isEmpty());
    project.setLimitsFile("/p/a.lmt");
    EXPECT_FALSE(project.isEmpty());
}

// A capture tree: the project, its compressed raw data, glob ids, motion, and an images
// directory holding a file and a link to a directory outside.
struct CaptureTree
{
    CaptureTree()
    {
        fs::create_directories(dir.file("cap/images/sub"));
        fs::create_directories(dir.file("outside"));
        dir.write("outside/keep.txt", "keep");
        dir.write("cap/images/sub/0001.jpg", "jpg");
        // A removal that followed this link would delete outside/keep.txt.
        fs::create_directory_symlink(dir.file("outside"), dir.file("cap/images/link"));
        // Raw data and motion lie on disk in compressed form only, while the project below holds
        // their plain names. Removal therefore has to look for the compressed variants too.
        dir.write("cap/take.raw.gz", "raw");
        dir.write("cap/take.gid", "gid");
        dir.write("cap/take.vmo.Z", "vmo");
        project.setFileName(dir.write("cap/take.prj", "prj").c_str());
        project.setRawDataFile(dir.file("cap/take.raw").c_str());
        project.setGlobIdFile(dir.file("cap/take.gid").c_str());
        project.setMotionFile(dir.file("cap/take.vmo").c_str());
        project.setImagesDirectory(dir.file("cap/images").c_str());
    }
    bool exists(const std::string& name) const
    {
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // existing. The error code keeps a failed lookup from throwing.
        std::error_code ignored;
        return fs::exists(fs::symlink_status(dir.file(name), ignored));
    }

    test_support::TempDir dir;
    VhProject project;
};

TEST(ProjectPathsTest, RemovingAProjectDeletesItsCaptureFilesButNotWhatLinksPointTo)
{
    CaptureTree tree;
    VtStr error;
    ASSERT_TRUE(tree.project.removeFiles(error)) << error.c_str();
    for (const char* gone : {"cap/take.raw.gz", "cap/take.gid", "cap/take.vmo.Z", "cap/images", "cap/take.prj"})
        EXPECT_FALSE(tree.exists(gone)) << gone;
    EXPECT_TRUE(tree.exists("outside/keep.txt"));
    // After a successful removal the project no longer names the files that are gone.
    EXPECT_TRUE(tree.project.fileName().isNull());
    EXPECT_TRUE(tree.project.rawDataFile().isNull());
}

TEST(ProjectPathsTest, RemovalRefusesTheRootTheHomeAndTheProjectsOwnDirectories)
{
    EXPECT_TRUE(isProtectedDirectory("/", VtStr()));
    // The path is resolved before it is compared, since "/tmp/.." is the root under another name.
    EXPECT_TRUE(isProtectedDirectory("/tmp/..", VtStr()));
    EXPECT_TRUE(isProtectedDirectory(VtHomeDirectory(), VtStr()));
    EXPECT_TRUE(isProtectedDirectory("/p", "/p/q/walk.prj"));
    EXPECT_FALSE(isProtectedDirectory("/p/q/images", "/p/q/walk.prj"));
    // "/p/qq" begins with the same characters as the project's directory "/p/q" but does not
    // contain it, so the comparison has to go by whole path components.
    EXPECT_FALSE(isProtectedDirectory("/p/qq", "/p/q/walk.prj"));

    // The images entry names the directory that holds the project: nothing of it goes, the
    // raw data and glob ids removed before stay removed.
    CaptureTree tree;
    const VtStr holder = tree.dir.file("cap").c_str();
    tree.project.setImagesDirectory(holder);
    VtStr error;
    EXPECT_FALSE(tree.project.removeFiles(error));
    EXPECT_EQ(error, "Unable to remove " + holder + ".");
    EXPECT_FALSE(tree.exists("cap/take.raw.gz"));
    // An entry is cleared once its file is gone, so after a removal that stops halfway the project
    // does not name the deleted raw data. The refused images entry stays set, as the last check
    // shows.
    EXPECT_TRUE(tree.project.rawDataFile().isNull());
    EXPECT_TRUE(tree.exists("cap/take.prj"));
    EXPECT_TRUE(tree.exists("cap/images/sub/0001.jpg"));
    EXPECT_EQ(tree.project.imagesDirectory(), holder);
}

}  // namespace
