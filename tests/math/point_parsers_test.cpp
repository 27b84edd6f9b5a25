/*
 * Checks the parsers that read points from the front of a text line, consuming what they accept. A
 * failure is reported in two places: the caller's status says why the number was rejected, and the
 * shared default status names the component.
 */
#include "math/point_parsers.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(PointParsersTest, PointNeedsThreeNumbers)
{
    // The default status outlives a test, so messages left by earlier ones must go first.
    VtDefaultStatus.clear();
    VtStr line(" 1.5 -2\n3e1 rest");
    VtPoint p{9.0f, 9.0f, 9.0f};
    VtStatus status;
    ASSERT_TRUE(VtParsePoint(line, p, status));
    EXPECT_FLOAT_EQ(p.x, 1.5f);
    EXPECT_FLOAT_EQ(p.y, -2.0f);
    EXPECT_FLOAT_EQ(p.z, 30.0f);
    EXPECT_EQ(line, " rest");

    struct Case
    {
        const char* text;
        const char* own;
        const char* component;
        const char* rest;
    };
    // The line is consumed up to the bad component, which stays in it. -1e39 is rejected because
    // it exceeds the float range.
    const Case cases[] = {
        {"x 2 3", "Invalid floating point value.", "Invalid X component", "x 2 3"},
        {"1 2", "No value given.", "Invalid Z component", ""},
        {"1 nan 3", "Invalid floating point value.", "Invalid Y component", "nan 3"},
        {"1 2 -1e39", "Invalid floating point value.", "Invalid Z component", "-1e39"},
    };
    for (const Case& c : cases) {
        line = c.text;
        p = {9.0f, 9.0f, 9.0f};
        EXPECT_FALSE(VtParsePoint(line, p, status)) << c.text;
        EXPECT_EQ(takeMessage(status), c.own) << c.text;
        EXPECT_EQ(takeMessage(VtDefaultStatus), c.component) << c.text;
        EXPECT_EQ(line, c.rest) << c.text;
        EXPECT_FLOAT_EQ(p.x, 9.0f) << c.text;  // not written
    }
}

TEST(PointParsersTest, PointListAppendsUntilTheLineIsEmpty)
{
    VtDefaultStatus.clear();
    VtList<VtPoint> points;
    VtStr line("1 2 3\n 4 5 6  ");
    ASSERT_TRUE(VtParsePointList(line, points));
    ASSERT_EQ(points.count, 2);
    EXPECT_FLOAT_EQ(static_cast<VtPoint*>(points[1])->z, 6.0f);

    // 7 8 9 forms a point; 10 11 then lacks its Z.
    line = "7 8 9 10 11";
    EXPECT_FALSE(VtParsePointList(line, points));
    EXPECT_EQ(points.count, 3);  // the good point stays
    EXPECT_EQ(takeMessage(VtDefaultStatus), "Invalid Z component");
}

} // namespace
