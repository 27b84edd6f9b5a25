/*
 * Lets a set-up continue past warnings, which are printed and cleared, and ends the run when the
 * newest message is an error.
 */
#include "system/status_checks.h"

#include "system/system_services.h"

#include <iostream>

bool flushStatusWarnings(VtStatus& status, std::ostream& out)
{
    if (!status.hasMessages()) return false;
    const VtStatus::Message* newest = status.first();
    // Returns before the clear, because terminateOnStatusError still reads the error text from
    // status.
    if (newest != nullptr && newest->isError()) return true;
    VtStatusPrint(out, status);
    status.clear();
    return false;
}

void terminateOnStatusError(VtStatus& status)
{
    if (!flushStatusWarnings(status, std::cerr)) return;
    const VtStr text = statusMessageText(status);
    VtTerminate(text.c_str());
}

void checkGlobalStatus()
{
    terminateOnStatusError(VtDefaultStatus);
}
