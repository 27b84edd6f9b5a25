/*
 * Checks blending two frames into a third at a parameter t between 0 and 1. The mapping tells
 * interpolateFrame which variables form a body's rotation and which tags are body attributes, so
 * these can be treated differently from plain numbers and plain tags. The tests fill frames a and
 * b, call it with various t, and look at the variables, tags and master timecode of the result.
 */
#include "poses/frame_interpolation.h"

#include "math/rotation.h"
#include "poses/pose_setting.h"
#include "tests/poses/pose_chain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kDegree = 3.1415927f / 180.0f;

// Body 1 drives tx, ty, tz by 1..3 and rz, ry, rx by 4..6, scale X by 7; body 2 drives only
// its z rotation by 8 and carries an unbound attribute "bend" of type 1.
VaGraphicMapping interpolationMapping()
{
    VaGraphicMapping mapping;
    const int order[3] = {3, 2, 1};
    const int t1[3] = {1, 2, 3}, r1[3] = {6, 5, 4};
    VaExtBodyMap first = sixDofBodyMap(1, t1, order, r1);
    // Gives the body a variable beyond its six transforms, so that scale interpolation is covered
    // as well.
    first.setFurtherSysVarId(0, 7);
    mapping.addBodyMap(first);
    const int t2[3] = {0, 0, 0}, r2[3] = {0, 0, 8};
    VaExtBodyMap second = sixDofBodyMap(2, t2, order, r2);
    second.attributes().append(VaBodyMapAttribute("bend", 0, 1));
    mapping.addBodyMap(second);
    return mapping;
}

TEST(FrameInterpolation, ThreeRotationsTurnTheShortWayAndOneRotationGoesLinearly)
{
    const VaGraphicMapping mapping = interpolationMapping();
    VaFrame a(1, 8), b(2, 8), result(0, 8);
    // Both bodies get the same pair of angles: the short way from 170 to -170 degrees is 20
    // degrees through 180, while plain linear blending passes through 0.
    a[3] = VaVar(170.0f * kDegree); // rz of body 1
    b[3] = VaVar(-170.0f * kDegree);
    a[7] = VaVar(170.0f * kDegree); // rz of body 2, its only rotation
    b[7] = VaVar(-170.0f * kDegree);
    a[0] = VaVar(1.0f);
    b[0] = VaVar(3.0f);
    a[6] = VaVar(0.0f); // scale 1 to scale 2
    b[6] = VaVar(1.0f);
    interpolateFrame(result, a, b, &mapping, false, 0.5f);
    // Through 180 degrees, not through 0; the value stays near a's.
    EXPECT_NEAR(result[3].value, 180.0f * kDegree, 1e-4f);
    EXPECT_NEAR(result[4].value, 0.0f, 1e-5f);
    EXPECT_NEAR(result[5].value, 0.0f, 1e-5f);
    EXPECT_NEAR(result[7].value, 0.0f, 1e-5f);
    EXPECT_NEAR(result[0].value, 2.0f, 1e-6f);
    EXPECT_NEAR(result[6].value, 0.5f, 1e-6f);

    interpolateFrame(result, a, b, &mapping, false, 0.25f);
    // A quarter of the 20 degree arc past 170; linear blending would give 85.
    EXPECT_NEAR(result[3].value, 175.0f * kDegree, 1e-4f);
}

TEST(FrameInterpolation, TagsAndTimecodeComeFromBFromTheMiddleOn)
{
    const VaGraphicMapping mapping = interpolationMapping();
    VaFrame a(1, 8), b(2, 8);
    setTagValue(a.tagListRef(), "take", "first");
    setTagValue(b.tagListRef(), "take", "second");
    b.setTimecode("master", 1234, 0.25f);
    struct Case
    {
        float t;
        const char* take;
        bool master;
    } cases[] = {{0.0f, "first", false}, {0.49f, "first", false}, {0.5f, "second", true}, {1.0f, "second", true}};
    // The pair 0.49 and 0.5 pins the switch: the middle itself already belongs to b. Frame a has
    // no master timecode, so below the middle the result has none either.
    for (const Case& c : cases) {
        VaFrame result(0, 8);
        interpolateFrame(result, a, b, &mapping, false, c.t);
        EXPECT_STREQ(getTagValue(result.tagList(), "take").c_str(), c.take) << c.t;
        EXPECT_EQ(result.hasMasterTimecode(), c.master) << c.t;
        if (c.master) {
            EXPECT_EQ(result.masterTimecode(), 1234) << c.t;
            EXPECT_EQ(result.masterFraction(), 0.25f) << c.t;
        }
    }
}

TEST(FrameInterpolation, AttributesInterpolateAndKeepBothTagsMergesTheOthers)
{
    const VaGraphicMapping mapping = interpolationMapping();
    VaFrame a(1, 8), b(2, 8), result(0, 8);
    setTagValue(a.tagListRef(), "body2.bend", "1");
    setTagValue(b.tagListRef(), "body2.bend", "3");
    setTagValue(a.tagListRef(), "note", "x");
    setTagValue(b.tagListRef(), "note", "y");
    interpolateFrame(result, a, b, &mapping, true, 0.25f);
    // 1 + 0.25 * (3 - 1) = 1.5.
    EXPECT_STREQ(getTagValue(result.tagList(), "body2.bend").c_str(), "1.5");
    EXPECT_STREQ(getTagValue(result.tagList(), "note").c_str(), "x");
    // With both tags kept, a's value holds the plain name and b's gets the suffix 2. The attribute
    // is blended into one value, so it must not appear a second time.
    EXPECT_STREQ(getTagValue(result.tagList(), "note2").c_str(), "y");
    EXPECT_TRUE(getTagValue(result.tagList(), "body2.bend2").isNull());

    // Only one frame with the attribute: its value is taken.
    VaFrame plain(3, 8), single(0, 8);
    // At t = 0.1 ordinary tags would come from the first frame, but only b has the attribute, so
    // its 3 is used unweighted.
    interpolateFrame(single, plain, b, &mapping, false, 0.1f);
    EXPECT_STREQ(getTagValue(single.tagList(), "body2.bend").c_str(), "3");
}

} // namespace
