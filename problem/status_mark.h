#pragma once

#include "toolkit/status.h"

// True when an error was pushed on the default status after before was its newest message:
// how the definition readers tell that a step they called failed.
inline bool errorPushedSince(const VtStatus::Message* before)
{
    const VtStatus::Message* first = VtDefaultStatus.first();
    return first != nullptr && first != before && first->isError();
}
