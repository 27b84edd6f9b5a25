// Model data to graphic model, through the graphic model file reader with the model-data
// services filled as the program fills them.

#include "model/graphic_model.h"
#include "model/model_services.h"
#include "modeldata/model_data.h"
#include "modeldata/model_data_services.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs version-2 text through VaGraphicModel::readFile and looks at the bodies, elements and
// effects that result. Some tests build VaModelData by hand and call toGraphicModel directly,
// which leaves out the file reader.
class ModelDataConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestToolkitServices();
        // Installed before a test reads a model, because readFile on a graphic model goes through
        // these services to handle version-2 entries.
        VaSetModelServices(VaModelDataServices());
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can write
        // to the directory without checking it again.
        ASSERT_TRUE(m_dir.ok());
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    // Reads the version-2 file of these entries.
    void readModel(VaGraphicModel& model, const std::string& entries)
    {
        // The file name is fixed, so a second call in one test overwrites the first file. Messages
        // are left in the status list for the caller to check.
        const std::string path = m_dir.write("model.mdl", "Vyr Graphic Model File\nv2.00\n" + entries);
        model.readFile(path.c_str());
    }

    test_support::TempDir m_dir;
};

// An empty id leaves the ID line out, which makes the conversion choose the number itself.
std::string body(const std::string& name, const std::string& parent, const std::string& id = "",
                 const std::string& translation = "0 0 0")
{
    return "BODY {\n  NAME: " + name + "\n" + (id.empty() ? "" : "  ID: " + id + "\n") +
           "  COORDINATE_SYSTEM {\n    TRANSLATION: " + translation +
           "\n    ROTATION: 0 0 0 Z Y X\n  }\n  PARENT_NAME: " + parent + "\n}\n";
}

std::string material(const std::string& name)
{
    return "MATERIAL {\n  NAME: " + name + "\n}\n";
}

// Coordinates are numbered from 1 in the order given, and the effects and element lists refer to
// these numbers. With no effects text the EFFECTS block is left out altogether.
std::string points(const std::string& name, const std::vector<std::string>& coordinates,
                   const std::string& effects = "")
{
    std::string text = "VERTICES {\n  NAME: " + name + "\n  COORDINATES {\n";
    for (const std::string& c : coordinates) text += "    " + c + "\n";
    text += "  }\n";
    if (!effects.empty()) text += "  EFFECTS {\n" + effects + "  }\n";
    return text + "}\n";
}

// The lists go into one material group that names "wood", so the entries of the caller must also
// define that material.
std::string geometry(const std::string& bodyName, const std::string& set, const std::string& lists)
{
    return "GEOMETRY {\n  BODY: " + bodyName + "\n  VERTICES: " + set +
           "\n  MATERIAL_GROUP {\n    MATERIAL: wood\n" + lists + "  }\n}\n";
}

// Weights are pairs of weight and coordinate number: "0.25 1" gives coordinate 1 the weight 0.25.
std::string flex(const std::string& bodyName, const std::string& weights)
{
    return "    FLEX {\n      BODY: " + bodyName + "\n      WEIGHTS {\n        " + weights +
           "\n      }\n    }\n";
}

