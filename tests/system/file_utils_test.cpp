/*
 * Runs the path-text, file-test, directory, copy and program-lookup functions mostly against real
 * files in a temporary directory. The path-text tests need no fixture. The tests on FileUtilsTest
 * run inside a fresh directory, and the working directory and PATH are put back afterwards.
 * FileCopyTest adds disarming of the replaced write(2), whose settings and counter are shared by
 * the whole program. Refusals are mostly checked as the ordered list of messages in a VtStatus, so
 * a changed text or order fails a test. Tests that need a permission refusal skip themselves for
 * root.
 */
#include "system/file_utils.h"

#include "system/test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

// Test double for write(2): while g_writeLimit is positive every write takes at most that
// many bytes, and the write numbered g_failWriteNumber (counting from 1) fails with EIO.
// It replaces the C library's write for the whole test program, so only VtFileCopy runs
// while it is armed.
namespace {
// Either this limit or the failing number arms the replacement on its own; zero in both leaves
// writes alone. They are atomic because write can be called from another thread, such as the
// std::async worker used further down.
std::atomic<long> g_writeLimit{0};
std::atomic<int> g_failWriteNumber{0};
// Counts only while the replacement is armed, and disarming does not reset it. A test that arms
// twice in one body would go on from the old count unless it sets this to 0 itself.
std::atomic<int> g_writeCalls{0};
}  // namespace

// C linkage and the library's own signature make calls to write from this program resolve to this
// function.
extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    if (g_writeLimit > 0 || g_failWriteNumber > 0) {
        const int call = ++g_writeCalls;
        // The failing call returns before the system call, so none of its bytes reach the file.
        // Counting starts at 1, so a g_failWriteNumber of 0 never matches.
        if (call == g_failWriteNumber) {
            errno = EIO;
            return -1;
        }
        // The limit is known to be positive here, so the cast to an unsigned type keeps its value.
        // With a limit of 1000, a request for 65536 bytes writes 1000 and returns 1000, leaving
        // the caller to send the rest.
        if (g_writeLimit > 0 && n > static_cast<size_t>(g_writeLimit)) n = g_writeLimit;
    }
    // Goes to the kernel directly, since calling write here would call this function again without
    // end. syscall reports failure as write does, with -1 and errno.
    return syscall(SYS_write, fd, buf, n);
}

