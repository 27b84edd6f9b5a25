#pragma once

#include "toolkit/status.h"

#include <string>
#include <vector>

namespace motion_test {

// The texts of a status, newest first.
inline std::vector<std::string> messages(const VtStatus& status)
{
    std::vector<std::string> texts;
    for (const VtStatus::Message* m = status.first(); m != nullptr; m = m->next()) texts.push_back(m->text().c_str());
    return texts;
}

// The texts of the default status, oldest first, and clears it.
inline std::vector<std::string> takeDefaultMessages()
{
    std::vector<std::string> texts = messages(VtDefaultStatus);
    VtDefaultStatus.clear();
    return std::vector<std::string>(texts.rbegin(), texts.rend());
}

} // namespace motion_test
