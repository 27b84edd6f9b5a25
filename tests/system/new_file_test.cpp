/*
 * Runs three ways of creating a file, by descriptor, by stdio and by stream, through the same two
 * situations: a name already taken and a free one. Failures are judged by both the return value
 * and errno, successes by reading the file back from disk.
 */
#include "system/new_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::TempDir;
using test_support::fileText;

// Uses lstat so that a dangling link would count as existing.
bool exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Every opener refuses a taken name, whatever takes it, and leaves what is there alone.
TEST(NewFile, NoEarlierEntryIsOpenedAndNoLinkIsFollowed)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.write("target", "kept");
    dir.write("plain", "plain text");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
    // "ghost" is never created, so an opener that followed this link would create it, and the last
    // check would fail.
    ASSERT_EQ(::symlink(dir.file("ghost").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);

    for (const char* name : {"plain", "link", "dangling", "folder"}) {
        const std::string path = dir.file(name);
        // Cleared before each call, so that an EEXIST left by the previous opener cannot satisfy
        // the check.
        errno = 0;
        EXPECT_LT(createNewFile(path.c_str()), 0) << name;
        EXPECT_EQ(errno, EEXIST) << name;
        errno = 0;
        EXPECT_EQ(createNewStdioFile(path.c_str(), "w"), nullptr) << name;
        EXPECT_EQ(errno, EEXIST) << name;
        errno = 0;
        EXPECT_EQ(createNewFileStream(path.c_str(), std::ios::binary), nullptr) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(fileText(target), "kept");
    EXPECT_EQ(fileText(dir.file("plain")), "plain text");
    EXPECT_FALSE(exists(dir.file("ghost")));
}

TEST(NewFile, AFreeNameBecomesARegularFileForEachOpener)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const int fd = createNewFile(dir.file("a").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "a", 1), 1);
    ::close(fd);

    std::FILE* file = createNewStdioFile(dir.file("b").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("b", file);
    std::fclose(file);

    std::unique_ptr<std::ofstream> stream = createNewFileStream(dir.file("c").c_str(), std::ios::trunc);
    ASSERT_NE(stream, nullptr);
    *stream << "c";
    // Closing flushes the buffered text; a write error at that point sets the fail state, so the
    // check has to come afterwards.
    stream->close();
    EXPECT_FALSE(stream->fail());

    for (const char* name : {"a", "b", "c"}) {
        struct stat info;
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        // Each file was given its own name as content, so one comparison also catches mixed up
        // files.
        EXPECT_EQ(fileText(dir.file(name)), name);
    }
}

}  // namespace
