/*
 * Tests reading, writing and editing sets of raw camera frames in a text and a binary form. A set
 * keeps its frames in a table where frame n sits at position n - 1 and gaps are null, with a
 * separate count of the frames present. Helpers build sets in memory or assemble file bytes by
 * hand, so the layouts are checked independently of the reader. A failed read leaves the set empty
 * and a chain of status texts, innermost cause first. Most tests fill the toolkit services before
 * they touch a file or stream.
 */
#include "capture/raw_data_file.h"

#include "tests/support/temp_dir.h"
#include "toolkit/status.h"
#include "tests/support/test_services.h" // each test fills the file checks as a program does
#include "tests/support/work_cost.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// Every message of the default status, oldest first; the status is cleared.
VhRDFrame makeFrame(int number, std::vector<std::vector<VhRDGlob>> cameras, VtPackedTimecode timecode = -1)
{
    VhRDFrame frame;
    frame.frameNumber = number;
    // A negative timecode means none: the frame then keeps the state it was constructed with.
    if (timecode >= 0) {
        frame.timecode = timecode;
        frame.noTimecode = false;
    }
    frame.setCameraCount(static_cast<int>(cameras.size()));
    for (int c = 0; c < static_cast<int>(cameras.size()); ++c) {
        VhRDCamera& camera = frame.cameraAt(c);
        camera.globs.resize(static_cast<int>(cameras[c].size()));
        for (size_t g = 0; g < cameras[c].size(); ++g)
            camera.globs[static_cast<int>(g)] = cameras[c][g];
    }
    return frame;
}

// Frames are placed by their own number, so a list with frames 1, 2 and 5 gives a table of five
// positions.
VhRawData makeSet(int type, const std::vector<VhRDFrame>& frames)
{
    VhRawData set;
    set.fileType = type;
    for (const VhRDFrame& frame : frames)
        setRawDataFrame(set, frame);
    return set;
}

std::string written(const VhRawData& set)
{
    std::ostringstream out;
    writeRawData(set, out);
    return out.str();
}

VhRawData readText(const std::string& text)
{
    std::istringstream in(text);
    VhRawData set;
    readRawData(set, in);
    return set;
}

// Writes the low byte first, so 192 becomes the bytes c0 00. The shift is not masked, which suits
// values up to 65535.
std::string le16(unsigned v)
{
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

std::string le32(int v)
{
    // Unsigned arithmetic keeps the shifts free of sign bits.
    const unsigned u = static_cast<unsigned>(v);
    return std::string{static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                       static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24)};
}

// The byte 6 is the length of the fields behind it: two bytes for the cameras and four for the
// frames. Frame heads in the tests below follow the same pattern, with 4 for a bare frame number
// and 5 when a timecode byte is added.
std::string binaryHead(int cameras, int frames)
{
    return std::string("Vyr Raw Data File Binary\nv1.00\n") + '\x06' + le16(cameras) + le32(frames);
}

TEST(RawDataFileTest, WritesTheTextFrameLayout)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    const VhRawData set = makeSet(VhRawData::kText, {makeFrame(12, {{{4, 100.5f, 200.25f}, {1, 5.25f, 7.0f}}, {}},
                                                               VtPackTimecode(1, 0, 0, 5, 0))});
    // The order is camera count, frame count, then per frame its number with the timecode and, for
    // each camera, the number of globs before the globs themselves. Coordinates have four decimals
    // and are padded on the right to eight characters, which explains the blanks at the line end
    // after 7.0000.
    EXPECT_EQ(written(set), "2\n1\n12 01:00:00:05\n2\n4 100.5000 200.2500\n1 5.2500   7.0000  \n0\n");

    const VhRawData back = readText(written(set));
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_EQ(back.frameCount, 1);
    EXPECT_TRUE(back == set);
    // Frame 12 sits at position 11. Its second camera saw nothing but must still exist after
    // reading.
    EXPECT_EQ(back.frames[11]->cameras[1]->globs.count(), 0);
}

TEST(RawDataFileTest, BinaryCoordinatesAreClampedSteps)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    VhRawData set =
        makeSet(VhRawData::kBinary, {makeFrame(1, {{{5, -3.0f, 600.0f}, {1, 1.5f, 0.0078125f}}})});
    const std::string bytes = written(set);
    // Binary coordinates are stored in steps of 1/128 in 16 bits: 1.5 becomes 192 and 0.0078125
    // becomes 1. Values outside the range are clamped, so -3 becomes 0 and 600 becomes 65535.
    const std::string expected = binaryHead(1, 1) + '\x04' + le32(1) + le16(2) + le16(0) + le16(65535) +
                                 le16(192) + le16(1);
    EXPECT_EQ(bytes, expected);

    std::istringstream in(bytes);
    VhRawData back;
    readRawData(back, in);
    ASSERT_TRUE(takeStatusTexts().empty());
    EXPECT_EQ(back.fileType, VhRawData::kBinary);
    const VhRDGlob& glob = back.frames[0]->cameras[0]->globs[0];
    // The pixel count 5 is not part of the binary form, so it comes back as 1. The clamped 65535
    // reads as 65535 / 128, about 511.992.
    EXPECT_EQ(glob.pixelCount, 1);
    EXPECT_EQ(glob.x, 0.0f);
    EXPECT_NEAR(glob.y, 511.99f, 0.01f);
}

