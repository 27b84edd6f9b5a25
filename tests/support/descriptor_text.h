#pragma once

// Reading what a child process wrote to a pipe.

#include <string>
#include <unistd.h>

namespace test_support {

// Everything readable from fd until its end (or a read error).
inline std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// What fd gives until text has appeared in it (or until its end or a read error).
inline std::string readUntil(int fd, const std::string& text)
{
    std::string read;
    char buffer[4096];
    ssize_t n;
    while (read.find(text) == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        read.append(buffer, static_cast<size_t>(n));
    return read;
}

}  // namespace test_support
