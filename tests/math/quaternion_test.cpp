/*
 * Tests homogeneous coordinates, quaternions and colours packed into an int. The quaternion tests
 * build rotations from an axis and an angle and compare the results component by component. The
 * colour tests cover two packing forms that place their first channel at opposite ends of the 24
 * bits, so values from one must not be read with the other.
 */
#include "math/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

::testing::AssertionResult quaternionsNear(const VtQuaternion& a, const VtQuaternion& b,
                                           float tol = 1e-6f)
{
    // q and -q describe the same rotation but count as different here, which the sign checks below
    // need.
    if (std::fabs(a.w - b.w) <= tol && std::fabs(a.v.x - b.v.x) <= tol &&
        std::fabs(a.v.y - b.v.y) <= tol && std::fabs(a.v.z - b.v.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.w << ", " << a.v << ") vs (" << b.w << ", "
                                         << b.v << ")";
}

VtQuaternion aboutAxis(float x, float y, float z, float angle)
{
    // A rotation quaternion holds half the angle. The axis must have unit length, or the
    // quaternion will not.
    const float s = std::sin(angle / 2.0f);
    return {std::cos(angle / 2.0f), {x * s, y * s, z * s}};
}

TEST(HomogenCoord, ConstructsCopiesAndConverts)
{
    const VtHomogenCoord zero;
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.w, 0.0f);
    VtHomogenCoord c(1, 2, 3, 4);
    VtHomogenCoord copy(c);
    EXPECT_EQ(copy.z, 3.0f);
    VtHomogenCoord assigned;
    assigned = c;
    EXPECT_EQ(assigned.w, 4.0f);

    VtVector4f v;
    c.toVector(v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[3], 4.0f);
    const VtVector4f in = {5, 6, 7, 8};
    c.fromVector(in);
    EXPECT_EQ(c.x, 5.0f);
    EXPECT_EQ(c.w, 8.0f);
    c.set(-1, -2, -3, -4);
    EXPECT_EQ(c.y, -2.0f);
}

TEST(HomogenCoord, TransformIsRowVectorTimesMatrix)
{
    // Rows: a permutation with a translation row, so every element counts.
    const VtHomogenCoord M[4] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {10, 20, 30, 1}};
    VtHomogenCoord p(1, 2, 3, 1);
    p.transform(M);
    // x collects column 0: p.z times the 1 in row 2, plus p.w times the 10 in row 3, giving 13.
    EXPECT_FLOAT_EQ(p.x, 3.0f + 10.0f);
    EXPECT_FLOAT_EQ(p.y, 1.0f + 20.0f);
    EXPECT_FLOAT_EQ(p.z, 2.0f + 30.0f);
    EXPECT_FLOAT_EQ(p.w, 1.0f);
}

TEST(HomogenCoord, PrintsInBracketsWithTwoBlanks)
{
    std::ostringstream out;
    out << VtHomogenCoord(1, 2, 3, 1);
    EXPECT_EQ(out.str(), "[ 1  2  3  1 ]");
}

TEST(Quaternion, ArithmeticAndHamiltonProduct)
{
    const VtQuaternion i = {0, {1, 0, 0}}, j = {0, {0, 1, 0}}, k = {0, {0, 0, 1}};
    VtQuaternion out;
    EXPECT_EQ(&VtQuaternionMultiply(out, i, j), &out);
    EXPECT_TRUE(quaternionsNear(out, k));
    // The product does not commute: i j = k, but j i = -k.
    VtQuaternionMultiply(out, j, i);
    EXPECT_TRUE(quaternionsNear(out, {0, {0, 0, -1}}));

    // Worked through: w = -0.5 - (1 + 6 - 4) = -3.5, and v.x = 0.5 - 1 + (3 * -1 - 4 * 2) = -11.5.
    const VtQuaternion a = {1, {2, 3, 4}}, b = {-0.5f, {0.5f, 2, -1}};
    VtQuaternionMultiply(out, a, b);
    // w = a.w b.w - a.v . b.v; v = a.w b.v + b.w a.v + a.v x b.v
    EXPECT_TRUE(quaternionsNear(out, {-3.5f, {-11.5f, 4.5f, -0.5f}}));
    EXPECT_FLOAT_EQ(VtQuaternionDot(a, b), -0.5f + 1.0f + 6.0f - 4.0f);

    VtQuaternionAdd(out, a, b);
    EXPECT_TRUE(quaternionsNear(out, {0.5f, {2.5f, 5, 3}}));
    VtQuaternionScale(out, a, 2.0f);
    EXPECT_TRUE(quaternionsNear(out, {2, {4, 6, 8}}));
    VtQuaternionNegate(out, a);
    EXPECT_TRUE(quaternionsNear(out, {-1, {-2, -3, -4}}));
    VtQuaternionConjugate(out, a);
    EXPECT_TRUE(quaternionsNear(out, {1, {-2, -3, -4}}));

    // Outputs may be inputs.
    VtQuaternion c = a;
    // Writing the result directly into c would spoil operands that later components still need.
    VtQuaternionMultiply(c, c, b);
    EXPECT_TRUE(quaternionsNear(c, {-3.5f, {-11.5f, 4.5f, -0.5f}}));
}

