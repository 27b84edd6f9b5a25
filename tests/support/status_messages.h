#pragma once

#include "toolkit/status.h"

#include <algorithm>
#include <string>
#include <vector>

// The texts on a status, newest first; and the number of messages with a given text.
inline std::vector<std::string> statusTexts(const VtStatus& status = VtDefaultStatus)
{
    std::vector<std::string> texts;
    for (const VtStatus::Message* m = status.first(); m != nullptr; m = m->next())
        texts.emplace_back(m->text().c_str());
    return texts;
}

inline int countStatusText(const std::string& text, const VtStatus& status = VtDefaultStatus)
{
    const std::vector<std::string> texts = statusTexts(status);
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

inline bool statusHasText(const std::string& text, const VtStatus& status = VtDefaultStatus)
{
    return countStatusText(text, status) > 0;
}

// The default status's texts, oldest first (the order they were pushed in); the status is
// cleared.
inline std::vector<std::string> takeStatusTexts()
{
    std::vector<std::string> texts = statusTexts();
    std::reverse(texts.begin(), texts.end());
    VtDefaultStatus.clear();
    return texts;
}
