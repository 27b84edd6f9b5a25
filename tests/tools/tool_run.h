#pragma once

// Runs a built tool with arguments and collects its exit status, standard output and standard
// error separately (each through a file in the caller's temporary directory).

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tool_test {

struct ToolResult
{
    int status = -1;  // the exit status, -1 when ended by a signal
    std::string out;  // standard output
    std::string err;  // standard error
};

inline ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                          const test_support::TempDir& directory)
{
    const std::string outPath = directory.file(".tool_stdout");
    const std::string errPath = directory.file(".tool_stderr");
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = test_support::fileText(outPath);
    result.err = test_support::fileText(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

inline bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Bytes of a binary fixture written as a list of byte values.
inline std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
}

}  // namespace tool_test
