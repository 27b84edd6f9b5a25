/*
 * Checks transforms that move a coordinate system along or about one axis, by an amount taken from
 * a vector of system variables. The amount is either one variable or a linear combination of
 * several plus a constant. value() reads it from the vector, apply() uses it to move the frame,
 * and setValue() works backwards and changes the variables. Ids count from 1, so id i is element i
 * - 1, and id 0 marks a locked transform. The remaining tests cover printing, naming, equality,
 * cloning and how a set of locked ids changes what a transform reports.
 */
#include "model/unlocked_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

// Position in the list fixes the id: the first value belongs to id 1.
VtDArray<VaVar> valuesOf(std::initializer_list<float> list)
{
    VtDArray<VaVar> values;
    for (float v : list) values.append(VaVar(v));
    return values;
}

VtDArray<float> floats(std::initializer_list<float> list)
{
    VtDArray<float> out;
    for (float v : list) out.append(v);
    return out;
}

VtDArray<int> ints(std::initializer_list<int> list)
{
    VtDArray<int> out;
    for (int v : list) out.append(v);
    return out;
}

std::string printed(const VaUnlockedTransform& t)
{
    std::ostringstream out;
    t.print(out);
    return out.str();
}

VtCoordSystem identity()
{
    VtCoordSystem cs;
    cs.setScalar(1.0f);
    return cs;
}

// setValue spreads the missing amount over the variables by least squares: each gains missing * c
// / (sum of squared coefficients).
TEST(SysVarComb, ValueAndLeastSquaresSetValue)
{
    // Term (id 4, coefficient 2), constant 1: value 1 + 2 v[3]; setValue moves v[3] only.
    const VaCombTranslation comb(0, floats({2.0f}), ints({4}), 1.0f);
    VtDArray<VaVar> values = valuesOf({10.0f, 20.0f, 30.0f, 1.5f, 50.0f});
    EXPECT_FLOAT_EQ(comb.value(values), 1.0f + 2.0f * 1.5f);
    // The value is 4 and should be 8, so v[3] gains 4 * 2 / 4 = 2 and becomes 3.5.
    comb.setValue(values, 8.0f);
    EXPECT_FLOAT_EQ(values[3], 1.5f + (8.0f - 4.0f) / 2.0f);
    EXPECT_FLOAT_EQ(comb.value(values), 8.0f);
    for (int i : {0, 1, 2, 4}) EXPECT_FLOAT_EQ(values[i], 10.0f * (i + 1)) << i;

    // Every id above n: the constant, and setValue leaves the vector alone.
    const VaCombRotation outside(1, floats({1.0f, 3.0f}), ints({6, 9}), 0.75f);
    EXPECT_FLOAT_EQ(outside.value(values), 0.75f);
    const VtDArray<VaVar> before = values;
    // With no term inside the vector there is nothing to adjust, so the target 5 is not reached
    // and the values stay exactly as they were.
    outside.setValue(values, 5.0f);
    for (int i = 0; i < values.count(); ++i) EXPECT_EQ(values[i].value, before[i].value) << i;

    // (1, 1) on ids (2, 3), from 0 to 2: each driving variable gains 1.
    const VaCombTranslation pair(2, floats({1.0f, 1.0f}), ints({2, 3}), 0.0f);
    VtDArray<VaVar> zeros = valuesOf({0.0f, 0.0f, 0.0f, 0.0f});
    // Missing 2, squared coefficients sum to 2, so each variable gains 2 * 1 / 2 = 1.
    pair.setValue(zeros, 2.0f);
    EXPECT_FLOAT_EQ(zeros[0], 0.0f);
    EXPECT_FLOAT_EQ(zeros[1], 1.0f);
    EXPECT_FLOAT_EQ(zeros[2], 1.0f);
    EXPECT_FLOAT_EQ(zeros[3], 0.0f);
}

