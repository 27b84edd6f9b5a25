/*
 * Checks how GEOMETRY sections are read, cross-checked against the rest of the model, and written
 * back. Most tests wrap a short section in a complete model text, let VaModelData parse it, and
 * compare the index lists and the messages left in VtDefaultStatus. The index list test calls
 * VaMDGeometry::read directly, so that no cross-check follows. The status object outlives the
 * single test, so it has to be emptied between tests and between cases. Vertex indices stay in
 * memory as the file writes them, and 0 is refused.
 */
#include "modeldata/model_data_geometry.h"

#include "modeldata/model_data.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class ModelDataGeometryTest : public ::testing::Test {
protected:
    // Messages left by an earlier test would otherwise count against this one, since the tests
    // compare complete message lists.
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// The sections under test name body b. Without this entry the parse ends in the undefined body
// message that ChecksAfterReading expects for x.
const std::string kBody =
    "BODY {\n  NAME: b\n  COORDINATE_SYSTEM {\n    TRANSLATION: 0 0 0\n"
    "    ROTATION: 0 0 0 Z Y X\n  }\n  PARENT_NAME: GLOBAL\n}\n";
const std::string kMaterial = "MATERIAL {\n  NAME: wood\n}\n";

std::string tenPoints()
{
    std::string text = "VERTICES {\n  NAME: s\n  COORDINATES {\n";
    // The points run from (0,0,0) to (9,0,0). A reference to vertex 9 is therefore inside the set,
    // and 11 is outside it.
    for (int i = 0; i < 10; ++i) text += "    " + std::to_string(i) + " 0 0\n";
    return text + "  }\n}\n";
}

// A file of body b, material wood, the ten-point set s and one geometry whose group holds
// groupText.
void parseGroup(VaModelData& model, const std::string& groupText,
                const std::string& geometryExtra = "")
{
    // geometryExtra lands ahead of the material group, which puts texture coordinates before the
    // textured polygons that refer to them.
    std::istringstream in(kBody + kMaterial + tenPoints() + "GEOMETRY {\n  BODY: b\n  VERTICES: s\n" +
                          geometryExtra + "  MATERIAL_GROUP {\n    MATERIAL: wood\n" + groupText +
                          "  }\n}\n");
    // The outcome is not checked here. Callers read it from VtDefaultStatus and from the model.
    model.parse(in, ".");
}

// Each line in lines needs its own line break at the end, because the closing brace is appended
// straight after it.
std::string list(const char* key, const std::string& lines)
{
    return std::string("    ") + key + " {\n" + lines + "    }\n";
}

// Copies the list into nested vectors that EXPECT_EQ can compare and print. Elements may differ in
// length, so each is read up to its own elementSize; an empty list gives an empty result.
std::vector<std::vector<int>> elements(const VaMDIndexList<int>& indices)
{
    std::vector<std::vector<int>> out;
    for (int k = 0; k < indices.elementCount(); ++k) {
        out.emplace_back();
        for (int i = 0; i < indices.elementSize(k); ++i) out.back().push_back(indices.at(k, i));
    }
    return out;
}

const VaMDMaterialGroup& firstGroup(const VaModelData& model)
{
    // The array hands out an untyped pointer to its slot, and the slot holds a pointer to the
    // group, hence the cast and the two dereferences. Nothing is checked here, so the model must
    // hold a geometry with at least one group.
    return **static_cast<VaMDMaterialGroup**>(model.geometries[0]->materialGroups[0]);
}

