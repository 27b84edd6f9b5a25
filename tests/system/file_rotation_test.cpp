// Moving recordings out of the way: earlier entries go to the first free numbered name,
// links are moved and never followed, and the ".tmp" move keeps an earlier ".tmp".

#include "system/file_rotation.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

using test_support::TempDir;
using test_support::fileText;

TEST(FileRotationTest, AnEarlierEntryGoesToTheFirstFreeNumberedName)
{
    TempDir dir("mokar_rotation");
    const std::string path = dir.file("take.wav");
    std::string aside = "stale";
    EXPECT_TRUE(VtMoveAside(path.c_str(), aside));
    EXPECT_EQ(aside, "") << "nothing there, nothing moved";

    dir.write("take.wav", "new");
    dir.write("take.wav.1", "older");
    ASSERT_EQ(::symlink("take.wav", dir.file("take.wav.2").c_str()), 0);  // a taken name too
    EXPECT_TRUE(VtMoveAside(path.c_str(), aside));
    EXPECT_EQ(aside, path + ".3");
    EXPECT_EQ(fileText(path + ".3"), "new");
    EXPECT_EQ(fileText(path + ".1"), "older");
    EXPECT_NE(::access(path.c_str(), F_OK), 0);

    // A dangling link is moved as it is.
    ASSERT_EQ(::symlink("nowhere", path.c_str()), 0);
    EXPECT_TRUE(VtMoveAside(path.c_str(), aside));
    char target[32] = {};
    ASSERT_GT(::readlink(aside.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "nowhere");
}

TEST(FileRotationTest, TheTemporaryMoveKeepsAnEarlierTemporaryFile)
{
    TempDir dir("mokar_rotation");
    const std::string path = dir.file("audio_data.wav");
    dir.write("audio_data.wav", "second part");
    dir.write("audio_data.wav.tmp", "first part");
    std::string aside;
    EXPECT_EQ(VtMoveToTemporaryName(path.c_str(), aside), VtTemporaryMoveEnd::Moved);
    EXPECT_EQ(aside, path + ".tmp.1");
    EXPECT_EQ(fileText(path + ".tmp.1"), "first part");
    EXPECT_EQ(fileText(path + ".tmp"), "second part");

    EXPECT_EQ(VtMoveToTemporaryName(path.c_str(), aside), VtTemporaryMoveEnd::NotMoved);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(aside, path + ".tmp.2") << "the earlier one was moved aside before";
}

}  // namespace
