// The reverse conversion, from a glob data file to a binary raw data file.

#include "tools/rawconv/raw_conversion.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/tools/tool_run.h"

#include "capture/raw_data_file.h"
#include "toolkit/status.h"
#include "toolkit/timecode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using tool_test::bytes;

// Gives each test a fresh temporary directory and an empty default status. The status is a global
// that outlives a test, so it is cleared on both sides: a message left by one test would otherwise
// be taken for a result of the next.
class RawConversionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The conversion and the reader rely on toolkit services, so the table is filled before a
        // test calls either.
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
        // A fatal failure in SetUp keeps the test body from running without a usable directory.
        ASSERT_TRUE(directory.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    test_support::TempDir directory{"raw_conversion_test"};
};

TEST_F(RawConversionTest, WritesEveryFrameWithItsTimecodeAndGlobs)
{
    // Two cameras, timecode blocks; frame 2's block says it has no timecode.
    const std::string glob = directory.write(
        "in.glb", bytes({0, 0, 0, 5, 0, 2, 0, 0, 1,                         //
                         't', 1, 2, 3, 4, 0, 2, 0, 128, 1, 0, 0xff, 0xff, 0, 64, 0, 0,  //
                         't', 255, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 2}));
    const std::string raw = directory.file("out.raw");
    std::ostringstream messages;
    // The converter reports progress to the stream passed in, which lets the test compare the
    // whole text. Frames are counted in a first pass, before the conversion itself.
    ASSERT_EQ(convertGlobDataToRaw(glob.c_str(), raw.c_str(), false, true, messages),
              RawConversionEnd::Converted);
    EXPECT_EQ(messages.str(), "Determining frame count\n2 frames in the globs file.\n");

    VhRawData set;
    ASSERT_TRUE(readRawDataFile(set, VtStr(raw.c_str())));
    // Both counts are fatal checks because the lines below index frames and cameras by them.
    ASSERT_EQ(set.frameCount, 2);
    ASSERT_EQ(set.cameraCount, 2);
    const VhRDFrame& first = *set.frames[0];
    EXPECT_EQ(first.frameNumber, 1);
    EXPECT_FALSE(first.noTimecode);
    // The four bytes after the 't' come back as hours, minutes, seconds and frames of the packed
    // timecode.
    EXPECT_EQ(first.timecode, VtPackTimecode(1, 2, 3, 4, 0));
    ASSERT_EQ(first.cameras[0]->globs.count(), 2);
    // Coordinates are stored as two bytes, high byte first, in steps of 1/128 pixel: 0, 128 is 128
    // / 128 = 1.0 and 1, 0 is 256 / 128 = 2.0.
    EXPECT_EQ(first.cameras[0]->globs[0].x, 1.0f);
    EXPECT_EQ(first.cameras[0]->globs[0].y, 2.0f);
    // The largest two-byte value, 0xffff, must survive as 65535 / 128, just under 512, which would
    // go wrong if the bytes were read as a signed number.
    EXPECT_EQ(first.cameras[0]->globs[1].x, 65535 / 128.0f);
    EXPECT_EQ(first.cameras[0]->globs[1].y, 0.5f);
    EXPECT_EQ(first.cameras[1]->globs.count(), 0);
    const VhRDFrame& second = *set.frames[1];
    EXPECT_EQ(second.frameNumber, 2);
    // An hours byte of 255 marks the frame as having no timecode.
    EXPECT_TRUE(second.noTimecode);
    EXPECT_EQ(second.cameras[0]->globs.count(), 0);
    ASSERT_EQ(second.cameras[1]->globs.count(), 1);
    EXPECT_EQ(second.cameras[1]->globs[0].x, 1 / 128.0f);
    EXPECT_EQ(second.cameras[1]->globs[0].y, 2 / 128.0f);
}

