/*
 * Checks conversion between HSV and RGB, with hue and the other channels as fractions of 1, and
 * packing into an integer. Expected values are worked by hand, and a round trip joins the two
 * directions.
 */
#include "math/colour_models.h"

#include <gtest/gtest.h>

namespace
{

void expectNear(const VtPoint& p, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(p.x, x, 1e-5f) << what;
    EXPECT_NEAR(p.y, y, 1e-5f) << what;
    EXPECT_NEAR(p.z, z, 1e-5f) << what;
}

TEST(ColourModelsTest, HsvToRgbBySixthsOfTheHue)
{
    struct Case
    {
        VtPoint hsv;
        VtPoint rgb;
        const char* what;
    };
    // For the second sixth, hue 0.25 * 6 = 1.5: green holds the value 0.8, blue is 0.8 * (1 - 0.5)
    // = 0.4 and red, halfway down, is 0.6. A hue above 1 is not wrapped but gives black.
    const Case cases[] = {
        {{0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, "red"},
        {{1.0f / 3.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, "green"},
        {{0.5f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}, "cyan"},
        {{2.0f / 3.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, "blue"},
        {{1.0f / 12.0f, 1.0f, 1.0f}, {1.0f, 0.5f, 0.0f}, "orange"},
        {{0.25f, 0.5f, 0.8f}, {0.6f, 0.8f, 0.4f}, "second sixth"},
        {{0.9f, 0.5f, 1.0f}, {1.0f, 0.5f, 0.8f}, "last sixth"},
        {{0.3f, 0.0f, 0.4f}, {0.4f, 0.4f, 0.4f}, "grey"},
        {{0.3f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, "black"},
        {{1.5f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, "hue above 1"},
    };
    for (const Case& c : cases) expectNear(VtHsvToRgb(c.hsv), c.rgb.x, c.rgb.y, c.rgb.z, c.what);
}

TEST(ColourModelsTest, RgbToHsvAndBack)
{
    expectNear(VtRgbToHsv({0.0f, 0.0f, 1.0f}), 2.0f / 3.0f, 1.0f, 1.0f, "blue");
    // The hue is (0 - 0.5) / 6 = -1/12 before a full turn is added.
    expectNear(VtRgbToHsv({1.0f, 0.0f, 0.5f}), 11.0f / 12.0f, 1.0f, 1.0f, "negative hue wraps");
    expectNear(VtRgbToHsv({0.5f, 0.5f, 0.5f}), 0.0f, 0.0f, 0.5f, "grey");
    expectNear(VtRgbToHsv({0.0f, 0.0f, 0.0f}), 0.0f, 0.0f, 0.0f, "black");

    const VtPoint rgb{0.2f, 0.7f, 0.4f};
    const VtPoint back = VtHsvToRgb(VtRgbToHsv(rgb));
    expectNear(back, rgb.x, rgb.y, rgb.z, "round trip");
}

TEST(ColourModelsTest, PackedColourIsInChannelOrder)
{
    // Red fills the lowest byte and blue the third.
    EXPECT_EQ(VtHsvToPackedColor(0.0f, 1.0f, 1.0f), 0x0000ff);
    EXPECT_EQ(VtHsvToPackedColor(2.0f / 3.0f, 1.0f, 1.0f), 0xff0000);
}

} // namespace