namespace {

// Uses the effective user, the one that counts for file access. Root passes read and write
// permission checks whatever the mode bits say, so a test that expects a refusal has to skip.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

// A fresh temporary directory (resolved, so it compares with getcwd) that is the working
// directory for the test; both are undone afterwards.
class FileUtilsTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves this function and skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        char resolved[PATH_MAX];
        ASSERT_NE(::realpath(temp_.path().c_str(), resolved), nullptr);
        dir_ = resolved;
        // Opened before the chdir below, while "." is still the old working directory. A
        // descriptor leads back there without depending on a path.
        savedCwd_ = ::open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(savedCwd_, 0);
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
        const char* path = std::getenv("PATH");
        // Keeps an unset PATH apart from an empty one, so that TearDown can restore either. The
        // text is copied because a later setenv may invalidate the pointer from getenv.
        hadPath_ = path != nullptr;
        if (path) savedPath_ = path;
    }

    void TearDown() override {
        // Still -1 when SetUp stopped before opening the directory. Going back comes before
        // remove_all so that the process does not stay in a directory that is being deleted.
        if (savedCwd_ >= 0) {
            EXPECT_EQ(::fchdir(savedCwd_), 0);
            ::close(savedCwd_);
        }
        if (hadPath_)
            ::setenv("PATH", savedPath_.c_str(), 1);
        else
            ::unsetenv("PATH");
        // Everything a test made must be removable (no directory left without permissions).
        std::error_code ec;
        // This overload reports through ec instead of throwing, so a leftover that cannot be
        // deleted becomes a test failure.
        std::filesystem::remove_all(dir_, ec);
        EXPECT_FALSE(ec) << ec.message();
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Replaces a file of the same name. The mode is set only after the content is written, so even
    // a 0444 file can be filled first.
    std::string writeFile(const std::string& name, const std::string& content, mode_t mode = 0644) {
        const std::string p = path(name);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the chmod.
        std::ofstream(p, std::ios::binary) << content;
        // chmod ignores the umask, so the file gets exactly the mode the test asked for.
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        return p;
    }

    // The parent must exist already, as mkdir makes one level. Unlike writeFile, the mode passes
    // through the umask, which can only take bits away.
    std::string makeDir(const std::string& name, mode_t mode = 0755) {
        const std::string p = path(name);
        EXPECT_EQ(::mkdir(p.c_str(), mode), 0);
        return p;
    }

    // Returns an empty string both for an empty file and for one that cannot be opened. Where the
    // difference matters, test for existence as well.
    static std::string readFile(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    test_support::TempDir temp_;
    // The resolved form of temp_'s path. It has no trailing separator, so path() can add exactly
    // one.
    std::string dir_;
    int savedCwd_ = -1;
    bool hadPath_ = false;
    std::string savedPath_;
};

// --- Path texts ---

TEST(FilePathTextTest, BaseAndDirectoryNames) {
    struct Case {
        const char* path;
        const char* base;  // null: a null string
        const char* dir;
    };
    // Both '/' and '\' separate. One trailing separator is ignored if another stands before it:
    // "/a/b/" gives "b" and "/a". For "/a" the directory is "/" and not an empty text, and "/"
    // itself is its own base name without a directory.
    const Case cases[] = {
        {"/a/b", "b", "/a"},
        {"/a/b/", "b", "/a"},
        {"abc/", "abc/", nullptr},  // the one separator is trailing: no directory part
        {"a\\b/c", "c", "a\\b"},
        {"a\\b", "b", "a"},
        {"a/b\\", "b", "a"},
        {"/a", "a", "/"},
        {"a/b/", "b", "a"},
        {"a", "a", nullptr},
        {"/", "/", nullptr},
        {"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const char* shown = c.path ? c.path : "<null>";
        // A null string shows as "<null>", so a null result cannot pass for an empty one.
        EXPECT_EQ(str(VtFileBaseName(c.path)), c.base ? c.base : "<null>") << shown;
        EXPECT_EQ(str(VtFileDirName(c.path)), c.dir ? c.dir : "<null>") << shown;
    }
}

TEST(FilePathTextTest, SplitGivesDirectoryBaseAndExtension) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
        const char* ext;
    };
    // The extension follows the last dot of the last component: "take.gz.cal" splits into
    // "take.gz" and "cal". Without a dot the extension is null. For ".cfg" the base is an empty
    // string, not null.
    const Case cases[] = {
        {"/data/take.gz.cal", "/data", "take.gz", "cal"},
        {"dir/name", "dir", "name", nullptr},
        {"dir/.cfg", "dir", "", "cfg"},
        {"plain.txt", nullptr, "plain", "txt"},
        {"/x", "/", "x", nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The outputs start with a text so that a part missing from the path has to be set to null
        // by the call; an output left alone would still read "stale".
        VtStr dir("stale"), base("stale"), ext("stale");
        VtFileSplit(c.path, &dir, &base, &ext);
        EXPECT_EQ(str(dir), c.dir ? c.dir : "<null>") << c.path;
        EXPECT_EQ(str(base), c.base ? c.base : "<null>") << c.path;
        EXPECT_EQ(str(ext), c.ext ? c.ext : "<null>") << c.path;
    }
    // Null pointers are accepted for the parts the caller does not want.
    VtStr onlyExt;
    VtFileSplit("a/b.c", nullptr, nullptr, &onlyExt);
    EXPECT_EQ(str(onlyExt), "c");
}

TEST(FilePathTextTest, JoinAddsOneSeparator) {
    // A separator is added unless the directory already ends in one. An empty directory gets one
    // too, so "" and "b" give "/b", a path at the root and not a relative one.
    EXPECT_EQ(str(VtFileJoin("a/", "b")), "a/b");
    EXPECT_EQ(str(VtFileJoin("a", "b")), "a/b");
    EXPECT_EQ(str(VtFileJoin("", "b")), "/b");
    EXPECT_EQ(str(VtFileJoinWithExtension("/d", "take", "raw")), "/d/take.raw");
    EXPECT_EQ(str(VtFileJoinWithExtension("/d/", "take", "raw")), "/d/take.raw");

    EXPECT_TRUE(VtFileIsAbsolutePath("/x"));
    EXPECT_FALSE(VtFileIsAbsolutePath("x/y"));
    EXPECT_FALSE(VtFileIsAbsolutePath(""));
    EXPECT_FALSE(VtFileIsAbsolutePath(VtStr()));
}

TEST(FilePathTextTest, AbsolutePathResolvesDotsAgainstTheBase) {
    struct Case {
        const char* path;
        const char* expected;  // null: a null string
    };
    // Components are taken from left to right. "x/../y/./z" starts at "/base", enters and leaves
    // x, then adds y and z: "/base/y/z". ".." alone reaches "/", which is allowed, but "../.."
    // takes one more step up from there and gives null.
    const Case cases[] = {
        {"x/../y/./z", "/base/y/z"},
        {"/a/..", "/"},
        {"/..", nullptr},
        {"/../a", nullptr},  // climbs above the root on the way
        {"../..", nullptr},
        {"..", "/"},
        {".", "/base"},
        {"/a/./b/", "/a/b"},
        {"/", "/"},
        {"sub/file", "/base/sub/file"},
    };
    for (const auto& c : cases) {
        VtStatus status;
        EXPECT_EQ(str(VtFileAbsolutePath(c.path, "/base", &status)),
                  c.expected ? c.expected : "<null>")
            << c.path;
        // Climbing above the root is told only by the null result; no message is added to the
        // status. The call without a status must give the same answer.
        EXPECT_FALSE(status.hasMessages()) << c.path;
        EXPECT_EQ(str(VtFileAbsolutePath(c.path, "/base")), c.expected ? c.expected : "<null>");
    }
}

TEST(FilePathTextTest, CompressionNames) {
    struct Case {
        const char* name;
        const char* type;      // null: no match
        const char* stripped;  // VtFileStripCompressionExtension
        const char* removed;   // null: a null string
    };
    // The two functions know different suffixes: "jpeg" is reported as a type but not stripped,
    // while "Z" and "gz" are both. Matching is case-sensitive, so "x.JPEG" is not recognised.
    const Case cases[] = {
        {"a.Z", "Z", "a", ".Z"},
        {"take.raw.gz", "gz", "take.raw", ".gz"},
        {".gz", nullptr, "", ".gz"},  // too short to name a compressed file
        {"x.jpeg", "jpeg", "x.jpeg", nullptr},
        {"x.JPEG", nullptr, "x.JPEG", nullptr},
        {".jpeg", nullptr, ".jpeg", nullptr},
        {"file.txt", nullptr, "file.txt", nullptr},
    };
    for (const auto& c : cases) {
        // On no match the type output keeps its old value, so callers must look at the returned
        // bool. The removed-suffix output below differs: it is set to null when nothing was
        // stripped.
        VtStr type("unchanged");
        EXPECT_EQ(VtFileCompressionType(c.name, &type), c.type != nullptr) << c.name;
        EXPECT_EQ(str(type), c.type ? c.type : "unchanged") << c.name;

        VtStr removed("unchanged");
        EXPECT_EQ(str(VtFileStripCompressionExtension(c.name, &removed)), c.stripped) << c.name;
        EXPECT_EQ(str(removed), c.removed ? c.removed : "<null>") << c.name;
    }
    // ".Z" has two characters and comes back whole, while the three characters of ".gz" above are
    // enough to be stripped down to an empty name.
    VtStr removed("unchanged");
    EXPECT_EQ(str(VtFileStripCompressionExtension(".Z", &removed)), ".Z");
    EXPECT_EQ(str(removed), "unchanged") << "names under 3 characters leave the output alone";
    EXPECT_TRUE(VtFileCompressionType("a.gz"));
}

// --- Working directory and absolute paths ---

TEST_F(FileUtilsTest, AbsolutePathUsesTheWorkingDirectory) {
    EXPECT_EQ(str(VtFileCurrentDirectory()), dir_);
    EXPECT_EQ(str(VtFileAbsolutePathOf("q/../r")), dir_ + "/r");
    VtStatus status;
    EXPECT_EQ(str(VtFileAbsolutePath("r", &status)), dir_ + "/r");
    EXPECT_FALSE(status.hasMessages());
    // A null base means the working directory, and a null status is accepted.
    EXPECT_EQ(str(VtFileAbsolutePath("r", VtStr(), nullptr)), dir_ + "/r");
}

TEST_F(FileUtilsTest, MissingWorkingDirectoryIsReported) {
    const std::string gone = makeDir("gone");
    // Enter first, then remove: Linux lets the current directory be deleted, after which its path
    // can no longer be determined. TearDown still gets out, because it uses a descriptor.
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);

    VtStatus status;
    EXPECT_TRUE(VtFileCurrentDirectory(&status).isNull());
    EXPECT_EQ(statusTextsInOrder(status), std::vector<std::string>{
                                    "Could not get absolute path of current working directory.\n"});

    status.clear();
    EXPECT_TRUE(VtFileAbsolutePath("x", &status).isNull());
    // Two messages are left, the cause first and then the path it concerned.
    EXPECT_EQ(statusTextsInOrder(status),
              (std::vector<std::string>{
                  "Could not get absolute path of current working directory.\n",
                  "Unable to determine absolute path for \"x\"."}));

    // Without a status the message goes to the error stream and the result is null.
    ::testing::internal::CaptureStderr();
    // Unlike VtFileCurrentDirectory without a status, which exits the process below, this call
    // returns null, so the caller has to check for it.
    EXPECT_TRUE(VtFileAbsolutePathOf("x").isNull());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not get absolute path of current working directory.\n");

    // The same without a status, as the working directory itself, ends the process.
    EXPECT_EXIT(VtFileCurrentDirectory(), ::testing::ExitedWithCode(1),
                "^Could not get absolute path of current working directory.\n$");

    // Paths that need no working directory still resolve.
    EXPECT_EQ(str(VtFileAbsolutePath("/a/b/..", &status)), "/a");
    // An absolute base is enough to resolve a relative path.
    EXPECT_EQ(str(VtFileAbsolutePath("b", "/a")), "/a/b");
}

