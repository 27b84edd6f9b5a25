/*
 * Checks how variable values move a small body tree, and how much geometry each variable moves.
 * Expected positions are worked out by hand from translation-only rest frames and a single quarter
 * turn. Variable ids count from 1, so id n reads entry n - 1 of the value and weight arrays.
 * Vertices go through their body's posed frame, and flex effects then pull them towards where
 * another body would carry them.
 */
#include "modeldata/model_posing.h"

#include "model/model_utilities.h"
#include "modeldata/model_data.h"
#include "tests/support/model_builders.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

namespace {

using ModelPosingTest = test_support::DefaultStatusTest;

using test_support::polygonAt;
using test_support::translationFrame;

TEST_F(ModelPosingTest, MassWeightsSumTheSubtreesVolumes)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "A", translationFrame(0, 0, 0));
    model.addBody(2, 1, "B", translationFrame(0, 0, 0));
    model.addBody(3, 0, "empty", translationFrame(0, 0, 0));
    model.addBody(4, 0, "lines only", translationFrame(0, 0, 0));
    // The line spans a box of 9 x 9 x 9, yet body 4 ends up with the weight 1 of a body without
    // geometry, so line vertices add nothing to the volume.
    VaLine line;
    line.bodyId = 4;
    line.setVertices(polygonAt(4, {{0, 0, 0}, {9, 9, 9}}).vertices);
    model.addLine(4, line);
    model.addPolygon(1, polygonAt(1, {{0, 0, 0}, {2, 1, 1}}));  // volume 2
    model.addPolygon(2, polygonAt(2, {{0, 0, 0}, {3, 1, 1}}));  // volume 3
    VaGraphicMapping mapping;
    VaUnlockedBodyMap a(1);
    a.addTransform(4, 1);
    // The arguments are a count and a fill value: one id, which is 2. The next line likewise makes
    // one coefficient of -0.5.
    const VtArray<int> ids(1, 2);
    const VtArray<float> coefficients(1, -0.5f);
    a.addCombTransform(5, ids, coefficients, 0.0f);
    mapping.addBodyMap(a);
    VaUnlockedBodyMap b(2);
    b.addTransform(4, 3);
    mapping.addBodyMap(b);
    VaUnlockedBodyMap c(3);
    c.addTransform(4, 4);
    mapping.addBodyMap(c);
    VaUnlockedBodyMap d(4);
    d.addTransform(4, 5);
    mapping.addBodyMap(d);

    VtDArray<float> weights;
    // An entry that is already there is added to, not replaced: 10 plus the volumes 2 and 3 of A
    // and B gives 15. The array then grows to cover variable 5.
    weights.append(10.0f);  // kept
    VaSysVarMassWeights(weights, model, mapping);
    ASSERT_EQ(weights.count(), 5);
    EXPECT_FLOAT_EQ(weights[0], 15.0f);  // A with B below it
    EXPECT_FLOAT_EQ(weights[1], 2.5f);   // |-0.5| times 5
    EXPECT_FLOAT_EQ(weights[2], 3.0f);
    EXPECT_FLOAT_EQ(weights[3], 1.0f);   // no geometry weighs 1
    EXPECT_FLOAT_EQ(weights[4], 1.0f);   // and so does geometry without a visited vertex
}

// root -> 1 at (1, 0, 0) rotating about Z on variable 1 -> 2 at (0, 1, 0).
struct Chain {
    Chain()
    {
        model.addRootBody();
        model.addBody(1, 0, "upper", translationFrame(1, 0, 0));
        model.addBody(2, 1, "lower", translationFrame(0, 1, 0));
        // Only body 1 gets a map. Body 2 has none and simply follows its parent.
        VaUnlockedBodyMap map(1);
        map.addTransform(6, 1);
        mapping.addBodyMap(map);
        values.append(VaVar(static_cast<float>(M_PI / 2)));
    }
    VaGraphicModel model;
    VaGraphicMapping mapping;
    VtDArray<VaVar> values;
};

