// Graphic model to model data, and version-2 files written through the model services as
// the program fills them.

#include "modeldata/model_data_export.h"

#include "math/rotation.h"
#include "model/graphic_model.h"
#include "model/model_services.h"
#include "modeldata/model_data.h"
#include "modeldata/model_data_services.h"

#include "tests/support/human_model.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Converts graphic models built in code to VaModelData and checks names, indices, effects and
// messages. Two tests go on to writeV2File, which reaches the conversion through the model
// services installed in SetUp.
class ModelDataExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestToolkitServices();
        VaSetModelServices(VaModelDataServices());
        ASSERT_TRUE(m_dir.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    test_support::TempDir m_dir;
};

using Elements = std::vector<std::vector<int>>;

// Starts from the identity and then sets the translation, so the frame has no rotation.
VtCoordSystem frameAt(float x, float y, float z)
{
    VtCoordSystem frame;
    frame.setScalar(1.0f);
    frame.setTranslation(VtPoint{x, y, z});
    return frame;
}

// The root, the materials wood (1) and stone (2), and bodies added by the test.
void startModel(VaGraphicModel& model)
{
    // The root comes first and takes id 0, which the tests then use as the parent id of their top
    // bodies.
    model.addRootBody();
    for (int id : {1, 2}) {
        VaMaterial material;
        material.id = id;
        material.name = id == 1 ? "wood" : "stone";
        model.addMaterial(material);
    }
}

VaVertex vertex(const VtPoint& p)
{
    return VaVertex(p.x, p.y, p.z);
}

// Corners are given in body coordinates. The vertex count is a separate field and has to be kept
// equal to the length of the array.
VaPolygon polygon(int materialId, const std::vector<VtPoint>& corners)
{
    VaPolygon p;
    p.materialId = materialId;
    for (const VtPoint& c : corners) p.vertices.append(vertex(c));
    p.vertexCount = p.vertices.count();
    return p;
}

// The body id is set in the bone itself because addBone takes no body argument, unlike addPolygon
// and addLine.
VaBone bone(int bodyId, int materialId)
{
    VaBone b;
    b.bodyId = bodyId;
    b.materialId = materialId;
    b.second = VtPoint{0, 0, 4};
    return b;
}

// Copies the element list into nested vectors so that a whole list can be compared at once. The
// numbers are kept as stored, counting from 1.
Elements elements(const VaMDIndexList<int>& list)
{
    Elements out;
    for (int k = 0; k < list.elementCount(); ++k) {
        out.emplace_back();
        for (int i = 0; i < list.elementSize(k); ++i) out.back().push_back(list.at(k, i));
    }
    return out;
}

// Textured elements as vertex/pair numbers, vertex * 100 + pair.
Elements elements(const VaMDIndexList<VaMDTVertexIndex>& list)
{
    // Corner 2 with pair 2 reads 202. The sum can be taken apart again as long as pair numbers
    // stay below 100.
    Elements out;
    for (int k = 0; k < list.elementCount(); ++k) {
        out.emplace_back();
        for (int i = 0; i < list.elementSize(k); ++i)
            out.back().push_back(list.at(k, i).vertex * 100 + list.at(k, i).textureCoordinate);
    }
    return out;
}

// The caller must know that the group exists, as the cursor is moved and read without a check for
// the end of the list. The reference points into the geometry and lives no longer than it.
const VaMDMaterialGroup& group(const VaMDGeometry& geometry, int index)
{
    VtDLListReadCursor c(geometry.materialGroups);
    for (int i = 0; i < index; ++i) c.next();
    return **static_cast<VaMDMaterialGroup**>(c.data());
}

// The pointers still belong to the vertex set, so the data object must outlive the result.
std::vector<const VaMDFlexVEffects*> flexes(const VaMDVertices& set)
{
    std::vector<const VaMDFlexVEffects*> out;
    for (VtDLListReadCursor c(set.flexEffects); c.node != nullptr; c.next())
        out.push_back(*static_cast<VaMDFlexVEffects**>(c.data()));
    return out;
}