TEST(RawDataFileTest, TextToBinaryToTextIsIdentical)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    // The text is chosen to pass through the binary form without loss: the coordinates are
    // multiples of 1/128 and the pixel counts are 1, the value a binary read supplies.
    const std::string text = "2\n3\n1 10:20:30:15\n1\n1 10.2500  20.5000 \n0\n2\n2\n1 3.0000   4.0000  \n"
                             "1 5.0000   6.0000  \n0\n3\n0\n0\n";
    TempDir dir;
    const std::string textPath = dir.write("in.txt", text);
    VhRawData set;
    ASSERT_TRUE(readRawDataFile(set, VtStr(textPath.c_str()))) << takeStatusTexts().size();
    ASSERT_EQ(set.frameCount, 3);

    // The file type stored in the set decides which form the writer produces, so changing it here
    // is what converts the data.
    set.fileType = VhRawData::kBinary;
    const std::string binaryPath = dir.file("raw.gz");
    ASSERT_TRUE(writeRawDataFile(set, VtStr(binaryPath.c_str())));
    VhRawData binary;
    ASSERT_TRUE(readRawDataFile(binary, VtStr(binaryPath.c_str())));
    EXPECT_EQ(binary.fileType, VhRawData::kBinary);

    binary.fileType = VhRawData::kText;
    EXPECT_EQ(written(binary), text);
}

TEST(RawDataFileTest, BadFramesLeaveAnEmptySet)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages;
    };
    // The messages follow the way out of the nested readers, from glob to camera to frame. In the
    // third camera case the first two cameras are empty and the glob of the third lacks its y, so
    // camera 2 is named as the last good one. The huge frame numbers must be refused before the
    // table is sized by them. In the last binary case two globs are announced, but the data ends
    // after the x of the second.
    const Case cases[] = {
        {"duplicate", "1\n2\n1\n0\n1\n0\n",
         {"Duplicate frame number.", "The last successfully read frame was 1."}},
        {"frame zero", "1\n1\n0\n0\n", {"Invalid frame number."}},
        {"huge frame", "1\n1\n2000000000\n0\n",
         {"Invalid frame number.", "An error occurred while reading the first frame."}},
        {"frame past the limit", "1\n2\n1\n0\n10000001\n0\n",
         {"Invalid frame number.", "The last successfully read frame was 1."}},
        {"too many cameras", "1001\n1\n1\n", {"Invalid number of cameras."}},
        {"glob count", "1\n1\n1\n70000\n",
         {"Error reading number of globs for camera.", "Cannot read data for camera.",
          "An error occurred reading the first camera.", "Unable to read frame data.",
          "An error occurred while reading the first frame."}},
        {"third camera", "3\n1\n4\n0\n0\n1\n1 2\n",
         {"Error reading value for y.", "Unable to read data for glob.", "Cannot read data for camera.",
          "The last successfully read camera was 2.", "Unable to read frame data.",
          "An error occurred while reading the first frame."}},
        {"coordinate beyond a float", "2\n1\n1\n1\n1 2 3\n1\n1 4\n1e39\n",
         {"Line 8: Invalid floating point value for the glob.", "Unable to read data for glob.",
          "Cannot read data for camera.", "The last successfully read camera was 1.",
          "Unable to read frame data.", "An error occurred while reading the first frame."}},
        {"binary huge frame", binaryHead(0, 1) + '\x04' + le32(2000000000),
         {"Invalid frame number.", "An error occurred while reading the first frame."}},
        {"binary cameras", binaryHead(1001, 1), {"Invalid number of cameras."}},
        {"binary timecode", binaryHead(0, 1) + '\x05' + le32(3) + '\x02',
         {"Invalid timecode for frame 3", "Unable to read frame header.",
          "An error occurred while reading the first frame."}},
        {"binary glob", binaryHead(1, 1) + '\x04' + le32(1) + le16(2) + le16(1) + le16(2) + le16(3),
         {"Hit end of file.", "Cannot read Y coordinate.", "Unable to read glob 2", "Cannot read camera 1",
          "Unable to read frame data."}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        VhRawData set;
        readRawData(set, in);
        // Frames read before the fault are thrown away too: in the duplicate case frame 1 was
        // good, yet the set ends up empty.
        EXPECT_EQ(set.frames.count(), 0) << c.name;
        EXPECT_EQ(set.frameCount, 0) << c.name;
        EXPECT_EQ(takeStatusTexts(), c.messages) << c.name;
    }
}

