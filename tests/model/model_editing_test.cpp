/*
 * Exercises structural edits of a graphic model: removing, triangulating and cleaning polygons,
 * removing, renumbering and moving bodies, copying models, and adding a body from a mesh shape.
 * The recurring concern is that two views of the same elements must agree: the model's vectors,
 * which hold every element, and the lists in each body, which point at the same objects. Bodies
 * sit in an array at the index of their id, so a removed body leaves a null slot. Failures are
 * read from the shared default status, which must be empty again before later steps depend on it.
 */
#include "model/graphic_model.h"

#include "tests/support/model_builders.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using ModelEditingTest = test_support::DefaultStatusTest;

using test_support::polygonAt;
using test_support::translationFrame;

VtDArray<VaVertex> corners(std::initializer_list<VtPoint> points)
{
    VtDArray<VaVertex> out;
    for (const VtPoint& p : points) out.append(VaVertex(p.x, p.y, p.z));
    return out;
}

// Corner i gets the texture pair (i, -i), so an s value found later tells which original corner it
// came from: s = 3 means the fourth corner, wherever it now stands.
VaTexturedPolygon texturedOf(int bodyId, std::initializer_list<VtPoint> points)
{
    VaTexturedPolygon p;
    p.bodyId = bodyId;
    p.materialId = 1;
    p.setVertices(corners(points));
    VtDArray<VaTextureCoords> coords;
    for (int i = 0; i < p.vertices.count(); ++i) coords.append(VaTextureCoords{float(i), float(-i)});
    p.setTextureCoords(coords);
    return p;
}

std::vector<VtPoint> positions(const VaPolygon& p)
{
    std::vector<VtPoint> out;
    for (const VaVertex& v : p.vertices) out.push_back(VtPoint{v.x, v.y, v.z});
    return out;
}

// Exact comparison is fine here, since the tests that use it expect coordinates to be carried over
// unchanged, not computed.
bool samePoints(const std::vector<VtPoint>& a, const std::vector<VtPoint>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
    return true;
}

// Root 0; bodies given as {id, parent id}, each named "b<id>".
void addBodies(VaGraphicModel& model, std::initializer_list<std::pair<int, int>> bodies)
{
    // Each body is shifted by its own id along x, so a frame shows which body it belongs to, and
    // sums along a chain are easy to check: body 2 under body 1 stands at x = 3.
    model.addRootBody();
    for (const auto& [id, parent] : bodies) {
        VtStr name;
        name.format("b%d", id);
        model.addBody(id, parent, name.c_str(), translationFrame(float(id), 0, 0));
    }
}

// Keeps the inherited search and notes each reported move as the element and its new position, so
// a test can tell how often the removal called back and with what.
class RecordingIndexer : public VaElementSearchIndexer<VaPolygon> {
public:
    using VaElementSearchIndexer::VaElementSearchIndexer;
    void elementMoved(VaPolygon* e, int position) override { moves.emplace_back(e, position); }
    std::vector<std::pair<VaPolygon*, int>> moves;
};

constexpr VtPoint P{0, 0, 0}, Q{1, 0, 0}, R{1, 1, 0}, S{0, 1, 0};

TEST_F(ModelEditingTest, RemovingAPolygonMovesTheLastIntoItsPlace)
{
    VaGraphicModel model;
    addBodies(model, {{1, 0}});
    // The third corner differs in x, which keeps the five polygons distinguishable.
    for (int i = 0; i < 5; ++i) model.addPolygon(1, polygonAt(1, {P, Q, {float(i), 1, 0}}));
    VaPolygon* last = model.polygons[4];
    VaPolygon* atTwo = model.polygons[2];
    const int listIndex = 2;  // the body's list is in vector order here
    ASSERT_EQ(model.bodies[1]->polygons[listIndex], atTwo);
    RecordingIndexer indexer(model.polygons);
    // The index counts within the body's list, not within the model's vector. The slot freed in
    // the vector is filled by the last element, 4 to 2, so the others keep their positions and one
    // move is reported.
    model.removePolygon(1, listIndex, indexer);
    ASSERT_EQ(model.polygons.size(), 4u);
    EXPECT_EQ(model.polygons[2], last);
    ASSERT_EQ(indexer.moves.size(), 1u);
    EXPECT_EQ(indexer.moves[0], std::make_pair(last, 2));
    EXPECT_EQ(model.bodies[1]->polygons.usedCount, 4u);

    // The element standing last: nothing moves.
    RecordingIndexer second(model.polygons);
    VaPolygon* now = model.polygons[3];
    // The earlier removal may have changed the order of the body's list, so the position is looked
    // up instead of assumed.
    int position = -1;
    for (int i = 0; i < 4; ++i)
        if (model.bodies[1]->polygons[i] == now) position = i;
    model.removePolygon(1, position, second);
    EXPECT_TRUE(second.moves.empty());
    EXPECT_EQ(model.polygons.size(), 3u);
}

