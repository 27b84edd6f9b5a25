/*
 * Checks a lens model that moves image positions, forward (distort) and inverse (undistort),
 * against hand-worked numbers, against each other and on inputs where the inverse gives up. The
 * functions change x and y in place, so the tests keep the starting position apart for the
 * comparison. The double forms are held to the model, the float forms to the double ones, and the
 * lane forms to the one-position ones bit for bit. Tests that draw random numbers share one
 * generator, so they seed it first and depend on the order of draws after that.
 */
#include "math/lens_distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Fills the lens by position. The nine arguments share one type, so a reordered struct field would
// still compile here and change the meaning of the lenses below.
VtLensDistortion makeLens(float k1, float k2, float k3, float p1, float p2, float cx, float cy,
                          float sx, float sy) {
    return VtLensDistortion{k1, k2, k3, p1, p2, cx, cy, sx, sy};
}

// A lens of the kind the tracker's cameras have: a few pixels of barrel distortion at the
// image corners, a slightly decentred axis and a small tangential part.
VtLensDistortion realisticLens() {
    // At pixel (0, 0) u = -0.479, v = -0.471 and r2 = 0.451, so the radial factor is about 0.966
    // and the corner moves roughly 9 pixels inwards on each axis.
    return makeLens(-0.08f, 0.012f, -0.002f, 4e-4f, -3e-4f, 258.5f, 252.25f, 540.0f, 535.0f);
}

// The second argument goes to k1 alone. The centre becomes 256, the middle of a 512-pixel image,
// and the scales 1, so u and v are then plain pixel offsets. The returned reference is the
// argument itself.
TEST(LensDistortionTest, SetDefaultGivesCentredUnitScales) {
    VtLensDistortion lens;
    VtLensDistortion& result = VtLensDistortion::setDefault(lens, 0.5f);
    EXPECT_EQ(&result, &lens);
    const float expected[9] = {0.5f, 0, 0, 0, 0, 256, 256, 1, 1};
    const float actual[9] = {lens.k1, lens.k2, lens.k3, lens.p1, lens.p2,
                             lens.cx, lens.cy, lens.sx, lens.sy};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i;
}

// Equality is exact, not within a tolerance. Rebuilding the position as centre + scale * u could
// miss by a last bit with a scale such as 400, so the test asks for the input itself, also outside
// the image.
TEST(LensDistortionTest, ZeroCoefficientsAreTheIdentityBothWays) {
    VtLensDistortion lenses[2];
    VtLensDistortion::setDefault(lenses[0], 0.0f);
    lenses[1] = makeLens(0, 0, 0, 0, 0, 250.5f, 262.0f, 400.0f, 512.0f);
    const double points[][2] = {{0, 0}, {256, 256}, {511.75, 3.5}, {-100.25, 700.5}};
    for (const auto& lens : lenses) {
        for (const auto& p : points) {
            double x = p[0], y = p[1];
            VtLensDistortion::distort(x, y, lens);
            EXPECT_EQ(x, p[0]);
            EXPECT_EQ(y, p[1]);
            VtLensDistortion::undistort(x, y, lens);
            EXPECT_EQ(x, p[0]);
            EXPECT_EQ(y, p[1]);
            float fx = static_cast<float>(p[0]), fy = static_cast<float>(p[1]);
            VtLensDistortion::distortFloat(fx, fy, lens);
            VtLensDistortion::undistortFloat(fx, fy, lens);
            EXPECT_EQ(fx, static_cast<float>(p[0]));
            EXPECT_EQ(fy, static_cast<float>(p[1]));
        }
    }
}

// Each coefficient on its own, with values worked out by hand from the model.
TEST(LensDistortionTest, DistortAppliesEachTermOfTheModel) {
    struct Case {
        const char* what;
        VtLensDistortion lens;
        double x, y, expectX, expectY;
    };
    // The tangential terms at u = 10, v = 20, r2 = 500: p1 adds 2 * p1 * u * v = 0.04 to x and p1
    // * (r2 + 2 * v * v) = 0.13 to y; p2 swaps the roles, 0.07 on x and 0.04 on y. For k2 and k3
    // the factor is 1 + 1e-9 * r2^2 = 1.00025 and 1 + 1e-12 * r2^3 = 1.000125.
    const Case cases[] = {
        // u = 44, v = -56, r2 = 5072, m = 1.005072
        {"k1", makeLens(1e-6f, 0, 0, 0, 0, 256, 256, 1, 1), 300, 200, 300.223168, 199.715968},
        // u = 10, v = 20, r2 = 500
        {"k2", makeLens(0, 1e-9f, 0, 0, 0, 256, 256, 1, 1), 266, 276, 266.0025, 276.005},
        {"k3", makeLens(0, 0, 1e-12f, 0, 0, 256, 256, 1, 1), 266, 276, 266.00125, 276.0025},
        {"p1", makeLens(0, 0, 0, 1e-4f, 0, 256, 256, 1, 1), 266, 276, 266.04, 276.13},
        {"p2", makeLens(0, 0, 0, 0, 1e-4f, 256, 256, 1, 1), 266, 276, 266.07, 276.04},
        // u = v = 0.5, r2 = 0.5, m = 1.05: the scales and centre differ per axis
        {"scale and centre", makeLens(0.1f, 0, 0, 0, 0, 250, 260, 500, 400), 500, 460, 512.5,
         470.0},
    };
    for (const auto& c : cases) {
        double x = c.x, y = c.y;
        VtLensDistortion::distort(x, y, c.lens);
        // Tolerance covers the coefficients' rounding to float.
        EXPECT_NEAR(x, c.expectX, 1e-6) << c.what;
        EXPECT_NEAR(y, c.expectY, 1e-6) << c.what;
    }
}