TEST_F(ModelPosingTest, PosingMovesVerticesByTheirBodiesFrames)
{
    {
        Chain chain;
        chain.model.addPolygon(2, polygonAt(2, {{1, 0, 0}}));
        // Without a mapping the quarter turn has no effect, and the rest translations just add up:
        // x is 1 + 0 + 1 = 2 and y is 0 + 1 + 0 = 1.
        chain.model.pose(nullptr, chain.values);
        const VaVertex& v = chain.model.polygons[0]->vertices[0];
        EXPECT_FLOAT_EQ(v.x, 2.0f);
        EXPECT_FLOAT_EQ(v.y, 1.0f);
    }
    {
        // Body 1 turns a quarter about Z: body 2's (1, 0, 0) lands at (1 - 1, 1, 0).
        Chain chain;
        chain.model.addPolygon(2, polygonAt(2, {{1, 0, 0}}));
        // In body 1's frame the vertex is at (1, 1, 0). The quarter turn takes it to (-1, 1, 0),
        // and body 1's own offset of (1, 0, 0) brings it to (0, 1, 0).
        chain.model.pose(&chain.mapping, chain.values);
        const VaVertex& v = chain.model.polygons[0]->vertices[0];
        EXPECT_NEAR(v.x, 0.0f, 1e-6f);
        EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    }
}

TEST_F(ModelPosingTest, FlexEffectsSkinTheVertices)
{
    {
        // A full flex share keeps body 1's vertex where its parent alone would put it.
        Chain chain;
        VaPolygon p = polygonAt(1, {{0, 1, 0}});
        // Without the effect the vertex would turn to (-1, 0, 0) and land at the origin. The full
        // share cancels the turn and leaves the rest position (1, 1, 0).
        p.vertices[0].effects.add(new VaVertexFlexEffect(1.0f));
        chain.model.addPolygon(1, p);
        chain.model.pose(&chain.mapping, chain.values);
        const VaVertex& v = chain.model.polygons[0]->vertices[0];
        EXPECT_NEAR(v.x, 1.0f, 1e-6f);
        EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    }
    {
        // A full flex2 share on body 2 towards the root's child 3 (unmoved) keeps the rest
        // position; flex2 ids naming no body (an empty slot, past the slots) are skipped.
        Chain chain;
        chain.model.addBody(3, 0, "still", translationFrame(0, 0, 0));
        // Adding id 5 straight after 3 leaves slot 4 empty, which one of the effects below points
        // at.
        chain.model.addBody(5, 0, "far", translationFrame(7, 7, 7));
        VaPolygon p = polygonAt(2, {{1, 0, 0}});
        p.vertices[0].effects.add(new VaVertexFlex2Effect(1.0f, 3));
        p.vertices[0].effects.add(new VaVertexFlex2Effect(1.0f, 40));
        p.vertices[0].effects.add(new VaVertexFlex2Effect(1.0f, 4));
        chain.model.addPolygon(2, p);
        chain.model.pose(&chain.mapping, chain.values);
        const VaVertex& v = chain.model.polygons[0]->vertices[0];
        EXPECT_NEAR(v.x, 2.0f, 1e-5f);
        EXPECT_NEAR(v.y, 1.0f, 1e-5f);
    }
}

TEST_F(ModelPosingTest, PosedGlobalsAndTheDefaultMaterialRecord)
{
    Chain chain;
    VtDArray<VtCoordSystem> posed;
    VaComputePosedGlobals(posed, chain.model, chain.mapping, chain.values, 0);
    // The frames are indexed by body id with the root at 0, so two bodies give three entries.
    ASSERT_EQ(posed.count(), 3);
    EXPECT_NEAR(posed[2].translation().x, 0.0f, 1e-6f);
    EXPECT_NEAR(posed[2].translation().y, 0.0f, 1e-6f);  // (0, 1) turned to (-1, 0), plus (1, 0)

    VaModelData data;
    data.addDefaultMaterial();
    ASSERT_EQ(data.materials.count(), 1);
    const VaMDMaterial& m = *data.materials[0];
    EXPECT_EQ(m.name, VaDefaultMaterialName());
    // A plainly constructed record has its colours unset, so these flags show that the default
    // material fills them in explicitly.
    EXPECT_TRUE(m.emission.set && m.ambient.set && m.diffuse.set && m.specular.set);
    EXPECT_FLOAT_EQ(m.ambient.r, 0.1402f);
    EXPECT_FLOAT_EQ(m.shininess.value, 60.0f);
    EXPECT_TRUE(m.alpha.set);
    EXPECT_FLOAT_EQ(m.alpha.value, 1.0f);
}

}  // namespace