TEST_F(ModelDataConversionTest, BodiesTakeRunningIdsAndGlobalIsTheRoot)
{
    VaGraphicModel model;
    readModel(model, body("a", "global") + body("b", "a", "7", "1 2 3") + body("c", "b") +
                         material("wood") + material("stone") + material("glass"));
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    // The array is indexed by body id, with the root at 0. Body "a" has no ID and takes 1, "b"
    // asks for 7, and "c" continues from there with 8, which makes nine slots.
    ASSERT_EQ(model.bodies.count(), 9);
    EXPECT_EQ(model.bodies[0]->name(), "ReferenceSystemZero");
    EXPECT_EQ(model.bodies[1]->name(), "a");
    // The parent was written as "global" in lower case and still means the root.
    EXPECT_EQ(model.bodies[1]->parentId(), 0);
    EXPECT_EQ(model.bodies[7]->name(), "b");
    EXPECT_EQ(model.bodies[7]->parentId(), 1);
    EXPECT_EQ(model.bodies[7]->frame().translation().z, 3.0f);
    EXPECT_EQ(model.bodies[8]->name(), "c");
    EXPECT_EQ(model.bodies[8]->parentId(), 7);
    // The ids skipped by the jump from 1 to 7 remain as null slots, so code that walks the bodies
    // has to test for null.
    for (int id = 2; id < 7; ++id) EXPECT_EQ(model.bodies[id], nullptr) << id;
    std::vector<int> ids;
    // The list stores pointers and data() gives the address of the stored element, hence the cast
    // to a pointer to a pointer. Materials carry no id in the text and are numbered from 1 in file
    // order.
    for (VtDLListReadCursor c(model.materials); c.node != nullptr; c.next())
        ids.push_back((*static_cast<VaMaterial**>(c.data()))->id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

TEST_F(ModelDataConversionTest, RefusedBodyIdsEndTheBodyStep)
{
    // lastId is the highest body id left in the model after the refusal, with 0 meaning the root
    // alone.
    struct Case { const char* name; std::string bodies; std::string message; int lastId; };
    // In the first row "a" takes 2 and "b" the running id 3, so the explicit 3 of "c" collides.
    // The step ends there, and "d" is not built although its own entry is valid.
    const Case cases[] = {
        {"running id meets an explicit one", body("a", "GLOBAL", "2") + body("b", "a") +
                                                 body("c", "a", "3") + body("d", "a"),
         "Duplicate body id 3.", 3},
        {"negative id", body("a", "GLOBAL") + body("b", "a", "-1"), "Invalid body id -1.", 1},
        {"id past the largest", body("a", "GLOBAL", "65536"), "Invalid body id 65536.", 0},
    };
    for (const Case& c : cases) {
        VaGraphicModel model;
        readModel(model, c.bodies);
        const std::vector<std::string> texts = statusTexts();
        ASSERT_GE(texts.size(), 2u) << c.name;
        // The cause is the second message; another message precedes it, which is why at least two
        // are required above.
        EXPECT_EQ(texts[1], c.message) << c.name;
        EXPECT_EQ(model.bodies.count() - 1, c.lastId) << c.name << ": what was built stays";
        VtDefaultStatus.clear();
    }

    // Child before parent reaches the conversion only by another route.
    VaModelData data;
    VaMDBody child;
    child.name = "child";
    child.parentName = "parent";
    // The parent is never added. addBody takes the child without a message, and it is
    // toGraphicModel that reports the unknown name.
    data.addBody(child);
    VaGraphicModel model;
    data.toGraphicModel(model);
    EXPECT_EQ(statusTexts(), std::vector<std::string>{
                                 "Body \"child\" specifies a parent body, \"parent\", that does "
                                 "not exist."});
    // Just the root is left, since the body without a parent was not built.
    EXPECT_EQ(model.bodies.count(), 1);
}

TEST_F(ModelDataConversionTest, FlexEffectsNameTheParentOrAnotherBodyAndComeBeforeBlend)
{
    // The ids are hips 1, thigh 2 and shin 3. The vertices belong to the thigh, so a weight toward
    // hips goes to its parent and becomes a kVertexFlex effect with no body id, while one toward
    // shin becomes kVertexFlex2 and carries id 3.
    VaGraphicModel model;
    readModel(model,
              body("hips", "GLOBAL") + body("thigh", "hips") + body("shin", "thigh") +
                  material("wood") +
                  "SLIDER_GROUP {\n  NAME: face\n  SLIDERS {\n    smile\n  }\n}\n" +
                  points("thigh_vertices", {"0 0 0", "1 0 0", "0 1 0", "0 0 1"},
                         flex("hips", "0.25 1\n        0.5 2") + flex("shin", "0.75 2") +
                             "    BLEND {\n      SLIDER_GROUP: face\n      SLIDER_NAME: smile\n"
                             "      VECTORS {\n        0 0 1 2\n      }\n    }\n") +
                  geometry("thigh", "thigh_vertices", "    POLYGONS {\n      1 2 3\n      2 3 4\n    }\n"));
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(model.polygons.size(), 2u);
    const VaPolygon& first = *model.polygons[0];
    EXPECT_EQ(first.bodyId, 2);
    EXPECT_EQ(first.materialId, 1);
    ASSERT_EQ(first.vertices.count(), 3);
    // Coordinate 1 appears in the hips weights alone, so it has a single effect.
    ASSERT_EQ(first.vertices[0].effects.count(), 1);
    EXPECT_EQ(first.vertices[0].effects[0]->kind, kVertexFlex);
    EXPECT_EQ(static_cast<const VaVertexFlexEffect*>(first.vertices[0].effects[0])->weight, 0.25f);

    // Coordinate 2: two FLEX weights and one BLEND vector, flex first, in each polygon.
    for (const VaPolygon* polygon : model.polygons) {
        // The polygons are 1 2 3 and 2 3 4, so coordinate 2 is the second corner of one and the
        // first corner of the other.
        const VaVertex& shared = polygon == model.polygons[0] ? polygon->vertices[1]
                                                              : polygon->vertices[0];
        ASSERT_EQ(shared.effects.count(), 3);
        EXPECT_EQ(shared.effects[0]->kind, kVertexFlex);
        // ASSERT rather than EXPECT, because the casts below are valid only for an effect of this
        // kind.
        ASSERT_EQ(shared.effects[1]->kind, kVertexFlex2);
        EXPECT_EQ(static_cast<const VaVertexFlex2Effect*>(shared.effects[1])->bodyId, 3);
        EXPECT_EQ(static_cast<const VaVertexFlex2Effect*>(shared.effects[1])->weight, 0.75f);
        ASSERT_EQ(shared.effects[2]->kind, kVertexBlend);
        const auto* blend = static_cast<const VaVertexBlendEffect*>(shared.effects[2]);
        EXPECT_EQ(blend->slider, "smile");
        EXPECT_EQ(blend->sliderGroup, "face");
        // A vector line is x, y, z and then the coordinate number, so "0 0 1 2" moves coordinate 2
        // along Z.
        EXPECT_EQ(blend->vector.z, 1.0f);
    }
    // The pointers are compared, not the values: two corners made from one coordinate must not
    // share an effect object.
    EXPECT_NE(model.polygons[0]->vertices[1].effects[0], model.polygons[1]->vertices[0].effects[0])
        << "each vertex owns its own clones";
}

TEST_F(ModelDataConversionTest, RepeatedCoordinatesAreRemovedAndDegenerateElementsDropped)
{
    VaGraphicModel model;
    readModel(model, body("b", "GLOBAL") + material("wood") +
                         points("b_vertices", {"0 0 0", "1 0 0", "1 0 0", "0 1 0"}) +
                         geometry("b", "b_vertices",
                                  "    POLYGONS {\n      1 2 3\n    }\n    TRIANGLE_STRIPS {\n"
                                  "      1 2 3\n    }\n    LINES {\n      2 3\n      1 2 4 1\n    }\n"));
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{
                                     "Duplicate vertex in line removed.",  // while reading
                                     "Duplicate vertex coordinates in polygon removed.",
                                     "Degenerate polygon removed",
                                     "Duplicate vertex coordinates in polygon removed.",
                                     "Degenerate line removed."}));
    EXPECT_TRUE(model.polygons.empty());
    ASSERT_EQ(model.triangleMeshes.size(), 1u);
    EXPECT_EQ(model.triangleMeshes[0]->vertices.count(), 3) << "strips keep repeated positions";
    // A strip keeps one swap flag per vertex.
    EXPECT_EQ(model.triangleMeshes[0]->swapFlags.count(), 3);
    ASSERT_EQ(model.lines.size(), 1u);
    EXPECT_EQ(model.lines[0]->vertices.count(), 3);
}

