/*
 * Cross-checks what the rig returns for a frame: glob lists, true labels, marker-to-glob map and
 * true points have to agree. The first test images without noise and holds the globs against the
 * calibration's own projection and rays. The second turns on noise, dropouts and spurious globs
 * and follows the labels back to the markers. The last compares glob lists between equal rigs,
 * frames, seeds and a reused frame.
 */
#include "tests/support/synthetic_rig.h"

#include "math/ray_distance.h"

#include <gtest/gtest.h>

#include <cstring>

namespace test_support {
namespace {

TEST(SyntheticRig, TrueGlobsReprojectToTheTruePoints)
{
    // Noise, dropouts and spurious globs keep their default of 0, so a camera must give exactly 30
    // globs, and positions can be compared as plain projections.
    SyntheticRigOptions options;
    options.cameraCount = 6;
    options.markerCount = 30;
    const SyntheticRig rig(options);
    const Dlt_t& calibration = rig.calibration();
    ASSERT_EQ(calibration.cameraCount, 6);

    for (int f : {0, 17}) {
        const SyntheticFrame frame = rig.frame(f);
        ASSERT_EQ(frame.globs.count(), 6);
        for (int c = 0; c < 6; ++c) {
            const GlobList_t& list = frame.globs[c];
            ASSERT_EQ(list.count, 30) << "every marker in view of camera " << c;
            for (int m = 0; m < 30; ++m) {
                const int g = frame.globOfMarker[c][m];
                ASSERT_GE(g, 0);
                const Glob_t& glob = list.globs[g];
                EXPECT_EQ(glob.markerId, m);
                EXPECT_EQ(frame.trueLabels[c][g], m);
                const Point& p = frame.truePoints[m];
                float x = 0.0f, y = 0.0f;
                calibration.projectPoint(VtPoint{p.x, p.y, p.z}, c, x, y);
                EXPECT_FLOAT_EQ(glob.x, x);
                EXPECT_FLOAT_EQ(glob.y, y);
                // The glob's ray from the camera passes through the point.
                const Dlt_t::Float3& o = calibration.position[c];
                // The distance is squared, so 1e-3 allows about 0.03 units, from a camera roughly
                // 3100 units away (3000 out, 800 up or down).
                EXPECT_LT(pointLineDistanceSquared(p, &o.x, glob.direction), 1e-3f)
                    << "camera " << c << " marker " << m;
                EXPECT_NEAR(pointDot(glob.direction, glob.direction), 1.0f, 1e-5f);
            }
        }
    }
}

TEST(SyntheticRig, NoiseDropoutsAndSpuriousGlobsKeepTrueLabels)
{
    SyntheticRigOptions options;
    options.cameraCount = 4;
    options.markerCount = 200;
    options.pixelNoise = 0.5f;
    options.dropoutRate = 0.25f;
    options.spuriousGlobs = 7;
    // With markerId at -1, trueLabels is the one link left from a glob to its marker.
    options.labelGlobs = false;
    const SyntheticRig rig(options);
    const SyntheticFrame frame = rig.frame(3);

    int seen = 0;
    for (int c = 0; c < 4; ++c) {
        const GlobList_t& list = frame.globs[c];
        int spurious = 0;
        for (int g = 0; g < list.count; ++g) {
            EXPECT_EQ(list.globs[g].markerId, -1) << "unlabelled globs";
            const int label = frame.trueLabels[c][g];
            if (label < 0) {
                ++spurious;
                continue;
            }
            ++seen;
            EXPECT_EQ(frame.globOfMarker[c][label], g);
        }
        EXPECT_EQ(spurious, 7);
    }
    // About three quarters of the 800 marker images survive the dropouts.
    EXPECT_GT(seen, 500);
    // 800 * 0.75 = 600 are expected with a standard deviation of about 12, so the bounds lie some
    // eight deviations out.
    EXPECT_LT(seen, 700);
}

TEST(SyntheticRig, FramesAreDeterministicAndDependOnSeedAndFrame)
{
    SyntheticRigOptions options;
    options.pixelNoise = 0.3f;
    options.dropoutRate = 0.1f;
    options.spuriousGlobs = 3;
    const SyntheticRig a(options);
    const SyntheticRig b(options);
    // The rigs a and b hold their own copy of the options, so this changes the seed of other
    // alone.
    options.seed = 2;
    const SyntheticRig other(options);

    auto sameGlobs = [](const SyntheticFrame& x, const SyntheticFrame& y) {
        for (int c = 0; c < x.globs.count(); ++c) {
            if (x.globs[c].count != y.globs[c].count) return false;
            if (std::memcmp(x.globs[c].globs, y.globs[c].globs,
                            sizeof(Glob_t) * x.globs[c].count) != 0)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(sameGlobs(a.frame(5), b.frame(5)));
    EXPECT_FALSE(sameGlobs(a.frame(5), a.frame(6)));
    EXPECT_FALSE(sameGlobs(a.frame(5), other.frame(5)));

    // generate reuses a frame and gives the same result as a fresh one.
    SyntheticFrame reused = a.frame(9);
    // The frame still holds the globs of frame 9, so leftovers from it would show in the
    // comparison.
    a.generate(5, reused);
    EXPECT_TRUE(sameGlobs(reused, b.frame(5)));
}

} // namespace
} // namespace test_support
