/*
 * Exercises three operations on geometry: mergeGeometryFrom, which joins source data to the
 * target's matching sets and groups, copyGeometryTo, which adds separate copies, and
 * removeTextures. Most models are built from text by helpers that nest (list inside materialGroup
 * inside geometry, flexOn inside points) and are then parsed; results are turned back into short
 * strings or vectors for comparison. Vertex and texture coordinate indices in the text count from
 * 1, so merged ones shift by the number of items the target already holds. Status messages gather
 * in the global VtDefaultStatus, which the fixture clears around each test.
 */
#include "modeldata/model_data.h"

#include "tests/support/status_messages.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

class ModelDataGeometryMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VtDefaultStatus.clear();
        test_support::fillTestToolkitServices();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Model data of these entries (materials external, so groups may name any material).
void parse(VaModelData& data, const std::string& entries)
{
    std::istringstream in("MATERIALS: EXTERNAL\n" + entries);
    data.read(in, ".", false);
    // A failure here returns from this helper only, not from the calling test, which goes on with
    // whatever was read.
    ASSERT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
}

// The parent is fixed to GLOBAL, so bodies can be listed in any order without an undefined parent.
std::string body(const std::string& name)
{
    return "BODY {\n  NAME: " + name + "\n  COORDINATE_SYSTEM {\n    TRANSLATION: 0 0 0\n"
           "    ROTATION: 0 0 0 Z Y X\n  }\n  PARENT_NAME: GLOBAL\n}\n";
}

// A vertex set of count coordinates (k, 0, 0), with extra text inside it.
std::string points(const std::string& name, int count, const std::string& extra = "")
{
    std::string text = "VERTICES {\n  NAME: " + name + "\n  COORDINATES {\n";
    // The x value equals the 1-based index of the point, which lets a test tell after a merge
    // where a coordinate came from.
    for (int k = 1; k <= count; ++k) text += "    " + std::to_string(k) + " 0 0\n";
    return text + "  }\n" + extra + "}\n";
}

// A weights line is the weight followed by a 1-based vertex: "0.25 4" puts 0.25 on vertex 4. The
// result is meant for the extra argument of points.
std::string flexOn(const std::string& bodyName, const std::string& weights)
{
    return "  EFFECTS {\n    FLEX {\n      BODY: " + bodyName + "\n      WEIGHTS {\n        " +
           weights + "\n      }\n    }\n  }\n";
}

std::string list(const std::string& kind, const std::string& lines)
{
    return "    " + kind + " {\n      " + lines + "\n    }\n";
}

// The lists argument is inserted as it stands, so it must consist of complete lines; besides the
// output of list it can carry settings such as LINE_WIDTH.
std::string materialGroup(const std::string& material, const std::string& lists)
{
    return "  MATERIAL_GROUP {\n    MATERIAL: " + material + "\n" + lists + "  }\n";
}

// An empty set or pairs argument leaves out that section altogether instead of writing an empty
// one.
std::string geometry(const std::string& bodyName, const std::string& set, const std::string& pairs,
                     const std::string& groups)
{
    return "GEOMETRY {\n  BODY: " + bodyName + "\n" + (set.empty() ? "" : "  VERTICES: " + set + "\n") +
           (pairs.empty() ? "" : "  TEXTURE_COORDINATES {\n" + pairs + "  }\n") + groups + "}\n";
}

// The elements of a list as text, "1 2 3, 2 4 3" (textured corners as "2/1").
template <typename Index>
std::string text(const VaMDIndexList<Index>& elements)
{
    std::string out;
    for (int k = 0; k < elements.elementCount(); ++k) {
        if (k > 0) out += ", ";
        for (int i = 0; i < elements.elementSize(k); ++i) {
            if (i > 0) out += ' ';
            const Index& index = elements.at(k, i);
            // The choice has to be made at compile time: a plain int has no vertex member, so an
            // ordinary if would not compile for untextured lists.
            if constexpr (std::is_same_v<Index, int>)
                out += std::to_string(index);
            else
                out += std::to_string(index.vertex) + "/" + std::to_string(index.textureCoordinate);
        }
    }
    return out;
}

std::vector<const VaMDMaterialGroup*> groups(const VaMDGeometry& geometry)
{
    std::vector<const VaMDMaterialGroup*> out;
    // The list stores pointers, and data() gives the address of the stored pointer, hence the cast
    // to a double pointer and one dereference. The result borrows the groups, which remain owned
    // elsewhere, so it must not outlive the geometry's model.
    for (VtDLListReadCursor c(geometry.materialGroups); c.node != nullptr; c.next())
        out.push_back(*static_cast<VaMDMaterialGroup**>(c.data()));
    return out;
}

// Flattens the effects of a set in list order and keeps only the vertex of each weight, since the
// index shift is what the tests look at.
std::vector<int> flexVertices(const VaMDVertices& set)
{
    std::vector<int> out;
    for (VtDLListReadCursor c(set.flexEffects); c.node != nullptr; c.next())
        for (const VaMDFlexVEffects::Weight& w : (*static_cast<VaMDFlexVEffects**>(c.data()))->weights)
            out.push_back(w.vertex);
    return out;
}

