#pragma once

// A fresh temporary directory that is the working directory while the object lives, for
// tests of code that writes into the working directory (drift_data.dat). The previous
// working directory is restored before the temporary one is removed.

#include "calibration/calibration_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace calibration_test {

class TempWorkingDir
{
public:
    TempWorkingDir()
    {
        if (!m_dir.ok()) return;
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) return;
        m_previous = cwd;
        free(cwd);
        m_entered = chdir(m_dir.file("").c_str()) == 0;
    }
    ~TempWorkingDir()
    {
        if (m_entered && chdir(m_previous.c_str()) != 0) std::perror(m_previous.c_str());
    }
    TempWorkingDir(const TempWorkingDir&) = delete;
    TempWorkingDir& operator=(const TempWorkingDir&) = delete;

    // True when the directory was made and entered.
    bool ok() const { return m_entered; }
    std::string file(const char* name) const { return m_dir.file(name); }
    bool exists(const char* name) const { return std::filesystem::exists(file(name)); }

private:
    TempDir m_dir;
    std::string m_previous;
    bool m_entered = false;
};

} // namespace calibration_test
