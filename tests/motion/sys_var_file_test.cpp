/*
 * Writes motions as text, binary and gzip files, reads them back and expects equal motions. Other
 * tests edit written text or assemble bytes by hand to give the reader bad versions, frame orders
 * and counts. A failed read must leave an empty motion and end with a message naming the file,
 * while a failed save must leave the earlier file as it was. Save problems go to the status passed
 * in, but reader messages and frame details go to the default status, so tests empty that between
 * steps.
 */
#include "motion/sys_var_file.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::fileText;
using test_support::TempDir;

// count values per frame, frame numbers as given, value v of frame n = n + v / 10.
VaMotion makeMotion(const std::vector<int>& numbers, int count)
{
    VaMotion motion;
    motion.setSysVarCountField(count);
    for (int n : numbers) {
        VaFrame frame(n, count);
        for (int v = 0; v < count; ++v) frame[v] = static_cast<float>(n) + static_cast<float>(v) / 10.0f;
        motion.addFrame(frame);
    }
    return motion;
}

std::vector<int> numbers(const VaMotion& motion)
{
    std::vector<int> result;
    for (int i = 0; i < motion.frameCount(); ++i) result.push_back(motion.frameAt(i)->frameId());
    return result;
}

// Gives the file's bytes without touching the disk, so that tests can alter them before storing
// them with dir.write.
std::string written(const VaMotion& motion)
{
    std::ostringstream out;
    VtStatus status;
    motion.write(out, status);
    EXPECT_FALSE(status.hasMessages());
    return out.str();
}

// Puts the most significant byte first, as the binary format stores its integers: 65536 becomes 0,
// 1, 0, 0.
std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

class SysVarFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without its directory.
        ASSERT_TRUE(dir.ok());
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // The fixture is constructed anew for each test, so no test sees another's files.
    TempDir dir{"motion_file"};
};

TEST_F(SysVarFileTest, BinaryRecordSizeFollowsTimecodesAndTags)
{
    struct Case
    {
        const char* name;
        bool timecode;
        bool tag;
        int recordSize;
    };
    // One timecode adds 6 bytes to the plain 19, and the tag A with value 1 adds 5. Only one of
    // the two frames has the extra, yet both records take the larger size, because the records of
    // a file are equally long.
    const Case cases[] = {{"plain", false, false, 19}, {"one timecode", true, false, 25}, {"one tag", false, true, 24}};
    for (const Case& c : cases) {
        VaMotion motion = makeMotion({1, 2}, 3);
        motion.setFileType(VaMotion::kBinary);
        if (c.timecode) motion.frameAt(1)->setTimecode("master", VtPackTimecode(1, 2, 3, 4, 30), 0.5f);
        if (c.tag) setTagValue(motion.frameAt(0)->tagListRef(), "A", "1");
        EXPECT_EQ(motion.binaryRecordSize(motion.binaryTimecodeFlag()), c.recordSize) << c.name;

        const std::string path = dir.file(std::string(c.name) + ".sv");
        VtStatus status;
        motion.save(path.c_str(), status);
        EXPECT_FALSE(status.hasMessages()) << c.name;
        const std::string text = fileText(path);
        // After the two header lines come 12 bytes, a length of 8 and the two counts. Then follow
        // 4 bytes for the next block's length of 6, and the block itself: the end byte of the
        // empty tag text, the record size in 4 bytes and one more byte. The plain case adds up to
        // 38 + 22 + 2 * 19 = 98.
        EXPECT_EQ(text.size(), std::string("Vyr System Variable File Binary\nv1.00\n").size() + 12 + 4 + 6 + 2 * c.recordSize)
            << c.name;
        VaMotion read;
        readMotionFile(read, path.c_str(), 0.0f);
        EXPECT_TRUE(takeStatusTexts().empty()) << c.name;
        EXPECT_EQ(read.fileType(), VaMotion::kBinary) << c.name;
        EXPECT_TRUE(read == motion) << c.name;
    }
}

TEST_F(SysVarFileTest, ExtraBlockHoldsTheMotionTags)
{
    VaMotion motion = makeMotion({1}, 1);
    motion.setFileType(VaMotion::kBinary);
    motion.setFrameRate(120.0f);
    motion.setTimecodeRate(30.0f);
    const std::string text = written(motion);
    const std::string tags = "FRAME_RATE:120.000000\nTIMECODE_RATE:30.000000\n";
    // In the binary block a tag is name, colon and value without a blank, one per line, and a zero
    // byte ends the list.
    EXPECT_NE(text.find(tags + std::string(1, '\0')), std::string::npos);
    std::istringstream in(text);
    // Both output pointers may be null when just the verdict is wanted.
    EXPECT_TRUE(checkSysVarFileHeader(in, nullptr, nullptr));
}

