/*
 * Builds small models by hand and checks the helpers that work on them: bounding spheres,
 * neighbour keys, bone generation, moving vertices into body frames, and editing and spreading
 * flex effects. Each model starts with a root body, so the body with id 1 sits at index 1. Two
 * pieces of state outlive a test, the messages in VtDefaultStatus and the neighbour quantum, and
 * the fixture resets both before and after each test.
 */
#include "model/model_utilities.h"

#include "model/graphic_model.h"
#include "model/vertex_visitors.h"
#include "tests/support/model_builders.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

namespace {

class ModelUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        // VaPropagateFlexWeights replaces the quantum with its own tolerance, so without this
        // reset the key test would depend on which tests ran before it.
        VaSetNeighbourQuantum(0.001f);
    }
    void TearDown() override
    {
        VtDefaultStatus.clear();
        VaSetNeighbourQuantum(0.001f);
    }
};

using test_support::polygonAt;
using test_support::translationFrame;

TEST_F(ModelUtilitiesTest, BoundingSphereOfTheBodysVertices)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "a", translationFrame(0, 0, 0));
    model.addBody(2, 0, "b", translationFrame(0, 0, 0));
    model.addPolygon(1, polygonAt(1, {{0, 0, 0}, {2, 0, 0}}));
    VtPoint centre;
    float radius = 0;
    model.boundingSphere(*model.bodies[1], centre, radius);
    EXPECT_EQ(centre.x, 1.0f);
    EXPECT_EQ(centre.y, 0.0f);
    EXPECT_EQ(radius, 1.0f);
    // Body 2 owns no polygons: its centre comes back at x 0 with radius 1, although both variables
    // still held body 1's result when passed in.
    model.boundingSphere(*model.bodies[2], centre, radius);
    EXPECT_EQ(centre.x, 0.0f);
    EXPECT_EQ(radius, 1.0f);
}

TEST_F(ModelUtilitiesTest, NeighbourKeysShareACellOnlyWhenTheyRoundTogether)
{
    // Only x varies, so x alone decides equality. With a quantum of 0.001, 0.0101 is 10.1 steps
    // and 0.0104 is 10.4, both rounding to 10, while 0.0106 is 10.6 and rounds to 11.
    const auto key = [](float x) { return VaNeighbourKeyOf(x, 0.5f, 0.5f, VaNeighbourQuantum()); };
    EXPECT_TRUE(key(0.0101f) == key(0.0104f));
    EXPECT_FALSE(key(0.0104f) == key(0.0106f));
    // Far outside the int range and NaN: clamped, not overflowed.
    EXPECT_EQ(VaNeighbourKeyOf(1e30f, -1e30f, NAN, 0.001f).x, 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest int cannot be
    // spelled as one negated literal.
    EXPECT_EQ(VaNeighbourKeyOf(1e30f, -1e30f, NAN, 0.001f).y, -2147483647 - 1);
    EXPECT_EQ(VaNeighbourKeyOf(1e30f, -1e30f, NAN, 0.001f).z, 0);
}

TEST_F(ModelUtilitiesTest, GeneratedBonesFollowTheChildren)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "one child", translationFrame(0, 0, 0));
    model.addBody(2, 1, "two children", translationFrame(0, 4, 0));
    model.addBody(3, 2, "leaf", translationFrame(2, 0, 0));
    model.addBody(4, 2, "leaf", translationFrame(-2, 0, 0));
    VaBone old;
    old.bodyId = 1;
    old.second = VtPoint{9, 9, 9};
    // This hand-made bone must disappear: no row below has its second point (9, 9).
    model.addBone(old);

    // The 5 ends up as the material id of each generated bone.
    model.generateAllBones(5, true, true);
    std::vector<std::vector<float>> got;
    for (const VaBone* b : model.bones)
        got.push_back({float(b->bodyId), b->first.x, b->first.y, b->second.x, b->second.y,
                       float(b->materialId)});
    // Points are in the owning body's frame: body 2 sits at (0, 4) in body 1, so body 1's bone
    // runs from its origin to there. Order matters, as the rows are compared one by one.
    const std::vector<std::vector<float>> expected = {
        {1, 0, 0, 0, 4, 5},   // one bone to the only child, no second
        {2, 0, 0, 0, 0, 5},   // to the mean of (2, 0) and (-2, 0)
        {2, 0, 0, 2, 0, 5},   // then from the mean to each child
        {2, 0, 0, -2, 0, 5},
        {3, 0, 0, 0, 0, 5},   // zero-length leaf bones
        {4, 0, 0, 0, 0, 5},
    };
    EXPECT_EQ(got, expected);
    // The body's own bone list has to drop the old bone too, not just the model's list.
    EXPECT_EQ(model.bodies[1]->bones.usedCount, 1u);
}

