#include "project/project.h"

#include <gtest/gtest.h>

namespace {

using FloatKey = VhProject::FCurveKey<float>;
using PointKey = VhProject::FCurveKey<VtPoint>;

VhProject::KeyTangents<float> tangents(int inKind, float inValue, int outKind, float outValue)
{
    VhProject::KeyTangents<float> t;
    t.inKind = inKind;
    t.inValue = inValue;
    t.outKind = outKind;
    t.outValue = outValue;
    return t;
}

TEST(ProjectRecordsTest, KeysCompareTangentValuesOnlyAtFixedEnds)
{
    struct Case
    {
        const char* name;
        VhProject::KeyTangents<float> a;
        VhProject::KeyTangents<float> b;
        bool equal;
    };
    const Case cases[] = {
        {"spline values ignored", tangents(1, 1.0f, 1, 2.0f), tangents(1, 5.0f, 1, 6.0f), true},
        {"fixed in differs", tangents(2, 1.0f, 1, 2.0f), tangents(2, 5.0f, 1, 2.0f), false},
        {"fixed out differs", tangents(1, 1.0f, 2, 2.0f), tangents(1, 1.0f, 2, 3.0f), false},
        {"fixed values equal", tangents(2, 1.0f, 2, 2.0f), tangents(2, 1.0f, 2, 2.0f), true},
        {"kinds differ", tangents(3, 0.0f, 1, 0.0f), tangents(4, 0.0f, 1, 0.0f), false},
    };
    for (const Case& c : cases) {
        FloatKey a;
        a.frameId = 12;
        a.value = 0.5f;
        a.tangents = c.a;
        FloatKey b = a;
        b.tangents = c.b;
        EXPECT_EQ(a == b, c.equal) << c.name;
    }

    VhProject::KeyTangents<float> both = tangents(1, 0.0f, 1, 0.0f);
    both.bothEnds = true;
    FloatKey withTangents;
    withTangents.tangents = both;
    FloatKey plain;
    EXPECT_FALSE(withTangents == plain);
    EXPECT_TRUE(plain == FloatKey{});
}

TEST(ProjectRecordsTest, CurvesCompareIdsNamesAndEveryKey)
{
    VhProject::MarkerPropertyFCurve<VtPoint> a;
    a.markerId = 3;
    PointKey key;
    key.frameId = 1;
    key.value = {1.0f, 2.0f, 3.0f};
    a.keys.append(key);
    VhProject::MarkerPropertyFCurve<VtPoint> b = a;
    EXPECT_TRUE(a == b);
    b.keys[0].value.z = 3.5f;
    EXPECT_FALSE(a == b);
    b = a;
    b.markerId = 4;
    EXPECT_FALSE(a == b);

    VhProject::SysVarPropertyFCurve s;
    VhProject::SysVarPropertyFCurve t;
    EXPECT_TRUE(s == t);
    t.sysVarName = "";
    EXPECT_FALSE(s == t);  // a null name equals only a null name

    VhBodySearchParamsPaths::Entry e{"hips", "hips.sch"};
    VhBodySearchParamsPaths::Entry f{"hips", "other.sch"};
    EXPECT_FALSE(e == f);
    f.searchParamsFile = "hips.sch";
    EXPECT_TRUE(e == f);
}

}  // namespace