TEST_F(SysVarFileTest, TextFileReadsBackWithTimecodesTagsAndRates)
{
    // The gap between 2 and 5 must survive, since reading does not renumber.
    VaMotion motion = makeMotion({1, 2, 5}, 4);
    motion.frameAt(1)->setTimecode("master", VtPackTimecode(1, 2, 3, 4, 0), 0.5f);
    setTagValue(motion.frameAt(2)->tagListRef(), "note", "two words");
    motion.setFrameRate(120.0f);
    const std::string path = dir.file("motion.sv");
    VtStatus status;
    motion.save(path.c_str(), status);
    EXPECT_FALSE(status.hasMessages());
    // The text format puts a blank after the colon, unlike the binary block.
    EXPECT_NE(fileText(path).find("\nFRAME_RATE: 120.000000\n"), std::string::npos);
    VaMotion read;
    readMotionFile(read, path.c_str(), 0.0f);
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_TRUE(read == motion);
}

TEST_F(SysVarFileTest, CompressedFileReadsBackEqual)
{
    for (int type : {VaMotion::kText, VaMotion::kBinary}) {
        VaMotion motion = makeMotion({1, 2, 3}, 5);
        motion.setFileType(type);
        // The .gz name asks for compression; the file type still chooses text or binary inside it,
        // so both are tried.
        const std::string path = dir.file(type == VaMotion::kText ? "x1.gz" : "x2.gz");
        VtStatus status;
        motion.save(path.c_str(), status);
        EXPECT_FALSE(status.hasMessages()) << type;
        EXPECT_EQ(fileText(path).substr(0, 2), "\x1f\x8b") << type; // gzip magic
        VaMotion read;
        readMotionFile(read, path.c_str(), 0.0f);
        EXPECT_TRUE(takeStatusTexts().empty()) << type;
        EXPECT_TRUE(read == motion) << type;
    }
}

TEST_F(SysVarFileTest, FailedSaveLeavesTheEarlierFile)
{
    const std::string path = dir.file("keep.sv");
    VaMotion first = makeMotion({1}, 2);
    // One status serves both saves. The later check expects a single message in it, so the first
    // save must add none.
    VtStatus status;
    first.save(path.c_str(), status);
    const std::string before = fileText(path);
    ASSERT_FALSE(before.empty());

    // 256 tag pairs do not fit a binary record.
    VaMotion second = makeMotion({1, 2}, 2);
    second.setFileType(VaMotion::kBinary);
    // The tags sit on the second frame, so frame 1 can be written and the failure comes midway
    // through the file.
    for (int i = 0; i < 256; ++i) setTagValue(second.frameAt(1)->tagListRef(), VtStr("t").appendFormat("%d", i), "v");
    second.save(path.c_str(), status);
    // The caller's status names the file, while the default status names the frame that failed.
    EXPECT_EQ(statusTexts(status), (std::vector<std::string>{"Unable to save file \"" + path + "\"."}));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Unable to write frame 2."});
    EXPECT_EQ(fileText(path), before);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file(""))) ++entries;
    EXPECT_EQ(entries, 1); // no temporary left behind
}

TEST_F(SysVarFileTest, ReaderRefusesBadFrameOrders)
{
    struct Case
    {
        const char* name;
        std::vector<int> numbers;
        int announced;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"duplicate", {1, 2, 2}, 3, "Duplicate frame #2 in file."},
        {"descending", {1, 3, 2}, 3, "Frame 2 comes after frame 3."},
        {"missing frame", {1, 2, 3, 4}, 5, "Unable to read frame.  Last successfully read frame was 4."},
    };
    for (const Case& c : cases) {
        // A new motion is written as text, so its count lines can be replaced as strings.
        std::string text = written(makeMotion(c.numbers, 2));
        // The frame count is followed by the value count on its own line. With four frames
        // "4\n2\n" becomes "5\n2\n", so the reader runs out after frame 4. In the other two cases
        // the announced count is the real one and the text stays the same.
        const std::string counts = std::to_string(c.numbers.size()) + "\n2\n";
        text.replace(text.find(counts), counts.size(), std::to_string(c.announced) + "\n2\n");
        const std::string path = dir.write("f", text);
        // Starting with a frame shows that the failed read empties the motion.
        VaMotion read = makeMotion({9}, 1);
        readMotionFile(read, path.c_str(), 0.0f);
        const std::vector<std::string> messages = takeStatusTexts();
        ASSERT_GE(messages.size(), 2u) << c.name;
        // The precise cause is the message before the last; the closing one names the file.
        EXPECT_EQ(messages[messages.size() - 2], c.message) << c.name;
        EXPECT_EQ(messages.back(), "Unable to read file '" + path + "'.") << c.name;
        EXPECT_TRUE(read.isEmpty()) << c.name;
    }
}

