/*
 * Checks merging one model into another, and tying close vertices of different bodies together
 * through flex effects. A merge shifts every body id by an offset, adds a suffix to names and maps
 * material ids to the target's; a refused merge leaves the target's bodies as they were. The flex
 * tests set up shared corners, then read the weights left on the vertices, and the last two tests
 * use such weights to pick a dominant body and move polygons to it. Errors and warnings arrive
 * through the shared default status.
 */
#include "model/model_merging.h"

#include "model/model_utilities.h"
#include "tests/support/model_builders.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

namespace {

using ModelMergingTest = test_support::DefaultStatusTest;

using test_support::polygonAt;
using test_support::translationFrame;

// The shininess is the one attribute, so two of these are equal exactly when that value agrees,
// and a shared name alone does not make them so.
VaMaterial materialOf(int id, const char* name, float shininess)
{
    VaMaterial m;
    m.id = id;
    m.name = name;
    m.addAttribute(VaMatShininessAttr(shininess));
    return m;
}

// A flex to the parent stores no body id, so it is listed as -1. Other kinds, such as bulge, are
// skipped, and the list keeps the order of the effects.
std::vector<std::pair<int, float>> effectsOf(const VaVertex& v)
{
    std::vector<std::pair<int, float>> out;
    for (const Va_VertexEffect* e : v.effects) {
        if (e->kind == kVertexFlex)
            out.emplace_back(-1, static_cast<const VaVertexFlexEffect*>(e)->weight);
        else if (e->kind == kVertexFlex2)
            out.emplace_back(static_cast<const VaVertexFlex2Effect*>(e)->bodyId,
                             static_cast<const VaVertexFlex2Effect*>(e)->weight);
    }
    return out;
}

// A source with root -> 1 ("arm") -> 2 ("hand"); the hand's polygon flexes to 3 and 4.
void buildSource(VaGraphicModel& source)
{
    source.addRootBody();
    source.addBody(1, 0, "arm", translationFrame(1, 0, 0));
    source.addBody(2, 1, "hand", translationFrame(0, 1, 0));
    source.addMaterial(materialOf(1, "skin", 10));
    source.addMaterial(materialOf(2, "nail", 20));
    source.addMaterial(materialOf(3, "bone", 30));
    // The hand uses material 2 and the arm material 3, so a mix-up in the material mapping shows.
    VaPolygon p = polygonAt(2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 2);
    // Bodies 3 and 4 do not exist in this source. A merge shifts the ids in effects without
    // looking the bodies up.
    p.vertices[0].effects.add(new VaVertexFlex2Effect(0.5f, 3));
    p.vertices[0].effects.add(new VaVertexFlex2Effect(0.25f, 4));
    source.addPolygon(2, p);
    // The arm's polygon is added second, so it is polygons[1], although its body comes first; a
    // later test relies on that.
    source.addPolygon(1, polygonAt(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 3));
}

TEST_F(ModelMergingTest, MergesSubtreesWithOffsetSuffixAndMappedMaterials)
{
    VaGraphicModel source;
    buildSource(source);
    VaGraphicModel target;
    target.addRootBody();
    target.addMaterial(materialOf(1, "skin", 10));   // equal in everything: reused
    target.addMaterial(materialOf(4, "nail", 99));   // differs: the copy gets "nail_b"
    target.addMaterial(materialOf(5, "bone_b", 1));
    target.addMaterial(materialOf(6, "bone", 1));    // "bone", "bone_b" taken: "bone_b_2"

    // With offset 10, bodies 1 and 2 become 11 and 12. The hand's parent id shifts with them, from
    // 1 to 11, while the root keeps id 0 and is not duplicated.
    VaMergeModel(target, source, 10, "_b");
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts()[0];
    ASSERT_EQ(target.bodies.count(), 13);
    const VaBody& arm = *target.bodies[11];
    const VaBody& hand = *target.bodies[12];
    EXPECT_EQ(arm.name(), "arm_b");
    EXPECT_EQ(arm.parentId(), 0);
    EXPECT_EQ(arm.parent(), target.bodies[0]);
    EXPECT_EQ(hand.name(), "hand_b");
    EXPECT_EQ(hand.parentId(), 11);
    EXPECT_EQ(hand.parent(), &arm);
    // Four materials were there, "skin" is reused and two are added. New ids follow the highest
    // one in use, 6, so they are 7 and 8; the free ids 2 and 3 are not filled.
    EXPECT_EQ(target.materials.count, 6);
    EXPECT_EQ(target.findMaterial(7)->name, "nail_b");
    EXPECT_EQ(target.findMaterial(8)->name, "bone_b_2");
    ASSERT_EQ(hand.polygons.usedCount, 1u);
    EXPECT_EQ(hand.polygons[0]->materialId, 7);
    EXPECT_EQ(hand.polygons[0]->bodyId, 12);
    EXPECT_EQ(arm.polygons[0]->materialId, 8);
    EXPECT_EQ(effectsOf(hand.polygons[0]->vertices[0]),
              (std::vector<std::pair<int, float>>{{13, 0.5f}, {14, 0.25f}}));

    // The same merge again fails on the first child and adds no body.
    VaMergeModel(target, source, 10, "_b");
    // The message gives the resulting id, 11, but the source's name without the suffix.
    EXPECT_EQ(takeDefaultMessage(),
              "Using the specified body id offset (10) would result in a duplicate body id for "
              "body 11 (arm).");
    EXPECT_EQ(target.countBodies(), 2);
}

TEST_F(ModelMergingTest, MergeRefusals)
{
    struct Case { const char* name; int offset; const char* suffix; const char* message; };
    // Offset 1 yields the free ids 2 and 3, and without a suffix "arm" clashes with the target's
    // body 5. Offset -1 turns body 1 into 0, the root's id.
    const Case cases[] = {
        {"name taken", 1, nullptr,
         "Using the specified body suffix ()  would result in a duplicate body name (arm)."},
        {"id below 1", -1, "_x", "The resulting body id 0 would be invalid."},
    };
    for (const Case& c : cases) {
        VaGraphicModel source;
        buildSource(source);
        VaGraphicModel target;
        target.addRootBody();
        target.addBody(5, 0, "arm", translationFrame(0, 0, 0));
        VaMergeModel(target, source, c.offset, c.suffix);
        EXPECT_EQ(takeDefaultMessage(), c.message) << c.name;
        // Body 5 was there before, so a count of one means nothing was added.
        EXPECT_EQ(target.countBodies(), 1) << c.name;
    }

    // A material id past the source's materials stops the merge.
    VaGraphicModel source;
    buildSource(source);
    // This is the arm's polygon; the source has materials 1 to 3.
    source.polygons[1]->materialId = 9;
    VaGraphicModel target;
    target.addRootBody();
    VaMergeModel(target, source, 1, "_c");
    EXPECT_EQ(takeDefaultMessage(),
              "Body 1 (arm) uses the material id 9, which the merged model does not have.");
    EXPECT_EQ(target.countBodies(), 0);
}

TEST_F(ModelMergingTest, MergedFlex2IdsShiftOnce)
{
    VaGraphicModel source;
    buildSource(source);
    VaGraphicModel target;
    target.addRootBody();
    // Offset 1 makes the old and new ids overlap: effect id 3 becomes 4, which is also an old id.
    // Shifting twice would give 5 and 6.
    VaMergeModel(target, source, 1, "_c");
    const VaBody& hand = *target.bodies[3];
    EXPECT_EQ(effectsOf(hand.polygons[0]->vertices[0]),
              (std::vector<std::pair<int, float>>{{4, 0.5f}, {5, 0.25f}}));
}

// root -> 1 -> 2, root -> 3; every body at the origin. Each body gets one triangle whose
// first corner is at the given point (in world coordinates).
struct FlexScene {
    explicit FlexScene(std::initializer_list<VtPoint> corners)
    {
        model.addRootBody();
        model.addBody(1, 0, "a", translationFrame(0, 0, 0));
        model.addBody(2, 1, "b", translationFrame(0, 0, 0));
        model.addBody(3, 0, "c", translationFrame(0, 0, 0));
        // The corners go to bodies 1, 2 and 3 in turn; with two corners given, body 3 stays
        // without a polygon and corner(3) must not be asked for.
        int id = 1;
        for (const VtPoint& c : corners) {
            // The other two corners lie at 50 + id, a whole unit apart from body to body, so with
            // a tolerance of 0.1 the first corners alone can meet.
            VaPolygon p = polygonAt(id, {c, {50.0f + id, 0, 0}, {0, 50.0f + id, 0}});
            // The bulge is a marker: it is still there when the vertex was not touched and gone
            // when flex effects replaced it.
            p.vertices[0].effects.add(new VaVertexBulgeEffect());
            model.addPolygon(id, p);
            ++id;
        }
    }
    const VaVertex& corner(int bodyId) { return model.bodies[bodyId]->polygons[0]->vertices[0]; }
    VaGraphicModel model;
};

TEST_F(ModelMergingTest, CoincidentVerticesShareTheirWeight)
{
    {
        FlexScene scene({{1, 1, 1}, {1, 1, 1}});
        // An empty list sets no limit on the bodies that are paired.
        VtList<int> all;
        VaFlexCloseVertices(scene.model, *scene.model.bodies[0], all, 0.1f);
        EXPECT_FALSE(VtDefaultStatus.hasMessages());
        // Two vertices share the weight equally: each hands 1/2 to the other's body and keeps the
        // rest.
        EXPECT_EQ(effectsOf(scene.corner(1)), (std::vector<std::pair<int, float>>{{2, 0.5f}}));
        // Body 2's other body is its parent: a flex effect.
        EXPECT_EQ(effectsOf(scene.corner(2)), (std::vector<std::pair<int, float>>{{-1, 0.5f}}));
        EXPECT_EQ(scene.corner(1).effects.count(), 1);  // the earlier bulge went
        EXPECT_EQ(scene.model.bodies[1]->polygons[0]->vertices[1].effects.count(), 0);
        // The tolerance stays behind as a program-wide value after the call.
        EXPECT_EQ(VaNeighbourQuantum(), 0.1f);
    }
    {
        FlexScene scene({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
        VtList<int> all;
        VaFlexCloseVertices(scene.model, *scene.model.bodies[0], all, 0.1f);
        // Computed as a float division so that the exact comparison below holds.
        const float third = 1.0f / 3.0f;
        EXPECT_EQ(effectsOf(scene.corner(1)), (std::vector<std::pair<int, float>>{{2, third}, {3, third}}));
        EXPECT_EQ(effectsOf(scene.corner(3)), (std::vector<std::pair<int, float>>{{1, third}, {2, third}}));

        // Only pairs with body 3.
        FlexScene limited({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
        VtList<int> three;
        three.append(3);
        VaFlexCloseVertices(limited.model, *limited.model.bodies[0], three, 0.1f);
        // Body 1 loses the pairing with 2, but its share stays 1/3, because all three vertices
        // still count when the weight is divided.
        EXPECT_EQ(effectsOf(limited.corner(1)), (std::vector<std::pair<int, float>>{{3, third}}));
        EXPECT_EQ(effectsOf(limited.corner(2)), (std::vector<std::pair<int, float>>{{3, third}}));
        EXPECT_EQ(effectsOf(limited.corner(3)), (std::vector<std::pair<int, float>>{{1, third}, {2, third}}));
    }
}

TEST_F(ModelMergingTest, SnappingAcrossACellBorderAndNeverAcrossADiagonal)
{
    const float t = 0.1f;
    {
        // Cells 10 and 11 along x meet at 1.05.
        FlexScene scene({{1.04f, 0, 0}, {1.06f, 0, 0}});
        VtList<int> all;
        VaFlexCloseVertices(scene.model, *scene.model.bodies[0], all, t);
        EXPECT_EQ(takeStatusTexts(),
                  std::vector<std::string>{"1 close pairs unflexed, the tolerance is too high."});
        // The vertices are 0.02 apart in neighbouring cells, and they still get the same half
        // weights as coincident ones, besides the message.
        EXPECT_EQ(effectsOf(scene.corner(1)), (std::vector<std::pair<int, float>>{{2, 0.5f}}));
        EXPECT_EQ(scene.corner(2).x, 1.06f);  // the model's vertex never moves
    }
    {
        // Cells (10, 11) and (11, 10): closer than t, but never compared.
        FlexScene scene({{1.04f, 1.06f, 0}, {1.06f, 1.04f, 0}});
        VtList<int> all;
        VaFlexCloseVertices(scene.model, *scene.model.bodies[0], all, t);
        EXPECT_FALSE(VtDefaultStatus.hasMessages());
        // The marker is still in place on both vertices, so neither was changed.
        EXPECT_EQ(scene.corner(1).effects[0]->kind, kVertexBulge);
        EXPECT_EQ(scene.corner(2).effects[0]->kind, kVertexBulge);
    }
    // NaN needs its own case: it compares false with everything, so a plain test for "zero or
    // less" would let it through.
    for (float bad : {0.0f, -1.0f, NAN}) {
        FlexScene scene({{1, 1, 1}, {1, 1, 1}});
        VtList<int> all;
        VaFlexCloseVertices(scene.model, *scene.model.bodies[0], all, bad);
        // The comparison stops after these 18 characters, before the part of the message that
        // follows them.
        EXPECT_EQ(std::string(VtDefaultStatus.first()->text().c_str()).substr(0, 18), "Invalid tolerance ") << bad;
        VtDefaultStatus.clear();
        EXPECT_EQ(scene.corner(1).effects[0]->kind, kVertexBulge);
    }
}

TEST_F(ModelMergingTest, DominantBodyOfFlexShares)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "a", translationFrame(0, 0, 0));
    // Body 3 hangs under body 1, so a flex to the parent counts for 1.
    model.addBody(3, 1, "b", translationFrame(0, 0, 0));
    const VaBody& body = *model.bodies[3];
    struct Case { const char* name; std::vector<std::vector<std::pair<int, float>>> vertices; int dominant; float weight; };
    // A vertex without effects counts fully for its own body, hence 2.0 for two of them. Body 5 is
    // reported although the model has no such body, so callers must check the id. The tie goes to
    // 2, which is both the lower id and the first listed.
    const Case cases[] = {
        {"no effects", {{}, {}}, 3, 2.0f},
        {"flex2 0.7 to 5", {{{5, 0.7f}}}, 5, 0.7f},
        {"equal shares of 2 and 5", {{{2, 0.5f}, {5, 0.5f}}}, 2, 0.5f},
        {"flex to the parent", {{{-1, 0.75f}}}, 1, 0.75f},
    };
    for (const Case& c : cases) {
        VtDArray<VaVertex> vertices;
        for (const auto& effects : c.vertices) {
            VaVertex v;
            for (const auto& [to, w] : effects) {
                if (to == -1)
                    v.effects.add(new VaVertexFlexEffect(w));
                else
                    v.effects.add(new VaVertexFlex2Effect(w, to));
            }
            vertices.append(v);
        }
        float weight = 0;
        EXPECT_EQ(VaDominantBody(vertices, body, weight), c.dominant) << c.name;
        EXPECT_FLOAT_EQ(weight, c.weight) << c.name;
    }
}

TEST_F(ModelMergingTest, ReassignsPolygonsToTheirDominantBody)
{
    VaGraphicModel model;
    model.addRootBody();
    model.addBody(1, 0, "a", translationFrame(1, 0, 0));
    model.addBody(2, 0, "b", translationFrame(0, 2, 0));
    VaPolygon quad = polygonAt(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // All the weight goes to body 2, which makes it the dominant body of the quad.
    for (VaVertex& v : quad.vertices) v.effects.add(new VaVertexFlex2Effect(1.0f, 2));
    model.addPolygon(1, quad);
    // Two corners coincide, so this triangle has no area. It ends up in neither body.
    VaPolygon thin = polygonAt(1, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}});
    for (VaVertex& v : thin.vertices) v.effects.add(new VaVertexFlex2Effect(1.0f, 2));
    model.addPolygon(1, thin);
    VaPolygon stays = polygonAt(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // The dominant id would be 9. With no such body to move to, the polygon has to stay where it
    // is.
    stays.vertices[0].effects.add(new VaVertexFlex2Effect(1.0f, 9));  // names no body
    stays.vertices[1].effects.add(new VaVertexFlex2Effect(1.0f, 9));
    model.addPolygon(1, stays);

    model.reassignFlexedPolygons();
    ASSERT_EQ(model.polygons.size(), 2u);
    ASSERT_EQ(model.bodies[1]->polygons.usedCount, 1u);
    // The polygon that stays keeps its effects, even those that name no body.
    EXPECT_EQ(model.bodies[1]->polygons[0]->vertices[0].effects.count(), 1);
    ASSERT_EQ(model.bodies[2]->polygons.usedCount, 1u);
    const VaPolygon& moved = *model.bodies[2]->polygons[0];
    EXPECT_EQ(moved.bodyId, 2);
    ASSERT_EQ(moved.vertexCount, 4);
    // (1, 1, 0) in body 1 is (2, 1, 0) in the model and (2, -1, 0) in body 2.
    EXPECT_FLOAT_EQ(moved.vertices[2].x, 2.0f);
    EXPECT_FLOAT_EQ(moved.vertices[2].y, -1.0f);
    // The effects pointed at body 2, where the polygon now lives, so none are left after the move.
    EXPECT_EQ(moved.vertices[2].effects.count(), 0);
}

}  // namespace
