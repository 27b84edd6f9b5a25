// tagconv run as a program on text glob id files written into a temporary directory.

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/tools/tool_run.h"

#include "capture/glob_id_binary_file.h"
#include "capture/glob_id_text_file.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tool_test::bytes;
using tool_test::runTool;

const std::string kProgram = TAGCONV_PROGRAM;
// The expected files begin with these exact bytes, newlines included, and the first record follows
// directly, so an input without records converts to the header alone.
const std::string kHeader = "Vyr Glob Identification File Binary\nv1.0\n";
const std::string kUsage = "Usage: tagconv <gid file> <new ids file>\n";

TEST(TagconvTest, WritesOneRecordPerFrameAndCameraWithIds)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string binary;
    };
    // A record is a three-byte frame id, a one-byte camera, a two-byte id count and two bytes per
    // id, high byte first. Frame 2 camera 3 gives 0 0 2, 3, 0 3, then 5, -1 as ff ff and 1000 as
    // 03 e8. Frame 1 camera 2 has a blank id line and gets no record.
    const std::vector<Case> cases = {
        {"three records, one without ids",
         "    1   1\n  1  2 12\n    1   2\n\n    2   3\n!5 -1 1000\n",
         kHeader + bytes({0, 0, 1, 1, 0, 3, 0, 1, 0, 2, 0, 12}) +
             bytes({0, 0, 2, 3, 0, 3, 0, 5, 0xff, 0xff, 0x03, 0xe8})},
        {"largest frame id and camera", "  16777215 255\n  7\n",
         kHeader + bytes({0xff, 0xff, 0xff, 0xff, 0, 1, 0, 7})},
        {"no records", "", kHeader},
    };
    for (const Case& c : cases) {
        test_support::TempDir directory("tagconv_test");
        const std::string in = directory.write("ids.gid", c.text);
        const std::string out = directory.file("ids.bin");
        const tool_test::ToolResult result = runTool(kProgram, {in, out}, directory);
        EXPECT_EQ(result.status, 0) << c.name;
        // Success has to be silent, so even a harmless warning on standard error fails the case.
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(test_support::fileText(out), c.binary) << c.name;
    }
}

TEST(TagconvTest, RefusesRecordsTheBinaryHeadCannotHold)
{
    const std::string kLimits =
        ": the binary glob id file holds frame ids below 16777216 and cameras up to 255.\n";
    std::string manyIds;
    // One id more than a two-byte count can hold, since that ends at 65535. The ids themselves are
    // valid, so only their number can cause the refusal.
    for (int i = 0; i < 65536; ++i) manyIds += "-1 ";
    struct Case
    {
        const char* name;
        std::string text;
        std::string err;
    };
    // Each value is one past its field: 16777216 needs a fourth frame byte and 256 a second camera
    // byte. The first case puts a valid record before the refused one, so the tool must not leave
    // a file holding just the earlier record.
    const std::vector<Case> cases = {
        {"frame 16777216", "    1   1\n  1\n  16777216   1\n  2\n",
         "Cannot write glob ids of frame 16777216 camera 1" + kLimits},
        {"camera 256", "    3 256\n  1\n", "Cannot write glob ids of frame 3 camera 256" + kLimits},
        {"65536 ids", "    4   2\n!" + manyIds + "\n",
         "Cannot write glob ids of frame 4 camera 2" + kLimits},
    };
    for (const Case& c : cases) {
        // A new directory per case means a file found at the output path can only come from this
        // run.
        test_support::TempDir directory("tagconv_test");
        const std::string in = directory.write("ids.gid", c.text);
        const std::string out = directory.file("ids.bin");
        const tool_test::ToolResult result = runTool(kProgram, {in, out}, directory);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_FALSE(tool_test::fileExists(out)) << c.name;
    }
}

