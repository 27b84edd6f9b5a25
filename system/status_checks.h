#pragma once

#include "toolkit/status.h"

#include <iosfwd>

// Checks of a status between the steps of a set-up: warnings are printed and cleared, a
// pending error ends the run.

// True when the newest message of status is an error (status untouched). Otherwise prints
// the messages it holds (warnings only) to out in the report form and clears it; false.
bool flushStatusWarnings(VtStatus& status, std::ostream& out);

// flushStatusWarnings on the error stream; on a pending error ends the run through
// VtTerminate with the status text (statusMessageText).
void terminateOnStatusError(VtStatus& status = VtDefaultStatus);

// terminateOnStatusError on the process-wide default status.
void checkGlobalStatus();
