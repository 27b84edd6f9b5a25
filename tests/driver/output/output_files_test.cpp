/*
 * Checks three ways of creating an output file by what they do with an entry already at that name.
 * A result file replaces a regular file but moves a link aside, a backup moves either one to a
 * numbered name, and the output map refuses a name held by a link. The tests plant an entry at
 * out, create and write the file, then look at out, its numbered neighbours and the possible link
 * targets, target and ghost, which must stay untouched.
 */
#include "driver/output/output_files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::TempDir;
using test_support::fileText;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

bool exists(const std::string& path)
{
    struct stat info;
    // lstat looks at the entry itself, so a dangling link counts as existing; stat would follow it
    // and fail.
    return ::lstat(path.c_str(), &info) == 0;
}

bool isLink(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isRegular(const std::string& path)
{
    struct stat info;
    // A link to a regular file does not pass, because lstat does not follow it.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void writeAndClose(std::FILE* file, const char* text)
{
    // This returns from the helper only: a null file is recorded as a failure and nothing is
    // written, but the calling test goes on.
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    std::fclose(file);
}

class OutputFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        target = dir.write("target", "kept");
        ghost = dir.file("ghost");
        out = dir.file("out");
    }
    TempDir dir;
    std::string target;
    std::string ghost;  // the name a dangling link points at; never created
    std::string out;
};

TEST_F(OutputFilesTest, AResultNameThatIsALinkIsMovedAsideAndARegularFileIsReplaced)
{
    struct Case
    {
        const char* name;
        std::function<void()> make;  // what lies at out before
        const char* asideLink;       // the link's new name, or null
    };
    // The regular file is a hard link to target, so writing into it in place would change target
    // too. When target still reads "kept", out must have become a new file.
    const Case cases[] = {
        {"free name", [] {}, nullptr},
        {"regular file", [&] { ASSERT_EQ(::link(target.c_str(), out.c_str()), 0); }, nullptr},
        {"link to a file", [&] { ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0); }, "out.1"},
        {"dangling link", [&] { ASSERT_EQ(::symlink(ghost.c_str(), out.c_str()), 0); }, "out.1"},
    };
    for (const Case& c : cases) {
        ::unlink(out.c_str());
        ::unlink(dir.file("out.1").c_str());
        // The names are cleared first because the previous case leaves entries behind, and link
        // and symlink fail on a taken name.
        c.make();
        CaptureStderr();
        writeAndClose(createResultFile(out.c_str()), "new");
        const std::string said = GetCapturedStderr();
        EXPECT_TRUE(isRegular(out)) << c.name;
        EXPECT_EQ(fileText(out), "new") << c.name;
        // Neither the link's target nor a second name of a replaced file is written.
        EXPECT_EQ(fileText(target), "kept") << c.name;
        EXPECT_FALSE(exists(ghost)) << c.name;
        if (c.asideLink != nullptr) {
            EXPECT_TRUE(isLink(dir.file(c.asideLink))) << c.name;
            EXPECT_EQ(said, "Renamed earlier " + out + " to " + out + ".1\n") << c.name;
        } else {
            EXPECT_FALSE(exists(dir.file("out.1"))) << c.name;
            EXPECT_EQ(said, "") << c.name;
        }
    }
}

TEST_F(OutputFilesTest, ADeviceIsWrittenInPlace)
{
    // Had the device been replaced or renamed, lstat below would no longer find a character device
    // here.
    std::FILE* file = createResultFile("/dev/null");
    writeAndClose(file, "gone");
    struct stat info;
    ASSERT_EQ(::lstat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(OutputFilesTest, ABackupMovesAnyEarlierEntryToTheFirstFreeName)
{
    dir.write("out", "earlier");
    ASSERT_EQ(::symlink(ghost.c_str(), dir.file("out.1").c_str()), 0);  // taken, though dangling
    CaptureStderr();
    writeAndClose(createBackupFile(out.c_str(), "wb"), "first");
    // out.1 is taken by the dangling link, so the earlier file goes on to out.2 and the link stays
    // in place.
    EXPECT_EQ(GetCapturedStderr(), "Renamed earlier " + out + " to " + out + ".2\n");
    EXPECT_EQ(fileText(dir.file("out.2")), "earlier");
    EXPECT_TRUE(isLink(dir.file("out.1")));

    // The file holding "first" makes way for a link to target. With out.1 and out.2 taken, that
    // link itself moves to out.3.
    ASSERT_EQ(::unlink(out.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
    CaptureStderr();
    writeAndClose(createBackupFile(out.c_str(), "wb"), "second");
    EXPECT_EQ(GetCapturedStderr(), "Renamed earlier " + out + " to " + out + ".3\n");
    EXPECT_TRUE(isLink(dir.file("out.3")));
    EXPECT_EQ(fileText(out), "second");
    EXPECT_EQ(fileText(target), "kept");
    EXPECT_FALSE(exists(ghost));
}

TEST_F(OutputFilesTest, TheOutputMapIsOnlyEverANewFile)
{
    ASSERT_EQ(::symlink(ghost.c_str(), out.c_str()), 0);
    // Cleared so that the EEXIST seen below comes from this call.
    errno = 0;
    EXPECT_EQ(createOutputMapFile(out.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // A create that followed the dangling link would have made ghost.
    EXPECT_FALSE(exists(ghost));

    writeAndClose(createOutputMapFile(dir.file("map").c_str()), "    1   1\n");
    EXPECT_TRUE(isRegular(dir.file("map")));
    EXPECT_EQ(fileText(dir.file("map")), "    1   1\n");
}

}  // namespace