TEST_F(ModelDataGeometryTest, IndexListsDropRepeatsAndDegenerateElements)
{
    struct Case {
        const char* name;
        const char* key;
        std::string line;
        std::vector<std::vector<int>> kept;
        std::vector<std::string> warnings;  // oldest first
    };
    // A polygon loses an index equal to its neighbour, or a last one equal to its first: 1 2 3 1
    // becomes 1 2 3 with a warning. Two indices are too few for a polygon but enough for a line. A
    // triangle strip may end on the vertex it began with, so 1 2 1 stays whole.
    const Case cases[] = {
        {"closing repeat", "POLYGONS", "1 2 3 1\n", {{1, 2, 3}}, {"Duplicate vertex in polygon removed."}},
        {"neighbour repeat", "POLYGONS", "1 1 2 3\n", {{1, 2, 3}}, {"Duplicate vertex in polygon removed."}},
        {"two indices", "POLYGONS", "1 2\n", {}, {"Degenerate polygon removed."}},
        {"a line of two", "LINES", "1 2\n", {{1, 2}}, {}},
        {"closed line", "LINES", "1 2 1\n", {{1, 2}}, {"Duplicate vertex in line removed."}},
        {"strip is not closed", "TRIANGLE_STRIPS", "1 2 1\n", {{1, 2, 1}}, {}},
        {"blank line adds nothing", "POLYGONS", "\n4 5 6\n", {{4, 5, 6}}, {}},
        {"nine digits", "LINES", "123456789 2\n", {{123456789, 2}}, {}},
    };
    for (const Case& c : cases) {
        // The section's text alone, without a material list: nothing is checked after it.
        VaMDGeometry geometry;
        const std::string text = "  BODY: b\n  VERTICES: s\n  MATERIAL_GROUP {\n    MATERIAL: wood\n" +
                                 list(c.key, c.line) + "  }\n";
        geometry.read(text.c_str(), nullptr, VtDefaultStatus);
        // Taking the messages also empties the status. The loop has no other clear, so a plain
        // look would carry one case's warning into the next.
        EXPECT_EQ(takeStatusTexts(), c.warnings) << c.name;
        ASSERT_EQ(geometry.materialGroups.count, 1) << c.name;
        const auto& group = **static_cast<VaMDMaterialGroup**>(geometry.materialGroups[0]);
        // A key other than the first two falls through to triangleStrips, so a case with a new
        // section name needs its own branch here.
        const VaMDIndexList<int>& indices = std::string(c.key) == "POLYGONS" ? group.polygons
                                            : std::string(c.key) == "LINES" ? group.lines
                                                                            : group.triangleStrips;
        EXPECT_EQ(elements(indices), c.kept) << c.name;
    }
}

TEST_F(ModelDataGeometryTest, BadIndexFailsTheListTheGroupAndTheSection)
{
    // The bad lines hold a tab as separator, a zero, a negative number, a leading zero, ten
    // digits, and a comment mark inside the line. Nine digits are still accepted in the test
    // above.
    for (const char* bad : {"1\t2 3", "0 1 2", "-1 2 3", "01 2 3", "1234567890 2 3", "1 # 2 3"}) {
        VaModelData model;
        parseGroup(model, list("POLYGONS", "4 5 6\n" + std::string(bad) + "\n"));
        // The messages run from the outermost section to the cause.
        EXPECT_EQ(statusTexts(), (std::vector<std::string>{
                                     "Unable to read GEOMETRY section \"b\".",
                                     "Unable to read MATERIAL_GROUP section.",
                                     "Unable to read POLYGONS section.",
                                     "Invalid vertex index value."}))
            << bad;
        EXPECT_EQ(model.geometries.count(), 0) << bad;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataGeometryTest, TexturedPolygonDropsAClosingPairByItsVertex)
{
    VaModelData model;
    // The last entry 1/4 repeats vertex 1 of the first entry with another texture coordinate. Only
    // the vertex counts for the comparison, so it is dropped and three entries remain.
    parseGroup(model, list("TEXTURED_POLYGONS", "      1/1 2/2 3/3 1/4\n"),
               "  TEXTURE_COORDINATES {\n    0 0\n    1 0\n    1 1\n    0 1\n  }\n");
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Duplicate vertex in textured polygon removed."});
    const VaMDIndexList<VaMDTVertexIndex>& polygons = firstGroup(model).texturedPolygons;
    ASSERT_EQ(polygons.elementCount(), 1);
    ASSERT_EQ(polygons.elementSize(0), 3);
    EXPECT_EQ(polygons.at(0, 2).vertex, 3);
    EXPECT_EQ(polygons.at(0, 2).textureCoordinate, 3);

    // Without texture coordinates every textured index is out of range.
    VaModelData bare;
    parseGroup(bare, list("TEXTURED_POLYGONS", "      4/1 5/2 6/3\n"));
    // Unlike a malformed index, this one is reported without a message for the material group or
    // the list.
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to read GEOMETRY section \"b\".",
                                                       "Invalid texture coordinate index."}));
}

