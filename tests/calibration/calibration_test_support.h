#pragma once

// Support shared by the calibration tests: temporary directories for the files a test
// writes, file texts, the messages of the default status, and keyed DLTs frame by frame.

#include "calibration/keyed_dlts.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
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

// A fresh temporary directory (the messages some tests check wrap at the length of its
// name) and the whole text of a file.
struct TempDir : test_support::TempDir
{
    TempDir() : test_support::TempDir("mokar_calibration_test") {}
};
using test_support::fileText;

// The DLT of every frame from 1 to the last keyed frame, as a list of one element per frame.
inline std::vector<std::vector<float>> dltsByFrame(const KeyedDlts& keyed)
{
    std::vector<std::vector<float>> frames;
    for (int n = 1; n <= keyed.frameCount(); ++n) {
        const float* dlt = keyed.dltAt(n);
        frames.emplace_back(dlt, dlt + KeyedDlts::kDltSize);
    }
    return frames;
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