TEST_F(ModelDataExportTest, BlanksInBodyNamesBecomeUnderscoresInEveryReference)
{
    VaGraphicModel model;
    startModel(model);
    model.addBody(1, 0, "left arm", frameAt(1, 2, 3));
    model.addBody(2, 1, "hand", frameAt(0, 0, 5));
    model.addPolygon(1, polygon(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    VaPolygon flexed = polygon(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // This effect names no body. It stands for the parent of the body that holds the polygon, here
    // "left arm", and the export has to turn that into a name.
    flexed.vertices[0].effects.add(new VaVertexFlexEffect(0.25f));
    model.addPolygon(2, flexed);

    VaModelData data;
    data.fromGraphicModel(model, true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(data.bodies.count(), 2);
    EXPECT_EQ(data.bodies[0]->name, "left_arm");
    // A parent that is the root is written as GLOBAL.
    EXPECT_EQ(data.bodies[0]->parentName, "GLOBAL");
    EXPECT_EQ(data.bodies[0]->id, 1);
    EXPECT_EQ(data.bodies[0]->translation[2], 3.0f);
    EXPECT_EQ(data.bodies[1]->parentName, "left_arm");
    ASSERT_EQ(data.vertexSets.count(), 2);
    EXPECT_EQ(data.vertexSets[0]->name, "left_arm_vertices");
    ASSERT_EQ(data.geometries.count(), 2);
    EXPECT_EQ(data.geometries[0]->bodyName, "left_arm");
    EXPECT_EQ(data.geometries[0]->verticesName, "left_arm_vertices");
    // The hand's flex effect follows its parent, named as written.
    const std::vector<const VaMDFlexVEffects*> handFlex = flexes(*data.vertexSets[1]);
    ASSERT_EQ(handFlex.size(), 1u);
    EXPECT_EQ(handFlex[0]->body, "left_arm");
    ASSERT_EQ(handFlex[0]->weights.count(), 1);
    EXPECT_EQ(handFlex[0]->weights[0].weight, 0.25f);
    // Vertex numbers count from 1, so the first corner is 1.
    EXPECT_EQ(handFlex[0]->weights[0].vertex, 1);
}

TEST_F(ModelDataExportTest, CornersAtOnePositionShareACoordinateWhenMerging)
{
    VaGraphicModel model;
    startModel(model);
    model.addBody(1, 0, "arm", frameAt(0, 0, 0));
    // The corners (1, 0, 0) and (0, 1, 0) occur in both polygons, and both copies of (1, 0, 0)
    // have a flex weight of their own, 0.5 and 0.75.
    VaPolygon first = polygon(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    first.vertices[1].effects.add(new VaVertexFlexEffect(0.5f));
    VaPolygon second = polygon(1, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    second.vertices[0].effects.add(new VaVertexFlexEffect(0.75f));
    model.addPolygon(1, first);
    model.addPolygon(1, second);

    struct Case {
        bool merge;
        int coordinates;
        Elements polygons;
        std::vector<float> weights;
    };
    // Merged, the four distinct positions are numbered 1 to 4 and (1, 1, 0) is the last. Unmerged,
    // there are six coordinates and (1, 1, 0) is the fifth, so the second polygon changes from 2 4
    // 3 to 2 5 3.
    const Case cases[] = {
        // The second corner at (1, 0, 0) brings nothing: the first one's effect stays.
        {true, 4, {{1, 2, 3}, {2, 4, 3}}, {0.5f}},
        // Every corner is its own coordinate, but indices name the first copy.
        {false, 6, {{1, 2, 3}, {2, 5, 3}}, {0.5f, 0.75f}},
    };
    for (const Case& c : cases) {
        VaModelData data;
        data.fromGraphicModel(model, c.merge);
        ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
        EXPECT_EQ(data.vertexSets[0]->coordinates.count(), c.coordinates) << c.merge;
        EXPECT_EQ(elements(group(*data.geometries[0], 0).polygons), c.polygons) << c.merge;
        const std::vector<const VaMDFlexVEffects*> flex = flexes(*data.vertexSets[0]);
        ASSERT_EQ(flex.size(), 1u);
        // In a flex effect the root appears under its own body name, unlike the GLOBAL used for a
        // parent.
        EXPECT_EQ(flex[0]->body, "ReferenceSystemZero");
        std::vector<float> weights;
        for (const VaMDFlexVEffects::Weight& w : flex[0]->weights) {
            weights.push_back(w.weight);
            EXPECT_EQ(w.vertex, 2) << "both name the first coordinate at (1, 0, 0)";
        }
        EXPECT_EQ(weights, c.weights) << c.merge;
    }
}

TEST_F(ModelDataExportTest, GroupsFollowFirstUseAndBonesOnlyBodiesNameNoVertexSet)
{
    VaGraphicModel model;
    startModel(model);
    model.addBody(1, 0, "trunk", frameAt(0, 0, 0));
    model.addBody(2, 1, "tail", frameAt(0, 0, 0));
    model.addPolygon(1, polygon(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    model.addBone(bone(1, 2));
    model.addBone(bone(2, 2));
    VaTriangleMesh mesh;
    mesh.materialId = 1;
    for (const VtPoint& p : {VtPoint{0, 0, 1}, VtPoint{1, 0, 1}, VtPoint{0, 1, 1}, VtPoint{1, 1, 1}})
        mesh.vertices.append(vertex(p));
    // Flags go one to a vertex, so the array is sized to the four vertices before the last flag is
    // set.
    mesh.swapFlags.assign(4, 0);
    mesh.swapFlags[3] = 1;
    model.addTriangleMesh(1, mesh);
    VaLine line;
    line.materialId = 2;
    line.vertices.append(vertex({0, 0, 0}));
    line.vertices.append(vertex({5, 5, 5}));
    line.vertexCount = 2;
    model.addLine(1, line);

    VaModelData data;
    data.fromGraphicModel(model, true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(data.vertexSets.count(), 1) << "no vertex set for bones only";
    ASSERT_EQ(data.geometries.count(), 2);
    const VaMDGeometry& trunk = *data.geometries[0];
    ASSERT_EQ(trunk.materialGroups.count, 2);
    // The bone's material comes first although the polygon was added before it.
    EXPECT_EQ(group(trunk, 0).material, "stone");
    EXPECT_EQ(group(trunk, 0).bones.count(), 1);
    // Coordinates are numbered through the polygon (1 to 3), the strip (4 to 7) and then the line.
    // The line starts at (0, 0, 0), which is already number 1, and its far end is new and becomes
    // 8.
    EXPECT_EQ(elements(group(trunk, 0).lines), (Elements{{1, 8}}));
    EXPECT_EQ(group(trunk, 1).material, "wood");
    EXPECT_EQ(elements(group(trunk, 1).polygons), (Elements{{1, 2, 3}}));
    EXPECT_EQ(elements(group(trunk, 1).triangleStrips), (Elements{{4, 5, 6, 7}}))
        << "the strip keeps its vertex order; its swap flags are not carried";

    const VaMDGeometry& tail = *data.geometries[1];
    EXPECT_EQ(tail.bodyName, "tail");
    // A body with bones alone has no coordinates to refer to, so the name stays null and the
    // written section must have no VERTICES entry.
    EXPECT_TRUE(tail.verticesName.isNull());
    std::ostringstream text;
    tail.write(text, true);
    EXPECT_EQ(text.str().find("VERTICES"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("BONES"), std::string::npos) << text.str();
}

TEST_F(ModelDataExportTest, TexturePairsAreSharedAndEachBlendEffectIsItsOwnRecord)
{
    VaGraphicModel model;
    startModel(model);
    VaMDSliderGroup face;
    face.name = "face";
    // The order of appending fixes the positions: brow is 0 and smile is 1.
    VtDArray<VtStr> sliders;
    sliders.append("brow");
    sliders.append("smile");
    face.setSliders(sliders);
    model.sliderGroups.append(new VaMDSliderGroup(face));
    model.addBody(1, 0, "head", frameAt(0, 0, 0));
    model.addBody(5, 0, "jaw", frameAt(0, 0, 0));
    VaTexturedPolygon textured;
    textured.materialId = 1;
    for (const VtPoint& p : {VtPoint{0, 0, 0}, VtPoint{1, 0, 0}, VtPoint{0, 1, 0}})
        textured.vertices.append(vertex(p));
    textured.vertexCount = 3;
    textured.textureCoords.append(VaTextureCoords(0.5f, 0.5f));
    textured.textureCoords.append(VaTextureCoords(1, 0));
    // Corners 1 and 3 carry the same pair, so two pairs are enough for three corners, and corner 3
    // refers to pair 1 again.
    textured.textureCoords.append(VaTextureCoords(0.5f, 0.5f));
    auto* smile = new VaVertexBlendEffect();
    smile->sliderGroup = "face";
    smile->slider = "smile";
    smile->vector = VtPoint{0, 0, 1};
    textured.vertices[1].effects.add(smile);
    // The clone keeps group and vector and changes the slider name, so the two effects on this
    // corner differ in their slider alone.
    VaVertexBlendEffect* brow = static_cast<VaVertexBlendEffect*>(smile->clone());
    brow->slider = "brow";
    textured.vertices[1].effects.add(brow);
    auto* unknown = new VaVertexBlendEffect();
    unknown->sliderGroup = "hands";
    unknown->slider = "grip";
    textured.vertices[2].effects.add(unknown);
    VaVertexBlendEffect* frown = static_cast<VaVertexBlendEffect*>(smile->clone());
    frown->slider = "frown";
    textured.vertices[2].effects.add(frown);
    textured.vertices[2].effects.add(new VaVertexFlex2Effect(0.5f, 5));
    // No body has id 9, so this effect has no name to be written under.
    textured.vertices[2].effects.add(new VaVertexFlex2Effect(0.5f, 9));
    model.addTexturedPolygon(1, textured);

    VaModelData data;
    data.fromGraphicModel(model, true);
    // The whole list is compared, which also shows that the flex weight toward the missing body is
    // dropped without a message.
    EXPECT_EQ(takeStatusTexts(),
              (std::vector<std::string>{
                  "Dropped a blend effect of body \"head\": slider group \"hands\" is unknown.",
                  "Dropped a blend effect of body \"head\": slider group \"face\" has no "
                  "slider \"frown\"."}));
    const VaMDGeometry& head = *data.geometries[0];
    ASSERT_EQ(head.textureCoordinates.count(), 2);
    EXPECT_EQ(head.textureCoordinates[0].s, 0.5f);
    EXPECT_EQ(head.textureCoordinates[1].s, 1.0f);
    EXPECT_EQ(elements(group(head, 0).texturedPolygons), (Elements{{101, 202, 301}}));

    const VaMDVertices& set = *data.vertexSets[0];
    ASSERT_EQ(set.blendEffects.count(), 2) << "the vertex set stays; only the unnamed effects go";
    // Records follow the order of the effects on the corner, smile before brow, and not the order
    // of the sliders in the group.
    EXPECT_EQ(set.blendEffects[0]->sliderPosition, 1);
    EXPECT_EQ(set.blendEffects[1]->sliderPosition, 0);
    for (const VaMDBlendVEffects* blend : set.blendEffects) {
        EXPECT_EQ(blend->sliderGroup, "face");
        ASSERT_EQ(blend->vectors.count(), 1);
        EXPECT_EQ(blend->vectors[0].vertex, 2);
        EXPECT_EQ(blend->vectors[0].z, 1.0f);
    }
    // The flex2 weight toward body 5 names it; the one toward a missing body 9 is dropped.
    const std::vector<const VaMDFlexVEffects*> flex = flexes(set);
    // A single record remains: the weight of corner 3 toward jaw.
    ASSERT_EQ(flex.size(), 1u);
    EXPECT_EQ(flex[0]->body, "jaw");
    EXPECT_EQ(flex[0]->weights[0].vertex, 3);
}

TEST_F(ModelDataExportTest, RestFramesBecomeTranslationAndAnglesInOrderZYX)
{
    // The middle angle is far from a quarter turn, where the split into three angles would no
    // longer be unique. The same three values can therefore be expected back.
    const float angles[3] = {0.3f, -0.2f, 1.1f};
    // Axes are numbered from 1 for X, so 3 2 1 means Z, Y, X.
    const int order[3] = {3, 2, 1};
    float rotation[9];
    VtMatrix3fFromEulerAngles(rotation, angles, order);
    VtCoordSystem frame;
    frame.setScalar(1.0f);
    frame.setRotationTranslation(rotation, VtPoint{4, 5, 6});
    const VaMDCoordinates coordinates = VaMDCoordinatesFromCoordSystem(frame);
    EXPECT_EQ(coordinates.translation[0], 4.0f);
    EXPECT_EQ(coordinates.translation[2], 6.0f);
    for (int k = 0; k < 3; ++k) {
        // The translation is copied and compared exactly. The angles pass through sines and
        // cosines in single precision and need a tolerance.
        EXPECT_NEAR(coordinates.rotation[k], angles[k], 1e-5f) << k;
        EXPECT_EQ(coordinates.rotationOrder[k], order[k]);
    }
}

TEST_F(ModelDataExportTest, OneBodyBringsOnlyTheMaterialsItLacks)
{
    VaGraphicModel model;
    startModel(model);
    model.addBody(1, 0, "left arm", frameAt(0, 0, 0));
    model.addBody(2, 1, "hand", frameAt(0, 0, 0));
    model.addPolygon(2, polygon(2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    model.addBone(bone(2, 1));

    VaModelData data;
    // The hand uses both materials, stone for its polygon and wood for its bone. Wood is already
    // in the data, so the export has to recognise it by name and add stone alone.
    VaMDMaterial wood;
    wood.name = "wood";
    data.addMaterial(wood);
    data.fromGraphicModelBody(model, 2, true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(data.bodies.count(), 1);
    // The parent is named as it would be written even though its own body is not among the
    // exported ones.
    EXPECT_EQ(data.bodies[0]->parentName, "left_arm");
    ASSERT_EQ(data.materials.count(), 2);
    EXPECT_EQ(data.materials[1]->name, "stone");
    EXPECT_EQ(data.vertexSets.count(), 1);
    EXPECT_EQ(data.geometries[0]->verticesName, "hand_vertices");
}

// Bodies by id: name, parent id and translation.
struct BodyRecord
{
    std::string name;
    int parentId;
    VtPoint origin;
};

std::vector<std::pair<int, BodyRecord>> bodyRecords(const VaGraphicModel& model)
{
    std::vector<std::pair<int, BodyRecord>> out;
    for (const VaBody* body : model.bodies) {
        // Ids with gaps leave null slots in the array. The id is stored with the record, so a body
        // that moved to another slot would be noticed.
        if (body == nullptr) continue;
        out.push_back({body->id(), {body->name().c_str(), body->parentId(), body->frame().translation()}});
    }
    return out;
}

TEST_F(ModelDataExportTest, AVersionOneModelWrittenAsVersionTwoReadsBackWithItsBodies)
{
    const std::string v1 = m_dir.file("human.mdl");
    writeHumanModelFile(v1);
    VaGraphicModel original;
    original.readFile(v1.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    // Ids with a gap, a name with a blank and a polygon with a texture.
    VtCoordSystem turned = frameAt(1, 2, 3);
    float rotation[9];
    const float angles[3] = {0.5f, 0.25f, -0.75f};
    const int order[3] = {3, 2, 1};
    // The matrix is kept in rotation to be compared with the one read back at the end of the test.
    VtMatrix3fFromEulerAngles(rotation, angles, order);
    turned.setRotation(rotation);
    // Id 40 leaves unused ids in front of it, and the blank in the name has to become an
    // underscore in the file.
    original.addBody(40, 17, "hat brim", turned);
    original.addPolygon(40, polygon(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));

    const std::string v2 = m_dir.file("human2.mdl");
    original.writeV2File(v2.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    VaGraphicModel back;
    back.readFile(v2.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(back.version, 2.0f);

    const auto before = bodyRecords(original);
    const auto after = bodyRecords(back);
    // Must stop the test on a mismatch, since the loop below uses one index for both vectors.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].first, before[i].first);
        const std::string expectedName = before[i].second.name == "hat brim" ? "hat_brim"
                                                                               : before[i].second.name;
        EXPECT_EQ(after[i].second.name, expectedName);
        EXPECT_EQ(after[i].second.parentId, before[i].second.parentId) << expectedName;
        EXPECT_EQ(after[i].second.origin.x, before[i].second.origin.x) << expectedName;
        EXPECT_EQ(after[i].second.origin.z, before[i].second.origin.z) << expectedName;
    }
    VtCoordSystem brim;
    back.findBody("hat_brim")->coordinateSystem(brim);
    float backRotation[9];
    brim.getRotation(backRotation);
    // The file stores angles, so the matrix is taken apart and rebuilt on the way, and the result
    // is close but not bit for bit equal.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(backRotation[k], rotation[k], 1e-5f) << k;
    EXPECT_EQ(back.bones.size(), original.bones.size());
    ASSERT_EQ(back.polygons.size(), 1u);
    // The body's explicit id came through the file unchanged, and the polygon is attached to it
    // under that id.
    EXPECT_EQ(back.polygons[0]->bodyId, 40);
}

TEST_F(ModelDataExportTest, ModelsWhoseFileCouldNotBeReadBackAreRefusedAndNothingIsWritten)
{
    // The change is a plain function pointer, so the lambdas below can have no captures and act on
    // the model they are given.
    struct Case {
        const char* name;
        void (*change)(VaGraphicModel&);
        const char* message;
    };
    // The first row collides only after conversion: "left arm" and "left_arm" differ in the model
    // and become one name once blanks turn into underscores. In the second row parent 7 does not
    // exist, so the chain upward ends before the root.
    const Case cases[] = {
        {"names equal with underscores",
         [](VaGraphicModel& m) { m.addBody(3, 0, "left_arm", frameAt(0, 0, 0)); },
         "Bodies \"left arm\" and \"left_arm\" have the same name in a version-2 file."},
        {"parent chain not reaching the root",
         [](VaGraphicModel& m) { m.addBody(3, 7, "loose", frameAt(0, 0, 0)); },
         "Body 3 is not below the root body."},
        {"material id without a material",
         [](VaGraphicModel& m) { m.addPolygon(1, polygon(9, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})); },
         "Material id 9 is not defined."},
        {"elements on the root",
         [](VaGraphicModel& m) { m.addBone(bone(0, 1)); },
         "The root body has elements, which a version-2 file cannot hold."},
        {"two materials of one name",
         [](VaGraphicModel& m) {
             VaMaterial copy;
             // The id is new and the name is taken. Groups refer to materials by name in a
             // version-2 file, so two of one name could not be told apart.
             copy.id = 3;
             copy.name = "wood";
             m.addMaterial(copy);
         },
         "Materials 1 and 3 have the same name \"wood\"."},
    };
    for (const Case& c : cases) {
        VaGraphicModel model;
        startModel(model);
        // Up to here the model can be written; the row's change is the single reason for the
        // refusal.
        model.addBody(1, 0, "left arm", frameAt(0, 0, 0));
        model.addPolygon(1, polygon(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        c.change(model);
        const std::string path = m_dir.file("refused.mdl");
        model.writeV2File(path.c_str());
        // The specific cause comes first, followed by the general message of the writer.
        EXPECT_EQ(takeStatusTexts(),
                  (std::vector<std::string>{c.message, "Unable to convert to vyr format v2.0."}))
            << c.name;
        // A file that cannot be opened shows that the refusal came before the output was created,
        // so not even an empty file is left. The path is the same for each row, and none of them
        // may create it.
        EXPECT_FALSE(std::ifstream(path).good()) << c.name;

        VaModelData data;
        data.fromGraphicModel(model, true);
        // The conversion is also called directly, because a caller that skips the writer must not
        // receive half a model either.
        EXPECT_TRUE(data.isEmpty()) << c.name;
        // The direct conversion reports its cause again, and that message must not reach the next
        // row.
        VtDefaultStatus.clear();
    }
}

}  // namespace