TEST_F(ModelUtilitiesTest, LocalizingExpressesVerticesInTheirBodysFrame)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "a", translationFrame(1, 0, 0));
    model.addBody(2, 1, "b", translationFrame(0, 2, 0));
    model.addPolygon(0, polygonAt(0, {{5, 5, 5}}));
    model.addPolygon(2, polygonAt(2, {{1, 2, 3}}));
    // Body 2's frame is relative to body 1, so its origin is (1, 0, 0) + (0, 2, 0) = (1, 2, 0)
    // overall, and the vertex (1, 2, 3) becomes (0, 0, 3).
    model.localizeVertices();
    const VaVertex& v = model.polygons[1]->vertices[0];
    EXPECT_FLOAT_EQ(v.x, 0.0f);
    EXPECT_FLOAT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 3.0f);
    EXPECT_EQ(model.polygons[0]->vertices[0].x, 5.0f);  // the root's geometry stays

    VtDArray<VtCoordSystem> rest;
    VaComputeRestGlobals(rest, model, 0);
    ASSERT_EQ(rest.count(), 3);
    EXPECT_EQ(rest[2].translation().x, 1.0f);
    EXPECT_EQ(rest[2].translation().y, 2.0f);
}

TEST_F(ModelUtilitiesTest, FlexEffectHelpers)
{
    VaVertex v;
    // When the two body ids are equal the result is a plain flex, otherwise a flex2 that stores
    // the first id. Repeats are appended, not merged, so body 4 gets two effects.
    VaAddFlexEffect(v.effects, 3, 3, 0.25f);
    VaAddFlexEffect(v.effects, 4, 3, 0.5f);
    VaAddFlexEffect(v.effects, 4, 3, 0.125f);
    VaAddFlexEffect(v.effects, 6, 3, 0.125f);
    ASSERT_EQ(v.effects.count(), 4);
    EXPECT_EQ(v.effects[0]->kind, kVertexFlex);
    EXPECT_EQ(v.effects[1]->kind, kVertexFlex2);
    // Removes both effects for body 4 and leaves the plain flex and the one for body 6, now at
    // index 1.
    VaRemoveFlex2Effects(v, 4);
    ASSERT_EQ(v.effects.count(), 2);
    EXPECT_EQ(v.effects[0]->kind, kVertexFlex);
    EXPECT_EQ(static_cast<VaVertexFlex2Effect*>(v.effects[1])->bodyId, 6);

    VaMaterial bone;
    VaFillBoneMaterial(bone, 7);
    EXPECT_EQ(bone.name, VaBoneMaterialName());
    EXPECT_EQ(bone.id, 7);
    VaMaterial stock;
    VaFillDefaultMaterial(stock, 1);
    EXPECT_EQ(stock.name, "default_material");
    EXPECT_FALSE(stock.equalAttributes(bone));
}

TEST_F(ModelUtilitiesTest, PropagatingSpreadsFlexWeightsFromNeighbours)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "parent", translationFrame(0, 0, 0));
    model.addBody(2, 1, "child", translationFrame(0, 0, 0));
    // The last corner (flexed half to the parent, a quarter to body 5) neighbours every
    // corner of the outline, itself included: four neighbours for it, one for the others.
    VaPolygon p = polygonAt(2, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    p.vertices[3].effects.add(new VaVertexFlexEffect(0.5f));
    p.vertices[3].effects.add(new VaVertexFlex2Effect(0.25f, 5));
    model.addPolygon(2, p);
    VtList<int> all;
    // The list stays empty, yet body 2's polygon is still processed.
    VaPropagateFlexWeights(model, all, 0.01f);
    EXPECT_EQ(VaNeighbourQuantum(), 0.01f);
    const VaVertex& first = model.polygons[0]->vertices[0];
    ASSERT_EQ(first.effects.count(), 2);
    EXPECT_EQ(first.effects[0]->kind, kVertexFlex);
    // The flexed corner is this corner's one neighbour, so the average over neighbours is that
    // corner's own weights, 0.5 and 0.25.
    EXPECT_EQ(static_cast<VaVertexFlexEffect*>(first.effects[0])->weight, 0.5f);
    EXPECT_EQ(static_cast<VaVertexFlex2Effect*>(first.effects[1])->weight, 0.25f);
    EXPECT_EQ(model.polygons[0]->vertices[3].effects.count(), 2);

    // A tolerance of zero is refused with a message before the quantum is touched, so 0.01 from
    // the previous call remains.
    VaPropagateFlexWeights(model, all, 0.0f);
    EXPECT_EQ(takeDefaultMessage(), "Invalid tolerance 0.");
    EXPECT_EQ(VaNeighbourQuantum(), 0.01f);
}

}  // namespace
