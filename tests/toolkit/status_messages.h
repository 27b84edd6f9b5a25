#pragma once

#include "toolkit/status.h"

#include <string>

// Newest message text of a status ("" when it holds none), then clears it.
inline std::string takeMessage(VtStatus& status)
{
    const std::string text = status.first() ? status.first()->text().c_str() : "";
    status.clear();
    return text;
}

// takeMessage of the process-wide default status.
inline std::string takeDefaultMessage()
{
    return takeMessage(VtDefaultStatus);
}