TEST(Quaternion, RotateTurnsPointsAboutTheAxis)
{
    const VtQuaternion qx = aboutAxis(1, 0, 0, 0.5f);
    EXPECT_TRUE(VtQuaternionRotate(VtPoint{1, 0, 0}, qx).isNear(VtPoint{1, 0, 0}));
    EXPECT_TRUE(
        VtQuaternionRotate(VtPoint{0, 1, 0}, qx).isNear(VtPoint{0, std::cos(0.5f), std::sin(0.5f)}));
    // A quarter turn about Z takes X onto Y (row-vector convention of Z(t)).
    const VtQuaternion qz = aboutAxis(0, 0, 1, 1.5707963f);
    EXPECT_TRUE(VtQuaternionRotate(VtPoint{1, 0, 0}, qz).isNear(VtPoint{0, 1, 0}));
}

TEST(Quaternion, SlerpEndsMiddleAndDegenerateCases)
{
    const VtQuaternion a = aboutAxis(0, 0, 1, 0.2f), b = aboutAxis(0, 0, 1, 1.4f);
    VtQuaternion out;
    EXPECT_EQ(&VtQuaternionSlerp(out, a, b, 0.0f), &out);
    EXPECT_TRUE(quaternionsNear(out, a));
    VtQuaternionSlerp(out, a, b, 1.0f);
    EXPECT_TRUE(quaternionsNear(out, b));
    VtQuaternionSlerp(out, a, b, 0.25f);
    // A quarter of the way from 0.2 to 1.4 is 0.2 + 0.25 * 1.2 = 0.5.
    EXPECT_TRUE(quaternionsNear(out, aboutAxis(0, 0, 1, 0.5f)));

    // Identical or opposite quaternions give a.
    VtQuaternionSlerp(out, a, a, 0.7f);
    EXPECT_TRUE(quaternionsNear(out, a));
    VtQuaternion minusA;
    VtQuaternionNegate(minusA, a);
    // a and -a are half a turn apart as 4D vectors. The sine of that angle is zero, as it is for
    // equal inputs, so the usual slerp weights cannot be formed.
    VtQuaternionSlerp(out, a, minusA, 0.7f);
    EXPECT_TRUE(quaternionsNear(out, a));

    // No sign flip: the far twin of b is reached along the longer arc.
    VtQuaternion minusB;
    VtQuaternionNegate(minusB, b);
    VtQuaternionSlerp(out, a, minusB, 0.5f);
    VtQuaternion shortWay;
    VtQuaternionSlerp(shortWay, a, b, 0.5f);
    // The midpoints of the two arcs point along a + b and a - b, which are perpendicular for unit
    // quaternions. The dot product is therefore near 0, whereas a sign flip would bring it near 1
    // in size.
    EXPECT_LT(std::fabs(VtQuaternionDot(out, shortWay)), 0.5f);
}

TEST(PackedColor, PackRoundsAndUnpackDivides)
{
    const int packed = VtPackColor(1.0f, 0.5f, 0.0f);
    // The first channel goes into the low byte. 0.5 * 255 = 127.5 rounds up to 128, so unpacking
    // returns 128 / 255 and not exactly 0.5.
    EXPECT_EQ(packed, 255 | (128 << 8));
    EXPECT_EQ(VtPackColor(0.0f, 0.0f, 1.0f), 0xFF0000);
    float r, g, b;
    VtUnpackColor(r, g, b, packed);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(g, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(b, 0.0f);
}

TEST(PackedColor, BlendTruncatesWhenPackedAndLimitsChannels)
{
    // The blend yields 127.5, which is cut to 127, where VtPackColor would round to 128.
    EXPECT_EQ(VtBlendColorPacked(0xFF, 0, 0.5f), 127);
    EXPECT_EQ(VtBlendColorPacked(0x102030, 0x102030, 0.3f), 0x102030);

    float out[3];
    VtBlendColor(out, 0x0000FF, 0xFF0000, 0.25f);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.25f);
    // t outside [0, 1] would push channels beyond the range.
    VtBlendColor(out, 0x0000FF, 0xFF0000, 2.0f);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    VtBlendColor(out, 0x0000FF, 0xFF0000, -1.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
}

TEST(PackedColor, ByteFormsAreInverses)
{
    int packed = 0;
    // The first byte goes into the highest of the three positions, the opposite of VtPackColor.
    VtPackColorBytes(packed, 0x12, 0x34, 0x56);
    EXPECT_EQ(packed, 0x123456);
    VtPackColorBytes(packed, 0x112, 0x134, -1);  // only the low 8 bits count
    // 0x112 and 0x134 lose their upper bits, and -1 becomes 0xFF.
    EXPECT_EQ(packed, 0x1234FF);

    unsigned char c1 = 0, c2 = 0, c3 = 0;
    VtUnpackColorBytes(c1, c2, c3, 0x123456);
    EXPECT_EQ(c1, 0x12);
    EXPECT_EQ(c2, 0x34);
    EXPECT_EQ(c3, 0x56);
}

}  // namespace