TEST_F(ModelEditingTest, MapIndexerFollowsRemovalsAndMoves)
{
    VaPolygon a, b, c;
    std::vector<VaPolygon*> items{&a, &b};
    // The map takes its positions from the vector once, at construction. After that it changes
    // through the callbacks alone, so whoever reorders the vector must report each removal and
    // move.
    VaElementMapIndexer<VaPolygon> indexer(items);
    EXPECT_EQ(indexer.indexOf(&b), 1);
    indexer.elementRemoved(&a);
    EXPECT_EQ(indexer.indexOf(&a), -1);
    indexer.elementMoved(&b, 0);
    EXPECT_EQ(indexer.indexOf(&b), 0);
    indexer.elementMoved(&c, 7);  // never held before
    EXPECT_EQ(indexer.indexOf(&c), 7);

    VaElementSearchIndexer<VaPolygon> empty(items);
    // The search indexer looks into the vector at the time of the call: a was in it at
    // construction and is no longer found once the vector is cleared.
    items.clear();
    EXPECT_EQ(empty.indexOf(&a), -1);
}

TEST_F(ModelEditingTest, TriangulatesIntoFansAndDropsOnlyPlainCollinearTriangles)
{
    VaGraphicModel model;
    addBodies(model, {{1, 0}});
    // A fan from the first corner splits the square into (P, Q, R) and (P, R, S). Material 7 shows
    // that both parts inherit the attributes.
    model.addPolygon(1, polygonAt(1, {P, Q, R, S}, 7));
    // A, B and C lie on one line, so the first triangle of the fan has no area while the second,
    // (A, C, D), has.
    const VtPoint A{0, 0, 0}, B{1, 0, 0}, C{2, 0, 0}, D{2, 1, 0};
    model.addPolygon(1, polygonAt(1, {A, B, C, D}));
    model.addPolygon(1, polygonAt(1, {A, B}));
    model.addTexturedPolygon(1, texturedOf(1, {A, B, C, D}));
    VaFlexiblePolygon flexible;
    flexible.bodyId = 1;
    flexible.otherBodyId = 4;
    // Six corners make 6 - 2 = 4 triangles. The corners are all alike, so this also shows that
    // flexible polygons keep triangles without area.
    for (int i = 0; i < 6; ++i) flexible.vertices.append(VaFlexibleVertex());
    model.addFlexiblePolygon(1, flexible);

    model.triangulateBody(model.bodies[1]);
    const VaBody& body = *model.bodies[1];
    ASSERT_EQ(body.polygons.usedCount, 4u);
    EXPECT_TRUE(samePoints(positions(*body.polygons[0]), {P, Q, R}));
    EXPECT_TRUE(samePoints(positions(*body.polygons[1]), {P, R, S}));
    EXPECT_EQ(body.polygons[1]->materialId, 7);
    EXPECT_TRUE(samePoints(positions(*body.polygons[2]), {A, C, D}));  // (A, B, C) is collinear
    EXPECT_TRUE(samePoints(positions(*body.polygons[3]), {A, B}));     // copied unchanged
    // Two from the square, one from the quad and the two-corner polygon make four, so the
    // originals are gone from the vector as well.
    EXPECT_EQ(model.polygons.size(), 4u);

    ASSERT_EQ(body.texturedPolygons.usedCount, 2u);
    const VaTexturedPolygon& kept = *body.texturedPolygons[0];
    // Textured polygons keep the flat triangle that the plain ones lose.
    EXPECT_TRUE(samePoints(positions(kept), {A, B, C}));
    EXPECT_EQ(kept.textureCoords[1].s, 1.0f);
    const VaTexturedPolygon& second = *body.texturedPolygons[1];
    // The second triangle takes corners 0, 2 and 3, and the texture pairs follow their corners.
    EXPECT_EQ(second.textureCoords[1].s, 2.0f);
    EXPECT_EQ(second.textureCoords[2].s, 3.0f);

    ASSERT_EQ(body.flexiblePolygons.usedCount, 4u);
    EXPECT_EQ(body.flexiblePolygons[3]->otherBodyId, 4);
    EXPECT_EQ(model.flexiblePolygons.size(), 4u);
}

