#pragma once

// A fresh temporary directory for the files a test writes, removed with its contents, and
// small helpers to write and read those files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace test_support {

// The whole text of a file (empty when it cannot be read).
inline std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir
{
public:
    // The directory is /tmp/<prefix>.XXXXXX.
    explicit TempDir(const std::string& prefix = "mokar_test")
    {
        std::string pattern = "/tmp/" + prefix + ".XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    // The directory itself, and the path of a file (or subdirectory) in it.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Writes text to the named file and returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The whole text of the named file (empty when it cannot be read).
    std::string read(const std::string& name) const { return fileText(file(name)); }

private:
    std::string m_path;
};

}  // namespace test_support
