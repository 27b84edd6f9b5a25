/*
 * Feeds short text records to the polygon, mesh and muscle readers, and calls the bone and normal
 * calculations directly, then checks the object and the messages left in VtDefaultStatus. That
 * status list is shared by all the tests, so the fixture clears it around each one, and the loops
 * clear it again between cases. Readers are called with the text that follows the record's tag,
 * because they do not consume the tag themselves.
 */
#include "model/bone.h"
#include "model/flexible_polygon.h"
#include "model/muscle.h"
#include "model/polygon.h"
#include "model/triangle_mesh.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

// Messages stay in the shared status until cleared, so a test that stops at a failed ASSERT would
// otherwise pass its messages on to the next one.
class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

const char* kDuplicate = "Duplicate vertex removed in polygon.";
const char* kDegenerate = "Degnerate polygon in model.";

// A vertex record for one of the letters P, Q, R.
std::string vertexText(char letter)
{
    // The -1 ends the vertex's effect list, here an empty one, and the trailing blank lets records
    // be joined without a separator.
    switch (letter) {
    case 'P': return "0 0 0 -1 ";
    case 'Q': return "1 0 0 -1 ";
    default: return "0 1 0 -1 ";
    }
}

// Undoes vertexText, so a whole vertex list can be compared as one short string. A point with
// neither x nor y equal to 1 shows as P.
std::string outline(const VaPolygon& polygon)
{
    std::string letters;
    for (const VaVertex& v : polygon.vertices)
        letters += v.x == 1 ? 'Q' : v.y == 1 ? 'R' : 'P';
    return letters;
}

