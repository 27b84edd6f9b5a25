#pragma once

#include "system/error_callback.h"
#include "system/status_checks.h"
#include "toolkit/function.h"
#include "toolkit/status.h"

#include <cstdint>
#include <ostream>

// The fatal reports of the driver and of the file readers it hands them to: failed system
// calls ("Error <what>: <system text>") and a pending status error, both ending through
// Terminate; and the run clock.

// Builds "Error " + what + ": " + strerror(errorNumber) and hands it with callback to
// invoker. A null what gives "Error " alone. With Terminate as callback it does not return.
void reportSystemError(const char* what, int errorNumber, VtErrorCallback callback,
                       VtErrorInvoker invoker);
// reportSystemError with the current errno, Terminate and invokeErrorCallback: exit status 1.
[[noreturn]] void terminateOnErrno(const char* what);
// terminateOnStatusError (system/status_checks.h): warnings on the default status are printed
// to the error stream and cleared; a pending error ends the run with the status text.

// Writes a status's messages to out as VtStatusPrint does; callers make a Terminate message
// of the text.
void printStatus(std::ostream& out, const VtStatus& status);

