#pragma once

#include "toolkit/status.h"

// True when the default status's newest message is an error: the test the capture readers make
// after each step.
inline bool defaultStatusHasError()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}
