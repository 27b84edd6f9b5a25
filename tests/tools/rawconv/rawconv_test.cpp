// rawconv run as a program on raw data files written into a temporary directory.

#include "tests/tools/tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using tool_test::bytes;
using tool_test::runTool;

const std::string kProgram = RAWCONV_PROGRAM;
const std::string kUsage = "Usage: rawconv [-old] <input rawdata file> <output glob data file>\n";
const std::string kNewHeaderOneCamera = bytes({0, 0, 0, 5, 0, 1, 0, 0, 1});

// A text raw data file of the camera count and frames (each frame's lines as written).
std::string rawText(int cameras, const std::vector<std::string>& frames)
{
    // The counts come first, cameras before frames. For example, one camera and the frame "8\n0\n"
    // give "1\n1\n8\n0\n".
    std::string text = std::to_string(cameras) + "\n" + std::to_string(frames.size()) + "\n";
    for (const std::string& frame : frames) text += frame;
    return text;
}

// A glob data list of globs at the given 1/128-pixel steps (x, y pairs).
std::string globList(const std::vector<int>& steps)
{
    // The count is of pairs, half the number of steps, written high byte first: {128, 256} gives
    // 0, 1 and then 0, 128, 1, 0.
    std::string list = bytes({static_cast<int>(steps.size() / 2) >> 8, static_cast<int>(steps.size() / 2) & 0xff});
    for (int s : steps) list += bytes({s >> 8, s & 0xff});
    return list;
}

struct Conversion
{
    tool_test::ToolResult result;
    std::string output;  // the glob data file, empty when none was written
    bool written = false;
};

// Runs the program once in a directory of its own and gathers everything a test checks. The file's
// text is copied into the result because the directory object ends with this function.
Conversion convert(const std::string& input, const std::vector<std::string>& options = {})
{
    test_support::TempDir directory("rawconv_test");
    const std::string in = directory.write("input.raw", input);
    const std::string out = directory.file("output.glb");
    std::vector<std::string> arguments = options;
    // Options have to stand before the two paths, input first, as in the usage line.
    arguments.push_back(in);
    arguments.push_back(out);
    Conversion conversion;
    conversion.result = runTool(kProgram, arguments, directory);
    // Recorded separately because an empty output text alone cannot tell a missing file from an
    // empty one.
    conversion.written = tool_test::fileExists(out);
    conversion.output = test_support::fileText(out);
    return conversion;
}

TEST(RawconvTest, WritesTheHeaderFormTheOptionAsks)
{
    // A frame is its number with an optional timecode, then for each camera a glob count and that
    // many lines. The last two numbers of a glob line are x and y; the leading 3 does not reach
    // the output.
    const std::string frames = rawText(2, {"1 01:02:03:04\n1\n3 1.0 2.0\n0\n"});
    // The option changes only the header, so both cases share this body. The glob at (1.0, 2.0)
    // becomes the steps 128 and 256, and the second camera gives an empty list.
    const std::string body = bytes({'t', 1, 2, 3, 4}) + globList({128, 256}) + globList({});
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"new form", {}, bytes({0, 0, 0, 5, 0, 2, 0, 0, 1})},
        {"-old", {"-old"}, bytes({0, 2})},
    };
    for (const Case& c : cases) {
        const Conversion conversion = convert(frames, c.options);
        EXPECT_EQ(conversion.output, c.header + body) << c.name;
        EXPECT_EQ(conversion.result.err, "") << c.name;
        EXPECT_EQ(conversion.result.status, 0) << c.name;
    }
}

TEST(RawconvTest, ConvertsFramesOfOneCamera)
{
    const std::string kDiscard = "Warning: discarding out of range glob.\n";
    struct Case
    {
        const char* name;
        std::vector<std::string> frames;
        std::string body;  // the frames of the output
        std::string err;
    };
    // In the first case, four of the six globs have a coordinate below 0 or at 512 and are
    // dropped, each with its own warning. The two kept give 7.5 * 128 = 960 and 511.99 * 128 =
    // 65534.72, rounded to 65535. In the last case the announcement follows the number written in
    // the frame, not its position: frame 100 is only the second of three.
    const std::vector<Case> cases = {
        {"out-of-range globs dropped, x = 0.0 kept",
         {"1 00:00:01:02\n6\n1 512.0 5\n1 5 -0.5\n1 0.0 7.5\n1 -1 3\n1 3 512.0\n1 511.99 0\n"},
         bytes({'t', 0, 0, 1, 2}) + globList({0, 960, 65535, 0}),
         kDiscard + kDiscard + kDiscard + kDiscard},
        {"frame without timecode", {"1\n1\n1 2.5 3.25\n"},
         bytes({'t', 255, 0, 0, 0}) + globList({320, 416}), ""},
        {"every hundredth frame announced", {"99\n0\n", "100\n0\n", "101\n0\n"},
         bytes({'t', 255, 0, 0, 0, 0, 0, 't', 255, 0, 0, 0, 0, 0, 't', 255, 0, 0, 0, 0, 0}),
         "Generating frame 100\n"},
    };
    for (const Case& c : cases) {
        const Conversion conversion = convert(rawText(1, c.frames));
        EXPECT_EQ(conversion.output, kNewHeaderOneCamera + c.body) << c.name;
        EXPECT_EQ(conversion.result.err, c.err) << c.name;
        EXPECT_EQ(conversion.result.status, 0) << c.name;
    }
}

