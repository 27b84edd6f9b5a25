#pragma once

#include "toolkit/status.h"

#include <algorithm>
#include <string>
#include <vector>

// Reading and draining the messages a status collected, for the tests and benchmarks.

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

// The texts on a status, oldest first (the order they were pushed in).
inline std::vector<std::string> statusTextsInOrder(const VtStatus& status = VtDefaultStatus)
{
    std::vector<std::string> texts = statusTexts(status);
    std::reverse(texts.begin(), texts.end());
    return texts;
}

// statusTextsInOrder, then the status is cleared.
inline std::vector<std::string> takeStatusTexts(VtStatus& status = VtDefaultStatus)
{
    std::vector<std::string> texts = statusTextsInOrder(status);
    status.clear();
    return texts;
}

// The newest message text of a status ("" when it holds none), then the status is cleared.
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