TEST(TagconvTest, FailsWithoutWritingOnBadCommandLinesAndInputs)
{
    test_support::TempDir directory("tagconv_test");
    const std::string good = directory.write("good.gid", "    1   1\n  1\n");
    // The id line differs from the accepted ones in its spacing: ids there sit in columns three
    // characters wide, while the 2 here follows after a single space.
    const std::string bad = directory.write("bad.gid", "    1   1\n  1 2\n");
    const std::string missing = directory.file("missing.gid");
    const std::string out = directory.file("out.bin");
    // The directory "none" is not created, so opening this path for writing fails although the
    // input is good.
    const std::string unwritable = directory.file("none/out.bin");
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> messages;  // each appears in the error stream
        // Set where the whole error text is known. The other cases look for fragments, because the
        // text around them is not fixed here.
        bool onlyMessage = false;           // the error stream is the one message
    };
    const std::vector<Case> cases = {
        {"one argument", {good}, {kUsage}, true},
        {"three arguments", {good, out, out}, {kUsage}, true},
        {"missing input", {missing, out}, {"ERROR: ", "Unable to open \"" + missing + "\"."}},
        {"bad id line", {bad, out}, {"ERROR: ", "Invalid data file formatting."}},
        {"output not creatable", {good, unwritable}, {"Couldn't create " + unwritable + "\n"}, true},
    };
    for (const Case& c : cases) {
        const tool_test::ToolResult result = runTool(kProgram, c.arguments, directory);
        EXPECT_EQ(result.status, 1) << c.name;
        for (const std::string& message : c.messages)
            EXPECT_NE(result.err.find(message), std::string::npos) << c.name << ": " << result.err;
        if (c.onlyMessage) {
            EXPECT_EQ(result.err, c.messages.front()) << c.name;
        }
        // All cases share one directory, so a file left by one case would also fail those after
        // it. The case with the uncreatable path checks that nothing landed at the usual path
        // instead.
        EXPECT_FALSE(tool_test::fileExists(out)) << c.name;
    }
}

// The records of a binary glob id file, as text glob id records.
bool readBinaryRecords(const std::string& path, VhGlobIdRecords& records)
{
    std::FILE* file = openGlobIdFileForRead(path.c_str());
    if (file == nullptr) return false;
    // A null result means the header is right. The verdict is kept until the end instead of
    // returned at once, so the file is closed on either outcome.
    const bool headerRight = checkGlobIdFileHeader(file) == nullptr;
    int frameNumber = 0;
    int cameraNumber = 0;
    int count = 0;
    // A null block ends the loop without telling why, so a file that stops early just gives fewer
    // records. The caller has to compare the records with what it expects.
    while (unsigned char* block = readGlobIdRecord(file, frameNumber, cameraNumber, count)) {
        VhGIDFrameCam* record = new VhGIDFrameCam(frameNumber, cameraNumber, count);
        for (int i = 0; i < count; ++i) {
            const unsigned char* id = block + kGlobIdRecordHeadSize + 2 * i;
            // The high byte comes first, and the cast to short restores the sign: ff ff becomes
            // 65535 and then -1.
            record->ids[i] = static_cast<short>((id[0] << 8) | id[1]);
        }
        records.append(record);
        // id points into the block, so the block can be released only after the ids are copied
        // into the record.
        freeGlobIdRecord(block);
    }
    closeGlobIdFile(file);
    return headerRight;
}

TEST(TagconvTest, RecordsSurviveTheBinaryFileAndBack)
{
    test_support::fillTestToolkitServices();
    // Starts from an empty status, so that the check at the end of the test sees only messages
    // raised in between.
    VtDefaultStatus.clear();
    VhGlobIdRecords original;
    for (int frame = 1; frame <= 40; ++frame) {
        for (int camera = 1; camera <= 3; ++camera) {
            // Gives 120 records of 5 to 8 ids. Frame 1 camera 1 gets 5 + 2 % 4 = 7 ids: first 1,
            // then (7 + 1) % 1200 - 100 = -92, so negative ids take the trip too.
            VhGIDFrameCam* record = addGlobIdRecord(original, frame, camera, 5 + (frame + camera) % 4);
            for (int g = 0; g < record->ids.count(); ++g)
                record->ids[g] = static_cast<short>(g == 0 ? frame : (frame * 7 + g * camera) % 1200 - 100);
        }
    }
    // The same records go out under a plain and a .gz name, and the tool has to accept either as
    // input.
    for (const char* name : {"ids.gid", "ids.gid.gz"}) {
        test_support::TempDir directory("tagconv_test");
        const std::string text = directory.file(name);
        ASSERT_TRUE(writeGlobIdFile(original, VtStr(text.c_str()))) << name;
        const std::string binary = directory.file("ids.bin");
        const tool_test::ToolResult result = runTool(kProgram, {text, binary}, directory);
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;

        VhGlobIdRecords fromBinary;
        ASSERT_TRUE(readBinaryRecords(binary, fromBinary)) << name;
        // The decoded records are written as text and read once more before the comparison, so a
        // mismatch can come from either text step, the tool or the decoding above.
        const std::string again = directory.file("again.gid");
        ASSERT_TRUE(writeGlobIdFile(fromBinary, VtStr(again.c_str()))) << name;
        VhGlobIdRecords reread;
        ASSERT_TRUE(readGlobIdFileCompressed(reread, VtStr(again.c_str()))) << name;
        EXPECT_EQ(reread.count(), original.count()) << name;
        EXPECT_TRUE(sameGlobIdRecords(reread, original)) << name;
    }
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

}  // namespace