TEST(RawconvTest, KeepsTheFirst1700GlobsOfACameraWithOneWarning)
{
    std::string frame = "7 01:00:00:00\n1\n4 1 1\n1800\n";
    // The remainder keeps x at 499 or below, so no glob is dropped for its range and only the
    // limit of 1700 takes effect.
    for (int g = 0; g < 1800; ++g) frame += "1 " + std::to_string(g % 500) + " 2\n";
    const Conversion conversion = convert(rawText(2, {frame}));
    // The count written is the reduced one, 1700, as the bytes 6 and 164. Camera 1 keeps its
    // single glob, since the limit holds for each camera separately.
    std::string body = bytes({'t', 1, 0, 0, 0}) + globList({128, 128}) + bytes({1700 >> 8, 1700 & 0xff});
    // The products are formed before the shift and the mask: for g = 3, x is 384 steps, written as
    // 1, 128. The y of 2 pixels is 256 steps, so 1, 0 every time.
    for (int g = 0; g < 1700; ++g) body += bytes({(g % 500) * 128 >> 8, (g % 500) * 128 & 0xff, 1, 0});
    EXPECT_EQ(conversion.output, bytes({0, 0, 0, 5, 0, 2, 0, 0, 1}) + body);
    // Cameras are numbered from one in the message, and the 100 dropped globs share a single
    // warning.
    EXPECT_EQ(conversion.result.err, "Warning: only using 1700 out of 1800 globs in frame 7 camera 2\n");
    EXPECT_EQ(conversion.result.status, 0);

    // A camera of exactly 1700 globs keeps them all without a warning.
    std::string full = "8\n1700\n";
    for (int g = 0; g < 1700; ++g) full += "1 3 4\n";
    const Conversion whole = convert(rawText(1, {full}));
    // After the header come 5 bytes of timecode block, 2 of glob count and 4 for each glob.
    EXPECT_EQ(whole.output.size(), kNewHeaderOneCamera.size() + 5 + 2 + 4 * 1700u);
    EXPECT_EQ(whole.result.err, "");
}

TEST(RawconvTest, ReportsWarningsOfTheReaderWithStatusZero)
{
    // A timecode that cannot be parsed costs the frame only its timecode: it is still written,
    // with hours 255, and the program ends with status 0.
    const Conversion conversion = convert(rawText(1, {"1 not-a-timecode\n0\n"}));
    EXPECT_EQ(conversion.output, kNewHeaderOneCamera + bytes({'t', 255, 0, 0, 0, 0, 0}));
    EXPECT_NE(conversion.result.err.find("WARNING: Unable to convert \"not-a-timecode\" to timecode."),
              std::string::npos)
        << conversion.result.err;
    // Warnings and errors share the error stream, so the absence of the word ERROR is checked as
    // well.
    EXPECT_EQ(conversion.result.err.find("ERROR"), std::string::npos) << conversion.result.err;
    EXPECT_EQ(conversion.result.status, 0);
}

TEST(RawconvTest, FailsOnInputsThatAreNoRawData)
{
    struct Case
    {
        const char* name;
        std::string input;
        std::string message;
    };
    // The inputs fail at different points: the first has no numbers where the counts belong, the
    // second begins like a binary file but with the wrong identifier.
    const std::vector<Case> cases = {
        {"text without counts", "hello\n", "Unable to read raw data statistics."},
        {"binary identifier wrong", "Vyr Something Else\nv9\n", "File is not a a Vyr Raw Data file."},
    };
    for (const Case& c : cases) {
        const Conversion conversion = convert(c.input);
        // A refused input must leave no output file, not even one holding just a header.
        EXPECT_FALSE(conversion.written) << c.name;
        EXPECT_NE(conversion.result.err.find("ERROR: "), std::string::npos) << c.name;
        EXPECT_NE(conversion.result.err.find(c.message), std::string::npos)
            << c.name << ": " << conversion.result.err;
        EXPECT_EQ(conversion.result.status, 1) << c.name;
    }
}

TEST(RawconvTest, KeepsTheFramesWrittenBeforeADamagedFrame)
{
    // The second frame announces two globs but the text ends after one.
    const Conversion conversion = convert(rawText(1, {"1\n1\n1 1 1\n", "2\n2\n1 1 1\n"}));
    // The header and frame 1 stay in the file and nothing of frame 2 is written, although the
    // status reports failure.
    EXPECT_EQ(conversion.output, kNewHeaderOneCamera + bytes({'t', 255, 0, 0, 0}) + globList({128, 128}));
    EXPECT_NE(conversion.result.err.find("ERROR: Unable to read frame 2"), std::string::npos)
        << conversion.result.err;
    EXPECT_EQ(conversion.result.status, 1);
}

TEST(RawconvTest, FailsWhenTheOutputCannotBeCreated)
{
    test_support::TempDir directory("rawconv_test");
    const std::string in = directory.write("input.raw", rawText(1, {"1\n0\n"}));
    // The input is valid and the parent directory was never created, so opening the output is what
    // fails.
    const std::string out = directory.file("missing/output.glb");
    const tool_test::ToolResult result = runTool(kProgram, {in, out}, directory);
    EXPECT_EQ(result.err, "Couldn't open output file " + out + "\n");
    EXPECT_EQ(result.status, 1);
}

TEST(RawconvTest, PrintsTheUsageLineForAWrongArgumentCount)
{
    test_support::TempDir directory("rawconv_test");
    // The option does not count as a path: "-old" with one file is refused although it makes two
    // arguments, and so is "-old" with three files.
    const std::vector<std::vector<std::string>> argumentLists = {
        {}, {"a.raw"}, {"-old", "a.raw"}, {"a.raw", "b.glb", "c"}, {"-old", "a.raw", "b.glb", "c"},
    };
    for (const std::vector<std::string>& arguments : argumentLists) {
        const tool_test::ToolResult result = runTool(kProgram, arguments, directory);
        EXPECT_EQ(result.err, kUsage) << arguments.size() << " arguments";
        EXPECT_EQ(result.status, 1) << arguments.size() << " arguments";
    }
}

}  // namespace
