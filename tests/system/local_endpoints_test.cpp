/*
 * Checks a listening TCP socket and output FIFOs by asking the kernel for the result through
 * getsockname, fcntl and lstat. One way of opening a pipe creates the FIFO and records it in a
 * MadeFifo, which later removes it; the other accepts a FIFO that is already there. Both take a
 * callback to run while no reader is present. Where an open should succeed, the test opens the
 * read end inside that callback, so reader and writer meet on a single thread.
 */
#include "system/local_endpoints.h"

#include "system/map_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

std::string boundAddress(int fd)
{
    sockaddr_in address {};
    // In and out: the buffer size on entry, the size of the stored address on return.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

TEST(LocalEndpointsTest, ListensOnLoopbackUnlessToldOtherwise)
{
    struct Case {
        const char* listen;  // null: unset
        const char* bound;   // null: refused
    };
    const Case cases[] = {{nullptr, "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"bogus", nullptr}};
    for (const Case& c : cases) {
        MapEnv env;
        // A null entry leaves the variable out of the map, so the first case exercises the default
        // address.
        if (c.listen) env.vars["QUARN_MOKAR_LISTEN"] = c.listen;
        VtStr error;
        const int fd = listenOnLocalPort(0, 1, env, error);
        if (!c.bound) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, "Invalid QUARN_MOKAR_LISTEN address 'bogus'");
            continue;
        }
        ASSERT_GE(fd, 0) << error.c_str();
        EXPECT_EQ(boundAddress(fd), c.bound);
        ::close(fd);
    }
}

bool isNonBlocking(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// What is at path: "none", "fifo", "file" or "other".
std::string kindAt(const std::string& path)
{
    // lstat looks at the entry itself, so a symbolic link counts as "other" even when its target
    // is a file or is absent.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "none";
    return S_ISFIFO(info.st_mode) ? "fifo" : S_ISREG(info.st_mode) ? "file" : "other";
}

// The pipe is made, then opened once a reader is there: until then the wait callback runs
// (here the third call opens the reader).
TEST(LocalEndpointsTest, OutputPipeIsAPrivateFifoOpenedNonBlockingOnceRead)
{
    test_support::TempDir dir;
    const std::string path = dir.file("lumopipe");
    int readEnd = -1;
    int waits = 0;
    const auto whileWaiting = [&] {
        // Opening a FIFO for reading with O_NONBLOCK returns at once even without a writer; a
        // blocking open would hang, since the writer is this same thread.
        if (++waits == 3) readEnd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    };
    MadeFifo made;
    VtStr error;
    const int fd = createOutputPipe(path.c_str(), made, whileWaiting, error);
    ASSERT_GE(fd, 0) << error.c_str();
    // Two calls pass without a reader and the third supplies one, after which the callback must
    // not run again.
    EXPECT_EQ(waits, 3);
    EXPECT_TRUE(isNonBlocking(fd));
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(made.isMade());
    ::close(fd);
    ::close(readEnd);
    // The first removal deletes the name and reports true; the repeated one below has nothing left
    // to delete and reports false.
    EXPECT_TRUE(made.remove());
    EXPECT_EQ(kindAt(path), "none");
    EXPECT_FALSE(made.remove());
}

TEST(LocalEndpointsTest, OutputPipeRefusesAnythingAlreadyThere)
{
    test_support::TempDir dir;
    const std::string planted = dir.write("planted", "x");
    const std::string link = dir.file("link");
    // The link dangles on purpose: a creation that followed it would bring "elsewhere" into being,
    // which is checked after the loop.
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), link.c_str()), 0);
    const std::string fifo = dir.file("fifo");  // another user's would be refused the same way
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    for (const std::string& path : {planted, link, fifo}) {
        MadeFifo made;
        VtStr error;
        EXPECT_EQ(createOutputPipe(path.c_str(), made, [] {}, error), -1);
        EXPECT_EQ(error, VtStr((path + " already exists").c_str()));
        // A refused path must not be recorded as made, or the destructor would have a claim on
        // somebody else's entry.
        EXPECT_FALSE(made.isMade());
    }
    EXPECT_NE(::access(dir.file("elsewhere").c_str(), F_OK), 0);  // nothing made through the link
    // Each MadeFifo has been destroyed by now, so this also shows that its destructor left the
    // existing FIFO in place.
    EXPECT_EQ(kindAt(fifo), "fifo");
}

