/*
 * Pins down the zero test, the comparisons and the pixel conversions of VtImageEdges, four floats
 * that lay a pixel grid over an image region. The conversions treat a whole pixel index as the
 * centre of its cell, so a region edge lies half a pixel outside the outermost centres. fromPixel
 * and toPixel must stay inverse to each other, and both must give finite results for a resolution
 * of zero.
 */
#include "toolkit/image_edges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Pt {
    float x;
    float y;
};

TEST(ImageEdgesTest, NewAndClearedValuesAreZero) {
    VtImageEdges edges;
    EXPECT_TRUE(edges.isZero());
    EXPECT_EQ(edges.leftEdgeX, 0.0f);
    EXPECT_EQ(edges.bottomEdgeY, 0.0f);

    float VtImageEdges::*fields[] = {&VtImageEdges::leftEdgeX, &VtImageEdges::rightEdgeX,
                                     &VtImageEdges::topEdgeY, &VtImageEdges::bottomEdgeY};
    for (auto field : fields) {
        VtImageEdges e;
        e.*field = 0.5f;
        EXPECT_FALSE(e.isZero());
        e.clear();
        EXPECT_TRUE(e.isZero());
        e.*field = -0.0f;
        EXPECT_TRUE(e.isZero()) << "-0 counts as 0";
        e.*field = std::numeric_limits<float>::quiet_NaN();
        EXPECT_FALSE(e.isZero()) << "NaN is not 0";
    }
}

