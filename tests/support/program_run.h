#pragma once

// Runs a program in a directory with extra environment entries, its standard error (and,
// on a pseudo-terminal, everything it writes) collected, optionally sending it a signal
// once its output holds a given text, or talking to it from a thread while it runs. For the
// tests that run the built mokar.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

struct ProgramOptions
{
    std::string directory;                 // working directory
    std::vector<std::string> environment;  // "NAME=value" entries that replace or add
    bool terminal = false;                 // run on a pseudo-terminal (standard error too)
    // When not empty: send signal once this text has appeared in the output.
    std::string signalAfter;
    int signal = SIGTERM;
    // Off a terminal: the standard output joins the collected text (else it is discarded).
    bool collectStandardOutput = false;
    // When set: called on a thread of its own with the program's process id once it has
    // started; runProgram returns once the program and the call have both ended.
    std::function<void(pid_t)> whileRunning;
};

struct ProgramResult
{
    int status = -1;          // the exit status, -1 when ended by a signal
    std::string output;       // the collected text; carriage returns removed on a terminal
    double secondsAfterSignal = -1.0;  // from signalAfter's signal to the end of the output
};

inline ProgramResult runProgram(const std::string& program, std::vector<std::string> arguments,
                                const ProgramOptions& options)
{
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& own : options.environment) {
            const std::string name = own.substr(0, own.find('=') + 1);
            if (entry.rfind(name, 0) == 0) replaced = true;
        }
        if (!replaced) environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int reader = -1;
    pid_t pid = -1;
    if (options.terminal) {
        pid = ::forkpty(&reader, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (::chdir(options.directory.c_str()) != 0) _exit(126);
            ::execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    } else {
        // Spawned rather than forked: no code of this (possibly sanitized, multithreaded)
        // process runs in the child before the program starts.
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
        if (options.collectStandardOutput)
            ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        else
            ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
        const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                         envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (failed != 0) {
            ::close(pipeEnds[0]);
            return {};
        }
        reader = pipeEnds[0];
    }
    std::thread talker;
    if (options.whileRunning) talker = std::thread(options.whileRunning, pid);
    ProgramResult result;
    bool signalled = false;
    std::chrono::steady_clock::time_point signalTime;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n <= 0) break;  // end of the pipe, or EIO once the terminal's last writer is gone
        for (ssize_t i = 0; i < n; ++i) {
            if (!(options.terminal && buffer[i] == '\r')) result.output += buffer[i];
        }
        if (!signalled && !options.signalAfter.empty() &&
            result.output.find(options.signalAfter) != std::string::npos) {
            ::kill(pid, options.signal);
            signalled = true;
            signalTime = std::chrono::steady_clock::now();
        }
    }
    if (signalled)
        result.secondsAfterSignal =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalTime).count();
    ::close(reader);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (talker.joinable()) talker.join();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace test_support
