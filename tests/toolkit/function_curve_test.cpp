/*
 * Checks VtFCurve, a curve through keys sorted by time, with a tangent type and slope on either
 * side of a key and Hermite segments between them. Spline and linear slopes derive from
 * neighbouring keys: an edit makes them stale, and updateSlopes or a later evaluation brings them
 * up to date. A lock ties the two sides of a key to one type, while the interpolation type of the
 * curve governs what happens outside the first and last key. The expected numbers come from small
 * key sets that can be worked out by hand.
 */
#include "toolkit/function_curve.h"

#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr float kTol = 1e-5f;

struct Point
{
    float time;
    float value;
};

// Builds a curve by adding one key after another, with the same type for both sides of a key. With
// the spline type these keys start locked, with the linear type unlocked; several tests below rely
// on that.
VtFCurve curveOf(const std::vector<Point>& points, int type = VtInterpolationSpline)
{
    VtFCurve curve;
    for (const Point& p : points)
        curve.addKey(type, nullptr, p.time, p.value);
    return curve;
}

// When a single side is asked for, its slope arrives in the first output, for the out side as
// well. Only VtTangentBoth puts the out slope in the second.
float inSlope(const VtFCurve& c, int i)
{
    float first = 0.0f;
    float second = 0.0f;
    c.tangentSlopes(i, VtTangentIn, first, second);
    return first;
}

float outSlope(const VtFCurve& c, int i)
{
    float first = 0.0f;
    float second = 0.0f;
    c.tangentSlopes(i, VtTangentOut, first, second);
    return first;
}

TEST(FunctionCurveTest, TypeCodesOutsideOneToFourMapToNone)
{
    // Codes and types share the numbers 1 to 4, so one table serves both directions; anything else
    // becomes 0, which is VtInterpolationNone.
    const struct { int code; int expected; } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(VtInterpolationTypeFromCode(c.code), c.expected) << c.code;
        EXPECT_EQ(VtInterpolationTypeToCode(c.code), c.expected) << c.code;
    }
}

TEST(FunctionCurveTest, UpdateSlopesLeavesNothingForLaterReads)
{
    VtFCurve curve = curveOf({{0, 0}, {10, 10}, {20, 0}});
    EXPECT_FALSE(curve.slopesAreCurrent());
    curve.updateSlopes();
    EXPECT_TRUE(curve.slopesAreCurrent());
    EXPECT_NEAR(inSlope(curve, 1), 0.0f, kTol);  // the central difference, already there
    curve.setKeyValue(1, 20);
    EXPECT_FALSE(curve.slopesAreCurrent());      // an edit makes them stale again
    EXPECT_NEAR(curve.evaluate(10), 20.0f, kTol);
    // It was the evaluation that refreshed the slopes here, without a call of updateSlopes.
    EXPECT_TRUE(curve.slopesAreCurrent());
}

TEST(FunctionCurveTest, SplineCurveHoldsEndValuesOutsideItsKeys)
{
    const VtFCurve curve = curveOf({{0, 0}, {10, 10}});
    EXPECT_EQ(curve.interpolationType(), VtInterpolationFlat);
    // With level ends the segment is 10 * (3s^2 - 2s^3), where s = t / 10. At t = 2.5 that is 10 *
    // (0.1875 - 0.03125) = 1.5625.
    const struct { float t; float expected; } cases[] = {
        {-5, 0}, {0, 0}, {2.5f, 1.5625f}, {5, 5}, {10, 10}, {15, 10}};
    for (const auto& c : cases)
        EXPECT_NEAR(curve.evaluate(c.t), c.expected, kTol) << c.t;
    // The flat outer sides make the ends of the segment level.
    EXPECT_NEAR(curve.derivative(-1), 0.0f, kTol);
    // The derivative of that segment is 6s(1 - s), which is 1.5 in the middle.
    EXPECT_NEAR(curve.derivative(5), 1.5f, kTol);
    EXPECT_NEAR(curve.derivative(11), 0.0f, kTol);
}

