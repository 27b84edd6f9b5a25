// The shipped recording through the reverse conversion and back through the built rawconv.

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/tools/tool_run.h"
#include "tools/rawconv/raw_conversion.h"

#include "capture/raw_data_file.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const std::string kRecording = std::string(MOKAR_SAMPLE_CAPTURE_DIR) + "/capture.glb";

TEST(RawconvRoundTripTest, ShippedRecordingComesBackByteForByte)
{
    // The conversion runs inside this process and needs the services, while the two programs run
    // as processes of their own.
    test_support::fillTestToolkitServices();
    const std::string original = test_support::fileText(kRecording);
    // An unreadable recording would give an empty text, and the byte comparison below could then
    // pass without proving anything.
    ASSERT_FALSE(original.empty());
    test_support::TempDir directory("rawconv_round_trip");
    // Listed before any conversion, as the reference for the listing of the file that comes back.
    const tool_test::ToolResult originalListing =
        tool_test::runTool(SPOTLIST_PROGRAM, {kRecording}, directory);
    ASSERT_EQ(originalListing.status, 0);
    // Two full lines of 14 characters and the start of the third make up the 30 compared.
    EXPECT_EQ(originalListing.out.substr(0, 30), "1 10:00:00:00\n2 10:00:00:01\n3 ");

    // Only the name differs, and everything below must hold for both, including that the reader
    // sees a binary file.
    for (const char* rawName : {"capture.raw", "capture.raw.gz"}) {
        // The status is shared by both rounds, and its text is printed if the conversion fails.
        VtDefaultStatus.clear();
        const std::string raw = directory.file(rawName);
        std::ostringstream messages;
        ASSERT_EQ(convertGlobDataToRaw(kRecording.c_str(), raw.c_str(), false, true, messages),
                  RawConversionEnd::Converted)
            << rawName << ": " << statusMessageText(VtDefaultStatus).c_str();
        EXPECT_EQ(messages.str(), "Determining frame count\n300 frames in the globs file.\n") << rawName;

        VhRawData set;
        ASSERT_TRUE(readRawDataFile(set, VtStr(raw.c_str()))) << rawName;
        EXPECT_EQ(set.fileType, VhRawData::kBinary) << rawName;
        EXPECT_EQ(set.frameCount, 300) << rawName;
        EXPECT_EQ(set.cameraCount, 6) << rawName;

        // Both rounds write to the same name, so the second has to replace the first one's file
        // completely for the comparison to hold.
        const std::string back = directory.file("back.glb");
        const tool_test::ToolResult conversion =
            tool_test::runTool(RAWCONV_PROGRAM, {raw, back}, directory);
        EXPECT_EQ(conversion.status, 0) << rawName;
        // One line for each hundredth of the 300 frames, and no warning, which shows that no glob
        // was dropped on the way.
        EXPECT_EQ(conversion.err, "Generating frame 100\nGenerating frame 200\nGenerating frame 300\n")
            << rawName;
        // Both files carry the block header with the timecode flag, so every byte agrees.
        EXPECT_TRUE(test_support::fileText(back) == original) << rawName;

        const tool_test::ToolResult listing = tool_test::runTool(SPOTLIST_PROGRAM, {back}, directory);
        EXPECT_EQ(listing.status, 0) << rawName;
        EXPECT_EQ(listing.out, originalListing.out) << rawName;
    }
}

}  // namespace
