#pragma once

#include "toolkit/status.h"

// Readers of the capture files test whether a step failed by the errors it pushed, not by
// what the caller's status held before: take the newest message as a mark before the step.

// True when an error was pushed on status after mark (the newest message before the step).
inline bool errorPushedSince(const VtStatus& status, const VtStatus::Message* mark)
{
    for (const VtStatus::Message* m = status.first(); m != nullptr && m != mark; m = m->next()) {
        if (m->isError()) return true;
    }
    return false;
}