TEST(FunctionCurveTest, OuterLinearSidesAreFlatWithoutInterpolation)
{
    VtFCurve curve = curveOf({{0, 0}, {10, 10}}, VtInterpolationLinear);
    curve.setInterpolationType(VtInterpolationNone);
    EXPECT_EQ(curve.interpolationType(), VtInterpolationNone);
    EXPECT_FALSE(curve.isTangentLocked(0));
    EXPECT_NEAR(curve.evaluate(-4), 0.0f, kTol);
    EXPECT_NEAR(curve.evaluate(14), 10.0f, kTol);
    // Inner linear sides take the segment's secant: a straight line.
    EXPECT_NEAR(curve.evaluate(2.5f), 2.5f, kTol);
    // The in side of key 0 has no segment before it and is level; the out side takes the secant
    // (10 - 0) / (10 - 0) = 1.
    EXPECT_NEAR(inSlope(curve, 0), 0.0f, kTol);
    EXPECT_NEAR(outSlope(curve, 0), 1.0f, kTol);
}

TEST(FunctionCurveTest, FixedSlopesShapeTheHermiteSegment)
{
    VtFCurve curve;
    curve.addKey(VtInterpolationFixed, VtInterpolationFixed, nullptr, 0, 0);
    curve.addKey(VtInterpolationFixed, VtInterpolationFixed, nullptr, 2, 1);
    curve.setTangentSlope(0, VtTangentOut, 0.0f);
    curve.setTangentSlope(1, VtTangentIn, 0.0f);
    // The segment is 2 long, so t = 0.5 is s = 0.25, and 3s^2 - 2s^3 gives 0.15625.
    EXPECT_NEAR(curve.evaluate(0.5f), 0.15625f, kTol);
    EXPECT_NEAR(curve.evaluate(1.0f), 0.5f, kTol);
    curve.setTangentSlope(0, VtTangentOut, 1.0f);
    // Read just behind the key, because at a key derivative can mix in the slope of the other
    // side, as DerivativeAtAKeyIsTheMeanOfItsSlopes shows.
    EXPECT_NEAR(curve.derivative(0.0f + 1e-6f), 1.0f, 1e-4f);
}

TEST(FunctionCurveTest, AddingAtAnExistingTimeChangesOnlyTheValue)
{
    VtFCurve curve = curveOf({{0, 0}, {5, 2}, {10, 0}});
    curve.setTangentType(1, VtTangentBoth, VtInterpolationFlat);
    bool inserted = true;
    // A key at time 5 exists, so its index comes back and the linear type is ignored: the key
    // stays flat and locked.
    EXPECT_EQ(curve.addKey(VtInterpolationLinear, &inserted, 5, 7), 1);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(curve.keyCount(), 3);
    EXPECT_EQ(curve.keyValue(1), 7.0f);
    EXPECT_EQ(curve.tangentType(1, VtTangentIn), VtInterpolationFlat);
    EXPECT_TRUE(curve.isTangentLocked(1));

    // Time 7 falls between 5 and 10, so the new key takes index 2 and the last key moves up to 3.
    // Indices held across an insertion can go stale.
    EXPECT_EQ(curve.addKey(VtInterpolationSpline, &inserted, 7, 1), 2);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(curve.keyCount(), 4);
}

TEST(FunctionCurveTest, KeysStaySortedByTime)
{
    // Added out of order on purpose. Each value is ten times its time, so a value that parted from
    // its time would be noticed.
    const VtFCurve curve = curveOf({{5, 50}, {1, 10}, {3, 30}});
    ASSERT_EQ(curve.keyCount(), 3);
    const float times[] = {1, 3, 5};
    for (int i = 0; i < 3; ++i) {
        float t = 0.0f;
        float v = 0.0f;
        curve.key(t, v, i);
        EXPECT_EQ(t, times[i]);
        EXPECT_EQ(v, times[i] * 10);
    }
    float first = 0.0f;
    float last = 0.0f;
    ASSERT_TRUE(curve.timeRange(first, last));
    EXPECT_EQ(first, 1.0f);
    EXPECT_EQ(last, 5.0f);
    // A curve without keys has no time range and reports that by returning false.
    EXPECT_FALSE(VtFCurve().timeRange(first, last));
}

