#include "poses/body_coord_systems.h"

#include "tests/poses/pose_chain.h"
#include "tests/poses/pose_expect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Root, a hip turned a quarter about Z and moved, and a thigh below it; the hip drives
// tx, ty, tz and rz, ry, rx by variables 1..6, the thigh its z rotation by variable 7.
struct SmallChain
{
    PoseTestBody root{0, nullptr, turnedAboutZ(0.7f, VtPoint{5, 6, 7})};
    PoseTestBody hip{1, &root, turnedAboutZ(1.5707964f, VtPoint{0, 0, 30})};
    PoseTestBody thigh{2, &hip, poseTestOffset(4, 0, -2)};
    VaGraphicMapping mapping;
    VtDArray<VaVar> values;

    SmallChain()
    {
        const int order[3] = {3, 2, 1};
        const int t1[3] = {1, 2, 3}, r1[3] = {6, 5, 4};
        const int t2[3] = {0, 0, 0}, r2[3] = {0, 0, 7};
        mapping.addBodyMap(sixDofBodyMap(1, t1, order, r1));
        mapping.addBodyMap(sixDofBodyMap(2, t2, order, r2));
        const float v[7] = {1.0f, -2.0f, 0.5f, 0.3f, -0.2f, 0.4f, 0.9f};
        values = VtDArray<VaVar>(7);
        for (int i = 0; i < 7; ++i) values[i] = VaVar(v[i]);
    }

    // T(b) L(b) T(parent) L(parent) by full 4x4 products, for comparison.
    VtCoordSystem handProduct(const VaGenericBody& body) const
    {
        VtCoordSystem result = identity();
        for (const VaGenericBody* b = &body; b != nullptr && b->id() != 0; b = b->parent()) {
            if (const VaUnlockedBodyMap* map = mapping.bodyMap(b->id())) {
                VtCoordSystem t;
                map->apply(values, t);
                VtCoordSystem::product(result, result, t);
            }
            VtCoordSystem local;
            b->coordinateSystem(local);
            VtCoordSystem::product(result, result, local);
        }
        return result;
    }
};

TEST(BodyGlobalCoordSystems, WorldBodyGivesIdentityWhateverItsLocalSystem)
{
    SmallChain chain;
    VtCoordSystem cs;
    getBodyGlobalCoordSystemForFrame(cs, chain.root, chain.mapping, chain.values);
    expectNear(cs, identity(), "posed");
    getBodyScaledGlobalCoordSystemForFrame(cs, chain.values, chain.mapping, chain.root);
    expectNear(cs, identity(), "scaled");
    getBodyGlobalCoordSystem(cs, chain.root);
    expectNear(cs, identity(), "rest");
}

TEST(BodyGlobalCoordSystems, PosedChainIsTransformsThenLocalSystemsUpToTheWorld)
{
    SmallChain chain;
    VtCoordSystem cs;
    getBodyGlobalCoordSystemForFrame(cs, chain.thigh, chain.mapping, chain.values);
    expectNear(cs, chain.handProduct(chain.thigh), "thigh");
    // The root's own turn never counts: the thigh's origin is the hip's posed system applied
    // to the thigh offset turned by the thigh's own rotation (which leaves the origin alone).
    VtCoordSystem hip;
    getBodyGlobalCoordSystemForFrame(hip, chain.hip, chain.mapping, chain.values);
    VtPoint origin;
    hip.transformPoint(origin, VtPoint{4, 0, -2});
    EXPECT_NEAR(cs(3, 0), origin.x, 1e-4f);
    EXPECT_NEAR(cs(3, 1), origin.y, 1e-4f);
    EXPECT_NEAR(cs(3, 2), origin.z, 1e-4f);
    // The table built from the root holds the same posed systems, except that its root
    // entry, the root's own local system, ends every product.
    VaBodyCoordSystemTable table;
    table.reset(3);
    VaBodyCoordSystemTable::addPosedSubtree(table, chain.root, chain.mapping, chain.values);
    VtCoordSystem rootLocal, expected;
    chain.root.coordinateSystem(rootLocal);
    expectNear(table.system(0), rootLocal, "table root");
    VtCoordSystem::product(expected, cs, rootLocal);
    expectNear(table.system(2), expected, "table thigh");
    VtCoordSystem::product(expected, hip, rootLocal);
    expectNear(table.system(1), expected, "table hip");
}

TEST(BodyGlobalCoordSystems, UnmappedBodyContributesOnlyItsLocalSystem)
{
    SmallChain chain;
    // Body 5 lies past the mapping's body-map index, body 3 inside it without a map.
    PoseTestBody pastIndex{5, &chain.thigh, turnedAboutZ(0.25f, VtPoint{1, 2, 3})};
    chain.mapping.addBodyMap(VaExtBodyMap(4));
    chain.mapping.removeBodyMap(4);
    PoseTestBody nullMap{3, &chain.thigh, turnedAboutZ(-0.5f, VtPoint{3, 2, 1})};
    ASSERT_LE(chain.mapping.indexLength(), 5);
    ASSERT_EQ(chain.mapping.bodyMap(3), nullptr);
    for (const PoseTestBody* body : {&pastIndex, &nullMap}) {
        VtCoordSystem cs, parent, local;
        getBodyGlobalCoordSystemForFrame(cs, *body, chain.mapping, chain.values);
        getBodyGlobalCoordSystemForFrame(parent, chain.thigh, chain.mapping, chain.values);
        body->coordinateSystem(local);
        VtCoordSystem expected;
        VtCoordSystem::product(expected, local, parent);
        expectNear(cs, expected, "unmapped");
    }
}