// distort runs first, so undistort is asked about positions that do have a source. Both work in
// double, which is what allows a bound of 1e-9 pixels; float coordinates are too coarse for it.
TEST(LensDistortionTest, UndistortInvertsDistort) {
    struct Case {
        const char* what;
        VtLensDistortion lens;
    };
    const Case cases[] = {
        {"weak radial", makeLens(1e-6f, 0, 0, 0, 0, 256, 256, 1, 1)},
        {"realistic", realisticLens()},
        {"pincushion", makeLens(0.05f, -0.01f, 0, -2e-4f, 5e-4f, 254, 259, 600, 600)},
    };
    // A grid over the whole image, corners included, and a few off-grid positions.
    std::vector<std::pair<double, double>> points = {{300, 200}, {12.5, 499.75}, {511, 1}};
    for (double px = 0; px <= 512; px += 64)
        for (double py = 0; py <= 512; py += 64) points.emplace_back(px, py);
    for (const auto& c : cases) {
        for (const auto& [px, py] : points) {
            double x = px, y = py;
            VtLensDistortion::distort(x, y, c.lens);
            VtLensDistortion::undistort(x, y, c.lens);
            EXPECT_NEAR(x, px, 1e-9) << c.what << " at " << px << ", " << py;
            EXPECT_NEAR(y, py, 1e-9) << c.what << " at " << px << ", " << py;
        }
    }
}

TEST(LensDistortionTest, FloatFormsRoundTheDoubleResult) {
    const VtLensDistortion lens = realisticLens();
    const float points[][2] = {{12.5f, 480.25f}, {300, 200}, {500, 20}};
    for (const auto& p : points) {
        double x = p[0], y = p[1];
        VtLensDistortion::distort(x, y, lens);
        float fx = p[0], fy = p[1];
        VtLensDistortion::distortFloat(fx, fy, lens);
        EXPECT_EQ(fx, static_cast<float>(x));
        EXPECT_EQ(fy, static_cast<float>(y));

        // Looser than above because the input is the distorted position already rounded to float;
        // near 500 neighbouring floats are about 3e-5 apart, and the inverse carries that error
        // through.
        VtLensDistortion::undistortFloat(fx, fy, lens);
        EXPECT_NEAR(fx, p[0], 1e-3);
        EXPECT_NEAR(fy, p[1], 1e-3);
    }
}

// Runs a lane form (distortFloat4, distort2) on xs, ys and compares every lane's bits with
// the one-position form (distortFloat, distort) on the same input.
template <class Vector, class Value, int N>
testing::AssertionResult lanesGiveTheOnePositionBits(
    void (*lanes)(Vector&, Vector&, const VtLensDistortion&),
    void (*one)(Value&, Value&, const VtLensDistortion&), const Value (&xs)[N],
    const Value (&ys)[N], const VtLensDistortion& lens) {
    static_assert(sizeof(Vector) == N * sizeof(Value));
    Vector x, y;
    std::memcpy(&x, xs, sizeof x);
    std::memcpy(&y, ys, sizeof y);
    lanes(x, y, lens);
    Value laneX[N], laneY[N];
    std::memcpy(laneX, &x, sizeof x);
    std::memcpy(laneY, &y, sizeof y);
    for (int i = 0; i < N; ++i) {
        Value oneX = xs[i], oneY = ys[i];
        one(oneX, oneY, lens);
        // Comparing bytes is stricter than ==: it tells -0.0 from 0.0, and it accepts a NaN only
        // with the same bits.
        if (std::memcmp(&laneX[i], &oneX, sizeof oneX) != 0 ||
            std::memcmp(&laneY[i], &oneY, sizeof oneY) != 0) {
            return testing::AssertionFailure()
                   << "lane " << i << " of (" << xs[i] << ", " << ys[i] << "): (" << laneX[i]
                   << ", " << laneY[i] << ") instead of (" << oneX << ", " << oneY << ")";
        }
    }
    return testing::AssertionSuccess();
}