// The target has 10 points and 2 texture pairs, so source vertices move by 10 and pairs by 2:
// polygon 1 2 3 becomes 11 12 13, and corner 2/1 becomes 12/3. The flex weight on source vertex 4
// follows to 14. Bones of the source are not taken over.
TEST_F(ModelDataGeometryMergeTest, MergedIndicesMoveBehindTheTargetsCoordinatesAndPairs)
{
    VaModelData target;
    parse(target, body("arm") + points("arm_vertices", 10, flexOn("GLOBAL", "0.5 1")) +
                      geometry("arm", "arm_vertices", "    0 0\n    1 0\n",
                               materialGroup("wood", list("POLYGONS", "1 2 3"))));
    VaModelData source;
    parse(source,
          body("arm") + points("arm_vertices", 4, flexOn("arm", "0.25 4")) +
              geometry("arm", "arm_vertices", "    0 1\n    1 1\n",
                       materialGroup("oak", list("POLYGONS", "1 2 3") +
                                                list("TEXTURED_POLYGONS", "2/1 3/2 4/1") +
                                                list("BONES", "0 0 0 1 1 1")) +
                           materialGroup("iron", list("LINES", "1 4") + "    LINE_WIDTH: 3\n")));
    // Maps a source material to the name it gets in the target. Renaming happens before groups are
    // matched, so oak ends up in the existing wood group, while iron finds no partner and becomes
    // a new group.
    const VaMDNameMap renames{{"oak", "wood"}};
    target.mergeGeometryFrom(source, &renames);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    ASSERT_EQ(target.vertexSets.count(), 1);
    const VaMDVertices& set = *target.vertexSets[0];
    ASSERT_EQ(set.coordinates.count(), 14);
    // Index 13 is the 14th point; its x of 4 identifies it as the source's fourth.
    EXPECT_EQ(set.coordinates[13].x, 4.0f);
    EXPECT_EQ(flexVertices(set), (std::vector<int>{1, 14}));

    ASSERT_EQ(target.geometries.count(), 1);
    const VaMDGeometry& arm = *target.geometries[0];
    EXPECT_EQ(arm.textureCoordinates.count(), 4);
    const std::vector<const VaMDMaterialGroup*> merged = groups(arm);
    ASSERT_EQ(merged.size(), 2u);
    // The renamed material joins the target's group.
    EXPECT_EQ(merged[0]->material, "wood");
    EXPECT_EQ(text(merged[0]->polygons), "1 2 3, 11 12 13");
    EXPECT_EQ(text(merged[0]->texturedPolygons), "12/3 13/4 14/3");
    EXPECT_TRUE(merged[0]->bones.isEmpty());
    EXPECT_EQ(merged[1]->material, "iron");
    EXPECT_EQ(text(merged[1]->lines), "11 14");
    // A group added by the merge receives the element lists but not the source's LINE_WIDTH of 3.
    EXPECT_EQ(merged[1]->lineWidth, 1);
}

// With an empty target the shift is 0, so polygon 1 2 3 and flex vertex 4 keep their numbers. The
// target does not even hold the body arm, which the merge does not require.
TEST_F(ModelDataGeometryMergeTest, MergeAddsWhatTheTargetLacksAndSkipsBonesOnlyGeometry)
{
    const std::string sourceText =
        body("arm") + body("leg") + points("arm_vertices", 4, flexOn("arm", "0.25 4")) +
        geometry("arm", "arm_vertices", "", materialGroup("wood", list("POLYGONS", "1 2 3"))) +
        geometry("leg", "", "", materialGroup("wood", list("BONES", "0 0 0 1 1 1")));
    VaModelData source;
    parse(source, sourceText);
    VaModelData target;
    // A null map leaves the material names as they are.
    target.mergeGeometryFrom(source, nullptr);

    ASSERT_EQ(target.vertexSets.count(), 1);
    EXPECT_EQ(target.vertexSets[0]->coordinates.count(), 4);
    EXPECT_EQ(flexVertices(*target.vertexSets[0]), std::vector<int>{4});
    ASSERT_EQ(target.geometries.count(), 1) << "the bones-only geometry is not merged";
    EXPECT_EQ(target.geometries[0]->bodyName, "arm");
    EXPECT_EQ(target.geometries[0]->verticesName, "arm_vertices");
    EXPECT_EQ(text(groups(*target.geometries[0])[0]->polygons), "1 2 3");
}

