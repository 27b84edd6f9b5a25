// spotlist run as a program on glob data files written into a temporary directory.

#include "tests/tools/tool_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tool_test::bytes;
using tool_test::runTool;

const std::string kProgram = SPOTLIST_PROGRAM;

const std::string kUsage =
    "\nUSAGE\n"
    "  spotlist <glob data file>\n"
    "    Prints the the frame id and timecode for each frame.\n"
    "\n"
    "  spotlist -v\n"
    "    Prints the version.\n"
    "\n"
    "  spotlist -changes\n"
    "    Prints the change log.\n"
    "\n";

// Block header with the timecode flag for the camera count.
std::string timecodeHeader(int cameras) { return bytes({0, 0, 0, 5, 0, cameras, 0, 0, 1}); }
// Hours of 255 make a block that stands for no timecode.
std::string timecodeBlock(int h, int m, int s, int f) { return bytes({'t', h, m, s, f}); }
// One camera's list of one glob at (1, 2) pixels.
const std::string kOneGlob = bytes({0, 1, 0, 128, 1, 0});
// A camera without globs still takes two bytes for its count, so every frame has one list for each
// camera.
const std::string kNoGlobs = bytes({0, 0});

// Each case is a complete file built from the helpers above. A frame's line appears only once all
// its lists have been read, so a file cut inside frame 2 lists frame 1 alone and ends with an
// error and status 1.
TEST(SpotlistTest, ListsFrameNumbersAndTimecodes)
{
    struct Case
    {
        const char* name;
        std::string file;
        std::string out;
        std::string err;
        int status;
    };
    // Fields are padded to two digits but not cut, so frame 123 prints in full. Without the
    // timecode flag or with hours 255, only the number is printed. With zero cameras, a frame is
    // just its timecode block, so three blocks make three frames. The last case ends cleanly after
    // a whole list, yet it is an error because the second camera's list is due.
    const std::vector<Case> cases = {
        {"two cameras with timecode",
         timecodeHeader(2) + timecodeBlock(1, 2, 3, 4) + kOneGlob + kNoGlobs +
             timecodeBlock(23, 59, 59, 123) + kNoGlobs + kOneGlob,
         "1 01:02:03:04\n2 23:59:59:123\n", "", 0},
        {"hours 255 prints the number only",
         timecodeHeader(2) + timecodeBlock(255, 0, 0, 0) + kOneGlob + kOneGlob +
             timecodeBlock(0, 0, 0, 7) + kNoGlobs + kNoGlobs,
         "1\n2 00:00:00:07\n", "", 0},
        {"no timecode flag", bytes({0, 2}) + kOneGlob + kNoGlobs + kNoGlobs + kOneGlob,
         "1\n2\n", "", 0},
        {"zero cameras still count frames",
         timecodeHeader(0) + timecodeBlock(10, 0, 0, 0) + timecodeBlock(255, 0, 0, 0) +
             timecodeBlock(10, 0, 0, 2),
         "1 10:00:00:00\n2\n3 10:00:00:02\n", "", 0},
        {"cut inside a list",
         timecodeHeader(2) + timecodeBlock(1, 2, 3, 4) + kOneGlob + kNoGlobs +
             timecodeBlock(1, 2, 3, 5) + bytes({0, 2, 0, 128}),
         "1 01:02:03:04\n", "Error reading glob data file\n", 1},
        {"cut inside a timecode block",
         timecodeHeader(1) + timecodeBlock(1, 2, 3, 4) + kOneGlob + bytes({'t', 1}),
         "1 01:02:03:04\n", "Error reading glob data file\n", 1},
        {"cut between two lists", bytes({0, 2}) + kOneGlob + kNoGlobs + kOneGlob, "1\n",
         "Error reading glob data file\n", 1},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one case's frames.glb from being read by another.
        test_support::TempDir directory("spotlist_test");
        ASSERT_TRUE(directory.ok());
        const std::string path = directory.write("frames.glb", c.file);
        const tool_test::ToolResult result = runTool(kProgram, {path}, directory);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST(SpotlistTest, AnswersItsCommandLine)
{
    test_support::TempDir directory("spotlist_test");
    ASSERT_TRUE(directory.ok());
    const std::string missing = directory.file("missing.glb");
    // As a camera count these two bytes are 1001, more than the program accepts.
    const std::string badHeader = directory.write("bad.glb", bytes({0x03, 0xe9}));
    // The block is too short to hold the two bytes of a camera count.
    const std::string noCameraCount = directory.write("short.glb", bytes({0, 0, 0, 1, 0}));
    // Zero cameras and no timecode blocks: frames of no bytes at all.
    const std::string zeroCameras = directory.write("none.glb", bytes({0, 0, 0, 3, 0, 0, 0}));
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::string err;
        int status;
    };
    // The program takes exactly one argument, so "-v" with a second one gets the usage text rather
    // than the version. Zero cameras are refused here, unlike in the listing test, because without
    // timecode blocks reading a frame would use up no bytes and the end would never be reached.
    const std::vector<Case> cases = {
        {"no argument", {}, kUsage, 1},
        {"two arguments", {badHeader, badHeader}, kUsage, 1},
        {"-v with another argument", {"-v", "x"}, kUsage, 1},
        {"version", {"-v"}, "\nspotlist 0.1.1\n\n", 0},
        {"change log",
         {"-changes"},
         "\n0.1.1  2016-12-08: Fixed a problem where it would show missing timecode\n"
         "                   as 00:00:00:00\n"
         "0.1.0  2014-08-14: Initial release\n"
         "0.0.0  2011-07-20: Initial implementation \n\n",
         0},
        {"missing file", {missing}, "Couldn't open " + missing + "\n", 1},
        {"too many cameras", {badHeader}, "Invalid glob file: invalid camera count\n", 1},
        {"block header without camera count", {noCameraCount}, "No camera count in glob data file", 1},
        {"zero cameras without timecode blocks", {zeroCameras},
         "Invalid glob file: invalid camera count\n", 1},
    };
    for (const Case& c : cases) {
        const tool_test::ToolResult result = runTool(kProgram, c.arguments, directory);
        // Usage, version and change log go to the error stream as well, even when the status is 0.
        EXPECT_EQ(result.err, c.err) << c.name;
        // Standard output is reserved for the frame listing, so it stays empty in all of these
        // cases.
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

}  // namespace