TEST_F(RawConversionTest, ReadsTheHeaderlessFormAsFourCameras)
{
    // The data starts directly with the first camera's list: one glob at (1, 1), then three empty
    // lists. These 12 bytes make exactly one frame of four cameras.
    const std::string glob = directory.write("old.glb", bytes({0, 1, 0, 128, 0, 128, 0, 0, 0, 0, 0, 0}));
    const std::string raw = directory.file("out.raw");
    std::ostringstream messages;
    // The third argument selects the headerless form; with false, the leading 0, 1 would be taken
    // as a camera count, as in the tests that pass a short header.
    ASSERT_EQ(convertGlobDataToRaw(glob.c_str(), raw.c_str(), true, true, messages),
              RawConversionEnd::Converted);
    VhRawData set;
    ASSERT_TRUE(readRawDataFile(set, VtStr(raw.c_str())));
    EXPECT_EQ(set.cameraCount, 4);
    ASSERT_EQ(set.frameCount, 1);
    // This form holds no timecode blocks, so the frame must come back marked as having none.
    EXPECT_TRUE(set.frames[0]->noTimecode);
    EXPECT_EQ(set.frames[0]->globCount(), 1);
}

TEST_F(RawConversionTest, EndsAtADamagedFrameKeepingTheFramesBefore)
{
    // One camera; the first frame has one glob at (1, 1). The second announces two globs, which
    // need eight bytes, but only two follow.
    const std::string glob =
        directory.write("cut.glb", bytes({0, 1, 0, 1, 0, 128, 0, 128, 0, 2, 0, 128}));
    const std::string raw = directory.file("out.raw");
    std::ostringstream messages;
    ASSERT_EQ(convertGlobDataToRaw(glob.c_str(), raw.c_str(), false, true, messages),
              RawConversionEnd::Converted);
    // The read error appears twice because the damaged frame is met once while counting and again
    // while converting. The result is still Converted, with the one whole frame kept.
    EXPECT_EQ(messages.str(),
              "Determining frame count\nError reading glob data file\n1 frames in the globs file.\n"
              "Error reading glob data file\n");
    VhRawData set;
    ASSERT_TRUE(readRawDataFile(set, VtStr(raw.c_str())));
    EXPECT_EQ(set.frameCount, 1);
}

TEST_F(RawConversionTest, RefusesInputsAndOutputsItCannotUse)
{
    // One camera and one empty list, the smallest input here that counts as a frame.
    const std::string good = directory.write("good.glb", bytes({0, 1, 0, 0}));
    // Read as a camera count, 0x03e9 is 1001, which the header check refuses.
    const std::string badHeader = directory.write("bad.glb", bytes({0x03, 0xe9}));
    const std::string missing = directory.file("missing.glb");
    struct Case
    {
        const char* name;
        std::string glob;
        std::string raw;
        RawConversionEnd end;
        std::string messages;
        // Tells apart the two ways of reporting: input problems are written to the message stream,
        // while the failure to write the raw file arrives as an error in VtDefaultStatus.
        bool statusError;
    };
    const std::vector<Case> cases = {
        {"missing input", missing, directory.file("a.raw"), RawConversionEnd::CannotOpenInput,
         "Determining frame count\nCouldn't open " + missing + "\n", false},
        {"bad header", badHeader, directory.file("b.raw"), RawConversionEnd::BadHeader,
         "Determining frame count\nInvalid glob file: invalid camera count\n", false},
        {"output in a missing directory", good, directory.file("none/c.raw"),
         RawConversionEnd::ReaderError,
         "Determining frame count\n1 frames in the globs file.\n", true},
    };
    for (const Case& c : cases) {
        // Without this, an error left by one case would count for the next.
        VtDefaultStatus.clear();
        std::ostringstream messages;
        EXPECT_EQ(convertGlobDataToRaw(c.glob.c_str(), c.raw.c_str(), false, true, messages), c.end)
            << c.name;
        EXPECT_EQ(messages.str(), c.messages) << c.name;
        // first() is null when there is no message, so it is tested before isError() is called on
        // it.
        EXPECT_EQ(VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError(),
                  c.statusError)
            << c.name;
    }
}

}  // namespace
