#include "system/interruptible_wait.h"

#include "system/crash_handler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// Tests that install signal handlers do so in a child process (death tests).

namespace {

void killedCallback(void*)
{
    std::fputs("killed\n", stderr);
    std::_Exit(3);
}

// In the child: kill signals recorded for the main loop, as the program has them.
void deferKillSignals()
{
    VtSetTerminationHandler(killedCallback, nullptr);
    VtDeferTerminationSignals(true);
}

// Sends SIGTERM after a short while from a thread of its own: to the process, whose waiting
// main thread takes it, or, with the main thread blocking it, to the sending thread itself.
void terminateSoon(bool handledByTheWaiter)
{
    std::thread([handledByTheWaiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (handledByTheWaiter) {
            ::kill(::getpid(), SIGTERM);
            return;
        }
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        pthread_kill(pthread_self(), SIGTERM);
    }).detach();
}

TEST(InterruptibleWaitTest, PollReportsReadinessTimeOutAndBadDescriptors)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(VtPollGivingWay(ends[0], POLLIN, 20), 0);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    short revents = 0;
    EXPECT_EQ(VtPollGivingWay(ends[0], POLLIN, -1, &revents), 1);
    EXPECT_TRUE(revents & POLLIN);
    errno = 0;
    EXPECT_EQ(VtPollGivingWay(-1, POLLIN, -1), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(ends[0]);
    ::close(ends[1]);
}

// A wait without a limit ends in the termination callback, whether the signal interrupts
// the waiting thread or is taken by another one.
TEST(InterruptibleWaitDeathTest, AKillSignalEndsAWaitWithoutLimit)
{
    for (const bool handledByTheWaiter : {true, false}) {
        EXPECT_EXIT(
            {
                deferKillSignals();
                if (!handledByTheWaiter) {
                    sigset_t term;
                    sigemptyset(&term);
                    sigaddset(&term, SIGTERM);
                    pthread_sigmask(SIG_BLOCK, &term, nullptr);
                }
                terminateSoon(handledByTheWaiter);
                int ends[2];
                if (::pipe(ends) != 0) std::_Exit(4);
                VtPollGivingWay(ends[0], POLLIN, -1);
                std::fputs("wait ended\n", stderr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(3), "^killed\n$")
            << (handledByTheWaiter ? "interrupted" : "taken by another thread");
    }
}

// While the program's own shutdown runs, a recorded signal does not cut a wait short.
TEST(InterruptibleWaitDeathTest, AHeldSignalLetsTheWaitRunItsCourse)
{
    EXPECT_EXIT(
        {
            deferKillSignals();
            VtHoldPendingTermination();
            ::raise(SIGTERM);
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(4);
            const int r = VtPollGivingWay(ends[0], POLLIN, 250);
            std::fprintf(stderr, "poll=%d pending=%d\n", r, VtPendingTerminationSignal());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^poll=0 pending=15\n$");
}

}  // namespace