TEST(SimpleTransform, LockedAndOutOfRangeIdsTouchNothing)
{
    const VtDArray<VaVar> values = valuesOf({0.3f, -2.0f, 7.0f});
    VtCoordSystem cs = identity();
    // A nonzero translation makes the frame differ from the identity, so a transform that reset it
    // would be noticed.
    cs(3, 0) = 4.0f;
    const VtCoordSystem start = cs;
    // Without a second argument the id is 0, which means locked; the rotation below names 0
    // explicitly.
    VaTranslation(0).apply(values, cs);
    VaRotation(2, 0).apply(values, cs);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(cs[k], start[k]) << k;

    // An id of n + 1 reads 0 and writes nothing.
    VtDArray<VaVar> changed = values;
    const VaTranslation beyond(1, 4);
    EXPECT_EQ(beyond.value(values), 0.0f);
    beyond.setValue(changed, 9.0f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(changed[i].value, values[i].value) << i;

    const VaRotation driven(0, 3);
    // A single variable needs no solving: id 3 is stored straight into element 2.
    driven.setValue(changed, 1.25f);
    EXPECT_EQ(changed[2].value, 1.25f);
    EXPECT_EQ(driven.value(changed), 1.25f);
}

TEST(UnlockedTransform, AxisMovesAreMadeInTheOwnFrame)
{
    const VtDArray<VaVar> values = valuesOf({2.0f, static_cast<float>(M_PI / 2)});
    // Rotation about Z by 90 degrees, then a translation along the new X.
    VtCoordSystem cs = identity();
    // The order matters. The rotation turns the frame's X axis to (0, 1, 0), so the move by 2 ends
    // at (0, 2, 0); moving first would leave the origin at (2, 0, 0).
    VaRotation(2, 2).apply(values, cs);
    VaTranslation(0, 1).apply(values, cs);
    // Rows 0 to 2 hold the axes and row 3 the origin. The tolerance is needed because the float
    // nearest to pi / 2 does not give a cosine of exactly 0.
    EXPECT_NEAR(cs(0, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(cs(0, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(cs(1, 0), -1.0f, 1e-6f);
    EXPECT_NEAR(cs(3, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(cs(3, 1), 2.0f, 1e-6f);
    EXPECT_EQ(cs(2, 2), 1.0f);

    // A combination always applies its value, constant included.
    VtCoordSystem moved = identity();
    // With no terms the value is just the constant, and the frame still moves by 3.5; having no
    // variables is not the same as being locked.
    VaCombTranslation(2, floats({}), ints({}), 3.5f).apply(values, moved);
    EXPECT_EQ(moved(3, 2), 3.5f);
}

TEST(UnlockedTransform, PrintForms)
{
    EXPECT_EQ(printed(VaTranslation(0, 5)), "Translation  XAxis  5");
    EXPECT_EQ(printed(VaRotation(1, 12)), "Rotation  YAxis  12");
    // The constant is never shown and the last coefficient has no line end.
    EXPECT_EQ(printed(VaCombTranslation(1, floats({0.5f, -1.0f}), ints({3, 7}), 4.0f)),
              "CombTranslation  YAxis  \n"
              "  System Variables:\n"
              "  3\n"
              "  7\n"
              "  Coefficients:\n"
              "  0.5\n"
              "  -1");
    EXPECT_EQ(printed(VaCombRotation(2, floats({2.0f}), ints({1}), 0.0f)),
              "CombRotation  ZAxis  \n  System Variables:\n  1\n  Coefficients:\n  2");

    std::ostringstream axes;
    // An axis outside 0 to 2 prints as ZAxis.
    axes << static_cast<VtAxis>(0) << ' ' << static_cast<VtAxis>(1) << ' ' << static_cast<VtAxis>(2) << ' '
         << static_cast<VtAxis>(7);
    EXPECT_EQ(axes.str(), "XAxis YAxis ZAxis ZAxis");
}

TEST(UnlockedTransform, NamesAndNumbers)
{
    struct Case
    {
        const char* name;
        int dof;
    };
    // Names are matched without regard to case and must be exactly two characters long.
    // Translations are 1 to 3, rotations 4 to 6, and anything else gives -1.
    const Case cases[] = {{"tx", 1}, {"Ty", 2}, {"TZ", 3}, {"rx", 4}, {"rY", 5}, {"RZ", 6},
                          {"t", -1}, {"", -1},  {"txx", -1}, {"qx", -1}};
    for (const Case& c : cases) EXPECT_EQ(VaDofFromName(c.name), c.dof) << c.name;
    for (int dof = 1; dof <= 6; ++dof) EXPECT_EQ(VaDofFromName(VaDofName(dof).c_str()), dof);
    // In the other direction a number out of range gives an empty name.
    EXPECT_EQ(VaDofName(0), "");
    EXPECT_EQ(VaDofName(7), "");

    // The flag selects the short form, and a kind number out of range gives an empty string.
    EXPECT_EQ(VaTransformKindName(1, false), "Combination Translation");
    EXPECT_EQ(VaTransformKindName(3, true), "CR");
    EXPECT_EQ(VaTransformKindName(4, false), "");

    const VaRotation aboutZ(2, 1);
    EXPECT_EQ(aboutZ.axisName(true), "Z");
    EXPECT_EQ(aboutZ.axisName(false), "ZAxis");
    // Two numberings exist. dofNumber counts from 1 with translations first, so rotation about Z
    // is 6; sixDofIndex counts from 0 with rotations first, so the same rotation is 2 and
    // translation along Y is 4.
    EXPECT_EQ(aboutZ.dofNumber(), 6);
    EXPECT_EQ(aboutZ.sixDofIndex(), 2);
    EXPECT_EQ(VaTranslation(1).dofNumber(), 2);
    EXPECT_EQ(VaTranslation(1).sixDofIndex(), 4);
    // An axis out of range falls back to translation along X in both numberings, 1 and 3, even for
    // a rotation.
    EXPECT_EQ(VaTranslation(5).dofNumber(), 1);
    EXPECT_EQ(VaRotation(5).sixDofIndex(), 3);
}

TEST(UnlockedTransform, EqualityIdsAndClones)
{
    EXPECT_TRUE(VaTranslation(1, 4).equals(VaTranslation(1, 4)));
    EXPECT_FALSE(VaTranslation(1, 4).equals(VaTranslation(1, 5)));
    EXPECT_FALSE(VaTranslation(1, 4).equals(VaRotation(1, 4)));
    // Axis, coefficients and ids agree, so the constant alone makes these two unequal.
    const VaCombRotation a(0, floats({1.0f}), ints({2}), 0.0f);
    const VaCombRotation b(0, floats({1.0f}), ints({2}), 0.5f);
    EXPECT_FALSE(a.equals(b));
    EXPECT_TRUE(a.equals(VaCombRotation(0, floats({1.0f}), ints({2}), 0.0f)));
    const VaCombRotation nan(0, floats({1.0f}), ints({2}), NAN);
    // NaN never compares equal to itself, so a transform with a NaN constant is not even equal to
    // itself.
    EXPECT_FALSE(nan.equals(nan));

    EXPECT_TRUE(VaRotation(0).sysVarIds().isEmpty());
    // The stored id is 0, but 0 means locked and does not count as a variable in use.
    EXPECT_FALSE(VaTranslation(0).usesSysVar(0));
    // Ids are reported in term order with repeats kept, so a caller needing distinct ids must
    // filter them.
    const VaCombTranslation repeats(0, floats({1.0f, 2.0f, 3.0f}), ints({4, 2, 4}), 0.0f);
    const VtDArray<int> ids = repeats.sysVarIds();
    ASSERT_EQ(ids.count(), 3);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 4);
    EXPECT_TRUE(repeats.usesSysVar(2));
    EXPECT_FALSE(repeats.usesSysVar(3));

    VaTranslation simple(2, 3);
    simple.setSysVarId(8);
    EXPECT_EQ(simple.sysVarId(), 8);
    VaCombTranslation comb = repeats;
    // A combination has no single id to replace, so the call leaves it unchanged.
    comb.setSysVarId(8);
    EXPECT_TRUE(comb.equals(repeats));

    for (const VaUnlockedTransform* t : {static_cast<const VaUnlockedTransform*>(&simple),
                                        static_cast<const VaUnlockedTransform*>(&repeats)}) {
        // clone() gives a separate object of the same kind, which the caller has to delete.
        VaUnlockedTransform* copy = t->clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(copy->equals(*t));
        EXPECT_NE(copy, t);
        delete copy;
    }
}

TEST(SysVarComb, RemoveTermKeepsTheOthersInOrder)
{
    VaSysVarComb comb(floats({1.0f, 2.0f, 3.0f}), ints({5, 6, 7}), 0.0f);
    // The argument is a position, not an id: 1 removes id 6. Its coefficient goes with it, so id 7
    // is still paired with 3.
    comb.removeTerm(1);
    ASSERT_EQ(comb.termCount(), 2);
    EXPECT_EQ(comb.sysVarIds()[0], 5);
    EXPECT_EQ(comb.sysVarIds()[1], 7);
    EXPECT_EQ(comb.coefficients()[1], 3.0f);
}

TEST(UnlockedTransform, SeenThroughALockedSet)
{
    const VaCombTranslation comb(0, floats({1.0f, 1.0f, 1.0f}), ints({2, 5, 9}), 0.0f);
    // The ids filter only while present is true; a null set or one with present false hides
    // nothing.
    VaLockedIdSet locked;
    locked.present = true;
    locked.ids = {5};
    const VtDArray<int> some = unlockedSysVarIds(comb, &locked);
    ASSERT_EQ(some.count(), 2);
    EXPECT_EQ(some[0], 2);
    EXPECT_EQ(some[1], 9);
    EXPECT_EQ(unlockedSysVarIds(comb, nullptr).count(), 3);
    VaLockedIdSet off = locked;
    off.present = false;
    EXPECT_EQ(unlockedSysVarIds(comb, &off).count(), 3);

    int id = -1;
    // Succeeds only for a single-variable transform whose id is neither 0 nor locked. A
    // combination fails even without a set, since it has no one id to return.
    EXPECT_TRUE(unlockedSysVarId(VaRotation(0, 3), &locked, id));
    EXPECT_EQ(id, 3);
    EXPECT_FALSE(unlockedSysVarId(VaRotation(0, 5), &locked, id));
    EXPECT_FALSE(unlockedSysVarId(VaRotation(0, 0), &locked, id));
    EXPECT_FALSE(unlockedSysVarId(comb, nullptr, id));

    // A simple transform whose variable is locked is reported as a combination, so id 5 changes
    // the kind name while id 4 does not.
    EXPECT_EQ(unlockedKindName(VaTranslation(0, 5), &locked, false), "Combination Translation");
    EXPECT_EQ(unlockedKindName(VaRotation(0, 5), &locked, true), "CR");
    EXPECT_EQ(unlockedKindName(VaRotation(0, 4), &locked, true), "R");
}

} // namespace
