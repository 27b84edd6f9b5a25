#pragma once

// Runs code in a forked child whose files cannot grow past a few bytes, so that a writer's
// text never reaches its file (the write fails instead of the child being killed).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace test_support {

// Runs body in the child, which exits with body's result; returns that exit status, or -1
// when the child did not exit normally.
template <typename Body>
int runUnderFileSizeLimit(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
