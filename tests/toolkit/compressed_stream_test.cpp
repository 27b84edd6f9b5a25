/*
 * Runs the compressing output stream and the decompressing input stream against the real filter
 * commands and against shell scripts put in their place. The extension of the file name decides
 * whether a command is used and which one. A missing file or command already fails open(), while a
 * command that breaks off later is reported by close(), so fail() has to be looked at after
 * closing. Messages collect in VtDefaultStatus, which the fixture clears around each test. PATH
 * and the SIGPIPE handler belong to the whole process and are put back afterwards.
 */
#include "toolkit/compressed_stream.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Stream buffer iterators take every byte as it is; formatted reading would skip white space.
std::string readAll(VtCompIFStream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes of every value, long enough to fill a pipe several times over.
std::string sampleBytes()
{
    std::string bytes;
    // i * 7 alone would repeat every 256 bytes. The i / 251 term adds one more every 251 bytes, so
    // the pattern drifts and a lost or doubled block changes the result.
    for (int i = 0; i < 300000; ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
    return bytes;
}

// F_GETFD fails on a number that is not open, so this counts the open descriptors below 1024. A
// caller compares the counts before and after its work.
int openDescriptorCount()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            ++n;
    return n;
}

// Returns a copy, which stays usable after the status is cleared; empty when there is no message.
std::string newestMessage()
{
    return VtDefaultStatus.first() ? VtDefaultStatus.first()->text().c_str() : "";
}

class CompressedStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
        const char* path = std::getenv("PATH");
        // Saved ahead of the ASSERT below, because TearDown() writes it back even when SetUp()
        // stops there.
        m_savedPath = path ? path : "";
        ASSERT_TRUE(m_temp.ok());
        // As the driver does: a compressor that dies early gives write errors.
        m_oldPipeHandler = std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        std::signal(SIGPIPE, m_oldPipeHandler);
        ::setenv("PATH", m_savedPath.c_str(), 1);
        VtDefaultStatus.clear();
    }

    std::string path(const std::string& name) const { return m_temp.file(name); }

    // Writes through a VtCompOFStream; true when open and close succeeded.
    bool writeCompressed(const std::string& file, const std::string& bytes)
    {
        VtCompOFStream out;
        out.open(file.c_str(), VtDefaultStatus, std::ios::out | std::ios::binary);
        if (out.fail())
            return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Close comes before the last check, since the exit status of the command is only known
        // once it has ended.
        out.close();
        return !out.fail();
    }

    // A directory of shell scripts that stand in for the filters, put first
    // in PATH.
    void installFakeCommands(const std::vector<std::pair<std::string, std::string>>& scripts)
    {
        // The result is not looked at because a second call within one test finds the directory
        // already there. Scripts of the same name are then overwritten. /usr/bin and /bin stay in
        // PATH so that the scripts themselves find cat.
        const std::string bin = path("bin");
        ::mkdir(bin.c_str(), 0700);
        for (const auto& [name, body] : scripts) {
            const std::string file = bin + "/" + name;
            writeFile(file, "#!/bin/sh\n" + body + "\n");
            ::chmod(file.c_str(), 0700);
        }
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }

    test_support::TempDir m_temp;
    std::string m_savedPath;
    // SIG_DFL is what TearDown() installs if SetUp() stopped before signal() returned the real
    // handler.
    void (*m_oldPipeHandler)(int) = SIG_DFL;
};

TEST_F(CompressedStreamTest, RoundTripsBytesExactlyThroughTheFilters)
{
    struct Case
    {
        const char* name;
        std::string magic;
    };
    // The first two bytes of the stored file tell which command wrote it, so a mix-up of the two
    // extensions would show.
    const Case cases[] = {{"data.gz", "\x1f\x8b"}, {"data.Z", "\x1f\x9d"}};
    const std::string bytes = sampleBytes();
    // Taken before any stream exists; the same count after the loop shows that pipe ends and files
    // were closed.
    const int descriptors = openDescriptorCount();
    for (const Case& c : cases) {
        const std::string file = path(c.name);
        ASSERT_TRUE(writeCompressed(file, bytes)) << c.name << ": " << newestMessage();
        const std::string stored = test_support::fileText(file);
        EXPECT_EQ(stored.substr(0, 2), c.magic) << c.name;
        EXPECT_LT(stored.size(), bytes.size()) << c.name;

        VtCompIFStream in;
        in.open(file.c_str(), VtDefaultStatus, std::ios::in | std::ios::binary);
        ASSERT_FALSE(in.fail()) << c.name << ": " << newestMessage();
        EXPECT_TRUE(in.compressed());
        EXPECT_EQ(readAll(in), bytes) << c.name;
        in.close();
        EXPECT_FALSE(in.fail()) << c.name;
        EXPECT_FALSE(VtDefaultStatus.hasMessages()) << c.name << ": " << newestMessage();
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);

    // Destruction without close() still waits until the file is complete.
    {
        VtCompOFStream out;
        out.open(path("scoped.gz").c_str(), VtDefaultStatus);
        out << bytes;
    }
    VtCompIFStream scoped;
    scoped.open(path("scoped.gz").c_str(), VtDefaultStatus);
    EXPECT_EQ(readAll(scoped), bytes);

    // A tiny text does not shrink under compress, which says so with exit 2:
    // the file is complete all the same.
    ASSERT_TRUE(writeCompressed(path("small.Z"), "hi\n")) << newestMessage();
    VtCompIFStream small;
    small.open(path("small.Z").c_str(), VtDefaultStatus);
    EXPECT_EQ(readAll(small), "hi\n");
}