// Unlike a merge, a copy never joins existing data: each call adds its own vertex set and geometry
// for arm, even though the target has both. As arm_vertices is taken, the copies become
// arm_vertices2 and arm_vertices3, and each copied geometry refers to its renamed set. Indices
// stay 1 2 3 because no points are appended to an old set.
TEST_F(ModelDataGeometryMergeTest, CopiesGetFreeVertexSetNamesAndLoseBonesWhenAsked)
{
    VaModelData source;
    parse(source, body("arm") + points("arm_vertices", 3) +
                      geometry("arm", "arm_vertices", "",
                               materialGroup("oak", list("POLYGONS", "1 2 3") +
                                                        list("BONES", "0 0 0 1 1 1"))));
    VaModelData target;
    parse(target, body("arm") + points("arm_vertices", 5) +
                      geometry("arm", "arm_vertices", "",
                               materialGroup("pine", list("BONES", "0 0 0 2 2 2"))));
    const VaMDNameMap renames{{"oak", "wood"}};
    // The flag says whether bones come along: false drops them from the copy, without touching
    // those already in the target, and true in the next call keeps them.
    source.copyGeometryTo(target, false, &renames);
    source.copyGeometryTo(target, true, nullptr);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    ASSERT_EQ(target.vertexSets.count(), 3);
    EXPECT_EQ(target.vertexSets[1]->name, "arm_vertices2");
    EXPECT_EQ(target.vertexSets[2]->name, "arm_vertices3");
    EXPECT_EQ(target.vertexSets[1]->coordinates.count(), 3);
    ASSERT_EQ(target.geometries.count(), 3);
    EXPECT_EQ(groups(*target.geometries[0])[0]->bones.count(), 1) << "the target's own group";
    const VaMDGeometry& first = *target.geometries[1];
    EXPECT_EQ(first.verticesName, "arm_vertices2");
    EXPECT_EQ(groups(first)[0]->material, "wood");
    EXPECT_TRUE(groups(first)[0]->bones.isEmpty());
    EXPECT_EQ(text(groups(first)[0]->polygons), "1 2 3");
    const VaMDGeometry& second = *target.geometries[2];
    EXPECT_EQ(second.verticesName, "arm_vertices3");
    EXPECT_EQ(groups(second)[0]->material, "oak");
    EXPECT_EQ(groups(second)[0]->bones.count(), 1);
    EXPECT_EQ(source.vertexSets[0]->name, "arm_vertices") << "the source is unchanged";
}

TEST_F(ModelDataGeometryMergeTest, CopyNamesAnUnnamedSetAfterItsBodyAndStopsAtAMissingBody)
{
    VaModelData source;
    // Declaring bodies external lets the source hold geometry for bodies it does not define
    // itself.
    parse(source, "BODIES: EXTERNAL\n");
    VaMDVertices unnamed;
    for (int k = 0; k < 3; ++k) unnamed.coordinates.append(VtPoint{float(k), 0, 0});
    source.addVertices(unnamed);
    // The order matters: tail is the body the target lacks and comes last, so arm and leg have
    // been dealt with when copying stops there.
    for (const char* bodyName : {"arm", "leg", "tail"}) {
        VaMDGeometry geometry;
        geometry.bodyName = bodyName;
        if (std::string(bodyName) == "leg") geometry.verticesName = "leg_vertices";
        source.addGeometry(geometry);
    }
    VaModelData target;
    parse(target, body("arm") + body("leg"));
    source.copyGeometryTo(target, true, nullptr);
    // The one message is about tail; leaving out leg for want of its vertex set is silent.
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{
                                     "GEOMETRY section specifies a body, \"tail\", that does not exist."});
    // arm's unnamed set is copied as arm_vertices; leg's set does not exist, so leg is skipped.
    ASSERT_EQ(target.vertexSets.count(), 1);
    EXPECT_EQ(target.vertexSets[0]->name, "arm_vertices");
    ASSERT_EQ(target.geometries.count(), 1);
    EXPECT_EQ(target.geometries[0]->verticesName, "arm_vertices");
}

// Each textured element keeps its vertices and loses its pair index, then goes behind the plain
// elements of the same kind: 1/1 2/2 3/3 is added as 1 2 3 after 2 3 4. The strip 1/1 2/2 3/3 4/1
// becomes 1 2 3 4.
TEST_F(ModelDataGeometryMergeTest, RemovingTexturesLeavesPlainElements)
{
    VaModelData data;
    parse(data, body("arm") + points("arm_vertices", 4) +
                    geometry("arm", "arm_vertices", "    0 0\n    1 0\n    1 1\n",
                             materialGroup("wood", list("POLYGONS", "2 3 4") +
                                                       list("TEXTURED_POLYGONS", "1/1 2/2 3/3") +
                                                       list("TEXTURED_TRIANGLE_STRIPS",
                                                            "1/1 2/2 3/3 4/1"))));
    VaMDGeometry& arm = *data.geometries[0];
    arm.removeTextures();
    const VaMDMaterialGroup& wood = *groups(arm)[0];
    EXPECT_EQ(text(wood.polygons), "2 3 4, 1 2 3");
    EXPECT_EQ(text(wood.triangleStrips), "1 2 3 4");
    EXPECT_TRUE(wood.texturedPolygons.isEmpty());
    EXPECT_TRUE(wood.texturedTriangleStrips.isEmpty());
    // An emptied index list still holds one offset, so a count of 0 elements goes with 1 offset.
    EXPECT_EQ(wood.texturedPolygons.offsets.count(), 1);
    EXPECT_TRUE(arm.textureCoordinates.isEmpty());
    // The converted lists must still pass the model's own check now that no texture pairs are
    // left.
    EXPECT_TRUE(data.checkGeometries(VtDefaultStatus));
}

}  // namespace