// The four-lane form must give distortFloat's exact bits in every lane, for random lenses of
// both kinds (setRandom's wide scales and image-sized ones) and positions on and far off the
// image, including the centre and exact pixel corners.
TEST(LensDistortionTest, FourLaneFormGivesTheOneGlobBitsInEveryLane) {
    VtRandomSeed(38);
    for (int l = 0; l < 200; ++l) {
        VtLensDistortion lens;
        VtLensDistortion::setRandom(lens);
        if (l % 2 == 1) {
            lens.sx = VtRandomUniform(480.0f, 560.0f);
            lens.sy = VtRandomUniform(480.0f, 560.0f);
        }
        if (l == 0) lens = realisticLens();
        for (int round = 0; round < 50; ++round) {
            float xs[4], ys[4];
            for (int i = 0; i < 4; ++i) {
                // At most one of the four lanes is far: round 2 picks lane 3, round 6 none. Far
                // and near positions thus share a vector, which would show a lane affecting its
                // neighbour.
                const bool far = (round + i) % 5 == 0;
                xs[i] = far ? VtRandomUniform(-3000.0f, 3000.0f) : VtRandomUniform(-10.0f, 522.0f);
                ys[i] = far ? VtRandomUniform(-3000.0f, 3000.0f) : VtRandomUniform(-10.0f, 522.0f);
            }
            if (round == 0) {
                xs[0] = lens.cx, ys[0] = lens.cy;  // on the axis
                xs[1] = 0.0f, ys[1] = 0.0f;
                xs[2] = 511.0f, ys[2] = -0.0f;
                xs[3] = 256.0f, ys[3] = 256.0f;
            }
            ASSERT_TRUE(lanesGiveTheOnePositionBits(VtLensDistortion::distortFloat4,
                                                    VtLensDistortion::distortFloat, xs, ys, lens))
                << "lens " << l;
        }
    }

    // The double form underneath, whose last bits the float results mostly round away.
    for (int l = 0; l < 200; ++l) {
        VtLensDistortion lens;
        VtLensDistortion::setRandom(lens);
        for (int round = 0; round < 50; ++round) {
            double xs[2], ys[2];
            for (int i = 0; i < 2; ++i) {
                // VtRandomUniform yields floats, whose low bits are zero once widened to double;
                // the small offset fills those bits from round 1 on.
                xs[i] = VtRandomUniform(-10.0f, 522.0f) + 1e-7 * round;
                ys[i] = VtRandomUniform(-10.0f, 522.0f) - 1e-7 * round;
            }
            ASSERT_TRUE(lanesGiveTheOnePositionBits(VtLensDistortion::distort2,
                                                    VtLensDistortion::distort, xs, ys, lens))
                << "lens " << l;
        }
    }

    // A NaN position stays NaN in its own lane and leaves the other lanes alone.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // _mm_setr_ps lists lane 0 first. One NaN coordinate spoils both outputs of its lane, since r2
    // mixes x and y. Lanes 2 and 3 hold (200, 20) and (300, 30), which the loop below rebuilds
    // from i.
    __m128 x = _mm_setr_ps(nan, 100.0f, 200.0f, 300.0f);
    __m128 y = _mm_setr_ps(10.0f, nan, 20.0f, 30.0f);
    VtLensDistortion::distortFloat4(x, y, realisticLens());
    float laneX[4], laneY[4];
    _mm_storeu_ps(laneX, x);
    _mm_storeu_ps(laneY, y);
    EXPECT_TRUE(std::isnan(laneX[0]) && std::isnan(laneY[0]));
    EXPECT_TRUE(std::isnan(laneX[1]) && std::isnan(laneY[1]));
    for (int i = 2; i < 4; ++i) {
        float oneX = 100.0f * i, oneY = 10.0f * i;
        VtLensDistortion::distortFloat(oneX, oneY, realisticLens());
        EXPECT_EQ(std::memcmp(&laneX[i], &oneX, sizeof oneX), 0) << i;
        EXPECT_EQ(std::memcmp(&laneY[i], &oneY, sizeof oneY), 0) << i;
    }
}