TEST(FunctionCurveTest, KeySearchesAtAndAroundKeys)
{
    const VtFCurve curve = curveOf({{1, 0}, {2, 0}, {5, 0}});
    // Next and previous are strict: at time 2, which is key 1, they give keys 2 and 0, not the key
    // itself. -1 means there is no such key.
    const struct { float t; int at; int next; int previous; } cases[] = {
        {0, -1, 0, -1}, {1, 0, 1, -1}, {1.5f, -1, 1, 0}, {2, 1, 2, 0}, {5, 2, -1, 1}, {6, -1, -1, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(curve.indexOfKeyAt(c.t), c.at) << c.t;
        EXPECT_EQ(curve.hasKeyAt(c.t), c.at >= 0) << c.t;
        EXPECT_EQ(curve.nextKeyIndex(c.t), c.next) << c.t;
        EXPECT_EQ(curve.previousKeyIndex(c.t), c.previous) << c.t;
    }
}

TEST(FunctionCurveTest, UnlockedSplineKeyGivenAFlatOutSideFixesItsInSide)
{
    VtFCurve curve = curveOf({{0, 0}, {5, 5}, {10, 20}});
    curve.setTangentLocked(1, false);
    // The spline slope is the secant between the neighbours, (20 - 0) / (10 - 0) = 2; the value of
    // the key itself does not enter.
    EXPECT_NEAR(inSlope(curve, 1), 2.0f, kTol);
    // On an unlocked key spline is a state of both sides together. When the out side leaves it,
    // the in side cannot stay spline, so it becomes fixed and holds the slope of 2 it had.
    curve.setTangentType(1, VtTangentOut, VtInterpolationFlat);
    EXPECT_EQ(curve.tangentType(1, VtTangentIn), VtInterpolationFixed);
    EXPECT_EQ(curve.tangentType(1, VtTangentOut), VtInterpolationFlat);
    EXPECT_NEAR(inSlope(curve, 1), 2.0f, kTol);
    EXPECT_NEAR(outSlope(curve, 1), 0.0f, kTol);
    // Spline on one side of an unlocked key makes both sides spline again.
    curve.setTangentType(1, VtTangentIn, VtInterpolationSpline);
    EXPECT_EQ(curve.tangentType(1, VtTangentOut), VtInterpolationSpline);
}

TEST(FunctionCurveTest, LinearTypeUnlocksALockedKey)
{
    VtFCurve curve = curveOf({{0, 0}, {5, 5}, {10, 0}});
    // A locked key cannot be linear, as its sides may need different slopes. The key is unlocked
    // and both sides become linear, with the secants (5 - 0) / 5 = 1 before it and (0 - 5) / 5 =
    // -1 behind it.
    curve.setTangentType(1, VtTangentIn, VtInterpolationLinear);
    EXPECT_FALSE(curve.isTangentLocked(1));
    EXPECT_EQ(curve.tangentType(1, VtTangentOut), VtInterpolationLinear);
    EXPECT_NEAR(inSlope(curve, 1), 1.0f, kTol);
    EXPECT_NEAR(outSlope(curve, 1), -1.0f, kTol);
}

TEST(FunctionCurveTest, InvalidSideOrTypeChangesNothing)
{
    VtFCurve curve = curveOf({{0, 0}, {5, 5}, {10, 0}});
    const VtFCurve before = curve;
    // The side 4, the type 9 and the side 0 below are all unknown, and each call must leave the
    // curve as it was.
    curve.setTangentType(1, 4, VtInterpolationFlat);
    curve.setTangentType(1, VtTangentBoth, 9);
    curve.setTangentSlope(1, 0, 3.0f);
    EXPECT_TRUE(curve.isApproximatelyEqual(before));
    EXPECT_EQ(curve.tangentType(1, 5), VtInterpolationSpline);
    // Starts at 1 so that the 0 below proves the call wrote to it even for an unknown side.
    float first = 1.0f;
    float second = 0.0f;
    curve.tangentSlopes(1, 7, first, second);
    EXPECT_EQ(first, 0.0f);
}

TEST(FunctionCurveTest, LockingKeepsOnlyASharedNonLinearType)
{
    struct Case
    {
        int inType;
        int outType;
        float inSlope;
        float outSlope;
        int expected;
    };
    // Two flat sides, or two fixed sides with the same slope, can share one tangent and keep their
    // type. Slopes of 2 and 3 cannot, linear is not allowed on a locked key, and mixed types have
    // no common one, so those rows fall back to spline.
    const Case cases[] = {
        {VtInterpolationFlat, VtInterpolationFlat, 0, 0, VtInterpolationFlat},
        {VtInterpolationFixed, VtInterpolationFixed, 2, 2, VtInterpolationFixed},
        {VtInterpolationFixed, VtInterpolationFixed, 2, 3, VtInterpolationSpline},
        {VtInterpolationLinear, VtInterpolationLinear, 0, 0, VtInterpolationSpline},
        {VtInterpolationFlat, VtInterpolationLinear, 0, 0, VtInterpolationSpline},
    };
    for (const Case& c : cases) {
        VtFCurve curve = curveOf({{0, 0}, {10, 0}});
        // Added with a type for each side, the key starts unlocked even when both types are the
        // same.
        const int i = curve.addKey(c.inType, c.outType, nullptr, 5, 1);
        if (c.inType == VtInterpolationFixed) {
            curve.setTangentSlope(i, VtTangentIn, c.inSlope);
            curve.setTangentSlope(i, VtTangentOut, c.outSlope);
        }
        ASSERT_FALSE(curve.isTangentLocked(i));
        curve.setTangentLocked(i, true);
        EXPECT_TRUE(curve.isTangentLocked(i));
        EXPECT_EQ(curve.tangentType(i, VtTangentIn), c.expected) << c.inType << "/" << c.outType;
        EXPECT_EQ(curve.tangentType(i, VtTangentOut), c.expected) << c.inType << "/" << c.outType;
    }
}

TEST(FunctionCurveTest, NewFixedKeyKeepsTheSplineSlopeOfItsPlace)
{
    VtFCurve curve = curveOf({{0, 0}, {10, 20}});
    const int i = curve.addKey(VtInterpolationFixed, nullptr, 5, 5);
    ASSERT_EQ(i, 1);
    EXPECT_TRUE(curve.isTangentLocked(i));
    EXPECT_EQ(curve.tangentType(i, VtTangentBoth), VtInterpolationFixed);
    // The slope comes from the neighbours, (20 - 0) / (10 - 0) = 2, and is stored when the key is
    // added.
    EXPECT_NEAR(inSlope(curve, i), 2.0f, kTol);
    EXPECT_NEAR(outSlope(curve, i), 2.0f, kTol);
    // Being fixed, the slope no longer follows the neighbours.
    curve.setKeyValue(2, 0);
    // A spline key would now have the slope (0 - 0) / 10 = 0.
    EXPECT_NEAR(inSlope(curve, i), 2.0f, kTol);
}

TEST(FunctionCurveTest, SplineSlopesFollowEdits)
{
    VtFCurve curve = curveOf({{0, 0}, {5, 5}, {10, 20}});
    EXPECT_NEAR(inSlope(curve, 1), 2.0f, kTol);
    curve.setValueAt(10, 10);
    // Lowering the last key from 20 to 10 halves the secant between the neighbours, from 2 to 1.
    EXPECT_NEAR(inSlope(curve, 1), 1.0f, kTol);
    curve.removeKeyAt(5);
    EXPECT_EQ(curve.keyCount(), 2);
    // With the middle key gone one level-ended segment runs from 0 to 10, and its midpoint is 5.
    EXPECT_NEAR(curve.evaluate(5), 5.0f, kTol);
    // A missing time is left alone.
    curve.removeKeyAt(7);
    curve.setValueAt(7, 99);
    EXPECT_EQ(curve.keyCount(), 2);
    curve.clear();
    EXPECT_EQ(curve.keyCount(), 0);
    // A curve without keys evaluates to 0.
    EXPECT_EQ(curve.evaluate(3), 0.0f);
}

TEST(FunctionCurveTest, DerivativeAtAKeyIsTheMeanOfItsSlopes)
{
    VtFCurve curve = curveOf({{0, 0}, {10, 0}});
    const int i = curve.addKey(VtInterpolationFixed, VtInterpolationFixed, nullptr, 5, 1);
    curve.setTangentSlope(i, VtTangentIn, 1.0f);
    curve.setTangentSlope(i, VtTangentOut, 3.0f);
    // The slopes 1 and 3 on the two sides average to 2.
    EXPECT_NEAR(curve.derivative(5), 2.0f, kTol);
    EXPECT_NEAR(curve.evaluate(5), 1.0f, kTol);
    float first = 0.0f;
    float second = 0.0f;
    curve.tangentSlopes(i, VtTangentBoth, first, second);
    EXPECT_EQ(first, 1.0f);
    EXPECT_EQ(second, 3.0f);
}

TEST(FunctionCurveTest, FixedInterpolationUsesTheEndSlopeOutside)
{
    VtFCurve curve = curveOf({{0, 1}, {10, 3}});
    curve.setInterpolationType(VtInterpolationFixed);
    curve.setEndSlope(0.5f);
    EXPECT_EQ(curve.endSlope(), 0.5f);
    // Outside the keys the curve goes on as a straight line with the end slope, which serves both
    // ends: 1 - 2 * 0.5 = 0 before the first key and 3 + 2 * 0.5 = 4 behind the last.
    EXPECT_NEAR(curve.evaluate(-2), 0.0f, kTol);
    EXPECT_NEAR(curve.evaluate(12), 4.0f, kTol);
    EXPECT_NEAR(curve.derivative(-2), 0.5f, kTol);
    float lo = 0.0f;
    float hi = 0.0f;
    // The range covers the extensions too: both extremes lie outside the keys, whose values are 1
    // and 3.
    curve.valueRange(-2, 12, lo, hi);
    EXPECT_NEAR(lo, 0.0f, kTol);
    EXPECT_NEAR(hi, 4.0f, kTol);
}

TEST(FunctionCurveTest, SplineInterpolationExtendsTheEndSecants)
{
    VtFCurve curve = curveOf({{0, 0}, {10, 10}});
    // The outer sides now take the secant of the end segment, 10 / 10 = 1, instead of being level.
    // Both ends of the segment have that slope, so the curve is a straight line inside and outside
    // the keys.
    curve.setInterpolationType(VtInterpolationSpline);
    EXPECT_NEAR(curve.evaluate(-5), -5.0f, kTol);
    EXPECT_NEAR(curve.evaluate(5), 5.0f, kTol);
    EXPECT_NEAR(curve.evaluate(15), 15.0f, kTol);
}

TEST(FunctionCurveTest, SingleKeyCurveIsConstant)
{
    const VtFCurve curve = curveOf({{3, 7}});
    for (float t : {-10.0f, 3.0f, 10.0f})
        EXPECT_EQ(curve.evaluate(t), 7.0f);
    EXPECT_EQ(curve.derivative(3), 0.0f);
}

TEST(FunctionCurveTest, ValueRangeFindsTurningPointsInsideSegments)
{
    VtFCurve curve;
    curve.addKey(VtInterpolationFixed, VtInterpolationFixed, nullptr, 0, 0);
    curve.addKey(VtInterpolationFixed, VtInterpolationFixed, nullptr, 1, 0);
    curve.setTangentSlope(0, VtTangentOut, 4.0f);
    curve.setTangentSlope(1, VtTangentIn, 4.0f);
    // 4s - 12s^2 + 8s^3 turns at s = 1/2 -+ sqrt(3)/6.
    const float extreme = 0.3849002f;
    // The turning points are near s = 0.211 and s = 0.789. The span 0 to 0.5 holds just the first,
    // so its minimum comes from its ends. The span 0.5 to 0.6 holds neither, so its ends give both
    // limits. Beyond the keys the curve stays at 0, so widening the span to -1..2 adds nothing.
    const struct { float t0, t1, lo, hi; } cases[] = {
        {0, 1, -extreme, extreme},
        {-1, 2, -extreme, extreme},
        {0, 0.5f, 0, extreme},
        {0.5f, 0.6f, curve.evaluate(0.6f), 0},
        {0.25f, 0.25f, curve.evaluate(0.25f), curve.evaluate(0.25f)},
        {1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        float lo = 0.0f;
        float hi = 0.0f;
        curve.valueRange(c.t0, c.t1, lo, hi);
        EXPECT_NEAR(lo, c.lo, 1e-5f) << c.t0 << ".." << c.t1;
        EXPECT_NEAR(hi, c.hi, 1e-5f) << c.t0 << ".." << c.t1;
    }
}

TEST(FunctionCurveTest, ReverseMirrorsTimesTypesAndSlopes)
{
    VtFCurve curve = curveOf({{1, 10}, {2, 20}, {5, 50}});
    // Unlocked so that the two sides can differ; a reversal that forgot to exchange them would
    // otherwise go unnoticed.
    curve.setTangentLocked(1, false);
    curve.setTangentType(1, VtTangentIn, VtInterpolationFlat);
    curve.setTangentSlope(1, VtTangentOut, 4.0f);
    ASSERT_EQ(curve.tangentType(1, VtTangentOut), VtInterpolationFixed);
    const VtFCurve original = curve;
    curve.reverse();
    // Reversal keeps the time range, so a time t becomes 1 + 5 - t: the key at 2 moves to 4.
    const struct { float time, value; } expected[] = {{1, 50}, {4, 20}, {5, 10}};
    for (int i = 0; i < 3; ++i) {
        float t = 0.0f;
        float v = 0.0f;
        curve.key(t, v, i);
        EXPECT_EQ(t, expected[i].time);
        EXPECT_EQ(v, expected[i].value);
    }
    EXPECT_EQ(curve.tangentType(1, VtTangentIn), VtInterpolationFixed);
    EXPECT_EQ(curve.tangentType(1, VtTangentOut), VtInterpolationFlat);
    // The old out side is now the in side, and running through time backwards turns its slope of 4
    // into -4.
    EXPECT_NEAR(inSlope(curve, 1), -4.0f, kTol);
    // The whole curve is compared at mirrored times, so segments are checked as well as keys.
    for (float t : {1.0f, 1.5f, 3.0f, 4.5f, 5.0f})
        EXPECT_NEAR(curve.evaluate(t), original.evaluate(6.0f - t), 1e-3f) << t;
    curve.reverse();
    EXPECT_TRUE(curve.isApproximatelyEqual(original));
}

TEST(FunctionCurveTest, InsertKeyOnCurveKeepsValueAndSlope)
{
    const VtFCurve original = curveOf({{0, 0}, {4, 8}, {10, 2}});
    VtFCurve curve = original;
    bool inserted = false;
    // Unlike addKey, this takes no value: the key gets the value and slope the curve has at that
    // time. The fixed type then holds that slope.
    const int i = curve.insertKeyOnCurve(VtInterpolationFixed, &inserted, 6);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(i, 2);
    EXPECT_NEAR(curve.keyValue(i), original.evaluate(6), kTol);
    EXPECT_NEAR(inSlope(curve, i), original.derivative(6), kTol);
    EXPECT_EQ(curve.insertKeyOnCurve(VtInterpolationFlat, &inserted, 4), 1);
    EXPECT_FALSE(inserted);
    // At an existing time the call just returns the index; the flat type asked for is not applied.
    EXPECT_EQ(curve.tangentType(1, VtTangentIn), VtInterpolationSpline);
}

TEST(FunctionCurveTest, CopyKeyFromTakesValueLockTypesAndFixedSlopes)
{
    VtFCurve source = curveOf({{0, 0}, {10, 0}});
    const int k = source.addKey(VtInterpolationFlat, VtInterpolationFixed, nullptr, 5, 3);
    source.setTangentSlope(k, VtTangentOut, -2.0f);

    VtFCurve fresh = curveOf({{0, 0}, {20, 0}});
    // The last argument shifts the time, so the key at 5 lands at 7. This curve has no key there
    // and gains one, while the other has one with value 9 that must be overwritten; both must end
    // up the same.
    fresh.copyKeyFrom(source, k, 2.0f);
    VtFCurve existing = curveOf({{0, 0}, {7, 9}, {20, 0}});
    existing.copyKeyFrom(source, k, 2.0f);
    for (const VtFCurve* c : {&fresh, &existing}) {
        const int i = c->indexOfKeyAt(7);
        ASSERT_EQ(i, 1);
        EXPECT_EQ(c->keyValue(i), 3.0f);
        EXPECT_FALSE(c->isTangentLocked(i));
        EXPECT_EQ(c->tangentType(i, VtTangentIn), VtInterpolationFlat);
        EXPECT_EQ(c->tangentType(i, VtTangentOut), VtInterpolationFixed);
        EXPECT_NEAR(outSlope(*c, i), -2.0f, kTol);
    }
}

TEST(FunctionCurveTest, ExportAndImportRoundTrip)
{
    VtFCurve curve = curveOf({{0, 1}, {3, 4}, {6, 2}, {9, 5}});
    curve.setTangentType(1, VtTangentBoth, VtInterpolationFixed);
    curve.setTangentSlope(1, VtTangentBoth, 0.75f);
    // The linear type unlocks the key, which is what lets the next line make its out side flat on
    // its own.
    curve.setTangentType(2, VtTangentIn, VtInterpolationLinear);
    curve.setTangentType(2, VtTangentOut, VtInterpolationFlat);

    VtDArray<VtFCurve::KeyInfo> keys;
    curve.exportKeys(keys);
    ASSERT_EQ(keys.count(), 4);
    EXPECT_TRUE(keys[1].locked);
    EXPECT_EQ(keys[1].inType, VtInterpolationFixed);
    EXPECT_EQ(keys[1].outSlope, 0.75f);
    EXPECT_FALSE(keys[2].locked);
    EXPECT_EQ(keys[2].inType, VtInterpolationLinear);
    EXPECT_EQ(keys[2].outType, VtInterpolationFlat);

    VtFCurve copy;
    copy.importKeys(keys);
    copy.evaluate(0); // brings the stored slopes up to date for ==
    // The exact comparison includes the stored slopes, so both curves must be up to date before
    // it.
    EXPECT_TRUE(copy == curve);
    EXPECT_TRUE(copy.isApproximatelyEqual(curve));
}

TEST(FunctionCurveTest, ExportOfALockedFirstKeyUsesItsInnerSide)
{
    // Under fixed interpolation an end key does not share its tangent, and
    // the first key exports its out side.
    VtFCurve curve = curveOf({{0, 0}, {10, 10}});
    curve.setInterpolationType(VtInterpolationFixed);
    curve.setEndSlope(5.0f);
    curve.setTangentType(0, VtTangentBoth, VtInterpolationFixed);
    curve.setTangentSlope(0, VtTangentOut, 0.5f);
    EXPECT_FALSE(curve.sharesTangent(0));
    EXPECT_TRUE(curve.isOuterSide(0, VtTangentIn));
    EXPECT_FALSE(curve.isOuterSide(0, VtTangentOut));
    VtDArray<VtFCurve::KeyInfo> keys;
    curve.exportKeys(keys);
    EXPECT_TRUE(keys[0].locked);
    // A locked key has one slope to export for both sides. The in side lies outside the curve and
    // follows the end slope of 5, so the 0.5 of the out side is written for both.
    EXPECT_EQ(keys[0].inSlope, 0.5f);
    EXPECT_EQ(keys[0].outSlope, 0.5f);
    // Without interpolation a locked end key shares its tangent.
    curve.setInterpolationType(VtInterpolationNone);
    EXPECT_TRUE(curve.sharesTangent(0));
    EXPECT_TRUE(curve.sharesTangent(1));
    curve.setTangentLocked(1, false);
    // Sharing needs the lock: without it the sides are independent under this interpolation type
    // too.
    EXPECT_FALSE(curve.sharesTangent(1));
}

TEST(FunctionCurveTest, CopiesAreIndependentAndComparedByKeys)
{
    VtFCurve a = curveOf({{0, 0}, {10, 10}});
    VtFCurve b = a;
    b.setKeyValue(1, 11);
    EXPECT_EQ(a.keyValue(1), 10.0f);
    EXPECT_FALSE(a == b);
    b.setKeyValue(1, 10.00001f);
    // A difference of 0.00001 at the value 10 is within the tolerance, while the difference of 1
    // above was not equal.
    EXPECT_TRUE(a.isApproximatelyEqual(b));
    b = a;
    b.setInterpolationType(VtInterpolationLinear);
    // The interpolation type is not part of the comparison, so curves that differ outside their
    // keys can still be equal.
    EXPECT_TRUE(a == b);
    EXPECT_GT(a.memorySize(), VtFCurve().memorySize());
}

TEST(FunctionCurveTest, WriteGivesTheFileBody)
{
    VtFCurve curve;
    curve.addKey(VtInterpolationFixed, VtInterpolationLinear, nullptr, 2, 1.5f);
    curve.setTangentSlope(0, VtTangentIn, 0.25f);
    curve.setInterpolationType(VtInterpolationNone);
    VtOSStream out;
    curve.write(out);
    // A fixed side writes its slope as VALUE, since it cannot be derived from the keys; the linear
    // side writes its type alone. The interpolation type set above does not appear in this text.
    EXPECT_EQ(std::string(out.c_str()),
              "KEY {\n  TIME: 2\n  VALUE: 1.5\n  TANGENTS {\n    IN {\n      TYPE: fixed\n      VALUE: 0.25\n"
              "    }\n    OUT {\n      TYPE: linear\n    }\n  }\n}\n");
}

} // namespace
