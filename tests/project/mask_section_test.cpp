/*
 * Reads mask blocks, each giving a list of cameras one image rectangle, into a map from camera
 * number to rectangle, and writes such maps out again. A read starts from a map passed in and adds
 * to it, so blocks can be chained, and a bad block can be shown to leave the map as it was.
 * Writing works the other way round: cameras with equal rectangles share one block, and
 * consecutive numbers are joined into runs.
 */
#include "project/mask_section.h"

#include "tests/support/status_messages.h"
#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The map is taken by value, so the caller's copy is untouched. It is returned even when the read
// fails; failure shows only in VtDefaultStatus.
VhProject::GlobCoordMasks readMasks(const char* body, VhProject::GlobCoordMasks masks = {})
{
    VtISStream in(body);
    readProjectMaskSection(masks, in, VtDefaultStatus);
    return masks;
}

std::string writtenMasks(const VhProject::GlobCoordMasks& masks)
{
    std::ostringstream out;
    writeProjectMaskSection(out, "ACQUIRED_IMAGE_GLOB_COORDS", masks, "");
    return out.str();
}

TEST(MaskSectionTest, ListsAndRangesGetTheRectangleAndAreWrittenAsRuns)
{
    VtDefaultStatus.clear();
    // 1-3 stands for 1, 2 and 3, so with 7 there are four entries, and the text from # on is
    // ignored.
    const VhProject::GlobCoordMasks masks = readMasks("CAMERAS: 1-3 7 # side cameras\n"
                                                      "LEFT_EDGE_X: 10\n"
                                                      "RIGHT_EDGE_X: 630\n"
                                                      "TOP_EDGE_Y: 5\n"
                                                      "BOTTOM_EDGE_Y: 470\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(masks.size(), 4u);
    // The fields run left, right, top, bottom, in the order the tags are written.
    const VtImageEdges expected{10.0f, 630.0f, 5.0f, 470.0f};
    for (const int camera : {1, 2, 3, 7}) {
        // Stops before at() is called for a camera that is missing, which would throw.
        ASSERT_EQ(masks.count(camera), 1u) << camera;
        EXPECT_EQ(masks.at(camera), expected) << camera;
    }
    EXPECT_EQ(writtenMasks(masks), "ACQUIRED_IMAGE_GLOB_COORDS {\n"
                                   "  CAMERAS: 1-3 7\n"
                                   "  LEFT_EDGE_X: 10\n"
                                   "  RIGHT_EDGE_X: 630\n"
                                   "  TOP_EDGE_Y: 5\n"
                                   "  BOTTOM_EDGE_Y: 470\n"
                                   "}\n");
}

TEST(MaskSectionTest, BadListsChangeNothing)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* error;
    };
    // In the last case the camera list is good and only an edge is bad, so nothing may be stored
    // until the whole block has been read. The huge range is refused as a range and is not
    // expanded.
    const Case cases[] = {
        {"descending range", "CAMERAS: 4-2\n", "Bad range."},
        {"blank after the dash", "CAMERAS: 1 - 3\n", "Invalid integer value."},
        {"huge range", "CAMERAS: 1-2000000000\n", "Bad range."},
        {"bad edge", "CAMERAS: 1\nLEFT_EDGE_X: wide\n", "Invalid value for LEFT_EDGE_X."},
    };
    // Camera 1 is also named by the last three bodies, so a partly applied block would change or
    // replace this rectangle.
    VhProject::GlobCoordMasks before;
    before[1] = VtImageEdges{1.0f, 2.0f, 3.0f, 4.0f};
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        EXPECT_EQ(readMasks(c.body, before), before) << c.name;
        ASSERT_TRUE(VtDefaultStatus.hasMessages()) << c.name;
        EXPECT_TRUE(VtDefaultStatus.first()->isError()) << c.name;
        EXPECT_EQ(VtDefaultStatus.first()->text(), c.error) << c.name;
    }
    VtDefaultStatus.clear();
}

TEST(MaskSectionTest, SingleNumbersLaterBlocksAndGroupsByRectangle)
{
    VtDefaultStatus.clear();
    // A blank before the dash makes a second, negative number.
    VhProject::GlobCoordMasks masks = readMasks("CAMERAS: 1 -3\nCOLOUR: red\n");
    EXPECT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks.count(-3), 1u);
    EXPECT_TRUE(masks.at(1).isZero());  // no edge lines: the all-zero rectangle
    // An unknown tag only warns; the cameras of the block are stored all the same.
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Unknown tag COLOUR."});
    EXPECT_TRUE(VtDefaultStatus.isWarning());
    VtDefaultStatus.clear();

    masks = readMasks("CAMERAS: 2\nLEFT_EDGE_X: 8\n", masks);  // the later block wins
    EXPECT_EQ(masks.at(2).leftEdgeX, 8.0f);

    // Cameras 1 and 3 share a rectangle but 2 has its own, so they are written as "1 3" and not as
    // the run 1-3.
    VhProject::GlobCoordMasks grouped;
    grouped[1] = VtImageEdges{0.0f, 1.0f, 0.0f, 0.0f};
    grouped[3] = grouped[1];
    grouped[2] = VtImageEdges{0.0f, 2.0f, 0.0f, 0.0f};
    const std::string text = writtenMasks(grouped);
    EXPECT_NE(text.find("  CAMERAS: 1 3\n  LEFT_EDGE_X: 0\n  RIGHT_EDGE_X: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  CAMERAS: 2\n  LEFT_EDGE_X: 0\n  RIGHT_EDGE_X: 2\n"), std::string::npos) << text;
    EXPECT_LT(text.find("CAMERAS: 1 3"), text.find("CAMERAS: 2"));
    // An empty map writes nothing at all, not even an empty block.
    EXPECT_EQ(writtenMasks({}), "");
}

}  // namespace
