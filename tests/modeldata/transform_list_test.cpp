/*
 * Tests ordered lists of body transforms, where a transform is either locked with id 0, driven by
 * one variable, or driven by a weighted combination. Order matters throughout, since applying a
 * list composes its entries from first to last. The tests complete partial lists to six degrees of
 * freedom, insert and replace entries, query them by several numbering schemes, renumber variables
 * and apply the result. DOF numbers, six-DOF indices and axis numbers differ from one another, so
 * an expected value must be read in the scheme of the call that gives it.
 */
#include "modeldata/transform_list.h"

#include "modeldata/body_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

// A transform by DOF number and id (0: locked).
struct Dof
{
    int dof;
    int id;
};

void fill(VaUnlockedTransformList& list, std::vector<Dof> dofs)
{
    for (const Dof& d : dofs) list.addTransform(d.dof, d.id);
}

std::vector<int> dofsOf(const VaUnlockedTransformList& list)
{
    std::vector<int> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.dofNumberAt(i));
    return out;
}

VtDArray<int> ints(std::initializer_list<int> list)
{
    VtDArray<int> out;
    for (int v : list) out.append(v);
    return out;
}

VtDArray<float> floats(std::initializer_list<float> list)
{
    VtDArray<float> out;
    for (float v : list) out.append(v);
    return out;
}

// DOF numbers run from 1 to 6, translations before rotations. Calls that take a plain digit for a
// DOF use the same numbering.
constexpr int TX = 1, TY = 2, TZ = 3, RX = 4, RY = 5, RZ = 6;