// Runs the same read at several multiples of a base size and requires the work to grow no faster
// than the size. One high frame number isolates the cost of the table; the full file adds the cost
// of the frames.
TEST(RawDataFileTest, FrameTableCostGrowsInProportionToTheHighestFrameNumber)
{
    // A file of one frame with a high number (the table is indexed by frame number), and a
    // file of every frame up to a number, in both forms.
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        std::string (*file)(int n);
        int n; // at 1x
    };
    const Case cases[] = {
        {"text, one high frame", [](int n) { return "1\n1\n" + std::to_string(n) + "\n0\n"; }, 62500},
        {"binary, one high frame", [](int n) { return binaryHead(0, 1) + '\x04' + le32(n); }, 62500},
        {"text, every frame",
         [](int n) {
             std::string text = "1\n" + std::to_string(n) + "\n";
             for (int f = 1; f <= n; ++f) text += std::to_string(f) + "\n0\n";
             return text;
         },
         8000},
    };
    for (const Case& c : cases) {
        test_support::expectLinearCost(c.name, [&](int multiple) {
            const int n = c.n * multiple;
            std::istringstream in(c.file(n));
            VhRawData set;
            // The input text is built beforehand, so the tally covers the reading alone.
            const VtWorkTally work = test_support::workOf([&] { readRawData(set, in); });
            EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{}) << c.name;
            EXPECT_EQ(set.frames.count(), n) << c.name;
            EXPECT_NE(set.frames[n - 1], nullptr) << c.name;
            // The table changes its block a few times, not once per step of 500.
            EXPECT_LE(work.arrayBlocks, 2u * set.frameCount + 60) << c.name;
            // This is the cost that is compared between sizes. Growing by a fixed 500 positions
            // would mean 125 block changes for 62500 frames, above the bound of 62 for a file with
            // one frame, and the elements copied would rise with the square of the size.
            return work.elementsCarried;
        });
    }
}

TEST(RawDataFileTest, TimecodeForms)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    // Binary head of length 5 with byte 4 zero: no timecode. Text: unparsable timecode warns.
    std::istringstream binary(binaryHead(0, 1) + '\x05' + le32(3) + '\x00');
    VhRawData set;
    readRawData(set, binary);
    ASSERT_TRUE(takeStatusTexts().empty());
    EXPECT_TRUE(set.frames[2]->noTimecode);

    // No cameras, one frame, number 7. A timecode that cannot be parsed costs a warning but not
    // the frame, which is kept without a timecode.
    const VhRawData text = readText("0\n1\n7 not a timecode\n");
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Unable to convert \"not a timecode\" to timecode."});
    ASSERT_EQ(text.frames.count(), 7);
    EXPECT_TRUE(text.frames[6]->noTimecode);
}

TEST(RawDataFileTest, SetOperations)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    VhRawData set = makeSet(VhRawData::kText, {makeFrame(1, {{}}), makeFrame(2, {{}}), makeFrame(5, {{}})});
    EXPECT_EQ(set.frames.count(), 5);
    EXPECT_EQ(set.frames[2], nullptr);
    // The search steps over the empty positions 3 and 4. Frame numbers start at 1, so 0 is free to
    // mean that there is no such frame.
    EXPECT_EQ(previousRawDataFrameNumber(set, 5), 2);
    EXPECT_EQ(previousRawDataFrameNumber(set, 1), 0);
    EXPECT_EQ(nextRawDataFrameNumber(set, 2), 5);
    EXPECT_EQ(nextRawDataFrameNumber(set, 5), 0);
    EXPECT_EQ(firstRawDataFrameNumber(set), 1);

    // A taken number is replaced; the count stays.
    setRawDataFrame(set, makeFrame(2, {{{3, 1.0f, 1.0f}}}));
    EXPECT_EQ(set.frameCount, 3);
    EXPECT_EQ(set.frames[1]->globCount(), 1);

    VhRawData tail = makeSet(VhRawData::kText, {makeFrame(1, {{}}), makeFrame(2, {{}}), makeFrame(3, {{}})});
    VhRawData head = makeSet(VhRawData::kText, {makeFrame(10, {{}})});
    // Appended frames are moved behind the highest number of the first set: with frame 10 there, 1
    // to 3 become 11 to 13. The number inside the frame has to change along with its position, or
    // the two would disagree.
    appendRawData(head, tail);
    EXPECT_EQ(head.frameCount, 4);
    for (int n = 11; n <= 13; ++n) {
        ASSERT_NE(head.frames[n - 1], nullptr) << n;
        EXPECT_EQ(head.frames[n - 1]->frameNumber, n);
    }

    // One camera against two: the append is refused as a whole and the target keeps its four
    // frames.
    VhRawData twoCameras = makeSet(VhRawData::kText, {makeFrame(1, {{}, {}})});
    appendRawData(head, twoCameras);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Cannot append raw data with differing number of cameras."});
    EXPECT_EQ(head.frameCount, 4);

    VhRawData copy = head;
    EXPECT_TRUE(copy == head);
    // Changing the copy must leave the original alone. If both shared their frames, the new camera
    // would appear in both and the sets would still compare equal.
    addRawDataCameras(copy, 1);
    EXPECT_FALSE(copy == head);
    // Position 10 holds frame 11. Camera ids count from 1, so the added camera at position 1 has
    // the id 2.
    EXPECT_EQ(copy.frames[10]->cameras[1]->id, 2);
}

} // namespace