TEST_F(ModelDataConversionTest, DataTheChecksWouldRefuseIsRefusedByAnyRoute)
{
    // The shared part of the cases is valid by itself. A row copies it and breaks one thing, so
    // the expected message can have no other cause.
    VaModelData base;
    VaMDBody b;
    b.name = "b";
    b.parentName = "GLOBAL";
    base.addBody(b);
    VaMDMaterial wood;
    wood.name = "wood";
    base.addMaterial(wood);
    VaMDVertices set;
    set.name = "s";
    // Ten points spaced along X make 1 to 10 the valid numbers. Their positions differ, so no
    // corner of triangle 1 2 3 is removed as a repeat.
    for (int i = 0; i < 10; ++i) set.coordinates.append(VtPoint{float(i), 0, 0});
    VaMDGeometry shape;
    shape.bodyName = "b";
    shape.verticesName = "s";
    VaMDMaterialGroup group;
    group.material = "wood";
    const int triangle[3] = {1, 2, 3};
    group.polygons.appendElement(triangle, 3);
    shape.addMaterialGroup(group);

    VaMDSliderGroup face;
    face.name = "face";
    // With a single slider, position 0 is the one valid position and 1 is already outside the
    // group.
    face.setSliders(VtDArray<VtStr>(1, VtStr("smile")));

    auto withFlex = [&](int vertex) {
        VaModelData data = base;
        // addVertices returns the set held by data, and the effect is attached to that one after
        // it was added; changing the local set would not reach the model.
        VaMDVertices* copy = data.addVertices(set);
        auto* effect = new VaMDFlexVEffects();
        effect->body = "b";
        effect->weights.append({1.0f, vertex});
        copy->flexEffects.append(effect);
        data.addGeometry(shape);
        return data;
    };
    // Slider positions count from 0, while vertex numbers count from 1.
    auto withBlend = [&](const char* groupName, int position, int vertex) {
        VaModelData data = base;
        data.addSliderGroup(face);
        VaMDVertices* copy = data.addVertices(set);
        auto* effect = new VaMDBlendVEffects();
        effect->sliderGroup = groupName;
        effect->sliderPosition = position;
        effect->vectors.append({0, 0, 1, vertex});
        copy->blendEffects.append(effect);
        data.addGeometry(shape);
        return data;
    };
    auto farVertex = [&]() {
        VaModelData data = base;
        data.addVertices(set);
        // The copied geometry still has the valid group with polygon 1 2 3. The second group adds
        // corner 11, one past the ten coordinates.
        VaMDGeometry far = shape;
        const int corners[3] = {1, 2, 11};
        VaMDMaterialGroup farGroup;
        farGroup.material = "wood";
        farGroup.polygons.appendElement(corners, 3);
        far.addMaterialGroup(farGroup);
        data.addGeometry(far);
        return data;
    };
    struct Case { const char* name; VaModelData data; std::string message; };
    const Case cases[] = {
        {"flex on vertex 99 of 10", withFlex(99), "A FLEX effect references a vertex (99) that does not exist."},
        {"blend on vertex 99 of 10", withBlend("face", 0, 99),
         "A BLEND effect references a vertex (99) that does not exist."},
        {"blend of a missing group", withBlend("body", 0, 1),
         "A BLEND effect specifies a slider group, \"body\", that does not exist."},
        {"blend position outside its group", withBlend("face", 1, 1),
         "A BLEND effect specifies a slider position (1) that does not exist in slider group "
         "\"face\"."},
        {"polygon past its set", farVertex(), "Invlalid vertex in GEOMETRY for body b."},
    };
    for (const Case& c : cases) {
        VaGraphicModel model;
        c.data.toGraphicModel(model);
        // The test for an empty list turns a missing message into an ordinary mismatch instead of
        // a call of front() on nothing.
        EXPECT_EQ(statusTexts().empty() ? "" : statusTexts().front(), c.message) << c.name;
        // This holds for the last row as well, where one of the two polygons is valid: a refused
        // geometry must not leave part of its elements behind.
        EXPECT_TRUE(model.polygons.empty()) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataConversionTest, ReadWriteReadWriteGivesTheSameBytes)
{
    const std::string entries =
        body("hips", "GLOBAL", "1", "0 0 38") + body("thigh", "hips") + material("wood") +
        "SLIDER_GROUP {\n  NAME: face\n  SLIDERS {\n    smile\n    blink\n  }\n}\n" +
        points("thigh_vertices", {"0 0 0", "1 0 0", "0 1 0.125", "-0 0 1"},
               "    BLEND {\n      SLIDER_GROUP: face\n      SLIDER_NAME: smile\n"
               "      VECTORS {\n        0 0 1 2\n      }\n    }\n" + flex("hips", "0.5 1")) +
        "GEOMETRY {\n  BODY: thigh\n  VERTICES: thigh_vertices\n  TEXTURE_COORDINATES {\n"
        "    0 0\n    1 0\n    1 1\n  }\n  MATERIAL_GROUP {\n    MATERIAL: wood\n    BONES {\n"
        "      0 0 0 0 0 -17\n    }\n    POLYGONS {\n      1 2 3\n    }\n"
        "    TEXTURED_POLYGONS {\n      2/1 3/2 4/3\n    }\n    LINES {\n      1 4\n    }\n  }\n}\n";
    // The hand-written text need not match the writer's layout, so it is not compared. What must
    // agree are the two files the writer makes, before and after one more read.
    const std::string first = m_dir.write("first.mdl", "Vyr Graphic Model File\nv2.00\n" + entries);
    VaModelData read;
    read.readFile(first.c_str(), true);
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    const std::string second = m_dir.file("second.mdl");
    read.writeFile(second.c_str());
    VaModelData again;
    again.readFile(second.c_str(), true);
    const std::string third = m_dir.file("third.mdl");
    again.writeFile(third.c_str());
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(test_support::fileText(second), test_support::fileText(third));
    // The fourth coordinate has a negative zero, whose sign must survive reading and writing.
    EXPECT_NE(test_support::fileText(second).find("    -0 0 1\n"), std::string::npos);
}

}  // namespace
