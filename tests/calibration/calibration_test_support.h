#pragma once

// Support shared by the calibration tests: temporary directories for the files a test
// writes, file texts, and the messages of the default status.

#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace calibration_test {

// A fresh temporary directory, removed with its contents on destruction.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/mokar_calibration_test.XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    std::string file(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The whole text of a file (empty when it cannot be read).
inline std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The default status's messages, innermost (oldest) first; the status is cleared.
inline std::vector<std::string> takeMessages()
{
    std::vector<std::string> texts;
    for (const VtStatus::Message* m = VtDefaultStatus.first(); m != nullptr; m = m->next()) {
        texts.insert(texts.begin(), m->text().c_str());
    }
    VtDefaultStatus.clear();
    return texts;
}

// Fixture of tests that read and write files: a clean default status before and after
// every test, and a temporary directory of its own.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        ASSERT_TRUE(m_dir.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    std::string path(const char* name) const { return m_dir.file(name); }

    // Writes text as the file name in the directory; returns its path.
    std::string writeText(const char* name, const std::string& text) const
    {
        const std::string p = path(name);
        std::ofstream(p) << text;
        return p;
    }

    TempDir m_dir;
};

} // namespace calibration_test
