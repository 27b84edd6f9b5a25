#pragma once

#include "project/project_file.h"
#include "system/environment.h"
#include "toolkit/status.h"

#include <sstream>
#include <string>

// Project files as text in memory: read with the process environment, notes on unknown
// tags collected in notes; written back as text.
inline bool readProjectText(VhProject& project, const std::string& text, std::string* notes = nullptr)
{
    std::istringstream in(text);
    std::ostringstream messages;
    VtSystemEnv environment;
    const bool ok = readProjectStream(project, in, environment, messages);
    if (notes != nullptr) *notes = messages.str();
    return ok;
}

inline std::string projectText(const VhProject& project)
{
    std::ostringstream out;
    writeProjectStream(project, out);
    return out.str();
}

// The header of every project file, for texts built in tests.
inline constexpr const char* kProjectHeader = "Vyr Project File\nv3.00\n";