// Only the FIFO that was made is removed: whatever has taken its name since stays.
TEST(LocalEndpointsTest, AMadeFifoIsRemovedOnlyWhileItIsStillThere)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> change;  // what happens at the path meanwhile
        const char* left;                               // what is there after the removal
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, "none"},
        {"replaced by a file",
         [](const std::string& path) {
             ::unlink(path.c_str());
             ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
         },
         "file"},
        {"replaced by another FIFO",
         [](const std::string& path) {
             ::unlink(path.c_str());
             ::mkfifo(path.c_str(), 0600);
         },
         "fifo"},
        {"already gone", [](const std::string& path) { ::unlink(path.c_str()); }, "none"},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        const std::string path = dir.file("lumopipe");
        // The read end stays open until after the check. That keeps the unlinked FIFO's inode in
        // use, so a replacement FIFO cannot be given the same inode number and be mistaken for the
        // original.
        int readEnd = -1;
        {
            MadeFifo made;
            VtStr error;
            const int fd = createOutputPipe(path.c_str(), made,
                                            [&] { readEnd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK); }, error);
            ASSERT_GE(fd, 0) << c.name << ": " << error.c_str();
            ::close(fd);
            // Runs while the MadeFifo is still alive, so the path changes between the creation and
            // the removal at the end of this block.
            c.change(path);
        }  // the destructor removes it
        EXPECT_EQ(kindAt(path), c.left) << c.name;
        ::close(readEnd);
    }
}

// A reader's FIFO is opened only when it is a FIFO of this user, never through a link.
TEST(LocalEndpointsTest, AnExistingOutputPipeMustBeAFifoOfThisUser)
{
    test_support::TempDir dir;
    const std::string fifo = dir.file("out.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link.pipe");
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const std::string file = dir.write("file.pipe", "");
    const std::string foreign = dir.file("foreign.pipe");
    ASSERT_EQ(::mkfifo(foreign.c_str(), 0666), 0);
    // Giving a file to another user takes root, so the foreign owner case runs only then.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    }
    struct Case { std::string path; std::string error; };
    // A wrong kind of entry and an absent one get different messages. The link is refused although
    // its target is the very FIFO that opens successfully below.
    const std::vector<Case> cases = {
        {link, link + " is not a FIFO owned by this user"},
        {file, file + " is not a FIFO owned by this user"},
        {dir.file("."), dir.file(".") + " is not a FIFO owned by this user"},
        {dir.file("missing.pipe"), "Cannot open " + dir.file("missing.pipe")},
    };
    for (const Case& c : cases) {
        VtStr error;
        EXPECT_EQ(openOutputPipe(c.path.c_str(), [] {}, error), -1) << c.path;
        EXPECT_EQ(std::string(error.c_str()), c.error);
    }
    if (root) {
        VtStr error;
        EXPECT_EQ(openOutputPipe(foreign.c_str(), [] {}, error), -1);
        EXPECT_EQ(std::string(error.c_str()), foreign + " is not a FIFO owned by this user");
    }
    int readEnd = -1;
    VtStr error;
    // The counterpart to the refusals: the same FIFO, named directly and given a reader by the
    // callback, must open.
    const int fd = openOutputPipe(fifo.c_str(), [&] { readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); }, error);
    ASSERT_GE(fd, 0) << error.c_str();
    EXPECT_TRUE(isNonBlocking(fd));
    EXPECT_EQ(kindAt(file), "file");
    ::close(fd);
    ::close(readEnd);
}

}  // namespace