TEST(LensDistortionTest, DivergingInverseLeavesThePointUnchanged) {
    struct Case {
        const char* what;
        VtLensDistortion lens;
        double x, y;
    };
    // In the first case u = v = 444 and r2 = 394272, so the radial factor is 1 - 3.94 = -2.94. In
    // the second, k3 * r2^3 * u is about 3.4e48; the term grows with the seventh power of u, so a
    // position of that size overflows even a double.
    const Case cases[] = {
        // The first pass already lands beyond 512 normalised units.
        {"leaves the box", makeLens(-1e-5f, 0, 0, 0, 0, 256, 256, 1, 1), 700, 700},
        // The steps overflow to infinity and the acceleration turns them into NaN, which no
        // size comparison catches: that too is divergence, not a result.
        {"overflows", makeLens(0, 0, 1e30f, 0, 0, 256, 256, 1, 1), 700, 256},
    };
    for (const auto& c : cases) {
        double x = c.x, y = c.y;
        VtLensDistortion::undistort(x, y, c.lens);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;

        float fx = static_cast<float>(c.x), fy = static_cast<float>(c.y);
        VtLensDistortion::undistortFloat(fx, fy, c.lens);
        EXPECT_EQ(fx, static_cast<float>(c.x)) << c.what;
        EXPECT_EQ(fy, static_cast<float>(c.y)) << c.what;
    }
}

// At the centre the displacement is zero, so successive iterates are equal and Aitken's x2 - 2 *
// x1 + x0 is zero; dividing 0 by 0 there would give NaN in place of the centre.
TEST(LensDistortionTest, PointAtTheCentreStaysWhenAitkenDenominatorIsZero) {
    const VtLensDistortion lens = realisticLens();
    double x = lens.cx, y = lens.cy;
    VtLensDistortion::undistort(x, y, lens);
    EXPECT_EQ(x, static_cast<double>(lens.cx));
    EXPECT_EQ(y, static_cast<double>(lens.cy));
    VtLensDistortion::distort(x, y, lens);
    EXPECT_EQ(x, static_cast<double>(lens.cx));
    EXPECT_EQ(y, static_cast<double>(lens.cy));
}

// The limits are -256 and 768, both inside the range. NaN counts as in range too, because a
// comparison with NaN is false and so finds no bound exceeded; a caller that cares about NaN has
// to test for it apart.
TEST(LensDistortionTest, ImageCoordinateRangeIncludesItsBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y;
        bool inRange;
    };
    const Case cases[] = {
        {-256, 768, true}, {768, -256, true},    {256, 256, true},   {-256.01f, 0, false},
        {0, -256.01f, false}, {768.01f, 0, false}, {0, 768.01f, false}, {nan, nan, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isImageCoordinateInRange(c.x, c.y), c.inRange) << c.x << ", " << c.y;
    }
}

TEST(LensDistortionTest, RandomNumbersStayInTheirRanges) {
    VtRandomSeed(12345);
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 2000; ++i) {
        const float u = VtRandomUniform(-2.0f, 3.0f);
        EXPECT_GE(u, -2.0f);
        EXPECT_LT(u, 3.0f);
        const int n = VtRandomInt(4, 7);
        EXPECT_GE(n, 4);
        EXPECT_LE(n, 6);
        sawLow |= n == 4;
        sawHigh |= n == 6;
    }
    EXPECT_TRUE(sawLow && sawHigh);
    EXPECT_EQ(VtRandomUniform(1.5f, 1.5f), 1.5f);

    EXPECT_EQ(VtRandomScale(0, 2.0f, 4.0f), 2.0f);
    // The integer acts as a fraction of 2^31: 2^30 is one half, and 2 + 0.5 * (4 - 2) = 3.
    EXPECT_EQ(VtRandomScale(1 << 30, 2.0f, 4.0f), 3.0f);

    double sum = 0, sumSq = 0;
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        const double g = VtRandomGaussian();
        ASSERT_TRUE(std::isfinite(g));
        sum += g;
        sumSq += g * g;
    }
    // With 20000 draws the standard error is about 0.007 for the mean and 0.01 for the mean
    // square, so 0.05 leaves ample room for chance.
    EXPECT_NEAR(sum / count, 0.0, 0.05);
    EXPECT_NEAR(sumSq / count, 1.0, 0.05);
}

TEST(LensDistortionTest, SeededRandomLensIsRepeatableAndInRange) {
    VtLensDistortion a, b;
    VtRandomSeed(7);
    VtLensDistortion& result = VtLensDistortion::setRandom(a);
    EXPECT_EQ(&result, &a);
    // The same seed has to be set again, since the first setRandom has advanced the shared state.
    VtRandomSeed(7);
    VtLensDistortion::setRandom(b);
    const float va[9] = {a.k1, a.k2, a.k3, a.p1, a.p2, a.cx, a.cy, a.sx, a.sy};
    const float vb[9] = {b.k1, b.k2, b.k3, b.p1, b.p2, b.cx, b.cy, b.sx, b.sy};
    const float low[9] = {-0.25f, -0.25f, -0.1f, -0.01f, -0.01f, 246, 246, 250, 250};
    const float high[9] = {0.25f, 0.25f, 0.1f, 0.01f, 0.01f, 266, 266, 1000, 1000};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(va[i], vb[i]) << "field " << i;
        EXPECT_GE(va[i], low[i]) << "field " << i;
        EXPECT_LT(va[i], high[i]) << "field " << i;
    }
}

}  // namespace
