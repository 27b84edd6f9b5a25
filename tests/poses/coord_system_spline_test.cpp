/*
 * Checks the spline through coordinate systems, first by itself and then as the tool that fills a
 * body's variables between key frames. The first tests build knots with pose and evaluate the
 * spline at, between and outside them. The FillBySpline tests put values into the key frames of a
 * motion, call fillBodyMotionBySpline with the fixture's body map, and read the variables of the
 * frames back. They also fix what has to stay as it was: other variables, frames after the last
 * key, and the whole motion when a key is missing.
 */
#include "poses/coord_system_spline.h"

#include "math/rotation.h"
#include "tests/poses/pose_chain.h"
#include "tests/poses/pose_expect.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Turns about z, y, x in the order the fixture's map lists its rotations. The origin is set last
// and outright, so the rotations do not move it.
VtCoordSystem pose(float rx, float ry, float rz, const VtPoint& origin)
{
    VtCoordSystem cs;
    cs.setScalar(1.0f);
    cs.rotateLocalZ(rz);
    cs.rotateLocalY(ry);
    cs.rotateLocalX(rx);
    cs.setTranslation(origin);
    return cs;
}

TEST(CatmullRomSpline, EveryKnotComesBackAtItsTime)
{
    // The gaps are uneven (2, 1, 4, 1, 3), so a spline that assumed equal spacing would not be
    // enough.
    const float times[] = {1.0f, 3.0f, 4.0f, 8.0f, 9.0f, 12.0f};
    VtDArray<VtCoordSystem> points;
    for (int i = 0; i < 6; ++i)
        points.append(pose(0.3f * i, -0.2f * i, 0.5f * i - 1.0f, VtPoint{2.0f * i, 1.0f - i, 0.5f * i * i}));
    for (int n = 4; n <= 6; ++n) {
        VtDArray<float> knotTimes;
        for (int i = 0; i < n; ++i) knotTimes.append(times[i]);
        // The point array keeps all six entries while only n times are given, so the number of
        // times decides how many knots count.
        const VtCatmullRomSpline<VtCoordSystem> spline(knotTimes, points);
        for (int i = 0; i < n; ++i) {
            VtCoordSystem cs;
            spline.evaluate(cs, times[i]);
            expectNear(cs, points[i], std::to_string(n) + " knots, knot " + std::to_string(i), 1e-4f);
        }
    }
}

TEST(CatmullRomSpline, TwoKnotsInterpolateAndExtrapolate)
{
    VtDArray<VtCoordSystem> points;
    points.append(pose(0, 0, 0, VtPoint{0, 0, 0}));
    points.append(pose(0, 0, 0.4f, VtPoint{2, 4, 6}));
    VtDArray<float> times;
    times.append(10.0f);
    times.append(20.0f);
    const VtCatmullRomSpline<VtCoordSystem> spline(times, points);
    // Parameters 0.5, 1.5 and -0.5: one time between the knots, one after the last and one before
    // the first.
    for (float t : {15.0f, 25.0f, 5.0f}) {
        VtCoordSystem cs, expected;
        spline.evaluate(cs, t);
        expected.interpolate(points[0], points[1], (t - 10.0f) / 10.0f);
        // Tolerance 0: with two knots the spline has to give exactly what interpolate gives,
        // outside the knots too.
        expectNear(cs, expected, "t " + std::to_string(t), 0.0f);
    }
    VtCoordSystem middle;
    spline.evaluate(middle, 15.0f);
    expectNear(middle, pose(0, 0, 0.2f, VtPoint{1, 2, 3}), "middle", 1e-5f);
}

// Body 1 drives tx, ty, tz by 1..3 and rz, ry, rx by 4..6.
class FillBySpline : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }

    FillBySpline() : map(sixDofBodyMap(1, kTranslations, kOrder, kRotations)) {}

    static constexpr int kTranslations[3] = {1, 2, 3};
    static constexpr int kRotations[3] = {6, 5, 4};
    static constexpr int kOrder[3] = {3, 2, 1};
    VaExtBodyMap map;
};

TEST_F(FillBySpline, FramesBetweenTwoKeysFollowTheInterpolationAndMissingFramesStayMissing)
{
    VaMotion motion;
    for (int id = 10; id <= 20; ++id) {
        // Leaves a hole between the keys, so ten frames remain; the fill must not create the
        // eleventh.
        if (id == 15) continue;
        VaFrame frame(id, 7);
        frame[6] = VaVar(42.0f); // not the body's: untouched
        if (id == 10 || id == 20) {
            frame[0] = VaVar(id == 10 ? 0.0f : 5.0f);
            frame[3] = VaVar(id == 10 ? 0.0f : 1.0f); // rz
        }
        motion.insertFrame(frame);
    }
    VtDArray<int> keys;
    keys.append(10);
    keys.append(20);
    fillBodyMotionBySpline(motion, keys, {&map, nullptr});
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(motion.findFrame(15), nullptr);
    EXPECT_EQ(motion.frameCount(), 10);
    for (int id = 11; id <= 19; ++id) {
        if (id == 15) continue;
        const VaFrame& frame = *motion.findFrame(id);
        // With two keys the course is linear: frame 13 has u = 0.3, so tx is 1.5 and rz is 0.3.
        const float u = static_cast<float>(id - 10) / 10.0f;
        EXPECT_NEAR(frame[0].value, 5.0f * u, 1e-4f) << id;
        EXPECT_NEAR(frame[3].value, u, 1e-4f) << id;
        EXPECT_NEAR(frame[4].value, 0.0f, 1e-5f) << id;
        EXPECT_EQ(frame[6].value, 42.0f) << id;
    }
    EXPECT_EQ((*motion.findFrame(20))[3].value, 1.0f);
}

TEST_F(FillBySpline, IdenticalKeysGiveTheSameValuesEverywhere)
{
    VaMotion motion;
    const float values[6] = {1.0f, -2.0f, 3.0f, 0.4f, -0.3f, 0.2f};
    for (int id = 1; id <= 12; ++id) {
        VaFrame frame(id, 6);
        // Frames 1, 5 and 9 carry the pose and the others start at zero, so matching values in
        // between can only come from the fill.
        if (id % 4 == 1)
            for (int i = 0; i < 6; ++i) frame[i] = VaVar(values[i]);
        motion.insertFrame(frame);
    }
    VtDArray<int> keys;
    for (int id : {1, 5, 9}) keys.append(id);
    fillBodyMotionBySpline(motion, keys, {&map, nullptr});
    for (int id = 1; id <= 9; ++id)
        for (int i = 0; i < 6; ++i) EXPECT_NEAR((*motion.findFrame(id))[i].value, values[i], 1e-4f) << id << " " << i;
    // Filling stops at the last key, although the spline itself can be evaluated beyond its knots.
    EXPECT_EQ((*motion.findFrame(10))[0].value, 0.0f);
}

TEST_F(FillBySpline, MissingKeyFrameChangesNothing)
{
    VaMotion motion;
    for (int id = 1; id <= 5; ++id) {
        VaFrame frame(id, 6);
        // Differing values per frame make even a partial fill from key 1 visible in the comparison
        // below.
        frame[0] = VaVar(static_cast<float>(id));
        motion.insertFrame(frame);
    }
    const VaMotion before = motion;
    VtDArray<int> keys;
    keys.append(1);
    keys.append(7);
    fillBodyMotionBySpline(motion, keys, {&map, nullptr});
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Key frame 7 is not in the motion."}));
    EXPECT_TRUE(motion == before);
}

} // namespace
