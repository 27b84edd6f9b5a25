/*
 * Builds small mappings by hand and checks the operations that must keep body ids, system variable
 * ids and the variable count consistent: adding, merging, compacting, moving and removing. Id 0
 * stands for a locked DOF throughout and is not treated as a variable. Refused operations return
 * false and leave their reason in the global default status, so the tests read that text and clear
 * it before the next check. The later tests cover queries from a variable back to its bodies and
 * the comparison of a mapping with a source.
 */
#include "modeldata/graphic_mapping.h"

#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A six-DOF body map whose translations X, Y, Z use the given ids (0: locked) and whose
// rotations are locked.
VaUnlockedBodyMap mapOf(int bodyId, int tx, int ty = 0, int tz = 0)
{
    VaUnlockedBodyMap map(bodyId);
    map.addTransform(1, tx);
    map.addTransform(2, ty);
    map.addTransform(3, tz);
    // Adds the three rotations as locked transforms, since only the translations were given.
    map.ensureSixDof();
    return map;
}

// Returns the printed form of the default status, so callers search it for a sentence instead of
// comparing it whole.
std::string newestMessage()
{
    std::ostringstream out;
    VtStatusPrint(out, VtDefaultStatus);
    return out.str();
}

std::vector<int> vectorOf(const VtArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

// The default status is shared by the whole process; clearing it on both sides keeps messages from
// leaking between tests.
class GraphicMappingTest : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(GraphicMappingTest, CountsTheHighestIdInUse)
{
    VaGraphicMapping mapping;
    EXPECT_EQ(mapping.numSystemVariables(), 0);
    mapping.updateNumSystemVariables();
    EXPECT_EQ(mapping.numSystemVariables(), 0);

    mapping.addBodyMap(mapOf(1, 3, 5));
    // Adding a body map raises the count by itself: the ids are 3 and 5, so it becomes 5.
    EXPECT_EQ(mapping.numSystemVariables(), 5);
    mapping.addMaterialTextureIndexMap({1, 40});
    mapping.addBlendEffectMap({"face", {{"smile", 12}, {"frown", 2}}});
    mapping.updateNumSystemVariables();
    EXPECT_EQ(mapping.numSystemVariables(), 12); // the slider counts, the pair does not
    EXPECT_EQ(mapping.sliderSysVarId("frown", "face"), 2);
    // The slider exists, but in another group, and the lookup then gives 0.
    EXPECT_EQ(mapping.sliderSysVarId("frown", "body"), 0);

    // The constructor from a list counts distinct ids instead.
    VaUnlockedBodyMap a = mapOf(1, 4, 9);
    VaUnlockedBodyMap b = mapOf(2, 9, 20);
    VtList<VaUnlockedBodyMap*> list;
    list.append(&a).append(&b);
    const VaGraphicMapping fromList(list);
    // The distinct ids are 4, 9 and 20, which makes 3, although the highest is 20.
    EXPECT_EQ(fromList.numSystemVariables(), 3);
    EXPECT_EQ(fromList.bodyMapCount(), 2);
    // The mapping holds its own copy; a and b stay with the caller.
    EXPECT_NE(fromList.bodyMap(1), &a);
}

TEST_F(GraphicMappingTest, MergeShiftsIdsAndStopsAtTheFirstError)
{
    VaGraphicMapping base;
    base.addBodyMap(mapOf(1, 10));
    ASSERT_EQ(base.numSystemVariables(), 10);
    VaGraphicMapping other;
    other.addBodyMap(mapOf(2, 1, 2, 4));
    other.addBodyMap(mapOf(3, 3));
    other.addInclude("more.map", 0, -1);
    ASSERT_EQ(other.numSystemVariables(), 4);

    {
        VaGraphicMapping merged = base;
        // A variable offset of -1 places the new ids behind the existing ones. Here that adds
        // base's count of 10, so ids 1, 3 and 4 become 11, 13 and 14. The include of the other
        // mapping is not taken over.
        EXPECT_TRUE(merged.merge(other, 0, -1));
        EXPECT_EQ(merged.numSystemVariables(), 14);
        EXPECT_EQ(merged.bodyMap(2)->translationXSysVarId(), 11);
        EXPECT_EQ(merged.bodyMap(2)->translationZSysVarId(), 14);
        EXPECT_EQ(merged.bodyMap(3)->translationXSysVarId(), 13);
        EXPECT_EQ(merged.includes().count, 0);
        EXPECT_FALSE(VtDefaultStatus.hasMessages());
    }
    {
        VaGraphicMapping merged = base;
        // An offset of 5 would turn ids 1 to 4 into 6 to 9. These lie within base's count of 10
        // and are refused, although base itself uses only id 10.
        EXPECT_FALSE(merged.merge(other, 0, 5));
        EXPECT_NE(newestMessage().find("The resulting mapping would have overlapping system variable ids."),
                  std::string::npos);
        EXPECT_EQ(merged.bodyMapCount(), 1);
        VtDefaultStatus.clear();
        EXPECT_TRUE(merged.merge(VaGraphicMapping(), 0, 5)); // nothing to overlap
    }
    {
        VaGraphicMapping merged = base;
        // Body 2 with an offset of -3 would become -1. The merge adds none of the other maps
        // either, so the body map count stays 1.
        EXPECT_FALSE(merged.merge(other, -3, -1));
        EXPECT_NE(newestMessage().find("The resulting body id -1 would be invalid."), std::string::npos);
        EXPECT_EQ(merged.bodyMapCount(), 1);
        VtDefaultStatus.clear();
        EXPECT_FALSE(merged.merge(other, -1, -1)); // body 2 becomes 1, which base has
        EXPECT_NE(newestMessage().find("The resulting mapping would contain two mappings for body id 1."),
                  std::string::npos);
    }
}

TEST_F(GraphicMappingTest, CompactionRenumbersUsedIdsInOrder)
{
    VaGraphicMapping mapping;
    mapping.addBodyMap(mapOf(1, 7, 3));
    mapping.addBodyMap(mapOf(2, 9, 7));
    mapping.addBlendEffectMap({"face", {{"smile", 5}, {"frown", 9}}});
    mapping.updateNumSystemVariables();
    ASSERT_EQ(mapping.numSystemVariables(), 9);

    VtDArray<int> result;
    mapping.compactSysVarIds(result);
    // Entry i is the old id that became i + 1. Only ids used by body maps get an entry: 3 becomes
    // 1, 7 becomes 2 and 9 becomes 3.
    EXPECT_EQ(vectorOf(result), (std::vector<int>{3, 7, 9}));
    EXPECT_EQ(mapping.bodyMap(1)->translationXSysVarId(), 2);
    EXPECT_EQ(mapping.bodyMap(1)->translationYSysVarId(), 1);
    EXPECT_EQ(mapping.bodyMap(2)->translationXSysVarId(), 3);
    // No body map uses id 5, so the slider bound to it drops to 0, while frown follows 9 to 3.
    EXPECT_EQ(mapping.sliderSysVarId("smile", "face"), 0);
    EXPECT_EQ(mapping.sliderSysVarId("frown", "face"), 3);
    EXPECT_EQ(mapping.numSystemVariables(), 3);

    // Slider ids beyond the table stay.
    mapping.addBlendEffectMap({"hands", {{"fist", 40}}});
    mapping.remapSysVarIds(VtDArray<int>(3, 1));
    EXPECT_EQ(mapping.sliderSysVarId("fist", "hands"), 40);
}

TEST_F(GraphicMappingTest, EqualityIgnoresTheOrderOfBodyMapsOnly)
{
    VaGraphicMapping a;
    a.addBodyMap(mapOf(1, 1));
    a.addBodyMap(mapOf(2, 2));
    VaGraphicMapping b;
    b.addBodyMap(mapOf(2, 2));
    b.addBodyMap(mapOf(1, 1));
    // The variable count takes no part in the comparison, so 30 here does not matter.
    b.setNumSystemVariables(30);
    EXPECT_TRUE(a == b);

    VaGraphicMapping c = b;
    c.removeBodyMap(2);
    c.addBodyMap(mapOf(2, 3));
    EXPECT_FALSE(a == c);

    a.addBlendEffectMap({"face", {}});
    a.addBlendEffectMap({"hands", {}});
    b.addBlendEffectMap({"hands", {}});
    b.addBlendEffectMap({"face", {}});
    // Unlike body maps, blend-effect maps must come in the same order.
    EXPECT_FALSE(a == b);
    VaGraphicMapping d = a;
    EXPECT_TRUE(d == a);
    d.addInclude("x.map", 1, 2);
    EXPECT_FALSE(d == a);
}

TEST_F(GraphicMappingTest, IndexAndListAlwaysAgree)
{
    VaGraphicMapping mapping;
    EXPECT_TRUE(mapping.addBodyMap(mapOf(4, 1)));
    EXPECT_FALSE(mapping.addBodyMap(mapOf(4, 2)));
    EXPECT_NE(newestMessage().find("The resulting mapping would contain two mappings for body id 4."),
              std::string::npos);
    EXPECT_FALSE(mapping.insertBodyMap(new VaUnlockedBodyMap(-1)));
    EXPECT_NE(newestMessage().find("The resulting body id -1 would be invalid."), std::string::npos);
    // Body ids -1 and 65536 are both refused, and neither changes the list or the index.
    EXPECT_FALSE(mapping.insertBodyMap(new VaUnlockedBodyMap(65536)));
    EXPECT_EQ(mapping.bodyMapCount(), 1);
    // The index has one entry for each id from 0 to the highest body id, here 4. Lookups outside
    // it give null.
    EXPECT_EQ(mapping.indexLength(), 5);
    EXPECT_EQ(mapping.bodyMap(4)->translationXSysVarId(), 1);
    EXPECT_EQ(mapping.bodyMap(-1), nullptr);
    EXPECT_EQ(mapping.bodyMap(99), nullptr);
    VtDefaultStatus.clear();

    EXPECT_TRUE(mapping.addBodyMap(mapOf(1, 2)));
    // A move is refused when the target id is taken, when the source has no map, and when both ids
    // are the same.
    EXPECT_FALSE(mapping.moveBodyMap(4, 1));
    EXPECT_FALSE(mapping.moveBodyMap(3, 7));
    EXPECT_FALSE(mapping.moveBodyMap(4, 4));
    EXPECT_TRUE(mapping.moveBodyMap(4, 9));
    EXPECT_EQ(mapping.bodyMap(4), nullptr);
    EXPECT_EQ(mapping.bodyMap(9)->bodyId(), 9);
    VtDArray<int> ids;
    mapping.bodyIds(ids);
    // The moved map keeps its place in the list; only its id and its index entry change.
    EXPECT_EQ(vectorOf(ids), (std::vector<int>{9, 1}));

    // All ids are 0, so nothing drives this body and removeUndrivenBodyMaps drops it from both
    // list and index.
    mapping.addBodyMap(mapOf(2, 0));
    mapping.removeUndrivenBodyMaps();
    mapping.bodyIds(ids);
    EXPECT_EQ(vectorOf(ids), (std::vector<int>{9, 1}));
    EXPECT_EQ(mapping.bodyMap(2), nullptr);

    mapping.clear();
    // clear empties the index entries but keeps its length, which body 9 had brought to 10.
    EXPECT_EQ(mapping.indexLength(), 10);
    for (int id = 0; id < 10; ++id) EXPECT_EQ(mapping.bodyMap(id), nullptr) << id;
    EXPECT_EQ(mapping.bodyMapCount(), 0);
    EXPECT_EQ(mapping.numSystemVariables(), 0);
}

TEST_F(GraphicMappingTest, QueriesBySystemVariable)
{
    VaGraphicMapping mapping;
    mapping.addBodyMap(mapOf(1, 1, 2));
    VaUnlockedBodyMap shared(3);
    shared.addCombTransform(1, VtDArray<int>(1, 2), VtDArray<float>(1, 1.0f), 0.0f);
    shared.ensureSixDof();
    mapping.addBodyMap(shared);
    mapping.addBodyMap(mapOf(2, 2, 5));

    VtDArray<int> bodies;
    mapping.bodiesUsingSysVar(bodies, 2);
    // Bodies come in the order in which they were added. Body 3 counts because its combination has
    // id 2 as a term.
    EXPECT_EQ(vectorOf(bodies), (std::vector<int>{1, 3, 2}));
    // Locked DOFs hold 0, yet asking for 0 finds no body.
    mapping.bodiesUsingSysVar(bodies, 0);
    EXPECT_TRUE(bodies.isEmpty());

    const VaUnlockedTransform* ty = mapping.bodyMap(1)->translationY();
    EXPECT_TRUE(mapping.sharesSysVar(*ty));
    EXPECT_FALSE(mapping.sharesSysVar(*mapping.bodyMap(1)->translationX()));
    mapping.bodiesSharingSysVars(bodies, *ty);
    // The transform's own body, 1, is left out.
    EXPECT_EQ(vectorOf(bodies), (std::vector<int>{2, 3}));

    VtList<VaUnlockedTransform*> transforms;
    mapping.transformsUsingSysVar(transforms, 2);
    EXPECT_EQ(transforms.count, 3);
    VtDArray<int> used;
    mapping.usedSysVarIds(used);
    EXPECT_EQ(vectorOf(used), (std::vector<int>{1, 2, 5}));

    VaLockedIdMapping locked(mapping);
    // The ids take effect as a lock with the present flag on, so both members are set.
    locked.lockedIds.present = true;
    locked.lockedIds.ids = {2};
    locked.bodiesUsingUnlockedSysVar(bodies, 2);
    EXPECT_TRUE(bodies.isEmpty());
    locked.bodiesUsingUnlockedSysVar(bodies, 5);
    EXPECT_EQ(vectorOf(bodies), (std::vector<int>{2}));
    // Body 2 uses ids 2 and 5, and only 2 is in the locked set.
    EXPECT_EQ(vectorOf(locked.lockedSysVarIdsOfBody(2)), (std::vector<int>{2}));
    EXPECT_EQ(vectorOf(locked.lockedDofsOfBody(3)), (std::vector<int>{1})); // locked DOFs have no ids
    EXPECT_TRUE(locked.lockedDofsOfBody(8).isEmpty());
}

TEST_F(GraphicMappingTest, SourceCheckNamesTheBody)
{
    VaGraphicMapping mapping;
    mapping.addBodyMap(mapOf(1, 1));
    mapping.addBodyMap(mapOf(2, 2));
    VaGraphicMapping source;
    source.addBodyMap(mapOf(1, 1));
    // The source may cover fewer bodies than the mapping: body 2 has no counterpart there and this
    // is accepted.
    EXPECT_TRUE(mapping.containsBodyMaps(source, nullptr));

    source.addBodyMap(mapOf(3, 3));
    EXPECT_FALSE(mapping.containsBodyMaps(source, nullptr));
    EXPECT_NE(newestMessage().find("The source model has extra transformations for body with id of 3."),
              std::string::npos);
    VtDefaultStatus.clear();

    VaGraphicMapping changed;
    changed.addBodyMap(mapOf(2, 7));
    VaGraphicModel model;
    VtCoordSystem identity;
    identity.setScalar(1.0f);
    model.addRootBody();
    model.addBody(1, 0, "pelvis", identity);
    model.addBody(2, 1, "thigh", identity);
    // Body 2 uses id 7 in the source and id 2 in the mapping. With a model given, the message
    // names the body instead of showing its number.
    EXPECT_FALSE(mapping.containsBodyMaps(changed, &model));
    EXPECT_NE(newestMessage().find("The transformations do not match for body \"thigh\"."), std::string::npos);
}

} // namespace