TEST_F(GeometryTest, PolygonReaderRemovesDuplicateVertices)
{
    // One duplicate message is expected for each vertex dropped, and one degenerate message when
    // fewer than three vertices remain. "PQP" loses its closing P, which leaves "PQ", so it gets
    // one of each.
    struct Case { const char* name; const char* vertices; const char* expected; int duplicates; bool degenerate; };
    const Case cases[] = {
        {"run of three", "PQQQR", "PQR", 2, false},
        {"closing vertex", "PQRP", "PQR", 1, false},
        {"back to start", "PQP", "PQ", 1, true},
        {"no vertices", "", "", 0, true},
    };
    for (const Case& c : cases) {
        // The record states the count before removal: "PQQQR" starts with "2 5 5", for body 2,
        // material 5 and five vertices.
        std::string text = "2 5 " + std::to_string(std::string(c.vertices).size()) + " ";
        for (const char* p = c.vertices; *p; ++p) text += vertexText(*p);
        std::istringstream in(text);
        VaPolygon polygon;
        polygon.read(in);
        EXPECT_EQ(outline(polygon), c.expected) << c.name;
        // vertexCount is stored apart from the array, so removal has to update both.
        EXPECT_EQ(polygon.vertexCount, polygon.vertices.count()) << c.name;
        EXPECT_EQ(countStatusText(kDuplicate), c.duplicates) << c.name;
        EXPECT_EQ(countStatusText(kDegenerate), c.degenerate ? 1 : 0) << c.name;
        EXPECT_FALSE(VtDefaultStatus.first() && VtDefaultStatus.first()->isError()) << c.name;
        EXPECT_EQ(polygon.bodyId, 2) << c.name;
        EXPECT_EQ(polygon.materialId, 5) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(GeometryTest, TexturedPolygonPairsFollowTheirVertices)
{
    // In a textured record each coordinate pair stands before its vertex.
    std::istringstream in("1 1 4  0.1 0.1 " + vertexText('P') + "0.2 0.2 " + vertexText('Q') +
                          "0.3 0.3 " + vertexText('Q') + "0.4 0.4 " + vertexText('R'));
    VaTexturedPolygon polygon;
    polygon.read(in);
    EXPECT_EQ(outline(polygon), "PQR");
    ASSERT_EQ(polygon.textureCoords.count(), 3);
    EXPECT_FLOAT_EQ(polygon.textureCoords[0].s, 0.1f);
    EXPECT_FLOAT_EQ(polygon.textureCoords[1].s, 0.2f);
    // The second Q took its pair 0.3 with it, so index 2 now holds the 0.4 that belongs to R.
    EXPECT_FLOAT_EQ(polygon.textureCoords[2].s, 0.4f);

    VtDArray<VaVertex> vertices;
    // Only x differs between these points: three equal points shrink to one, and Q makes the
    // second.
    for (char letter : std::string("PPPQ")) {
        VaVertex v;
        v.x = letter == 'Q' ? 1.0f : 0.0f;
        vertices.append(v);
    }
    EXPECT_TRUE(VaRemoveDuplicateVertices(vertices));
    EXPECT_EQ(vertices.count(), 2);
}

TEST_F(GeometryTest, SwapFlagWritesItsPrefix)
{
    VaPolygon plain;
    plain.swap = 1;
    VaTexturedPolygon textured;
    textured.swap = 1;
    std::ostringstream a, b;
    plain.write(a);
    textured.write(b);
    EXPECT_EQ(a.str().substr(0, 2), "SF");
    EXPECT_EQ(b.str().substr(0, 2), "SP");
    textured.swap = 0;
    std::ostringstream c;
    textured.write(c);
    // An empty polygon still writes a full header line: ids -1 and 0, then a vertex count of 0.
    EXPECT_EQ(c.str(), "P   -1   0   0\n");
}

TEST_F(GeometryTest, VertexCountsOutOfRangeAreRefusedBeforeAnyAllocation)
{
    // A negative count, a huge one, and one that shows 1000001 is already too many, while the
    // 900000 used further down passes the range check.
    for (const char* count : {"-5", "2000000000", "1000001"}) {
        const std::string expected = std::string("Invalid number of vertices (") + count + ").";
        {
            std::istringstream in(std::string("1 1 ") + count + " 0 0 0 -1");
            VaPolygon polygon;
            polygon.read(in);
            EXPECT_EQ(statusTexts().front(), expected) << count;
            // Zero capacity shows that the count was refused before it was used to reserve memory.
            EXPECT_EQ(polygon.vertices.capacity(), 0) << count;
            VtDefaultStatus.clear();
        }
        {
            std::istringstream in(std::string("1 1 ") + count + " 0 0 0 0 -1");
            VaTexturedTriangleMesh mesh;
            mesh.read(in);
            EXPECT_EQ(statusTexts().front(), expected) << count;
            EXPECT_EQ(mesh.vertices.capacity(), 0) << count;
            VtDefaultStatus.clear();
        }
        {
            std::istringstream in(std::string("1 1 ") + count + " 2 0 0 0 0 -1");
            VaFlexiblePolygon polygon;
            polygon.read(in);
            EXPECT_EQ(statusTexts().front(), expected) << count;
            EXPECT_EQ(polygon.vertices.capacity(), 0) << count;
            VtDefaultStatus.clear();
        }
    }
    // A count larger than the vertices that follow fails on the first missing one.
    std::istringstream in("1 1 900000 0 0 0 -1");
    // One vertex follows the count, so the first read succeeds and the second fails, and the
    // vertex already read stays in the polygon.
    VaPolygon polygon;
    polygon.read(in);
    EXPECT_EQ(statusTexts().front(), "Unable to read vertex.");
    EXPECT_EQ(polygon.vertices.count(), 1);
}

TEST_F(GeometryTest, ZeroLengthBoneTubeSurroundsItsEnds)
{
    // Equal ends give the tube no direction of its own, so the test pins down the result: two
    // rings of four points around the z axis through (1, 2).
    VaBone bone;
    bone.first = VtPoint{1, 2, 3};
    bone.second = bone.first;
    VtArray<VtPoint> points;
    const float radius = 2.0f;
    bone.tubePoints(points, 4, radius);
    ASSERT_EQ(points.count(), 8);
    for (int i = 0; i < 8; ++i) {
        const float dx = points[i].x - 1, dy = points[i].y - 2;
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 1.5f * radius, 1e-5f) << i;
        // The rings lie 1.5 * 2 = 3 beyond the ends, at z = 0 for points 0 to 3 and z = 6 for
        // points 4 to 7.
        EXPECT_FLOAT_EQ(points[i].z, i < 4 ? 3 - 1.5f * radius : 3 + 1.5f * radius) << i;
    }
    VtPoint min, max;
    bone.bounds(4, radius, min, max);
    EXPECT_FLOAT_EQ(min.z, 0.0f);
    EXPECT_FLOAT_EQ(max.z, 6.0f);
}

TEST_F(GeometryTest, FlexiblePolygonNormalIsZeroWhenUndefined)
{
    // Two vertices span no plane, so the result is the zero vector.
    VtDArray<VaFlexibleVertex> vertices(2);
    VtPoint n = VaFlexiblePolygonNormal(vertices);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_EQ(n.z, 0.0f);
    vertices.resize(3);  // three equal points: zero sum
    n = VaFlexiblePolygonNormal(vertices);
    EXPECT_EQ(n.z, 0.0f);
    // Dividing a zero sum by its own length would give NaN here.
    EXPECT_FALSE(std::isnan(n.x));
    vertices[0].x = 1;
    vertices[2].y = 1;
    n = VaFlexiblePolygonNormal(vertices);
    // The points (1,0,0), (0,0,0) and (0,1,0) lie in the xy plane. The sign depends on the
    // winding, so only the size is checked.
    EXPECT_FLOAT_EQ(std::fabs(n.z), 1.0f);
}

TEST_F(GeometryTest, MuscleIdsMaySeparateWithTabsAndCarriageReturns)
{
    // The ids end at the line break. The carriage return before it must count as blank space, not
    // as part of the 7.
    std::istringstream in("4  biceps  \n3\t5 \t7\r\nnext");
    VaMuscle muscle;
    muscle.read(in);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_STREQ(muscle.name.c_str(), "biceps");
    EXPECT_EQ(muscle.materialId, 4);
    ASSERT_EQ(muscle.bodyIds.count, 3);
    EXPECT_TRUE(muscle.hasBodyId(7));
    // Reading "next" afterwards shows that the muscle reader took nothing from the following line.
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "next");

    std::istringstream empty("4 m\n\n");
    VaMuscle none;
    none.read(empty);
    EXPECT_EQ(none.bodyIds.count, 0);
}