TEST_F(ModelEditingTest, CleaningDropsRepeatedCornersAndDeletesDegeneratePolygons)
{
    VaGraphicModel model;
    addBodies(model, {{1, 0}});
    // The second P repeats its neighbour and the closing P repeats the first corner; both go,
    // leaving (P, Q, R). The next two polygons shrink to one and two corners and are deleted.
    model.addPolygon(1, polygonAt(1, {P, P, Q, R, P}));
    model.addPolygon(1, polygonAt(1, {P, P, P}));
    model.addPolygon(1, polygonAt(1, {P, Q, P}));
    EXPECT_TRUE(model.cleanPolygons());
    ASSERT_EQ(model.polygons.size(), 1u);
    EXPECT_TRUE(samePoints(positions(*model.polygons[0]), {P, Q, R}));
    EXPECT_EQ(model.polygons[0]->vertexCount, 3);
    ASSERT_EQ(model.bodies[1]->polygons.usedCount, 1u);
    EXPECT_EQ(model.bodies[1]->polygons[0], model.polygons[0]);
    // With nothing left to delete the result is false, and the repeated call leaves the polygon
    // alone.
    EXPECT_FALSE(model.cleanPolygons());

    model.addTexturedPolygon(1, texturedOf(1, {P, Q, Q, R}));
    // The result tells whether polygons were deleted, not whether corners were: it is false here
    // although one Q is dropped.
    EXPECT_FALSE(model.cleanTexturedPolygons());
    const VaTexturedPolygon& t = *model.texturedPolygons[0];
    ASSERT_EQ(t.textureCoords.count(), 3);
    EXPECT_EQ(t.textureCoords[2].s, 3.0f);  // the pair of the dropped corner goes with it
}

TEST_F(ModelEditingTest, TakeAndRemoveByBody)
{
    VaGraphicModel model;
    addBodies(model, {{1, 0}, {2, 0}});
    model.addPolygon(1, polygonAt(1, {P, Q, R}));
    model.addPolygon(2, polygonAt(2, {P, Q, R}));
    model.addPolygon(1, polygonAt(1, {P, Q, S}));
    // An empty entry in the vector must be tolerated by the walk that follows.
    model.polygons.push_back(nullptr);
    std::vector<VaPolygon*> out;
    // No element belongs to body 9, but the vector is compacted all the same, from four entries to
    // three.
    model.takePolygons(out, 9);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(model.polygons.size(), 3u);  // the empty entry dropped
    model.removePolygons(1);
    ASSERT_EQ(model.polygons.size(), 1u);
    EXPECT_EQ(model.polygons[0]->bodyId, 2);
    EXPECT_EQ(model.bodies[1]->polygons.usedCount, 0u);

    // An id without a body removes nothing, even when elements carry it.
    model.addPolygon(5, polygonAt(5, {P, Q, R}));
    model.removePolygons(5);
    EXPECT_EQ(model.polygons.size(), 2u);
    EXPECT_EQ(model.countVertices(), 6);
    VtDArray<VaVertex*> vertices;
    model.collectVertices(vertices);
    ASSERT_EQ(vertices.count(), 6);
    // The pointers follow the vector order, three for each polygon, and lead into the model's own
    // vertices. They therefore last no longer than those vertex arrays.
    EXPECT_EQ(vertices[3], &model.polygons[1]->vertices[0]);
}

TEST_F(ModelEditingTest, RemovingABodyHandsItsChildrenToItsParent)
{
    VaGraphicModel model;
    // The tree is 0 -> 1 -> 2 -> (3, 4), with 5 beside 1 under the root.
    addBodies(model, {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 0}});
    VaBone bone;
    bone.bodyId = 2;
    model.addBone(bone);
    model.addPolygon(2, polygonAt(2, {P, Q, R}));
    // Slot 2 becomes null instead of being closed up, so the other bodies stay at the index of
    // their id. The children keep their order under the new parent.
    model.removeBody(model.bodies[2]);
    EXPECT_EQ(model.bodies[2], nullptr);
    const VaBody& parent = *model.bodies[1];
    ASSERT_EQ(parent.numChildren(), 2);
    EXPECT_EQ(parent.child(0), model.bodies[3]);
    EXPECT_EQ(parent.child(1), model.bodies[4]);
    EXPECT_EQ(model.bodies[3]->parentId(), 1);
    EXPECT_EQ(model.bodies[4]->parent(), &parent);
    // The bone goes with its body, but the polygon stays in the model and still names body 2.
    EXPECT_TRUE(model.bones.empty());
    ASSERT_EQ(model.polygons.size(), 1u);
    EXPECT_EQ(model.polygons[0]->bodyId, 2);

    // The copy lists the orphan polygon under no body; writing it is refused.
    VaGraphicModel copy(model);
    EXPECT_EQ(copy.polygons.size(), 1u);
    std::ostringstream out;
    copy.writeV1(out);
    EXPECT_TRUE(statusHasText("Polygon has an undefined body id (2).")) << statusTexts()[0];
    VtDefaultStatus.clear();

    // Removing the last slot shrinks past the highest remaining body.
    model.removeBody(model.bodies[5]);
    // Slots 0 to 4 remain, slot 2 being null. countBodies leaves out the root and the empty slot,
    // which gives 1, 3 and 4.
    EXPECT_EQ(model.bodies.count(), 5);
    EXPECT_EQ(model.countBodies(), 3);
}