TEST_F(SysVarFileTest, HeaderCases)
{
    struct Case
    {
        const char* name;
        std::string header;
        int type;
        std::vector<std::string> messages;
    };
    // Any refusal sets the type to 0, while text gives 1 and binary 2. Version 1.99 passes and
    // 2.00 does not. The title line must match to its end, so a trailing blank or a carriage
    // return is refused.
    const std::vector<Case> cases = {
        {"text 1.99", "Vyr System Variable File\nv1.99\n", 1, {}},
        {"binary", "Vyr System Variable File Binary\nv1.00\n", 2, {}},
        {"2.00", "Vyr System Variable File\nv2.00\n", 0,
         {"Unsupported datafile version 2.00.  Application uses version 1.00."}},
        {"trailing blank", "Vyr System Variable File \nv1.00\n", 0, {"Invalid datafile header id."}},
        {"carriage return", "Vyr System Variable File\r\nv1.00\n", 0, {"Invalid datafile header id."}},
        {"long line", std::string(81, 'x') + "\nv1.00\n", 0, {"Error reading file."}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.header);
        // Starting from -1 proves that a refused header really writes 0.
        int type = -1;
        float version = 0.0f;
        EXPECT_EQ(checkSysVarFileHeader(in, &version, &type), c.messages.empty()) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(takeStatusTexts(), c.messages) << c.name;
    }
    // The same version rule must hold for a whole file: 1.99 reads back equal to the motion
    // written.
    std::string older = written(makeMotion({1, 2}, 2));
    older.replace(older.find("v1.00"), 5, "v1.99");
    VaMotion readOlder;
    readMotionFile(readOlder, dir.write("v199", older).c_str(), 0.0f);
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_TRUE(readOlder == makeMotion({1, 2}, 2));

    // The counts of 0 are never the reason for refusal here, as the version stops the read first.
    // Each level adds its own message, from the version check up to the file.
    const std::string path = dir.write("v2", "Vyr System Variable File\nv2.00\n0\n0\n");
    VaMotion read;
    readMotionFile(read, path.c_str(), 0.0f);
    EXPECT_EQ(takeStatusTexts(),
              (std::vector<std::string>{"Unsupported datafile version 2.00.  Application uses version 1.00.",
                                        "Unable to validate datafile header.", "Not a valid Vyr System Variable File."}));
    EXPECT_EQ(read.fileType(), 0);
}

