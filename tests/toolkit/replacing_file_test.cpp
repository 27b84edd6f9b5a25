/*
 * Checks that a file is replaced as a whole or not at all. Text streamed into a VtReplacingFile
 * reaches the target path only through commit; a failed or missing commit leaves the old content.
 * Each test works in its own temporary directory and counts the entries there, which also exposes
 * a temporary file left behind.
 */
#include "toolkit/replacing_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class ReplacingFileTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.ok()); }

    std::string path(const char* name) const { return m_dir.file(name); }
    std::string text(const char* name) const { return m_dir.read(name); }
    // The empty braces stand for a default directory_iterator, which is the end position. The walk
    // does not descend into subdirectories.
    int entries() const { return static_cast<int>(std::distance(fs::directory_iterator(m_dir.path()), {})); }

    test_support::TempDir m_dir;
};

TEST_F(ReplacingFileTest, CommitReplacesTheFileAndKeepsItsMode)
{
    std::ofstream(path("f")) << "old\n";
    ::chmod(path("f").c_str(), 0640);
    VtReplacingFile out(path("f").c_str());
    ASSERT_TRUE(out.is_open());
    out << "new\n";
    EXPECT_EQ(text("f"), "old\n"); // nothing visible before the commit
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(text("f"), "new\n");
    struct stat info;
    ASSERT_EQ(::stat(path("f").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1); // no temporary file left
}

TEST_F(ReplacingFileTest, FailedOrAbandonedWritesLeaveTheOldFile)
{
    std::ofstream(path("f")) << "old\n";
    {
        VtReplacingFile out(path("f").c_str());
        out << "half";
        // Sets the error state by hand, so commit must look at the stream state and not only at
        // its own steps.
        out.setstate(std::ios::badbit); // a write error
        EXPECT_FALSE(out.commit());
    }
    {
        // The inner scope runs the destructor before the checks below.
        VtReplacingFile out(path("f").c_str());
        out << "never committed";
    }
    EXPECT_EQ(text("f"), "old\n");
    EXPECT_EQ(entries(), 1);
}

TEST_F(ReplacingFileTest, PathsThatCannotBeReplacedFail)
{
    VtReplacingFile missing(path("no/such/dir/f").c_str());
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.commit());

    // A directory with content cannot be replaced by a file.
    fs::create_directory(path("d"));
    std::ofstream(path("d/inside")) << "kept\n";
    {
        VtReplacingFile out(path("d").c_str());
        // The refusal may come from opening or from committing; the test accepts either.
        EXPECT_FALSE(out.is_open() && out.commit());
    }
    EXPECT_EQ(text("d/inside"), "kept\n");
    EXPECT_EQ(entries(), 1);
}

TEST_F(ReplacingFileTest, DevicesAreWrittenDirectly)
{
    // A device node must not be exchanged for a regular file, so the text goes straight to it and
    // commit still succeeds.
    VtReplacingFile out("/dev/null");
    ASSERT_TRUE(out.is_open());
    out << "discarded";
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(entries(), 0);
}

} // namespace
