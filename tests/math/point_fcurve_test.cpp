/*
 * Exercises a curve of 3D points built from three scalar curves, one per component, which x(), y()
 * and z() expose. The tests start from the same two-key sample, read or edit it through the
 * point-level calls, and then check either the combined point or the component curves themselves.
 */
#include "math/point_fcurve.h"

#include <gtest/gtest.h>

namespace {

constexpr float kTol = 1e-5f;

void expectPoint(const VtPoint& p, float x, float y, float z)
{
    EXPECT_NEAR(p.x, x, kTol);
    EXPECT_NEAR(p.y, y, kTol);
    EXPECT_NEAR(p.z, z, kTol);
}

VtPointFCurve sample()
{
    VtPointFCurve curve;
    curve.addKey(VtPoint{0, 0, 0}, VtInterpolationSpline, nullptr, 0);
    curve.addKey(VtPoint{10, 20, -10}, VtInterpolationSpline, nullptr, 10);
    return curve;
}

TEST(PointFCurveTest, EvaluatesEachComponentCurve)
{
    const VtPointFCurve curve = sample();
    EXPECT_EQ(curve.keyCount(), 2);
    expectPoint(curve.evaluate(5), 5, 10, -5);
    // Times outside the key range take the nearest end key's value.
    expectPoint(curve.evaluate(-3), 0, 0, 0);
    expectPoint(curve.evaluate(30), 10, 20, -10);
    expectPoint(curve.keyValue(1), 10, 20, -10);
    float time = 0.0f;
    VtPoint value{};
    curve.key(time, value, 1);
    EXPECT_EQ(time, 10.0f);
    expectPoint(value, 10, 20, -10);
}

TEST(PointFCurveTest, EditsApplyToAllThreeCurves)
{
    VtPointFCurve curve = sample();
    bool inserted = false;
    // Time 5 falls between the keys at 0 and 10, so the new key gets index 1, which the calls
    // below rely on.
    EXPECT_EQ(curve.addKey(VtPoint{1, 2, 3}, VtInterpolationFixed, &inserted, 5), 1);
    EXPECT_TRUE(inserted);
    curve.setTangentSlopes(1, VtTangentBoth, VtPoint{1, -1, 0.5f});
    expectPoint(curve.tangentSlopes(1, VtTangentIn), 1, -1, 0.5f);
    EXPECT_EQ(curve.tangentType(1, VtTangentOut), VtInterpolationFixed);
    for (const VtFCurve* c : {&curve.x(), &curve.y(), &curve.z()}) {
        EXPECT_EQ(c->keyCount(), 3);
        EXPECT_EQ(c->tangentType(1, VtTangentIn), VtInterpolationFixed);
    }
    curve.setValueAt(5, VtPoint{4, 5, 6});
    expectPoint(curve.evaluate(5), 4, 5, 6);

    curve.reverse();
    expectPoint(curve.keyValue(0), 10, 20, -10);
    // Reversal mirrors time within 0 to 10: the middle key stays at 5 with index 1, but its slopes
    // change sign.
    expectPoint(curve.tangentSlopes(1, VtTangentOut), -1, 1, -0.5f);
    curve.removeKeyAt(5);
    EXPECT_FALSE(curve.y().hasKeyAt(5));
    EXPECT_EQ(curve.memorySize(), curve.x().memorySize() * 3);
}

TEST(PointFCurveTest, ComparesAllThreeCurves)
{
    const VtPointFCurve a = sample();
    VtPointFCurve b = a;
    EXPECT_TRUE(a == b);
    // Large enough to change the stored float, small enough for the approximate comparison to
    // accept.
    b.z().setKeyValue(1, -10.00001f);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.isApproximatelyEqual(b));
    b.z().setKeyValue(1, -11);
    EXPECT_FALSE(a.isApproximatelyEqual(b));
}

} // namespace