TEST_F(ModelEditingTest, SwappingIdsMovesBodiesAndTheirElements)
{
    VaGraphicModel model;
    addBodies(model, {{1, 0}, {2, 0}});
    model.addPolygon(1, polygonAt(1, {P, Q, R}));
    VaBody* one = model.bodies[1];
    // Swapping an id with itself must change nothing.
    model.swapBodyIds(1, 1);
    EXPECT_EQ(model.bodies[1], one);
    EXPECT_EQ(model.polygons[0]->bodyId, 1);
    model.swapBodyIds(1, 2);
    // The object itself changes slots, so pointers to a body stay valid; its id and the body ids
    // of its elements are rewritten to match.
    EXPECT_EQ(model.bodies[2], one);
    EXPECT_EQ(one->id(), 2);
    EXPECT_EQ(model.polygons[0]->bodyId, 2);
}

TEST_F(ModelEditingTest, MovingASubtreeKeepsIdsAndPlacementAndCopiesMaterials)
{
    VaGraphicModel source;
    // A chain 0 -> 1 -> 2 -> 3. Moving body 2 takes 3 along and leaves 1 behind.
    addBodies(source, {{1, 0}, {2, 1}, {3, 2}});
    VaMaterial shared;
    shared.id = 1;
    shared.name = "skin";
    source.addMaterial(shared);
    VaMaterial own;
    own.id = 2;
    own.name = "cloth";
    source.addMaterial(own);
    VaPolygon p = polygonAt(2, {P, Q, R}, 1);
    p.vertices[0].effects.add(new VaVertexFlex2Effect(0.5f, 1));  // body 1 stays behind
    // Body 3 moves too, so this effect survives, while the one above loses the body it names.
    p.vertices[1].effects.add(new VaVertexFlex2Effect(0.5f, 3));
    source.addPolygon(2, p);
    source.addPolygon(3, polygonAt(3, {P, Q, R}, 2));

    VaGraphicModel target;
    target.addRootBody();
    VaMaterial taken;
    // The target has "skin" under id 2, the source under id 1: materials are matched by name, and
    // the polygons get the target's id.
    taken.id = 2;
    taken.name = "skin";
    target.addMaterial(taken);

    source.moveBodyTo(target, 2, true);
    // The moved bodies keep ids 2 and 3, so the array needs four slots although slot 1 stays
    // empty.
    ASSERT_EQ(target.bodies.count(), 4);
    VaBody* moved = target.bodies[2];
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(source.bodies[2], nullptr);
    EXPECT_EQ(source.bodies[3], nullptr);
    EXPECT_EQ(target.bodies[3]->parent(), moved);
    EXPECT_EQ(moved->parentId(), 0);
    EXPECT_EQ(moved->parent(), target.bodies[0]);
    EXPECT_EQ(source.bodies[1]->numChildren(), 0);
    EXPECT_EQ(moved->frame().translation().x, 3.0f);  // own 2 plus its parent's 1
    ASSERT_EQ(target.polygons.size(), 2u);
    EXPECT_TRUE(source.polygons.empty());
    EXPECT_EQ(target.polygons[0]->materialId, 2);  // the target's "skin"
    // "cloth" wanted id 2, which the target uses: it takes the first free one.
    EXPECT_EQ(target.polygons[1]->materialId, 1);
    EXPECT_EQ(target.findMaterial(1)->name, "cloth");
    EXPECT_EQ(target.polygons[0]->vertices[0].effects.count(), 0);
    EXPECT_EQ(target.polygons[0]->vertices[1].effects.count(), 1);
    EXPECT_TRUE(statusHasText(
        "Removed invalid vertex effects that were flexing to bodies that do not exist."));
    VtDefaultStatus.clear();

    // Without keepPlacement the frame stays; an occupied slot refuses the move.
    VaGraphicModel again;
    addBodies(again, {{1, 0}, {2, 1}, {3, 0}});
    VaGraphicModel occupied;
    addBodies(occupied, {{2, 0}});
    // Body 1 itself would fit, but its child 2 collides. The whole subtree is checked before
    // anything moves, so the source stays as it was.
    again.moveBodyTo(occupied, 1, false);
    EXPECT_EQ(takeDefaultMessage(), "Body id 2 is already used in the target model.");
    EXPECT_NE(again.bodies[1], nullptr);
    VaGraphicModel empty;
    again.moveBodyTo(empty, 2, false);
    EXPECT_EQ(empty.bodies[2]->frame().translation().x, 2.0f);
    // The target had no root, so the move creates one.
    EXPECT_EQ(empty.bodies[0]->name(), "ReferenceSystemZero");
}