TEST_F(ModelDataGeometryTest, ChecksAfterReading)
{
    struct Case { const char* name; std::string text; std::vector<std::string> messages; };
    const std::string group = "  MATERIAL_GROUP {\n    MATERIAL: wood\n" +
                              list("POLYGONS", "      1 2 9\n") + "  }\n";
    const std::string far = "  MATERIAL_GROUP {\n    MATERIAL: wood\n" +
                            list("POLYGONS", "      1 2 11\n") + "  }\n";
    const std::string effects = "  EFFECTS {\n    FLEX {\n      BODY: b\n      WEIGHTS {\n"
                                "        1 99\n      }\n    }\n  }\n";
    // A vertex set that does not exist is reported when a material group is present, and passes
    // silently when the geometry has no groups. The effect cases use sets of two points and one
    // point, so vertex 99 is past the end of both; it is the last number on its line in either
    // effect.
    const Case cases[] = {
        {"undefined body", kMaterial + tenPoints() + "GEOMETRY {\n  BODY: x\n  VERTICES: s\n" + group + "}\n",
         {"A GEOMETRY section specifies an undefined body name (x)."}},
        {"missing vertex set", kBody + kMaterial + tenPoints() + "GEOMETRY {\n  BODY: b\n  VERTICES: t\n" +
                                   group + "}\n",
         {"GEOMETRY for body \"b\" specifies a VERTICES set (t) that does not exist."}},
        {"missing set without groups", kBody + "GEOMETRY {\n  BODY: b\n  VERTICES: t\n}\n", {}},
        {"vertex past the set", kBody + kMaterial + tenPoints() + "GEOMETRY {\n  BODY: b\n  VERTICES: s\n" +
                                    far + "}\n",
         {"Invlalid vertex in GEOMETRY for body b.",
          "A POLYGON references a vertex (11) that does not exist."}},
        {"vertex 9 of 10", kBody + kMaterial + tenPoints() + "GEOMETRY {\n  BODY: b\n  VERTICES: s\n" +
                               group + "}\n", {}},
        {"flex on vertex 99 of 10",
         kBody + "VERTICES {\n  NAME: s\n  COORDINATES {\n" + std::string(10, ' ') + "0 0 0\n" +
             "    1 1 1\n  }\n" + effects + "}\n",
         {"A FLEX effect references a vertex (99) that does not exist."}},
        {"blend on vertex 99",
         "SLIDER_GROUP {\n  NAME: g\n  SLIDERS {\n    a\n  }\n}\nVERTICES {\n  COORDINATES {\n"
         "    0 0 0\n  }\n  EFFECTS {\n    BLEND {\n      SLIDER_GROUP: g\n      SLIDER_NAME: a\n"
         "      VECTORS {\n        1 0 0 99\n      }\n    }\n  }\n}\n",
         {"A BLEND effect references a vertex (99) that does not exist."}},
    };
    for (const Case& c : cases) {
        VaModelData model;
        std::istringstream in(c.text);
        model.parse(in, ".");
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(ModelDataGeometryTest, WrittenFormAndItsRoundTrip)
{
    VaModelData model;
    parseGroup(model,
               "    LINE_WIDTH: 3\n    BONES {\n      0 0 0 1 2 3\n    }\n" +
                   list("POLYGONS", "      1 2 3\n      4 5 6 7\n") +
                   list("TEXTURED_POLYGONS", "      4/1 5/2 6/3\n") + list("LINES", "      1 2\n"),
               "  TEXTURE_COORDINATES {\n    0 0\n    0.5 0\n    1 1\n  }\n");
    // The text after << is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(firstGroup(model).lineWidth, 3);
    std::ostringstream out;
    model.geometries[0]->write(out, true);
    // LINE_WIDTH is missing from the expected text although the group holds 3, which is why the
    // second model below comes back with 1.
    const std::string expected =
        "GEOMETRY {\n  BODY: b\n  VERTICES: s\n  TEXTURE_COORDINATES {\n    0 0\n    0.5 0\n"
        "    1 1\n  }\n  MATERIAL_GROUP {\n    MATERIAL: wood\n    BONES {\n      0 0 0 1 2 3\n"
        "    }\n    POLYGONS {\n      1 2 3\n      4 5 6 7\n    }\n    TEXTURED_POLYGONS {\n"
        "      4/1 5/2 6/3\n    }\n    LINES {\n      1 2\n    }\n  }\n}\n";
    EXPECT_EQ(out.str(), expected);

    std::ostringstream withoutBones;
    VaMDGeometry bonesOnly;
    bonesOnly.bodyName = "b";
    VaMDMaterialGroup boneGroup;
    boneGroup.material = "bone_material";
    boneGroup.bones.append(VaMDBone{});
    bonesOnly.addMaterialGroup(boneGroup);
    // With false the bones are left out. This group has nothing else to write, so its
    // MATERIAL_GROUP section disappears as well, material name included.
    bonesOnly.write(withoutBones, false);
    EXPECT_EQ(withoutBones.str(), "GEOMETRY {\n  BODY: b\n}\n");

    // Read back, the line width is the default again.
    VaModelData again;
    // The written text is the geometry alone, so the body, material and points it names must be
    // supplied again.
    std::istringstream in(kBody + kMaterial + tenPoints() + out.str());
    again.parse(in, ".");
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    EXPECT_EQ(firstGroup(again).lineWidth, 1);
    std::ostringstream second;
    again.geometries[0]->write(second, true);
    // Both texts agree even though the line width was lost, because neither of them contains it.
    EXPECT_EQ(second.str(), expected);
}

}  // namespace