TEST_F(FileUtilsTest, EarlierErrorOnTheStatusDoesNotFailTheLookup) {
    VtStatus status;
    // The status may arrive with errors from earlier work. A lookup that judged its success by
    // whether the status holds an error would return null here.
    status.error("an earlier failure");
    EXPECT_EQ(str(VtFileAbsolutePath("s", &status)), dir_ + "/s");
    EXPECT_EQ(statusTextsInOrder(status), std::vector<std::string>{"an earlier failure"});
}

// --- File tests ---

TEST_F(FileUtilsTest, FileKindTests) {
    const std::string file = writeFile("file", "12345");
    const std::string exe = writeFile("exe", "#!/bin/sh\n", 0700);
    const std::string dir = makeDir("dir");
    const std::string dirLink = path("dirlink");
    ASSERT_TRUE(VtFileMakeSymbolicLink(dir.c_str(), dirLink.c_str()));
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string missing = path("missing");

    struct Case {
        std::string path;
        // These flags stand in the same order as the checks in the loop below, and the rows are
        // filled by position, so a new flag has to be added at the same place in each row.
        bool exists, directory, directoryNoFollow, link, regularOrDirectory, fifo, ownerExec;
    };
    // The link to a directory tells the two directory checks apart: true when links are followed,
    // false when not. Directories do not count as owner-executable, although mode 0755 has that
    // bit.
    const Case cases[] = {
        {file, true, false, false, false, true, false, false},
        {exe, true, false, false, false, true, false, true},
        {dir, true, true, true, false, true, false, false},
        {dirLink, true, true, false, true, true, false, false},
        {fifo, true, false, false, false, false, true, false},
        {missing, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const VtStr p = c.path.c_str();
        EXPECT_EQ(VtFileExists(p), c.exists) << c.path;
        EXPECT_EQ(VtFileIsDirectory(p), c.directory) << c.path;
        EXPECT_EQ(VtFileIsDirectory(p, false), c.directoryNoFollow) << c.path;
        EXPECT_EQ(VtFileIsSymbolicLink(p), c.link) << c.path;
        EXPECT_EQ(VtFileIsRegularOrDirectory(p), c.regularOrDirectory) << c.path;
        EXPECT_EQ(VtFileIsFifo(p), c.fifo) << c.path;
        EXPECT_EQ(VtFileIsOwnerExecutable(p), c.ownerExec) << c.path;
    }
    EXPECT_EQ(VtFileSize(file.c_str()), 5);
    // A missing file has size 0, the same as an empty one.
    EXPECT_EQ(VtFileSize(missing.c_str()), 0);
    EXPECT_TRUE(VtPathIsReadable(file.c_str()));
    EXPECT_TRUE(VtPathIsWritable(file.c_str()));
    EXPECT_TRUE(VtPathIsExecutable(exe.c_str()));
    // Holds for root as well, since executing a regular file needs at least one execute bit.
    EXPECT_FALSE(VtPathIsExecutable(file.c_str()));
    EXPECT_FALSE(VtPathIsReadable(missing.c_str()));
    EXPECT_TRUE(VtFileIsReadable(file.c_str()));
    EXPECT_TRUE(VtFileIsWritable(file.c_str()));
    EXPECT_FALSE(VtFileIsWritable(missing.c_str()));
}

TEST_F(FileUtilsTest, CompressedVariantsArePreferredInOrder) {
    // The order is the plain name, then ".gz", then ".Z". The files are created from least to most
    // preferred, so each new one has to take over from the one before.
    const std::string base = path("take.raw");
    EXPECT_EQ(str(VtFileFindCompressed(base.c_str())), base) << "nothing there: unchanged";
    EXPECT_FALSE(VtFileExists(base.c_str(), true));

    writeFile("take.raw.Z", "z");
    EXPECT_EQ(str(VtFileFindCompressed(base.c_str())), base + ".Z");
    EXPECT_TRUE(VtFileExists(base.c_str(), true));
    EXPECT_FALSE(VtFileExists(base.c_str(), false));
    EXPECT_TRUE(VtFileIsReadable(base.c_str(), true));

    writeFile("take.raw.gz", "gz");
    EXPECT_EQ(str(VtFileFindCompressed(base.c_str())), base + ".gz");

    writeFile("take.raw", "plain");
    EXPECT_EQ(str(VtFileFindCompressed(base.c_str())), base);
}

TEST_F(FileUtilsTest, ModificationTimeAndTimestamp) {
    const std::string file = writeFile("f.dat", "x");
    // The fields are access time, then modification time. They differ, so returning the wrong one
    // would be noticed.
    struct utimbuf old = {1000000000, 1200000000};
    ASSERT_EQ(::utime(file.c_str(), &old), 0);
    EXPECT_EQ(VtFileModificationTime(file.c_str()), 1200000000);
    // 0 stands for a file that is not there.
    EXPECT_EQ(VtFileModificationTime(path("none").c_str()), 0);

    // With try-compressed the .gz variant stands in for the missing plain file.
    const std::string gz = writeFile("g.dat.gz", "x");
    struct utimbuf gzTime = {1000000000, 1300000000};
    ASSERT_EQ(::utime(gz.c_str(), &gzTime), 0);
    EXPECT_EQ(VtFileModificationTime(path("g.dat").c_str(), true), 1300000000);
    EXPECT_EQ(VtFileModificationTime(path("g.dat").c_str(), false), 0);

    VtFileTimestamp stamp;
    EXPECT_FALSE(stamp.hasChanged()) << "a null path never changes";
    // From here on hasChanged compares the file's time with the one kept by the last update().
    // Only update() stores a new time, so after a change hasChanged stays true until update() is
    // called again.
    stamp.path = file.c_str();
    EXPECT_EQ(stamp.update(), 1200000000);
    EXPECT_EQ(stamp.modificationTime, 1200000000);
    EXPECT_FALSE(stamp.hasChanged());

    struct utimbuf later = {1000000000, 1200000500};
    ASSERT_EQ(::utime(file.c_str(), &later), 0);
    EXPECT_TRUE(stamp.hasChanged());
    EXPECT_TRUE(stamp.hasChanged()) << "the kept time is not refreshed";
    EXPECT_EQ(stamp.update(), 1200000500);
    EXPECT_FALSE(stamp.hasChanged());
}

// Readers check the output pipe too: neither check may wait for a writer.
TEST_F(FileUtilsTest, NamedPipeChecksDoNotBlock) {
    const std::string fifo = path("out.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct utimbuf times = {1000000000, 1100000000};
    ASSERT_EQ(::utime(fifo.c_str(), &times), 0);

    // Opening a pipe for reading normally waits until someone opens it for writing. The checks run
    // on another thread so that such a wait shows as a timeout and does not hang the whole
    // program.
    auto check = std::async(std::launch::async, [&] {
        VtStatus status;
        const bool readable = VtFileCheckReadable(fifo.c_str(), status);
        return std::make_pair(readable, VtFileModificationTime(fifo.c_str()));
    });
    if (check.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked opening the named pipe";
        // Release the blocked open so the test can end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Waits while the write end is still open, so the reader's open can complete. The future
        // from std::async also waits in its destructor, so the test could not end with the worker
        // still blocked.
        check.wait();
        ::close(fd);
    }
    const auto [readable, mtime] = check.get();
    EXPECT_TRUE(readable);
    EXPECT_EQ(mtime, 1100000000);
}

TEST_F(FileUtilsTest, CheckReadableExplainsRefusals) {
    const std::string file = writeFile("ok.txt", "data");
    const std::string dir = makeDir("adir");
    const std::string missing = path("nothing.txt");

    VtStatus status;
    EXPECT_TRUE(VtFileCheckReadable(file.c_str(), status));
    EXPECT_FALSE(status.hasMessages());

    EXPECT_FALSE(VtFileCheckReadable(dir.c_str(), status));
    // A directory gives a single message, while a missing file gives two: the reason and then the
    // path.
    EXPECT_EQ(statusTextsInOrder(status), std::vector<std::string>{dir + " is a directory."});

    status.clear();
    EXPECT_FALSE(VtFileCheckReadable(missing.c_str(), status));
    EXPECT_EQ(statusTextsInOrder(status), (std::vector<std::string>{
                                    "File does not exist.", "Unable to open \"" + missing + "\"."}));

    // VtDefaultStatus is shared by the whole program. It is cleared before use to drop earlier
    // messages, and again at the end so that later tests do not see these.
    VtDefaultStatus.clear();
    EXPECT_FALSE(VtFileCheckReadableDefault(missing.c_str()));
    EXPECT_EQ(statusTextsInOrder(VtDefaultStatus).size(), 2u);
    VtDefaultStatus.clear();
}

TEST_F(FileUtilsTest, CheckReadableRefusesUnreadableFile) {
    if (runningAsRoot()) GTEST_SKIP() << "root reads any file: permission refusal cannot happen";
    // With 0200 the owner may write but not read, so the file exists and only reading is refused.
    const std::string locked = writeFile("locked.txt", "data", 0200);
    VtStatus status;
    EXPECT_FALSE(VtFileCheckReadable(locked.c_str(), status));
    EXPECT_EQ(statusTextsInOrder(status),
              (std::vector<std::string>{"Insufficient access to read file.  Check permissions.",
                                        "Unable to read \"" + locked + "\"."}));
}

TEST_F(FileUtilsTest, CheckWritableExplainsRefusals) {
    const std::string file = writeFile("w.txt", "data");
    const std::string dir = makeDir("wdir");
    VtStatus status;

    // Covers an existing file, a new one in an existing directory, and a new one without a
    // directory part, which is judged by the working directory.
    const std::string writableCases[] = {file, path("new.txt"), "new-in-cwd.txt"};
    for (const auto& p : writableCases) {
        EXPECT_TRUE(VtFileCheckWritable(p.c_str(), status)) << p;
        EXPECT_FALSE(status.hasMessages()) << p;
    }

    EXPECT_FALSE(VtFileCheckWritable(dir.c_str(), status));
    EXPECT_EQ(statusTextsInOrder(status), (std::vector<std::string>{
                                    "File is a directory.", "File \"" + dir + "\" is unwritable."}));

    status.clear();
    const std::string orphan = path("no/such/dir/f.txt");
    EXPECT_FALSE(VtFileCheckWritable(orphan.c_str(), status));
    // The message names the file's direct parent, "no/such/dir", even though "no" is already
    // missing.
    EXPECT_EQ(statusTextsInOrder(status),
              (std::vector<std::string>{"Parent directory \"" + path("no/such/dir") +
                                            "\" does not exist.",
                                        "File \"" + orphan + "\" is unwritable."}));

    VtDefaultStatus.clear();
    EXPECT_TRUE(VtFileCheckWritableDefault(file.c_str()));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST_F(FileUtilsTest, CheckWritableRefusesWithoutPermission) {
    if (runningAsRoot()) GTEST_SKIP() << "root writes anywhere: permission refusal cannot happen";
    const std::string readOnly = writeFile("ro.txt", "data", 0444);
    VtStatus status;
    EXPECT_FALSE(VtFileCheckWritable(readOnly.c_str(), status));
    EXPECT_EQ(statusTextsInOrder(status),
              (std::vector<std::string>{
                  "Insufficient access to write to existing file.  Check permissions.",
                  "File \"" + readOnly + "\" is unwritable."}));

    // A new file without a directory part, in a working directory without write permission.
    const std::string locked = makeDir("locked", 0555);
    // "new.txt" has no directory part, so the message has to name the working directory. An empty
    // 0555 directory can still be deleted in TearDown, because that needs write permission on its
    // parent only.
    ASSERT_EQ(::chdir(locked.c_str()), 0);
    status.clear();
    EXPECT_FALSE(VtFileCheckWritable("new.txt", status));
    EXPECT_EQ(statusTextsInOrder(status),
              (std::vector<std::string>{"Insufficient access to create file in \"" + locked +
                                            "\".  Check permissions.",
                                        "File \"new.txt\" is unwritable."}));
}

// --- Actions ---

TEST_F(FileUtilsTest, MakeDirectoryReportsWhatHappened) {
    const std::string fresh = path("fresh");
    // Status 0 means created and 1 that the directory was already there, both with a null message.
    // Status 3 is another failure and carries the system's error text. Status 2, an unwritable
    // parent, has its own test below.
    VtFileMakeDirectoryResult r = VtFileMakeDirectory(fresh.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.message.isNull());
    EXPECT_TRUE(VtFileIsDirectory(fresh.c_str()));

    r = VtFileMakeDirectory(fresh.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.message.isNull());

    r = VtFileMakeDirectory(path("no/parent").c_str());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(str(r.message), std::strerror(ENOENT));
}

TEST_F(FileUtilsTest, MakeDirectoriesCreatesMissingParents) {
    VtStr error;
    const std::string deep = path("a/b/c");
    EXPECT_TRUE(VtFileMakeDirectories(deep.c_str(), &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(VtFileIsDirectory(deep.c_str()));
    EXPECT_TRUE(VtFileMakeDirectories(deep.c_str(), &error)) << "an existing directory is fine";
    EXPECT_TRUE(VtFileMakeDirectories("rel/x")) << "relative to the working directory";
    EXPECT_TRUE(VtFileIsDirectory(path("rel/x").c_str()));

    // A plain file in the way stops the work. The error names that file and not the path asked
    // for, even when it lies two levels further up.
    const std::string file = writeFile("plain", "x");
    EXPECT_FALSE(VtFileMakeDirectories(file.c_str(), &error));
    EXPECT_EQ(str(error), file + " already exists, but is not a directory.");

    // Both calls expect the same text, so without clearing, a second call that set no error would
    // pass on the leftover of the first.
    error.clear();
    EXPECT_FALSE(VtFileMakeDirectories((file + "/sub/deeper").c_str(), &error));
    EXPECT_EQ(str(error), file + " already exists, but is not a directory.");
    EXPECT_FALSE(VtFileMakeDirectories((file + "/sub").c_str())) << "no error text asked for";
}

TEST_F(FileUtilsTest, MakeDirectoryRefusesUnwritableParent) {
    if (runningAsRoot()) GTEST_SKIP() << "root may create anywhere: no permission refusal";
    const std::string locked = makeDir("locked", 0555);
    const VtFileMakeDirectoryResult r = VtFileMakeDirectory((locked + "/sub").c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.message.isNull());

    VtStr error;
    EXPECT_FALSE(VtFileMakeDirectories((locked + "/sub").c_str(), &error));
    // Names the parent that refused, not the directory that was to be made.
    EXPECT_EQ(str(error), locked + " is not writable.");
}

TEST_F(FileUtilsTest, SimpleActions) {
    const std::string dir = path("d");
    EXPECT_EQ(VtFileMakeDirectory(dir.c_str()).status, 0);
    EXPECT_TRUE(VtFileChangeDirectory(dir.c_str()));
    EXPECT_EQ(str(VtFileCurrentDirectory()), dir);
    EXPECT_FALSE(VtFileChangeDirectory(path("missing").c_str()));
    // The failed change above leaves the process in "d"; this returns to the test directory before
    // "d" is removed.
    EXPECT_TRUE(VtFileChangeDirectory(dir_.c_str()));
    EXPECT_TRUE(VtFileRemoveDirectory(dir.c_str()));
    EXPECT_FALSE(VtFileExists(dir.c_str()));
    EXPECT_FALSE(VtFileRemoveDirectory(dir.c_str()));

    const std::string file = writeFile("f", "x");
    // The target text "f" is relative to the directory holding the link, so it leads to the file
    // just written. Making the same link again fails because an existing name is not replaced.
    EXPECT_TRUE(VtFileMakeSymbolicLink("f", path("link").c_str()));
    EXPECT_TRUE(VtFileIsSymbolicLink(path("link").c_str()));
    EXPECT_FALSE(VtFileMakeSymbolicLink("f", path("link").c_str()));
    EXPECT_TRUE(VtFileRemove(file.c_str()));
    EXPECT_FALSE(VtFileRemove(file.c_str()));

    EXPECT_EQ(VtFileCreationMode(), 0666);
    VtSetFileCreationMode(0600);
    EXPECT_EQ(VtFileCreationMode(), 0600);
    // The mode is a setting of the whole process and not of the fixture, so TearDown does not
    // restore it. It goes back to the value checked above for the tests that follow.
    VtSetFileCreationMode(0666);
}

TEST_F(FileUtilsTest, TouchSetsModificationTimeAndKeepsAccessTime) {
    const std::string file = writeFile("t", "x");
    struct utimbuf old = {1000000000, 1100000000};
    ASSERT_EQ(::utime(file.c_str(), &old), 0);
    // Taken before the touch, so the new time must lie between this and a second reading
    // afterwards. The access time is set far in the past to show that it was carried over.
    const time_t before = std::time(nullptr);
    EXPECT_TRUE(VtFileTouch(file.c_str()));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_LE(st.st_mtime, std::time(nullptr));

    EXPECT_FALSE(VtFileTouch(path("missing").c_str()));
    EXPECT_FALSE(VtFileExists(path("missing").c_str())) << "touch creates nothing";
}

TEST_F(FileUtilsTest, RemovePermissionClearsOnlyTheGivenBits) {
    // Each step clears bits from the result of the one before: 0764 without 0200 is 0564, without
    // 0400 is 0164, and without 0044 is 0120. A bit that is already clear stays clear.
    const std::string file = writeFile("p", "x", 0764);
    struct stat st;
    EXPECT_TRUE(VtFileRemoveOwnerWrite(file.c_str()));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which is also stored in st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0564u);
    EXPECT_TRUE(VtFileRemoveOwnerRead(file.c_str()));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0164u);
    EXPECT_TRUE(VtFileRemovePermission(file.c_str(), 0044));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0120u);

    const std::string missing = path("missing");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(VtFileRemoveOwnerRead(missing.c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to stat file " + missing + "\n");
}

// --- Copy ---

class FileCopyTest : public FileUtilsTest {
protected:
    // Disarms even when a test ended early, and does so before the base class cleans up. The count
    // is reset too, so the next test's first armed write is number 1 again.
    void TearDown() override {
        g_writeLimit = 0;
        g_failWriteNumber = 0;
        g_writeCalls = 0;
        FileUtilsTest::TearDown();
    }

    // Several blocks of the 64 KiB copy size plus a partial one, no two blocks alike.
    static std::string pattern() {
        // 3 * 65536 + 1234 is 197842 bytes, so the last block is a partial one.
        std::string content(3 * 65536 + 1234, '\0');
        // i * 131 modulo 256 repeats every 256 bytes, so on its own it would make all full blocks
        // equal. Adding i / 65536 shifts each block by its number: the blocks start with bytes 0,
        // 1, 2 and 3, so a lost or swapped block shows.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
        return content;
    }
};

TEST_F(FileCopyTest, CopiesAllBlocks) {
    const std::string content = pattern();
    const std::string src = writeFile("src", content);
    const std::string dst = writeFile("dst", "old contents that are longer than nothing");
    VtStatus status;
    EXPECT_TRUE(VtFileCopy(src.c_str(), dst.c_str(), status));
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(readFile(dst), content);

    const std::string fresh = path("fresh");
    // With the umask cleared, the new file shows the very mode the copy asked for. Under a common
    // umask of 022, a requested 0666 would also end up as 0644 and hide the difference.
    const mode_t savedMask = ::umask(0);
    EXPECT_TRUE(VtFileCopy(src.c_str(), fresh.c_str(), status));
    ::umask(savedMask);
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    const std::string empty = writeFile("empty", "");
    // The target holds the full pattern at this point, so an empty result proves that old contents
    // are cut off and not just overwritten from the start.
    EXPECT_TRUE(VtFileCopy(empty.c_str(), dst.c_str(), status));
    EXPECT_EQ(readFile(dst), "");
}

TEST_F(FileCopyTest, ShortWritesStillGiveACompleteCopy) {
    const std::string content = pattern();
    const std::string src = writeFile("src", content);
    const std::string dst = path("dst");
    VtStatus status;
    // Cutting to 1000 bytes means that 197842 bytes need at least 198 writes. Uncut, the four
    // blocks would take four, hence the check for more than 4.
    g_writeLimit = 1000;
    const bool ok = VtFileCopy(src.c_str(), dst.c_str(), status);
    // The count is read and the limit lifted before the checks, whose own output could otherwise
    // be cut and counted too.
    const int calls = g_writeCalls;
    g_writeLimit = 0;
    EXPECT_TRUE(ok);
    EXPECT_GT(calls, 4) << "the test double did not cut the writes";
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(readFile(dst), content);
}

TEST_F(FileCopyTest, FailedWriteIsReportedAndTheCopyGoesOn) {
    const std::string content = pattern();
    const std::string src = writeFile("src", content);
    const std::string dst = path("dst");
    VtStatus status;
    // Relies on the count starting at 0 and on one write per block: write 1 carries bytes 0 to
    // 65535, and write 2, which fails, the next 65536.
    g_failWriteNumber = 2;  // the second block is lost
    const bool ok = VtFileCopy(src.c_str(), dst.c_str(), status);
    g_failWriteNumber = 0;
    EXPECT_FALSE(ok);
    EXPECT_EQ(statusTextsInOrder(status), std::vector<std::string>{"Error writing to " + dst + "."});
    // The lost block leaves no gap: what follows it is written straight after the first block,
    // giving 132306 bytes. A false result can therefore come with a target that exists but is
    // shorter.
    EXPECT_EQ(readFile(dst), content.substr(0, 65536) + content.substr(2 * 65536));
}

TEST_F(FileCopyTest, OpenAndReadFailures) {
    VtStatus status;
    const std::string missing = path("missing");
    const std::string dst = path("dst");
    EXPECT_FALSE(VtFileCopy(missing.c_str(), dst.c_str(), status));
    EXPECT_EQ(statusTextsInOrder(status), std::vector<std::string>{"Couldn't open " + missing});
    // The source has to be opened before the target is created, or a mistyped source name would
    // leave an empty file behind.
    EXPECT_FALSE(VtFileExists(dst.c_str())) << "nothing is created";

    status.clear();
    const std::string src = writeFile("src", "abc");
    const std::string badDst = path("no/dir/dst");
    EXPECT_FALSE(VtFileCopy(src.c_str(), badDst.c_str(), status));
    EXPECT_EQ(statusTextsInOrder(status), std::vector<std::string>{"Couldn't create " + badDst});

    // A directory opens for reading but cannot be read.
    status.clear();
    const std::string dir = makeDir("dir");
    EXPECT_FALSE(VtFileCopy(dir.c_str(), dst.c_str(), status));
    EXPECT_EQ(statusTextsInOrder(status), std::vector<std::string>{"Error reading from " + dir + "."});
}

// --- Programs ---

TEST(FileProgramsTest, ExecutablePathIsThisProgram) {
    const VtStr self = VtExecutablePath();
    ASSERT_FALSE(self.isNull());
    EXPECT_TRUE(VtFileIsAbsolutePath(self));
    // readlink adds no terminating zero. The zeroed buffer and the one byte held back below keep
    // the text terminated.
    char expected[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", expected, sizeof expected - 1), 10)
        << "longer than the first buffer, so it must grow";
    EXPECT_EQ(str(self), expected);
}

TEST_F(FileUtilsTest, SearchPathFindsExecutables) {
    const std::string bin = makeDir("bin");
    const std::string bin2 = makeDir("bin2");
    makeDir("empty");
    writeFile("bin/tool", "#!/bin/sh\n", 0755);
    writeFile("bin/plain", "data", 0644);
    // Program lookup goes by the owner's execute bit: 0654 gives it to the group only, so the file
    // is passed over.
    writeFile("bin/groupexec", "#!/bin/sh\n", 0654);  // group may execute, owner may not
    writeFile("bin2/other", "#!/bin/sh\n", 0755);
    makeDir("bin2/tool.d");
    // The leading "::" adds empty components, "empty" holds no programs, and bin2 ends in '/'. The
    // search has to get past the first ones and still find programs in the later directories.
    const std::string pathList = "::" + path("empty") + ":" + bin + ":" + bin2 + "/";
    ASSERT_EQ(::setenv("PATH", pathList.c_str(), 1), 0);

    EXPECT_EQ(str(VtWhich("tool")), bin + "/tool");
    // VtWhich adds its separator without looking at the end of the component, so "bin2/" gives a
    // double '/'. It names the same file, but the text differs from VtFindExecutableInPath below.
    EXPECT_EQ(str(VtWhich("other")), bin2 + "//other");
    EXPECT_TRUE(VtWhich("plain").isNull());
    EXPECT_TRUE(VtWhich("groupexec").isNull());
    EXPECT_TRUE(VtWhich("tool.d").isNull()) << "a directory is no program";
    EXPECT_TRUE(VtWhich("absent").isNull());

    VtStr found;
    EXPECT_TRUE(VtFindExecutableInPath("tool", &found));
    EXPECT_EQ(str(found), bin + "/tool");
    EXPECT_TRUE(VtFindExecutableInPath("other", &found));
    EXPECT_EQ(str(found), bin2 + "/other") << "no second '/' after a component ending in one";
    // Cleared so that the null check after the two failed searches shows that they left the output
    // alone.
    found.clear();
    EXPECT_FALSE(VtFindExecutableInPath("plain", &found));
    EXPECT_FALSE(VtFindExecutableInPath("absent", &found));
    EXPECT_TRUE(found.isNull());
    EXPECT_TRUE(VtFindExecutableInPath("tool"));

    // An unset PATH counts as nothing found, not as an error. TearDown puts the saved value back.
    ASSERT_EQ(::unsetenv("PATH"), 0);
    EXPECT_TRUE(VtWhich("tool").isNull());
    EXPECT_FALSE(VtFindExecutableInPath("tool", &found));
}

}  // namespace
