#include "capture/results_frame.h"

#include "calibration/calibration_test_support.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>


namespace {

using Messages = std::vector<std::string>;

constexpr const char* kHead = " Global Coordinates\n Results for Field            12\n   Pt       X         Y         Z\n";

class ResultsFrameTest : public calibration_test::TempDirTest
{
protected:
    void SetUp() override
    {
        calibration_test::TempDirTest::SetUp();
        test_support::fillTestToolkitServices();
    }
};

TEST_F(ResultsFrameTest, WritesFixedColumnsForPresentPoints)
{
    VhResultsFrame frame;
    frame.frameId = 12;
    for (int i = 0; i < 4; ++i) frame.appendEmptyPoint();
    frame.setPoint(4, VtPoint{1.23456f, -2.0f, 0.0f});
    std::ostringstream out;
    out.precision(9);
    ASSERT_TRUE(frame.write(out));
    EXPECT_EQ(out.str(), std::string(kHead) + "    4  1.235  -2.000  0.000\n");
    EXPECT_EQ(out.precision(), 9);
    EXPECT_FALSE(out.flags() & std::ios::fixed);
}

TEST_F(ResultsFrameTest, ReadsBackWrittenPointsWithGapsAbsent)
{
    VhResultsFrame frame;
    frame.frameId = 3;
    for (int i = 0; i < 7; ++i) frame.appendEmptyPoint();
    frame.setPoint(1, 1.0f, 2.0f, 3.0f);
    frame.setPoint(2, -4.5f, 0.25f, 6.0f);
    frame.setPoint(7, 7.0f, 8.0f, 9.125f);
    const std::string file = path("points.res");
    ASSERT_TRUE(frame.writeFile(file.c_str()));

    VhResultsFrame back;
    ASSERT_TRUE(back.readFile(file.c_str())) << ::testing::PrintToString(takeStatusTexts());
    EXPECT_EQ(back.frameId, 3);
    ASSERT_EQ(back.points.count(), 7);
    for (int n = 3; n <= 6; ++n) EXPECT_EQ(back.points[n - 1], nullptr) << n;
    ASSERT_NE(back.points[6], nullptr);
    EXPECT_FLOAT_EQ(back.points[6]->z, 9.125f);
    EXPECT_FLOAT_EQ(back.points[1]->x, -4.5f);
    EXPECT_TRUE(takeStatusTexts().empty());
}

TEST_F(ResultsFrameTest, ListEndsAtFirstWordThatIsNoNumberAndCutsToLastNumber)
{
    // Point 60 grows the array beyond its first 50 entries; the last number read decides
    // the final length.
    std::istringstream in(std::string(kHead) + "  60  1 2 3\n   2  4 5 6\nEnd of list\n");
    VhResultsFrame frame;
    ASSERT_TRUE(frame.read(in));
    EXPECT_EQ(frame.points.count(), 2);
    EXPECT_EQ(frame.points[0], nullptr);
    ASSERT_NE(frame.points[1], nullptr);
    EXPECT_FLOAT_EQ(frame.points[1]->y, 5.0f);
}

TEST_F(ResultsFrameTest, ReadErrorsClearTheRecord)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    const std::string head(kHead);
    const Case cases[] = {
        {"empty", "", "Error reading header info."},
        {"frame id", " Global Coordinates\n Results for Field            abc\n", "Error reading frame id."},
        {"no column header", " Global Coordinates\n Results for Field            4", "Error reading point header."},
        {"point 0", head + "   0  1 2 3\n", "Invalid point id 0."},
        {"point -3", head + "  -3  1 2 3\n", "Invalid point id -3."},
        {"point 1701", head + "1701  1 2 3\n", "Invalid point id 1701."},
        {"coordinates", head + "   1  1 2 3\n   5  1 x 3\n", "Error reading coordinates for point 5."},
        {"coordinate beyond a float", head + "   1  1 2 3\n   5  1 -1e39 3\n",
         "Line 5: Invalid floating point value for point 5."},
    };
    for (const Case& c : cases) {
        VhResultsFrame frame;
        frame.frameId = 9;
        frame.appendEmptyPoint();
        frame.setPoint(1, 1.0f, 1.0f, 1.0f);
        std::istringstream in(c.text);
        EXPECT_FALSE(frame.read(in)) << c.name;
        EXPECT_EQ(takeStatusTexts(), Messages{c.message}) << c.name;
        EXPECT_EQ(frame.frameId, 0) << c.name;
        EXPECT_EQ(frame.points.count(), 0) << c.name;
    }
}

TEST_F(ResultsFrameTest, PointNumber1700IsAccepted)
{
    std::istringstream in(std::string(kHead) + "1700  1 2 3\n");
    VhResultsFrame frame;
    ASSERT_TRUE(frame.read(in));
    EXPECT_EQ(frame.points.count(), 1700);
}

TEST_F(ResultsFrameTest, FileErrorsGoOnTheDefaultStatus)
{
    VhResultsFrame frame;
    const std::string missing = path("none/x.res");
    EXPECT_FALSE(frame.readFile(missing.c_str()));
    EXPECT_EQ(takeStatusTexts(), Messages{"Unable to open '" + missing + "'."});
    EXPECT_FALSE(frame.writeFile(missing.c_str()));
    EXPECT_FALSE(takeStatusTexts().empty());
}

TEST_F(ResultsFrameTest, CopiesAreDeep)
{
    VhResultsFrame frame;
    frame.frameId = 5;
    frame.appendEmptyPoint();
    frame.appendEmptyPoint();
    frame.setPoint(2, 1.0f, 2.0f, 3.0f);
    VhResultsFrame copy(frame);
    frame.setPoint(2, 9.0f, 9.0f, 9.0f);
    ASSERT_EQ(copy.points.count(), 2);
    EXPECT_EQ(copy.points[0], nullptr);
    ASSERT_NE(copy.points[1], nullptr);
    EXPECT_NE(copy.points[1], frame.points[1]);
    EXPECT_FLOAT_EQ(copy.points[1]->x, 1.0f);
    EXPECT_EQ(copy.frameId, 5);

    VhResultsFrame other;
    for (int i = 0; i < 5; ++i) other.appendEmptyPoint();
    other = frame;
    EXPECT_EQ(other.points.count(), 2);
    EXPECT_FLOAT_EQ(other.points[1]->x, 9.0f);
    other.clear();
    EXPECT_EQ(other.points.count(), 0);
    EXPECT_EQ(other.frameId, 0);
}

}  // namespace