TEST(ImageEdgesTest, EqualityComparesFieldsAsFloats) {
    const VtImageEdges a{1, 2, 3, 4};
    EXPECT_TRUE(a == (VtImageEdges{1, 2, 3, 4}));
    EXPECT_FALSE(a != (VtImageEdges{1, 2, 3, 4}));
    // 0 and -0 differ in their bits, so a bytewise comparison would fail here. It would also fail
    // for the NaN below, where identical bits must compare unequal.
    EXPECT_TRUE((VtImageEdges{0, 2, 3, 4}) == (VtImageEdges{-0.0f, 2, 3, 4}));
    EXPECT_TRUE(a != (VtImageEdges{1, 2, 3, 5}));
    EXPECT_TRUE(a != (VtImageEdges{9, 2, 3, 4}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const VtImageEdges withNan{1, nan, 3, 4};
    EXPECT_FALSE(withNan == withNan);
    EXPECT_TRUE(withNan != withNan);
}

TEST(ImageEdgesTest, LessThanIsLexicographicInFieldOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        VtImageEdges a, b;
        bool less;
    };
    // The first pair of fields that differs settles the result. For {nan, 0, 0, 0} against {0, 1,
    // 0, 0} that is the left pair, and nan < 0 is false. Code that moved on whenever neither side
    // was less would reach 0 < 1 and return true.
    const Case cases[] = {
        {{0, 1, 0, 0}, {0, 2, 0, 0}, true},
        {{0, 2, 0, 0}, {0, 1, 0, 0}, false},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, false},
        {{0, 9, 9, 9}, {1, 0, 0, 0}, true},   // left decides before the rest
        {{1, 2, 3, 4}, {1, 2, 3, 5}, true},   // bottom decides last
        {{1, 2, 5, 0}, {1, 2, 3, 9}, false},  // top decides before bottom
        {{-0.0f, 1, 0, 0}, {0, 2, 0, 0}, true},  // -0 and 0 are equal: right decides
        {{nan, 0, 0, 0}, {0, 1, 0, 0}, false},   // NaN pair decides: false both ways
        {{0, 1, 0, 0}, {nan, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less) << c.a.leftEdgeX << " " << c.a.rightEdgeX << " vs "
                                     << c.b.leftEdgeX << " " << c.b.rightEdgeX;
    }
}

TEST(ImageEdgesTest, ForResolutionSpansTheImageExtent) {
    // With pixel centres on whole numbers, 512 columns span -0.5 to 511.5, so pixels 0 and 511 map
    // to themselves.
    const VtImageEdges e = VtImageEdges::forResolution(512, 440);
    EXPECT_FLOAT_EQ(e.leftEdgeX, -0.5f);
    EXPECT_FLOAT_EQ(e.rightEdgeX, 511.5f);
    EXPECT_FLOAT_EQ(e.topEdgeY, -0.5f);
    EXPECT_FLOAT_EQ(e.bottomEdgeY, 439.5f);

    struct Case {
        float px, py, x, y;
    };
    const Case cases[] = {{0, 0, 0, 0}, {256, 220, 256, 220}, {511, 439, 511, 439}};
    for (const auto& c : cases) {
        const Pt image = e.fromPixel(Pt{c.px, c.py}, 512, 440);
        EXPECT_NEAR(image.x, c.x, 1e-4) << c.px;
        EXPECT_NEAR(image.y, c.y, 1e-4) << c.py;
    }

    // Another resolution: column px maps to 512 px / w and row py to 440 py / h.
    const VtImageEdges half = VtImageEdges::forResolution(1280, 1024);
    float x = 0, y = 0;
    // Column 640 * 512 / 1280 gives 256, and row 512 * 440 / 1024 gives 220.
    half.fromPixel(640, 512, 1280, 1024, x, y);
    EXPECT_NEAR(x, 256.0f, 1e-3);
    EXPECT_NEAR(y, 220.0f, 1e-3);
    half.fromPixel(0, 0, 1280, 1024, x, y);
    EXPECT_NEAR(x, 0.0f, 1e-4);
    EXPECT_NEAR(y, 0.0f, 1e-4);
}

TEST(ImageEdgesTest, ToPixelInvertsFromPixel) {
    // The last region starts away from zero, at 10 and -20, so an edge offset dropped in one
    // direction shows up in the round trip.
    const VtImageEdges regions[] = {VtImageEdges::forResolution(640, 480),
                                    VtImageEdges::fullExtent(), VtImageEdges{10, 500, -20, 430}};
    const Pt pixels[] = {{0, 0}, {0.25f, 479}, {319.5f, 240}, {639, 1}};
    for (const auto& region : regions) {
        for (const auto& p : pixels) {
            const Pt back = region.toPixel(region.fromPixel(p, 640, 480), 640, 480);
            EXPECT_NEAR(back.x, p.x, 1e-3);
            EXPECT_NEAR(back.y, p.y, 1e-3);
        }
    }
}

TEST(ImageEdgesTest, ToPixelCountsPixelCentres) {
    const VtImageEdges full = VtImageEdges::fullExtent();
    EXPECT_EQ(full, (VtImageEdges{0, 512, 0, 512}));
    float px = 0, py = 0;
    full.toPixel(0, 512, 256, 128, px, py);
    EXPECT_FLOAT_EQ(px, -0.5f);  // the left edge is half a pixel left of column 0
    EXPECT_FLOAT_EQ(py, 127.5f);
    // A column covers 512 / 256 = 2 image units and a row 512 / 128 = 4, so the centre of pixel
    // (0, 0) lies at (1, 2).
    full.toPixel(1, 2, 256, 128, px, py);
    EXPECT_FLOAT_EQ(px, 0.0f);
    EXPECT_FLOAT_EQ(py, 0.0f);
}

TEST(ImageEdgesTest, DegenerateRegionOrResolutionGivesFiniteValues) {
    const VtImageEdges unset;
    // Starting from 1 proves that the call wrote the expected zeros. The unset region has no width
    // or height to divide by.
    float px = 1, py = 1;
    unset.toPixel(100, 200, 640, 480, px, py);
    EXPECT_EQ(px, 0.0f);
    EXPECT_EQ(py, 0.0f);

    const VtImageEdges full = VtImageEdges::fullExtent();
    full.toPixel(100, 200, 0, 0, px, py);
    EXPECT_EQ(px, 0.0f);
    EXPECT_EQ(py, 0.0f);

    float x = 1, y = 1;
    const VtImageEdges region{10, 500, -20, 430};
    // With no pixels to divide by, the result is the region's left and top edge.
    region.fromPixel(3, 4, 0, 0, x, y);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, -20.0f);
}

}  // namespace
