#include "system/local_endpoints.h"

#include "system/map_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string boundAddress(int fd)
{
    sockaddr_in address {};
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

TEST(LocalEndpointsTest, OutputPipeIsAPrivateFifo)
{
    test_support::TempDir dir;
    const std::string path = dir.file("lumopipe");
    int readEnd = -1;
    std::thread reader([&] {
        struct stat info {};
        while (::lstat(path.c_str(), &info) != 0) ::usleep(1000);
        readEnd = ::open(path.c_str(), O_RDONLY);
    });
    VtStr error;
    const int fd = createOutputPipe(path.c_str(), error);
    reader.join();
    ASSERT_GE(fd, 0) << error.c_str();
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::close(fd);
    ::close(readEnd);
}

TEST(LocalEndpointsTest, OutputPipeRefusesAnythingAlreadyThere)
{
    test_support::TempDir dir;
    const std::string planted = dir.write("planted", "x");
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), link.c_str()), 0);
    const std::string fifo = dir.file("fifo");  // another user's would be refused the same way
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    for (const std::string& path : {planted, link, fifo}) {
        VtStr error;
        EXPECT_EQ(createOutputPipe(path.c_str(), error), -1);
        EXPECT_EQ(error, VtStr((path + " already exists").c_str()));
    }
    EXPECT_NE(::access(dir.file("elsewhere").c_str(), F_OK), 0);  // nothing made through the link
}

}  // namespace
