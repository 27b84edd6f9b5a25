/*
 * Checks the polygon, segment, ray and triangulation helpers against results that can be worked
 * out by hand. Most tests run a table of named cases through one function, with SCOPED_TRACE
 * adding the case name to a failure. Output variables are often preset to a marker such as -1 or
 * 99, so the checks also show whether a failing call leaves them alone. The unit square below is
 * shared by several tests.
 */
#include "math/point_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace {

VtDArray<VtPoint> polygon(std::initializer_list<VtPoint> points)
{
    VtDArray<VtPoint> out;
    for (const VtPoint& p : points)
        out.append(p);
    return out;
}

void expectPointNear(const VtPoint& expected, const VtPoint& actual, float tolerance = 1e-6f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// Counter-clockwise seen from +Z, so its normal is +Z. Tests that expect vertex indices depend on
// this vertex order.
const VtDArray<VtPoint> kSquare = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});

TEST(PolygonNormal, NewellNormalOfPolygons)
{
    struct Case
    {
        const char* name;
        VtDArray<VtPoint> points;
        VtPoint normal;
    };
    // Reversing the order flips the normal. Without any area, as for collinear or no vertices, the
    // result is the zero vector and not a division by a zero length.
    const Case cases[] = {
        {"square", kSquare, {0, 0, 1}},
        {"reversed square", polygon({{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}), {0, 0, -1}},
        {"collinear", polygon({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}), {0, 0, 0}},
        {"empty", polygon({}), {0, 0, 0}},
        {"tilted triangle", polygon({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}), {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPointNear(c.normal, VtPolygonNormal(c.points));
    }
}

TEST(PointArrayBounds, BoundsOfVerticesAndOfEmptyArray)
{
    float b[6];
    VtPointArrayBounds(b[0], b[1], b[2], b[3], b[4], b[5],
                       polygon({{1, -2, 3}, {-4, 5, 0}, {2, 0, -6}}));
    // The outputs are pairs of minimum and maximum per axis: x from -4 to 2, y from -2 to 5, z
    // from -6 to 3.
    const float expected[6] = {-4, 2, -2, 5, -6, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], b[i]);
    // b still holds the bounds from above, so the zeros prove that an empty array writes the
    // outputs too.
    VtPointArrayBounds(b[0], b[1], b[2], b[3], b[4], b[5], polygon({}));
    for (float v : b)
        EXPECT_EQ(0.0f, v);
}

TEST(BoxCorners, CornerBitsSelectTheMaxima)
{
    // The array is given its eight elements before the call.
    VtDArray<VtPoint> corners(8);
    VtBoxCorners(corners, 1, 2, 3, 10, 20, 30);
    expectPointNear({1, 2, 3}, corners[0]);
    expectPointNear({10, 2, 3}, corners[1]);
    expectPointNear({1, 20, 3}, corners[2]);
    // Bit 0 of the index selects the maximum x, bit 1 the maximum y and bit 2 the maximum z. Index
    // 5 is binary 101: maximum x and z, minimum y, hence (10, 2, 30).
    expectPointNear({10, 2, 30}, corners[5]);
    expectPointNear({10, 20, 30}, corners[7]);
}

TEST(PolygonFirstTriangleValid, NeedsAreaInTheFirstThreeVertices)
{
    EXPECT_TRUE(VtPolygonFirstTriangleValid(kSquare));
    // The fourth vertex gives this polygon an area, but the first three lie on a line, and they
    // alone decide.
    EXPECT_FALSE(VtPolygonFirstTriangleValid(polygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}})));
    EXPECT_FALSE(VtPolygonFirstTriangleValid(polygon({{0, 0, 0}, {1, 0, 0}})));
}