TEST(TransformList, CompletionToSixDegreesOfFreedom)
{
    struct Case
    {
        const char* name;
        std::vector<Dof> input;
        std::vector<int> expected;
        std::vector<int> expectedIds;
    };
    // Without driven entries the result is tx, ty, tz, rz, ry, rx. In the second case rz is driven
    // ahead of tx, so the rotations come first, and the locked ry and rx follow rz instead of
    // keeping their input places. A single driven ry does not change the standard order.
    const Case cases[] = {
        {"all locked, rotations first",
         {{RX, 0}, {RY, 0}, {RZ, 0}, {TX, 0}, {TY, 0}, {TZ, 0}},
         {TX, TY, TZ, RZ, RY, RX},
         {0, 0, 0, 0, 0, 0}},
        {"driven rz and tx keep their order",
         {{RZ, 7}, {TX, 8}, {TY, 0}, {TZ, 0}, {RX, 0}, {RY, 0}},
         {RZ, RY, RX, TX, TY, TZ},
         {7, 0, 0, 8, 0, 0}},
        {"only ry driven",
         {{TX, 0}, {TY, 0}, {TZ, 0}, {RX, 0}, {RY, 3}, {RZ, 0}},
         {TX, TY, TZ, RZ, RY, RX},
         {0, 0, 0, 0, 3, 0}},
        {"a locked twin of a driven dof goes",
         {{TX, 1}, {TX, 0}, {TY, 0}, {TZ, 0}, {RX, 0}, {RY, 0}, {RZ, 0}},
         {TX, TY, TZ, RZ, RY, RX},
         {1, 0, 0, 0, 0, 0}},
        // A repeated DOF leaves ty out: completion makes a new locked one.
        {"ty missing",
         {{TX, 0}, {TX, 0}, {TZ, 0}, {RX, 0}, {RY, 0}, {RZ, 0}},
         {TX, TY, TZ, RZ, RY, RX},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        VaUnlockedBodyMap map(1);
        fill(map, c.input);
        map.completeSixDof();
        EXPECT_EQ(dofsOf(map), c.expected) << c.name;
        // The ids are compared as well, because the DOF order alone can't show whether the driven
        // tx or its locked twin was kept.
        std::vector<int> ids;
        for (const VaUnlockedTransform* t : map) {
            ASSERT_NE(t, nullptr) << c.name;
            ids.push_back(t->sysVarId());
        }
        EXPECT_EQ(ids, c.expectedIds) << c.name;
    }
}

TEST(TransformList, EnsureSixDofFillsAnEmptyList)
{
    VaUnlockedBodyMap map(2);
    map.ensureSixDof();
    EXPECT_EQ(dofsOf(map), (std::vector<int>{TX, TY, TZ, RZ, RY, RX}));
    for (const VaUnlockedTransform* t : map) EXPECT_FALSE(t->isDriven());

    VaUnlockedBodyMap partial(3);
    partial.addCombTransform(RY, ints({4, 5}), floats({1.0f, -1.0f}), 0.0f);
    partial.ensureSixDof();
    EXPECT_EQ(dofsOf(partial), (std::vector<int>{TX, TY, TZ, RZ, RY, RX}));
    // The combined ry is moved to its standard place at index 4 but keeps its kind. It is not
    // swapped for a locked rotation.
    EXPECT_EQ(partial[4]->kind(), kVaCombRotation);
}

TEST(TransformList, DofAndRotationOrders)
{
    VaUnlockedBodyMap four(1);
    fill(four, {{TX, 1}, {RZ, 2}, {RX, 0}, {TY, 3}});
    VtList<int> order;
    four.dofOrder(order);
    std::vector<int> got;
    for (int i = 0; i < order.count; ++i) got.push_back(*static_cast<int*>(order[i]));
    // Four entries are reported in list order, and the remaining two of the six places are filled
    // with -1.
    EXPECT_EQ(got, (std::vector<int>{TX, RZ, RX, TY, -1, -1}));
    EXPECT_EQ(four.dofNumberAt(-1), -1);

    VaUnlockedBodyMap six(1);
    fill(six, {{RZ, 1}, {RX, 2}, {RY, 0}, {TX, 0}, {RZ, 4}});
    int axes[3] = {-9, -9, -9};
    // Axes count from 1 here, so rz, rx, ry give 3, 1, 2 and tx is passed over. The list has a
    // fourth rotation, which appears only when the caller allows more room, as in the call with 5.
    EXPECT_EQ(six.rotationOrder(axes), 3); // never more than three entries
    EXPECT_EQ(axes[0], 3);
    EXPECT_EQ(axes[1], 1);
    EXPECT_EQ(axes[2], 2);
    int wide[5] = {};
    EXPECT_EQ(six.rotationOrder(wide, 5), 4);
    EXPECT_EQ(wide[3], 3);
    VtDArray<int> asArray;
    six.rotationOrder(asArray);
    EXPECT_EQ(asArray.count(), 4);

    VaUnlockedBodyMap three(1);
    fill(three, {{TX, 0}, {RZ, 1}, {RX, 2}, {RY, 0}});
    VtDArray<int> driven;
    // Only rz and rx have a variable, so the locked ry is left out. dofRotationOrder below does
    // include it, as its third entry.
    three.drivenRotationOrder(driven);
    ASSERT_EQ(driven.count(), 2);
    EXPECT_EQ(driven[0], 3);
    EXPECT_EQ(driven[1], 1);
    int dofAxes[3] = {};
    EXPECT_EQ(three.dofRotationOrder(dofAxes), 3);
    EXPECT_EQ(dofAxes[2], 2);
}

TEST(TransformList, FactoriesAndInserts)
{
    EXPECT_EQ(VaMakeTransform(0, 5), nullptr);
    EXPECT_EQ(VaMakeTransform(7, 5), nullptr);
    EXPECT_EQ(VaMakeCombTransform(7, ints({1}), floats({1.0f}), 0.0f), nullptr);
    int axis = -1, kindCode = -1;
    VaDofAxisAndKind(9, axis, kindCode);
    EXPECT_EQ(axis, -1);
    // This axis counts from 0, so ry gives 1, while rotationOrder reports the same axis as 2.
    VaDofAxisAndKind(5, axis, kindCode);
    EXPECT_EQ(axis, 1);
    EXPECT_EQ(kindCode, 2);

    VaUnlockedBodyMap map(1);
    map.addTransform(0, 5);
    map.addTransform(7, 5);
    map.addCombTransform(8, ints({1}), floats({1.0f}), 0.0f);
    EXPECT_EQ(map.count(), 0);

    fill(map, {{TX, 1}, {RZ, 2}});
    VaRotation* stray = new VaRotation(0, 9);
    // The first argument is a six-DOF index and not a DOF number: 3 stands for tx and 4 for ty.
    // After the refusal the caller still holds the pointer, so the next call can insert the same
    // object.
    EXPECT_FALSE(map.insertAfter(4, stray)); // no ty: nothing inserted
    EXPECT_EQ(map.count(), 2);
    EXPECT_TRUE(map.insertAfter(3, stray));
    EXPECT_EQ(dofsOf(map), (std::vector<int>{TX, RX, RZ}));
    map.insertTransformAt(0, TZ, 4);
    // A position past the end appends. Together with the inserts at 0 and 1 this turns tx, rx, rz
    // into tz, ry, tx, rx, rz, ty.
    map.insertTransformAt(99, TY, 5);
    map.insertCombTransformAt(1, RY, ints({6}), floats({2.0f}), 1.0f);
    EXPECT_EQ(dofsOf(map), (std::vector<int>{TZ, RY, TX, RX, RZ, TY}));
    map.replaceAt(0, VaTranslation(2, 11));
    // With six entries the last index is 5, so this replacement is ignored and the list does not
    // grow.
    map.replaceAt(6, VaTranslation(2, 12));
    EXPECT_EQ(map[0]->sysVarId(), 11);
    EXPECT_EQ(map.count(), 6);
}

TEST(TransformList, QueriesAndIds)
{
    VaUnlockedBodyMap map(1);
    fill(map, {{TX, 0}, {TY, 3}});
    map.addCombTransform(TZ, ints({4, 2}), floats({1.0f, 1.0f}), 0.0f);
    fill(map, {{RZ, 5}, {RY, 0}, {RX, 6}});

    // Six-DOF index 2 is rz, which sits at list position 3 here.
    EXPECT_EQ(map.findBySixDofIndex(2), map[3]);
    EXPECT_EQ(map.findTransform(kVaCombTranslation, 2), map[2]);
    EXPECT_EQ(map.translationZ(), nullptr); // simple transforms only
    EXPECT_EQ(map.transformForDof(TZ), map[2]);
    EXPECT_EQ(map.transformForDof(0), nullptr);
    EXPECT_EQ(map.translationYSysVarId(), 3);
    EXPECT_EQ(map.rotationXSysVarId(), 6);
    // A locked transform counts as absent in these queries, so tx and ry give false. The combined
    // tz counts as present, although translationZ above returns null for it.
    EXPECT_FALSE(map.hasTranslationX());
    EXPECT_TRUE(map.hasTranslationZ());
    EXPECT_FALSE(map.hasRotationY());
    EXPECT_TRUE(map.hasTranslation());
    EXPECT_TRUE(map.hasRotation());

    VtDArray<int> all, translations, rotations;
    map.sysVarIds(all);
    map.translationSysVarIds(translations);
    map.rotationSysVarIds(rotations);
    // The order is 3, 4, 2, 5, 6: the combination gives both of its ids, and the locked tx and ry
    // give none.
    EXPECT_EQ(all.count(), 5);
    int room[3] = {-1, -1, -1};
    EXPECT_EQ(map.sysVarIds(room, 2), 5); // writes two, counts all
    EXPECT_EQ(room[0], 3);
    EXPECT_EQ(room[1], 4);
    EXPECT_EQ(room[2], -1);
    ASSERT_EQ(translations.count(), 3);
    EXPECT_EQ(translations[1], 4);
    ASSERT_EQ(rotations.count(), 2);
    EXPECT_EQ(rotations[1], 6);
    EXPECT_TRUE(map.usesSysVar(2));
    // Locked transforms carry id 0, but that is not a use of a variable.
    EXPECT_FALSE(map.usesSysVar(0));
    VtList<VaUnlockedTransform*> using4;
    map.transformsUsingSysVar(using4, 4);
    EXPECT_EQ(using4.count, 1);

    VaLockedIdSet locked;
    locked.present = true;
    locked.ids = {4, 6};
    VtDArray<int> unlockedT, unlockedR;
    // Locking 4 and 6 leaves 3 and 2 of the translation ids. The combination is not dropped as a
    // whole because one of its ids is locked.
    unlockedTranslationSysVarIds(map, &locked, unlockedT);
    unlockedRotationSysVarIds(map, &locked, unlockedR);
    EXPECT_EQ(unlockedT.count(), 2);
    ASSERT_EQ(unlockedR.count(), 1);
    EXPECT_EQ(unlockedR[0], 5);
}

TEST(TransformList, RemapLeavesIdsBeyondTheTable)
{
    VaUnlockedBodyMap map(1);
    fill(map, {{TX, 5}, {TY, 2}, {TZ, 0}});
    map.addCombTransform(RX, ints({3, 7}), floats({1.0f, 1.0f}), 0.0f);
    // Id n takes entry n - 1 of the table, so 2 becomes 20 and 3 becomes 30. Ids 5 and 7 lie past
    // the three entries and stay, and 0 stays locked.
    map.remapSysVarIds(ints({10, 20, 30}));
    EXPECT_EQ(map[0]->sysVarId(), 5);
    EXPECT_EQ(map[1]->sysVarId(), 20);
    EXPECT_EQ(map[2]->sysVarId(), 0);
    EXPECT_EQ(map[3]->sysVarComb()->sysVarIds()[0], 30);
    EXPECT_EQ(map[3]->sysVarComb()->sysVarIds()[1], 7);
}

TEST(TransformListDeathTest, RemapOfAnUnknownKindAborts)
{
    VaUnlockedTransformList list;
    struct Raw : VaUnlockedTransform
    {
        Raw() : VaUnlockedTransform(9, 0) {}
        void apply(const VtArray<VaVar>&, VtCoordSystem&) const override {}
        float value(const VtArray<VaVar>&) const override { return 0.0f; }
        void setValue(VtArray<VaVar>&, float) const override {}
        void print(std::ostream&) const override {}
    } raw;
    list.append(&raw);
    EXPECT_DEATH(list.remapSysVarIds(ints({2})), "Unknown transformation kind 9");
    // The death test runs its statement in a child process, so the list here still holds the
    // address of raw. Since raw is destroyed before the list, the pointer has to be taken out
    // first.
    list.resize(0);
}

TEST(TransformList, ApplyComposesInListOrder)
{
    VaUnlockedBodyMap map(1);
    fill(map, {{TX, 1}, {RZ, 2}, {TY, 1}});
    VtDArray<VaVar> values;
    values.append(VaVar(2.0f));
    values.append(VaVar(static_cast<float>(M_PI / 2)));
    VtCoordSystem cs;
    // The scalar is set to 3 beforehand so that the 1 read from cs(3, 3) shows apply replacing it.
    cs.setScalar(3.0f);
    map.apply(values, cs);
    // tx 2, then a quarter turn about z, then 2 along the turned y (the parent's -x).
    EXPECT_NEAR(cs(3, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(cs(3, 1), 0.0f, 1e-6f);
    EXPECT_EQ(cs(3, 3), 1.0f);
    VtQuaternion q;
    map.orientation(q, values);
    // A quarter turn has a z part of sin(45°), about 0.7071. The absolute value is compared
    // because a quaternion and its negative describe the same rotation.
    EXPECT_NEAR(std::fabs(q.v.z), std::sqrt(0.5f), 1e-5f);
}

} // namespace