TEST_F(SysVarFileTest, SkipFractionKeepsEveryOtherFrame)
{
    for (int type : {VaMotion::kText, VaMotion::kBinary}) {
        VaMotion motion = makeMotion({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2);
        motion.setFileType(type);
        const std::string path = dir.write("skip", written(motion));
        VaMotion half;
        // A skip fraction of 0.5 drops every second frame and keeps the first, so 1 to 10 becomes
        // 1, 3, 5, 7, 9.
        readMotionFile(half, path.c_str(), 0.5f);
        EXPECT_TRUE(takeStatusTexts().empty()) << type;
        EXPECT_EQ(numbers(half), (std::vector<int>{1, 3, 5, 7, 9})) << type;
        VaMotion all;
        readMotionFile(all, path.c_str(), 0.0f);
        EXPECT_EQ(all.frameCount(), 10) << type;
        VaMotion first;
        // Even a fraction of 1 keeps the first frame, so the motion is not empty.
        readMotionFile(first, path.c_str(), 1.0f);
        EXPECT_EQ(numbers(first), std::vector<int>{1}) << type;
    }
}

TEST_F(SysVarFileTest, CountsFromTheFileAreCheckedBeforeTheySizeAnything)
{
    const std::string binaryHeader = "Vyr System Variable File Binary\nv1.00\n";
    const std::string textHeader = "Vyr System Variable File\nv1.00\n";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::string zero(1, '\0');
    // Zero bytes fill the file to 100, so it does not stop right after the count being tested. The
    // longest prefix is 60 bytes, so nothing is cut off.
    auto pad = [](std::string s) {
        s.resize(100, '\0');
        return s;
    };
    // 0x7fffffff is 2147483647, the largest 32-bit int, and 100 bytes cannot hold that many
    // frames. In the binary cases be32(8) introduces the two counts and be32(6) the block with the
    // record size. A record size under 4 is refused as well, and the last case puts the huge
    // number in place of the first block's length.
    const std::vector<Case> cases = {
        {"binary frame count", pad(binaryHeader + be32(8) + be32(0x7fffffff) + be32(3)), "Invalid frame count"},
        {"text frame count", pad(textHeader + "2147483647\n3\n"), "Invalid frame count"},
        {"negative text frame count", textHeader + "-1\n3\n", "Invalid frame count"},
        {"variable count", pad(binaryHeader + be32(8) + be32(1) + be32(65536)),
         "Invalid number of system variables 65536."},
        {"negative variable count", textHeader + "1\n-2\n", "Invalid number of system variables -2."},
        {"record size", pad(binaryHeader + be32(8) + be32(1) + be32(3) + be32(6) + zero + be32(0x7fffffff) + zero),
         "Invalid frame record size 2147483647."},
        {"record size below 4", pad(binaryHeader + be32(8) + be32(1) + be32(3) + be32(6) + zero + be32(3) + zero),
         "Invalid frame record size 3."},
        {"block length", pad(binaryHeader + be32(0x7fffffff)), "Error reading 2147483647 bytes."},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("counts", c.bytes);
        // Resetting the peak first keeps memory used by earlier cases out of the measurement.
        allocation_counter::resetPeak();
        const allocation_counter::Snapshot before = allocation_counter::now();
        VaMotion read;
        readMotionFile(read, path.c_str(), 0.0f);
        const allocation_counter::Snapshot after = allocation_counter::now();
        // The read may add less than 1 MiB to the live bytes. Reserving room for 2147483647 items
        // before checking the count would go far beyond that.
        EXPECT_LT(after.peakBytes - before.liveBytes, 1u << 20) << c.name;
        const std::vector<std::string> messages = takeStatusTexts();
        // The cause may stand anywhere among the messages; only the closing one has a fixed place.
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end()) << c.name;
        EXPECT_EQ(messages.back(), "Unable to read file '" + path + "'.") << c.name;
        EXPECT_TRUE(read.isEmpty()) << c.name;
    }
}

TEST_F(SysVarFileTest, ScanningUtilities)
{
    std::vector<int> hundred;
    for (int n = 1; n <= 100; ++n) hundred.push_back(n);
    for (int type : {VaMotion::kText, VaMotion::kBinary}) {
        VaMotion motion = makeMotion(hundred, 3);
        motion.setFileType(type);
        const std::string path = dir.write("scan", written(motion));
        // Frame 50 lies inside the file, 101 just past its end and 0 before its start. Absent
        // numbers give false without leaving a message.
        EXPECT_TRUE(sysVarFileHasFrame(path.c_str(), 50)) << type;
        EXPECT_FALSE(sysVarFileHasFrame(path.c_str(), 101)) << type;
        EXPECT_FALSE(sysVarFileHasFrame(path.c_str(), 0)) << type;
        VtDArray<int> ids;
        // The ids come back in file order, in both formats.
        readSysVarFileFrameIds(path.c_str(), ids);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), hundred) << type;
        int frames = 0, sysVars = 0;
        EXPECT_TRUE(readSysVarFileCounts(path.c_str(), frames, sysVars)) << type;
        EXPECT_EQ(frames, 100);
        EXPECT_EQ(sysVars, 3);
        int fileType = 0;
        // The version pointer is null here, as only the type is asked for.
        EXPECT_TRUE(checkSysVarFile(path.c_str(), nullptr, &fileType));
        EXPECT_EQ(fileType, type);
        EXPECT_TRUE(takeStatusTexts().empty()) << type;
    }
    int frames = 0, sysVars = 0;
    const std::string absent = dir.file("absent");
    // An absent file gives false and one message in the default status.
    EXPECT_FALSE(readSysVarFileCounts(absent.c_str(), frames, sysVars));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Unable to open file '" + absent + "'."});
}

} // namespace