TEST_F(GeometryTest, TriangleMeshRecordsReadBack)
{
    VaTexturedTriangleMesh mesh;
    mesh.bodyId = 2;
    mesh.materialId = 3;
    mesh.vertices.resize(2);
    mesh.vertices[1].x = 1.0f;
    // Swap flags run parallel to the vertices, one for each.
    mesh.swapFlags.append(0);
    mesh.swapFlags.append(1);
    VtDArray<VaTextureCoords> pairs;
    pairs.append(VaTextureCoords(0.5f, 0.25f));
    pairs.append(VaTextureCoords(1.0f, 0.75f));
    mesh.setTextureCoords(pairs);
    std::ostringstream out;
    mesh.write(out);
    // Drops the leading tag letter, since read expects the text after it.
    std::istringstream in(out.str().substr(1));
    VaTexturedTriangleMesh back;
    back.read(in);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(back.vertices.count(), 2);
    EXPECT_EQ(back.swapFlags[1], 1);
    EXPECT_EQ(back.vertices[1].x, 1.0f);
    EXPECT_EQ(back.textureCoords[1].t, 0.75f);

    back.vertices[0].effects.add(new VaVertexFlex2Effect(0.5f, 2));
    // The effect names body 2, the mesh's own body, so it has to follow the mesh to body 6.
    back.setBodyId(6);
    EXPECT_EQ(back.bodyId, 6);
    EXPECT_EQ(static_cast<VaVertexFlex2Effect*>(back.vertices[0].effects[0])->bodyId, 6);
}

}  // namespace
