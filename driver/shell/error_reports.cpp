/*
 * Formats failed system calls and status messages as text; the callback and its invoker are
 * parameters, so the caller decides whether a report is fatal.
 */
#include "driver/shell/error_reports.h"

#include "driver/shell/terminate.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

void reportSystemError(const char* what, int errorNumber, VtErrorCallback callback,
                       VtErrorInvoker invoker)
{
    std::ostringstream message;
    message << "Error ";
    if (what) message << what << ": " << std::strerror(errorNumber);
    const std::string text = message.str();
    invoker(callback, text.c_str());
}

void terminateOnErrno(const char* what)
{
    reportSystemError(what, errno, Terminate, invokeErrorCallback);
    // A [[noreturn]] function must not reach its end, even if the invoker comes back.
    Terminate("terminateOnErrno: the fatal report returned");
}

void printStatus(std::ostream& out, const VtStatus& status)
{
    VtStatusPrint(out, status);
}