TEST_F(CompressedStreamTest, NameWithoutExtensionFindsTheCompressedVariant)
{
    // Only take.gz exists at first, so opening "take" falls back to it.
    ASSERT_TRUE(writeCompressed(path("take.gz"), "from gz\n"));
    {
        VtCompIFStream in;
        in.open(path("take").c_str(), VtDefaultStatus);
        ASSERT_FALSE(in.fail()) << newestMessage();
        EXPECT_TRUE(in.compressed());
        EXPECT_EQ(readAll(in), "from gz\n");
    }
    // With both files present the exact name wins over take.gz.
    writeFile(path("take"), "plain\n");
    VtCompIFStream in;
    in.open(path("take").c_str(), VtDefaultStatus);
    EXPECT_FALSE(in.compressed());
    EXPECT_EQ(readAll(in), "plain\n");
    EXPECT_TRUE(VtCompIFStream::checkReadable(path("take").c_str(), VtDefaultStatus));
}

TEST_F(CompressedStreamTest, OtherExtensionsAreOrdinaryFiles)
{
    // The raw file equals the text written, so no command touched it. The match is exact: .jpg and
    // .JPEG stay plain, while .jpeg has a coder pair.
    for (const char* name : {"image.jpg", "image.JPEG", "notes.txt", "archive.tgz"}) {
        ASSERT_TRUE(writeCompressed(path(name), "plain text\n")) << name;
        EXPECT_EQ(test_support::fileText(path(name)), "plain text\n") << name;
        VtCompIFStream in;
        in.open(path(name).c_str(), VtDefaultStatus);
        EXPECT_FALSE(in.compressed()) << name;
        EXPECT_EQ(readAll(in), "plain text\n") << name;
    }
}

TEST_F(CompressedStreamTest, ShellCharactersInTheNameRunNothing)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The touch commands in the name use relative paths. Working inside the temporary directory
    // makes their files, if a shell ever ran them, land where the check below looks.
    ASSERT_EQ(::chdir(m_temp.path().c_str()), 0);
    const std::string name = "a b 'q' \"dq\" $HOME `touch TICK` ;touch PWNED; -x.gz";
    const bool written = writeCompressed(path(name), "payload\n");
    std::string back;
    {
        VtCompIFStream in;
        in.open(path(name).c_str(), VtDefaultStatus);
        back = readAll(in);
    }
    // Must run before changing back, as both names are relative. The results are kept in variables
    // and judged after the directory is restored, so a failed expectation cannot leave later tests
    // in the wrong place.
    const bool ranSomething = VtPathExists("PWNED") || VtPathExists("TICK");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(written) << newestMessage();
    EXPECT_EQ(back, "payload\n");
    EXPECT_EQ(test_support::fileText(path(name)).substr(0, 2), "\x1f\x8b");
    EXPECT_FALSE(ranSomething);
}

TEST_F(CompressedStreamTest, MissingCommandIsReported)
{
    // Written while PATH still leads to gzip; from the next statement on no command can be found.
    ASSERT_TRUE(writeCompressed(path("data.gz"), "x\n"));
    ::setenv("PATH", "", 1);

    VtCompIFStream in;
    in.open(path("data.gz").c_str(), VtDefaultStatus);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(newestMessage(), "Cannot find command 'gunzip' to uncompress\n'" + path("data.gz")
                                   + "'.\nThis command needs to be in your path.");
    VtDefaultStatus.clear();

    VtCompOFStream out;
    out.open(path("new.Z").c_str(), VtDefaultStatus);
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(newestMessage(), "Cannot find command 'compress' to compress\n'" + path("new.Z")
                                   + "'.\nThis command needs to be in your path.");
}