TEST(ClosestPointOnSegment, ClampsToTheEnds)
{
    // The zero-length segment has no direction to project on, so its answer is the end point
    // itself.
    const struct
    {
        const char* name;
        VtPoint a, b, p, expected;
    } cases[] = {
        {"a equals b", {1, 1, 1}, {1, 1, 1}, {5, 5, 5}, {1, 1, 1}},
        {"beyond b", {0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 0, 0}},
        {"before a", {0, 0, 0}, {2, 0, 0}, {-1, 1, 0}, {0, 0, 0}},
        {"between", {0, 0, 0}, {2, 0, 0}, {0.5f, 3, -1}, {0.5f, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectPointNear(c.expected, VtClosestPointOnSegment(c.a, c.b, c.p));
        // The 2D form can share the table: the real segments run along the X axis, so dropping z
        // does not move the closest point.
        const VtPoint2D q = VtClosestPointOnSegment2D({c.a.x, c.a.y}, {c.b.x, c.b.y},
                                                      {c.p.x, c.p.y});
        EXPECT_NEAR(c.expected.x, q.x, 1e-6f);
        EXPECT_NEAR(c.expected.y, q.y, 1e-6f);
    }
}

TEST(Polygon2DContains, CrossingNumberTest)
{
    VtDArray<VtPoint2D> square;
    for (const VtPoint& p : kSquare)
        square.append({p.x, p.y});
    EXPECT_TRUE(VtPolygon2DContains(square, 0.5f, 0.5f));
    EXPECT_FALSE(VtPolygon2DContains(square, 1.5f, 0.5f));
    EXPECT_FALSE(VtPolygon2DContains(square, VtPoint2D{0.5f, -0.5f}));
    // An L shape: the notch is outside.
    VtDArray<VtPoint2D> ell;
    for (VtPoint2D p : {VtPoint2D{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}})
        ell.append(p);
    EXPECT_TRUE(VtPolygon2DContains(ell, 0.5f, 1.5f));
    EXPECT_FALSE(VtPolygon2DContains(ell, 1.5f, 1.5f));
}

TEST(BarycentricCoordinates, WeightsInTheDominantPlane)
{
    VtPoint l;
    // l.x belongs to the first corner, l.y to the second and l.z to the third: 1 - 0.2 - 0.3 =
    // 0.5, then 0.2 and 0.3.
    VtBarycentricCoordinates(l, {0.2f, 0.3f, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    expectPointNear({0.5f, 0.2f, 0.3f}, l);

    // Triangles facing X and Y (the other two projections), and a point off
    // the plane: the weights rebuild the point's projection.
    const struct
    {
        VtPoint c[3];
        VtPoint p;
    } cases[] = {
        {{{0, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {3, 0.5f, 0.5f}},
        {{{0, 0, 0}, {0, 0, 2}, {2, 0, 0}}, {0.4f, -7, 1.0f}},
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.2f, 0.3f, 0.5f}},
    };
    for (const auto& c : cases) {
        VtBarycentricCoordinates(l, c.p, c.c);
        EXPECT_NEAR(1.0f, l.x + l.y + l.z, 1e-6f);
        const VtPoint rebuilt = {l.x * c.c[0].x + l.y * c.c[1].x + l.z * c.c[2].x,
                                 l.x * c.c[0].y + l.y * c.c[1].y + l.z * c.c[2].y,
                                 l.x * c.c[0].z + l.y * c.c[1].z + l.z * c.c[2].z};
        // For a triangle facing an axis the unit normal has a 1 in that component, and the
        // projection drops that coordinate. In the first case p.x is 3 while the rebuilt x is 0,
        // so x must be skipped there.
        const VtPoint n = VtTriangleNormal(c.c[0], c.c[1], c.c[2]);
        // Compare off the dominant axis only.
        if (std::fabs(n.x) < 0.5f) {
            EXPECT_NEAR(c.p.x, rebuilt.x, 1e-5f);
        }
        if (std::fabs(n.y) < 0.5f) {
            EXPECT_NEAR(c.p.y, rebuilt.y, 1e-5f);
        }
        if (std::fabs(n.z) < 0.5f) {
            EXPECT_NEAR(c.p.z, rebuilt.z, 1e-5f);
        }
    }
}

TEST(RayPlaneIntersection, HitsAndParallelRays)
{
    float t = -1.0f;
    // The ray is at z = 5 - 2t and the plane at z = 1, so t = 2. The parameter counts multiples of
    // the direction vector, not units of length.
    EXPECT_TRUE(VtRayPlaneIntersection(t, {0, 0, 5}, {0, 0, -2}, {7, 7, 1}, {0, 0, 1}));
    EXPECT_FLOAT_EQ(2.0f, t);
    t = -1.0f;
    EXPECT_FALSE(VtRayPlaneIntersection(t, {0, 0, 5}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}));
    // A ray parallel to the plane leaves t at its preset value.
    EXPECT_EQ(-1.0f, t);
}

TEST(RayCylinderIntersection, FiniteCylinderAboutTheZAxis)
{
    // The cylinder below runs from z = 0 to z = 1 with radius 1. From x = -3 the wall at x = -1 is
    // 2 away, so a direction of length 0.5 needs t = 4. A ray along the axis never crosses the
    // side wall and counts as a miss.
    const struct
    {
        const char* name;
        VtPoint o, d;
        bool hit;
        float t;
    } cases[] = {
        // Entry at t = 2 exactly is an ordinary hit.
        {"enters from outside", {-3, 0, 0.5f}, {1, 0, 0}, true, 2.0f},
        {"enters, half speed", {-3, 0, 0.5f}, {0.5f, 0, 0}, true, 4.0f},
        {"starts inside: exit point", {0, 0, 0.5f}, {1, 0, 0}, true, 1.0f},
        {"beyond the end of the axis", {-3, 0, 1.5f}, {1, 0, 0}, false, 0},
        {"passes beside", {-3, 2, 0.5f}, {1, 0, 0}, false, 0},
        {"points away", {3, 0, 0.5f}, {1, 0, 0}, false, 0},
        {"along the axis", {0, 0, -1}, {0, 0, 1}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float t = -1.0f;
        EXPECT_EQ(c.hit, VtRayCylinderIntersection(t, c.o, c.d, {0, 0, 0}, {0, 0, 1}, 1.0f));
        // On a miss t must keep its preset -1.
        EXPECT_NEAR(c.hit ? c.t : -1.0f, t, 1e-5f);
    }
}

// Area of triangle (a, b, c) projected on the XY plane, signed.
float signedArea(const VtPoint& a, const VtPoint& b, const VtPoint& c)
{
    // Half the cross product of two edges: positive when a, b, c run counter-clockwise seen from
    // +Z.
    return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

TEST(PolygonTriangulate, RectangleCutsTheFirstCornerAmongEqualDiagonals)
{
    VtDArray<VtDArray<int>> triangles;
    ASSERT_TRUE(VtPolygonTriangulate(polygon({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}),
                                     triangles));
    ASSERT_EQ(2, triangles.count());
    // Both diagonals of the 2 by 1 rectangle have length sqrt(5), so the choice is a tie. The
    // expected split runs along the diagonal from vertex 0 to vertex 2.
    const int expected[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(3, triangles[k].count());
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(expected[k][m], triangles[k][m]);
    }
}

TEST(PolygonTriangulate, ConcavePolygonIsCoveredByConvexCorners)
{
    const VtDArray<VtPoint> ell =
        polygon({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
    VtDArray<VtDArray<int>> triangles;
    ASSERT_TRUE(VtPolygonTriangulate(ell, triangles));
    // A simple polygon of n vertices splits into n - 2 triangles, here 6 - 2 = 4.
    ASSERT_EQ(4, triangles.count());
    float area = 0.0f;
    for (const VtDArray<int>& tri : triangles) {
        const float a = signedArea(ell[tri[0]], ell[tri[1]], ell[tri[2]]);
        // A clockwise or flat triangle would mean that a reflex or straight corner was cut.
        EXPECT_GT(a, 0.0f);
        area += a;
    }
    // The L consists of a 2 by 1 and a 1 by 1 rectangle, so the areas must add up to 3.
    EXPECT_FLOAT_EQ(3.0f, area);
}

TEST(PolygonTriangulate, DegeneratePolygonFailsInsteadOfWalkingForever)
{
    VtDArray<VtDArray<int>> triangles;
    // Stale entries, to show that a failed call still empties the output.
    triangles.resize(5);
    // With four vertices on one line there is no corner with area to cut, so the search has to
    // give up and return false.
    EXPECT_FALSE(VtPolygonTriangulate(polygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}),
                                      triangles));
    EXPECT_EQ(0, triangles.count());
    // Fewer than three vertices: nothing to cut.
    EXPECT_TRUE(VtPolygonTriangulate(polygon({{0, 0, 0}, {1, 0, 0}}), triangles));
    EXPECT_EQ(0, triangles.count());
}

TEST(PolygonClosestPoint, FootInsideOrNearestEdgePoint)
{
    // The distance is signed along the polygon's normal, hence -1 below the square. It is the
    // height over the plane even when the foot lies outside: beside the edge the closest point is
    // sqrt(2) away, yet 1 is expected. The diagonal from vertex 0 to vertex 2 separates the
    // triangles, so (0.25, 0.75) falls in the second one.
    const struct
    {
        const char* name;
        VtPoint p, closest;
        float distance;
        int triangle[3];
    } cases[] = {
        {"above the second triangle", {0.25f, 0.75f, 2}, {0.25f, 0.75f, 0}, 2, {0, 2, 3}},
        {"below the first triangle", {0.75f, 0.25f, -1}, {0.75f, 0.25f, 0}, -1, {0, 1, 2}},
        {"beside an edge", {2, 0.5f, 1}, {1, 0.5f, 0}, 1, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float distance = 99.0f;
        int triangle[3] = {-1, -1, -1};
        expectPointNear(c.closest, VtPolygonClosestPoint(kSquare, c.p, &distance, triangle));
        EXPECT_NEAR(c.distance, distance, 1e-6f);
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(c.triangle[m], triangle[m]);
        // The outputs are optional.
        expectPointNear(c.closest, VtPolygonClosestPoint(kSquare, c.p, nullptr, nullptr));
    }

    float distance = 99.0f;
    // Two vertices form no triangle: the query point comes back unchanged and the distance is not
    // written.
    expectPointNear({4, 5, 6}, VtPolygonClosestPoint(polygon({{0, 0, 0}, {1, 0, 0}}), {4, 5, 6},
                                                     &distance, nullptr));
    EXPECT_EQ(99.0f, distance);
}

}  // namespace
