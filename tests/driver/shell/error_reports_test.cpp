/*
 * Checks how system errors and toolkit status messages are turned into text and, where they are
 * fatal, into exit status 1. Fatal paths run in a child process, while a warning has to return to
 * the caller.
 */
#include "driver/shell/error_reports.h"

#include "driver/shell/terminate.h"
#include "system/system_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Global because collect is passed as a plain function, which cannot carry state.
std::string g_collected;

void collect(const char* message)
{
    g_collected = message;
}

TEST(ErrorReportsTest, SystemErrorMessageGoesThroughTheInvoker)
{
    reportSystemError("reading socket", ECONNRESET, collect, invokeErrorCallback);
    EXPECT_EQ(g_collected, std::string("Error reading socket: ") + std::strerror(ECONNRESET));
    // Without a description the error number is not spelled out either.
    reportSystemError(nullptr, ENOENT, collect, invokeErrorCallback);
    EXPECT_EQ(g_collected, "Error ");
}

TEST(ErrorReportsDeathTest, TerminateOnErrnoEndsWithTheSystemText)
{
    // As a refused open leaves it (the tests may run as root, who is never refused).
    EXPECT_EXIT(
        {
            errno = EACCES;
            terminateOnErrno("opening locked");
        },
        ::testing::ExitedWithCode(1),
        "^Terminate: message=Error opening locked: Permission denied\n"
        "Error opening locked: Permission denied\n$");
}

TEST(ErrorReportsDeathTest, StatusErrorsEndTheRunWarningsDoNot)
{
    VtSystemServices services;
    services.terminate = Terminate;  // as the run's start-up fills it
    VtSetSystemServices(services);
    // The status object is shared by the process, so messages left by earlier code must not count
    // here.
    VtDefaultStatus.clear();
    VtWarning("only a warning");
    terminateOnStatusError();  // prints the warning, clears it and returns
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EXIT(
        {
            VtError("Unable to read number of bodies.");
            terminateOnStatusError();
        },
        ::testing::ExitedWithCode(1), "^Terminate: message=.*Unable to read number of bodies\\.");
    // Leaves the shared status empty for whatever test runs next.
    VtDefaultStatus.clear();
}

}  // namespace