TEST_F(CompressedStreamTest, FailingCommandsAreReportedOnClose)
{
    struct Case
    {
        const char* what;
        const char* script;
        const char* expected;
    };
    // The first script drains its input, so only the exit status tells of the failure. The second
    // kills its own shell ($$) without reading, which can also break the pipe under the writer.
    const Case cases[] = {
        {"exit status", "cat > /dev/null\nexit 3", "Command 'gzip' failed with exit status 3 while compressing"},
        {"signal", "kill -9 $$", "Command 'gzip' was ended by signal 9 while compressing"},
    };
    for (const Case& c : cases) {
        installFakeCommands({{"gzip", c.script}});
        VtCompOFStream out;
        out.open(path("out.gz").c_str(), VtDefaultStatus);
        // The command did start, so open() has nothing to report yet.
        ASSERT_FALSE(out.fail()) << c.what << ": " << newestMessage();
        out << sampleBytes();
        out.close();
        EXPECT_TRUE(out.fail()) << c.what;
        // rfind() with position 0 can only match at the start, which makes this a prefix test; the
        // rest of the message is left open.
        EXPECT_EQ(newestMessage().rfind(c.expected, 0), 0u) << c.what << ": " << newestMessage();
        VtDefaultStatus.clear();
    }
}

TEST_F(CompressedStreamTest, DecompressorFailureCountsOnlyWhenEverythingWasRead)
{
    writeFile(path("broken.gz"), "not really gzip");
    // The script passes the bytes on and then fails, so the reader gets the complete text and
    // learns of the failure from close().
    installFakeCommands({{"gunzip", "cat\nexit 1"}});
    {
        VtCompIFStream in;
        in.open(path("broken.gz").c_str(), VtDefaultStatus);
        EXPECT_EQ(readAll(in), "not really gzip");
        in.close();
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(newestMessage().rfind("Command 'gunzip' failed with exit status 1 while uncompressing", 0), 0u)
            << newestMessage();
        VtDefaultStatus.clear();
    }
    // A reader that stops early ends the command on purpose: no report.
    ::setenv("PATH", m_savedPath.c_str(), 1);
    ASSERT_TRUE(writeCompressed(path("big.gz"), sampleBytes()));
    VtCompIFStream in;
    in.open(path("big.gz").c_str(), VtDefaultStatus);
    // 16 of 300000 bytes are read, so the command still has output pending when close() comes.
    char first[16];
    in.read(first, sizeof first);
    in.close();
    EXPECT_FALSE(in.fail());
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << newestMessage();
}

TEST_F(CompressedStreamTest, JpegFilesUseTheJpegCoderPair)
{
    // Each script appends its name and arguments to the log and copies its input. The log read at
    // the end therefore shows the order of the calls and that -gsi was the sole argument, without
    // a file name.
    const std::string log = path("args.log");
    installFakeCommands({{"cjpeg", "echo \"cjpeg $*\" >> '" + log + "'\ncat"},
                         {"djpeg", "echo \"djpeg $*\" >> '" + log + "'\ncat"}});
    ASSERT_TRUE(writeCompressed(path("frame.jpeg"), "pixels")) << newestMessage();
    VtCompIFStream in;
    in.open(path("frame.jpeg").c_str(), VtDefaultStatus);
    EXPECT_EQ(readAll(in), "pixels");
    in.close();
    EXPECT_EQ(test_support::fileText(log), "cjpeg -gsi\ndjpeg -gsi\n");
}

TEST_F(CompressedStreamTest, MissingOrUnwritableFilesFailWithTheCheckMessages)
{
    VtCompIFStream in;
    in.open(path("none.gz").c_str(), VtDefaultStatus);
    EXPECT_TRUE(in.fail());
    // Decided by the extension, so it holds although the open failed.
    EXPECT_TRUE(in.compressed());
    EXPECT_EQ(newestMessage(), "Unable to open \"" + path("none.gz") + "\".");
    VtDefaultStatus.clear();

    VtCompOFStream out;
    out.open(path("no/dir/x.gz").c_str(), VtDefaultStatus);
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(newestMessage(), "File \"" + path("no/dir/x.gz") + "\" is unwritable.");
}

TEST_F(CompressedStreamTest, SerialsPathsAndFiles)
{
    VtCompIFStream a;
    VtCompIFStream b;
    // Serials are consecutive within a class, which holds here because no other stream is created
    // between the two.
    EXPECT_EQ(b.serial(), a.serial() + 1);
    VtCompOFStream c;
    VtCompOFStream d;
    EXPECT_EQ(d.serial(), c.serial() + 1);

    writeFile(path("f"), "x");
    EXPECT_TRUE(VtPathExists(m_temp.path().c_str()));
    EXPECT_TRUE(VtPathExists(path("f").c_str()));
    EXPECT_FALSE(VtPathExists(path("g").c_str()));
    std::FILE* file = VtOpenFile(path("f").c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 'x');
    std::fclose(file);
}

} // namespace