TEST(BodyGlobalCoordSystems, LockedTransformsContributeNothingAndApplyToComposes)
{
    const int order[3] = {1, 2, 3};
    const int none[3] = {0, 0, 0};
    const VaExtBodyMap locked = sixDofBodyMap(1, none, order, none);
    VtDArray<VaVar> values(3, VaVar(0.7f));
    VtCoordSystem cs = turnedAboutZ(0.3f, VtPoint{1, 1, 1});
    VaUnlockedTransformList::apply(cs, values, locked);
    expectNear(cs, identity(), "six locked transforms");

    const int t[3] = {1, 0, 0}, r[3] = {0, 0, 2};
    const VaExtBodyMap driven = sixDofBodyMap(1, t, order, r);
    const VtCoordSystem start = turnedAboutZ(0.3f, VtPoint{1, 1, 1});
    VtCoordSystem composed = start;
    VaUnlockedTransformList::applyTo(composed, values, driven);
    VtCoordSystem fresh = start;
    VaUnlockedTransformList::apply(fresh, values, driven);
    VtCoordSystem expected;
    // applyTo works on the system in place: the list's transforms act in its local frame.
    VtCoordSystem::product(expected, fresh, start);
    expectNear(composed, expected, "applyTo");
    VtCoordSystem again = composed;
    VaUnlockedTransformList::apply(again, values, VaReadOnlyBodyMapWrapper{&driven, nullptr});
    expectNear(again, fresh, "apply from identity through a wrapper");
}

TEST(BodyGlobalCoordSystems, ScaleOneChangesNothingAndAScaledParentStretchesItsChildren)
{
    SmallChain chain;
    VtCoordSystem plain, scaled;
    getBodyGlobalCoordSystemForFrame(plain, chain.thigh, chain.mapping, chain.values);
    getBodyScaledGlobalCoordSystemForFrame(scaled, chain.values, chain.mapping, chain.thigh);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(plain[i], scaled[i]) << i;

    chain.hip.setScale(2.0f);
    const VtPoint local{1.0f, -2.0f, 0.5f};
    VtPoint world, back;
    bodyPointToWorldForFrame(world, chain.values, chain.mapping, chain.thigh, local);
    // The hip's scale multiplies everything below it in the hip's frame, its own offset aside.
    VtCoordSystem hipPosed;
    getBodyGlobalCoordSystemForFrame(hipPosed, chain.hip, chain.mapping, chain.values);
    VtCoordSystem thighInHip;
    chain.mapping.bodyMap(2)->apply(chain.values, thighInHip);
    VtCoordSystem thighLocal;
    chain.thigh.coordinateSystem(thighLocal);
    thighInHip.multiply(thighLocal);
    VtPoint inHip;
    thighInHip.transformPoint(inHip, local);
    VtPoint expected;
    hipPosed.transformPoint(expected, VtPoint{2 * inHip.x, 2 * inHip.y, 2 * inHip.z});
    EXPECT_NEAR(world.x, expected.x, 1e-4f);
    EXPECT_NEAR(world.y, expected.y, 1e-4f);
    EXPECT_NEAR(world.z, expected.z, 1e-4f);
    worldPointToBodyForFrame(back, chain.values, chain.mapping, chain.thigh, world);
    EXPECT_NEAR(back.x, local.x, 1e-4f);
    EXPECT_NEAR(back.y, local.y, 1e-4f);
    EXPECT_NEAR(back.z, local.z, 1e-4f);

    // A world rotation equal to the body's own gives the identity in body coordinates.
    VtCoordSystem rest;
    getBodyGlobalCoordSystem(rest, chain.thigh);
    float rotation[9], inBody[9], unit[9];
    rest.getRotation(rotation);
    worldRotationToBody(inBody, chain.thigh, rotation);
    VtMatrix3fSetScalar(unit, 1.0f);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(inBody[i], unit[i], 1e-5f) << i;
}

TEST(BodyGlobalCoordSystems, PoseRecordScalesThenRotatesXYZThenTranslates)
{
    VaPoseRecord record;
    record.translation[0] = 10.0f;
    record.rotation[0] = 1.5707964f; // X: y goes to z
    record.rotation[2] = 1.5707964f; // Z: x goes to y
    record.scale[1] = 3.0f;
    VtCoordSystem cs;
    coordSystemFromPoseRecord(record, cs);
    VtPoint p;
    cs.transformPoint(p, VtPoint{0, 1, 0});
    // (0, 3, 0) by X becomes (0, 0, 3); Z leaves it; then the translation.
    EXPECT_NEAR(p.x, 10.0f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.z, 3.0f, 1e-5f);
    cs.transformPoint(p, VtPoint{1, 0, 0});
    EXPECT_NEAR(p.x, 10.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
}

} // namespace
