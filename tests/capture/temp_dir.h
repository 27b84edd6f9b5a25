/*
 * Gives tests scratch files by bare name: path() joins the name to the directory, while write()
 * and read() move whole files in binary mode, so bytes compare unchanged.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/mokar_capture_test.XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }

    std::string path(const std::string& name) const { return (m_path / name).string(); }

    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path m_path;
};