TEST_F(ModelEditingTest, AssignmentKeepsUnitsAndOrdersChildrenById)
{
    VaGraphicModel source;
    source.addRootBody();
    // Added as 3, 1, 2: the source lists children in the order they were added, while the assigned
    // model has them by id.
    source.addBody(3, 0, "c", translationFrame(0, 0, 0));
    source.addBody(1, 0, "a", translationFrame(0, 0, 0));
    source.addBody(2, 0, "b", translationFrame(0, 0, 0));
    source.lengthUnit = "METERS";
    ASSERT_EQ(source.bodies[0]->child(0)->id(), 3);

    VaGraphicModel assigned;
    assigned = source;
    // Assignment copies the bodies but leaves the target's own length unit in place; the copy
    // constructor takes the source's.
    EXPECT_EQ(assigned.lengthUnit, "INCHES");
    const VaBody& root = *assigned.bodies[0];
    ASSERT_EQ(root.numChildren(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(root.child(i)->id(), i + 1);
    VaGraphicModel copied(source);
    EXPECT_EQ(copied.lengthUnit, "METERS");
}

// One mesh piece of three corners and three indices, with a coordinate system raised by 5 in z.
// The offset lets the test see whether the shape's own placement is applied.
struct FlatSquare : VtTMeshSource {
    FlatSquare()
    {
        VtTMeshData piece;
        piece.vertices.append(VtPoint{0, 0, 0});
        piece.vertices.append(VtPoint{1, 0, 0});
        piece.vertices.append(VtPoint{0, 1, 0});
        piece.indices.append(0);
        piece.indices.append(1);
        piece.indices.append(0);
        mesh.append(piece);
        coordSystem = translationFrame(0, 0, 5);
    }
    const VtArray<VtTMeshData>& localMesh() const override { return mesh; }
    VtArray<VtTMeshData> mesh;
};

TEST_F(ModelEditingTest, ShapeBodyGetsPlacedMeshesOrIsTakenOutAgain)
{
    VaGraphicModel model;
    model.addRootBody();
    const FlatSquare shape;
    VaBody* body = model.addShapeBody(4, 0, "shape", translationFrame(0, 0, 0), 3, shape);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->triangleMeshes.usedCount, 1u);
    const VaTriangleMesh& mesh = *model.triangleMeshes[0];
    EXPECT_EQ(mesh.materialId, 3);
    EXPECT_EQ(mesh.vertices[1].x, 1.0f);
    // Local z is 0 and the shape's coordinate system adds 5, so the stored vertices are already
    // placed in the body; x is untouched by that shift.
    EXPECT_EQ(mesh.vertices[1].z, 5.0f);
    EXPECT_EQ(mesh.swapFlags.count(), 3);

    EXPECT_EQ(model.addShapeBody(4, 0, "again", translationFrame(0, 0, 0), 3, shape), nullptr);
    EXPECT_EQ(takeDefaultMessage(), "Duplicate body id 4.");
    // An error already pending in the default status is enough to make the next call fail, even
    // with a free id and a good shape. The status must therefore be clear before calling.
    VtErrorf("earlier");
    EXPECT_EQ(model.addShapeBody(6, 0, "late", translationFrame(0, 0, 0), 3, shape), nullptr);
    EXPECT_EQ(model.bodies[6], nullptr);
    // The failed body was also unhooked from the root, whose one child is body 4.
    EXPECT_EQ(model.bodies[0]->numChildren(), 1);
}

}  // namespace
