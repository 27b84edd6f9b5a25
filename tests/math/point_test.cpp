/*
 * Covers two point types, Point and VtPoint, with their free functions, and then the helpers for
 * point arrays and triangle meshes. Expected values are small enough to work out by hand, and both
 * types are compared through the overloaded pointIs. Several tests pass one object as both input
 * and output, because callers may rely on that for the functions concerned. The mesh test supplies
 * its own small source class.
 */
#include "math/point.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

constexpr float kHalfPi = 1.57079633f;

::testing::AssertionResult pointIs(const VtPoint& p, float x, float y, float z, float tol = 1e-6f)
{
    // A NaN component fails here, because a comparison with NaN is false.
    if (std::fabs(p.x - x) <= tol && std::fabs(p.y - y) <= tol && std::fabs(p.z - z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << p << " vs (" << x << ", " << y << ", " << z << ")";
}

::testing::AssertionResult pointIs(const Point& p, float x, float y, float z, float tol = 1e-6f)
{
    return pointIs(VtPoint{p.x, p.y, p.z}, x, y, z, tol);
}

VtDArray<VtPoint> pointsOf(std::initializer_list<VtPoint> list)
{
    VtDArray<VtPoint> a;
    for (const VtPoint& p : list) a.append(p);
    return a;
}

TEST(TrackerPoint, MemberOperations)
{
    Point p;
    p.set(1, 2, 3);
    const Point a = {0.5f, -1, 2};
    p.add(a);
    EXPECT_TRUE(pointIs(p, 1.5f, 1, 5));
    p.subtract(a);
    EXPECT_TRUE(pointIs(p, 1, 2, 3));
    p.scale(2.0f);
    EXPECT_TRUE(pointIs(p, 2, 4, 6));
    p.negate();
    EXPECT_TRUE(pointIs(p, -2, -4, -6));
    // The differences are 3, 4 and 0, so the distance is 5.
    EXPECT_FLOAT_EQ(p.distanceTo(Point{1, 0, -6}), 5.0f);

    // A matrix row (three floats) stands in for a point.
    const float row[3] = {1, 1, 1};
    p.add(row);
    EXPECT_TRUE(pointIs(p, -1, -3, -5));
}

TEST(TrackerPoint, AngleBetweenVectors)
{
    struct Case {
        Point p, a;
        float angle;
    };
    // Lengths do not matter, only directions: (0, 2, 0) and (3, 0, 0) are not unit vectors. A zero
    // vector has no direction, and the expected angle is then 0 and not NaN.
    const Case cases[] = {{{1, 0, 0}, {0, 2, 0}, kHalfPi},
                          {{1, 0, 0}, {3, 0, 0}, 0.0f},
                          {{1, 0, 0}, {-1, 0, 0}, 2.0f * kHalfPi},
                          {{1, 1, 0}, {0, 1, 0}, kHalfPi / 2.0f},
                          {{0, 0, 0}, {1, 0, 0}, 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(c.p.angleTo(c.a), c.angle, 1e-6f);
}

TEST(TrackerPoint, FreeFunctions)
{
    const Point a = {1, 2, 3}, b = {4, -5, 6};
    Point out;
    pointAdd(out, a, b);
    EXPECT_TRUE(pointIs(out, 5, -3, 9));
    pointMidpoint(out, a, b);
    EXPECT_TRUE(pointIs(out, 2.5f, -1.5f, 4.5f));
    // a + 0.5 b = (1 + 2, 2 - 2.5, 3 + 3).
    pointAddScaled(out, a, b, 0.5f);
    EXPECT_TRUE(pointIs(out, 3, -0.5f, 6));
    EXPECT_FLOAT_EQ(pointDot(a, b), 4 - 10 + 18);
    pointCross(out, a, b);
    EXPECT_TRUE(pointIs(out, 2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4));
    EXPECT_FLOAT_EQ(pointDistance(a, Point{1, 5, 7}), 5.0f);
    // The 9s lie at the indices that must not be read; components 0 and 2 give hypot(3, 4) = 5.
    const float v[4] = {3, 9, 4, 9};
    EXPECT_FLOAT_EQ(componentHypot(v, 0, 2), 5.0f);

    // Outputs may be inputs, except for the cross product and the X turn.
    Point c = a;
    pointAdd(c, c, b);
    EXPECT_TRUE(pointIs(c, 5, -3, 9));

    // A positive angle turns Y onto Z and Z onto -Y, while x passes through unchanged, as the 7
    // below shows.
    pointRotateX(out, Point{0, 1, 0}, kHalfPi);
    EXPECT_TRUE(pointIs(out, 0, 0, 1));
    pointRotateX(out, Point{7, 0, 1}, kHalfPi);
    EXPECT_TRUE(pointIs(out, 7, -1, 0));
}

TEST(TrackerPoint, PrintWritesGFormatWithoutLineEnd)
{
    // print() writes to stderr, so the capture has to start before the call.
    testing::internal::CaptureStderr();
    Point{1.5f, -2, 1e-7f}.print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(1.5,-2,1e-07)");
}

TEST(ToolkitPoint, MatrixProductsAndTransforms)
{
    const float M[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    VtPoint p = {1, 0, -1};
    p.timesMatrix3(M);  // row vector: row 0 - row 2
    EXPECT_TRUE(pointIs(p, -6, -6, -7));
    p = {1, 0, -1};
    p.matrix3Times(M);  // column vector: column 0 - column 2
    EXPECT_TRUE(pointIs(p, -2, -2, -3));

    // Row-vector layout: row 3 holds the translation, which is added to the point.
    VtCoordSystem C;
    C.setScalar(1.0f);
    C(3, 0) = 10;
    C(3, 1) = 20;
    C(3, 2) = 30;
    p = {1, 2, 3};
    p.transform(C);
    EXPECT_TRUE(pointIs(p, 11, 22, 33));
    // The column form uses the transposed layout: the translation row now
    // feeds w, and the fourth column the translation.
    VtCoordSystem T;
    T.setScalar(1.0f);
    T(0, 3) = 1;
    T(3, 0) = 1;
    p = {1, 2, 3};
    // x becomes 1 + T(0, 3) = 2 and w becomes T(3, 0) * 1 + 1 = 2. Dividing (2, 2, 3) by w gives
    // (1, 1, 1.5), so this also covers the homogeneous divide.
    p.transformColumn(T);
    EXPECT_TRUE(pointIs(p, 1, 1, 1.5f));
}

TEST(ToolkitPoint, NearnessAndPrinting)
{
    const VtPoint origin = {0, 0, 0};
    // The default tolerance lies between 5e-5 and 2e-4. The negative z below checks that the size
    // of a difference counts, not its sign.
    EXPECT_TRUE(origin.isNear(VtPoint{5e-5f, 0, 0}));
    EXPECT_FALSE(origin.isNear(VtPoint{2e-4f, 0, 0}));
    EXPECT_FALSE(origin.isNear(VtPoint{0, 0, -2e-4f}));

    std::ostringstream out;
    out << VtPoint{1, 2.5f, -3};
    EXPECT_EQ(out.str(), "[ 1  2.5  -3 ]");
}

TEST(ToolkitPoint, CrossNormalPerpendicularLength)
{
    VtPoint out;
    VtPoint a = {1, 0, 0};
    VtPointCross(a, a, VtPoint{0, 1, 0});  // output may be an input
    EXPECT_TRUE(pointIs(a, 0, 0, 1));

    EXPECT_TRUE(pointIs(VtTriangleNormal({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), 0, 0, 1));
    // Collinear corners give the zero vector, not a division by a zero length.
    EXPECT_TRUE(pointIs(VtTriangleNormal({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), 0, 0, 0));

    struct Case {
        VtPoint v, expected;
    };
    // The result is not normalised: (0, 0, 2) crossed with Y gives (-2, 0, 0), of length 2.
    // Crossing with an axis other than that of the largest component keeps the product away from
    // zero.
    const Case cases[] = {{{1, 0, 0}, {0, -1, 0}},   // x largest: crossed with Z
                          {{0, 1, 0}, {0, 0, -1}},   // y largest: crossed with X
                          {{0, 0, 2}, {-2, 0, 0}},   // otherwise: crossed with Y
                          {{1, 1, 0}, {1, -1, 0}}};  // tie of x and y: Z
    for (const Case& c : cases) {
        VtPointPerpendicular(out, c.v);
        EXPECT_TRUE(pointIs(out, c.expected.x, c.expected.y, c.expected.z));
    }
    EXPECT_FLOAT_EQ(VtPointLength({3, 4, 12}), 13.0f);
}

TEST(PointArray, MinMaxOverPointsAndEmptyArray)
{
    float minX, maxX, minY, maxY, minZ, maxZ;
    VtPointArrayMinMax(minX, maxX, minY, maxY, minZ, maxZ, pointsOf({{1, -2, 3}, {-4, 5, 0}}));
    EXPECT_EQ(minX, -4.0f);
    EXPECT_EQ(maxX, 1.0f);
    EXPECT_EQ(minY, -2.0f);
    EXPECT_EQ(maxY, 5.0f);
    EXPECT_EQ(minZ, 0.0f);
    EXPECT_EQ(maxZ, 3.0f);

    VtPointArrayMinMax(minX, maxX, minY, maxY, minZ, maxZ, VtDArray<VtPoint>());
    // An empty array leaves the minima above the maxima, so a caller can recognise it.
    // VtPointArrayBounds differs: it gives zeros.
    for (float m : {minX, minY, minZ}) EXPECT_EQ(m, FLT_MAX);
    for (float m : {maxX, maxY, maxZ}) EXPECT_EQ(m, -FLT_MAX);
}

TEST(PointArray, WeightedCentroid)
{
    const VtDArray<VtPoint> points = pointsOf({{0, 0, 0}, {4, 8, -4}});
    // The arguments are the count, the first value and the step. The weights 3 and 1 sum to 4, so
    // the centroid is a quarter of the second point: (1, 2, -1).
    VtFloatArray weights(2, 3.0f, -2.0f);  // 3, 1
    VtPoint c;
    VtPointArrayWeightedCentroid(c, points, weights);
    EXPECT_TRUE(pointIs(c, 1, 2, -1));

    // The weights sum to zero, which cannot serve as a divisor; the expected centroid is the
    // origin.
    VtFloatArray cancelling(2, 1.0f, -2.0f);  // 1, -1
    VtPointArrayWeightedCentroid(c, points, cancelling);
    EXPECT_TRUE(pointIs(c, 0, 0, 0));
}

TEST(PointArray, SmoothingKeepsEndsAndUsesUnsmoothedNeighbours)
{
    // Arrays of up to four points come back unchanged.
    for (int n = 0; n <= 4; ++n) {
        VtDArray<VtPoint> a;
        for (int i = 0; i < n; ++i) a.append(VtPoint{float(i * i), 1, 0});
        const VtDArray<VtPoint> before = a;
        VtPointArraySmooth(a);
        for (int i = 0; i < n; ++i) EXPECT_TRUE(pointIs(a[i], before[i].x, before[i].y, before[i].z));
    }

    // q_i = 1/4 p_i + 1/2 (p_(i-1) + p_(i+1)) - 1/8 (p_(i-2) + p_(i+2))
    const auto q = [](float m2, float m1, float c, float p1, float p2) {
        return 0.25f * c + 0.5f * (m1 + p1) - 0.125f * (m2 + p2);
    };
    VtDArray<VtPoint> five = pointsOf({{0, 0, 0}, {0, 0, 0}, {8, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    VtPointArraySmooth(five);
    // Only the centre weight meets a non-zero value: 8 / 4 = 2.
    EXPECT_TRUE(pointIs(five[2], 2, 0, 0));
    for (int i : {0, 1, 3, 4}) EXPECT_TRUE(pointIs(five[i], 0, 0, 0));

    const float x[6] = {1, 3, 2, 7, 4, 5};
    VtDArray<VtPoint> six;
    // Different factors per axis would expose swapped or shared components.
    for (float v : x) six.append(VtPoint{v, -v, 2 * v});
    VtPointArraySmooth(six);
    const float q2 = q(x[0], x[1], x[2], x[3], x[4]);
    // With these values q2 is 4.875 and q3 is 3.75. Smoothing in place without keeping the old
    // x[2] would use 4.875 as a neighbour and give 5.1875.
    const float q3 = q(x[1], x[2], x[3], x[4], x[5]);  // from x[2], not the smoothed q2
    EXPECT_TRUE(pointIs(six[2], q2, -q2, 2 * q2, 1e-5f));
    EXPECT_TRUE(pointIs(six[3], q3, -q3, 2 * q3, 1e-5f));
    for (int i : {0, 1, 4, 5}) EXPECT_TRUE(pointIs(six[i], x[i], -x[i], 2 * x[i]));
}

// A mesh source of one triangle piece.
class TriangleSource : public VtTMeshSource
{
public:
    // Builds one piece with three vertices and a single index triple, under an identity transform
    // that the test then changes.
    TriangleSource()
    {
        VtTMeshData piece;
        piece.vertices.append(VtPoint{0, 0, 0});
        piece.vertices.append(VtPoint{1, 0, 0});
        piece.vertices.append(VtPoint{0, 1, 0});
        for (int i : {0, 1, 2}) piece.indices.append(i);
        m_mesh.append(piece);
        coordSystem.setScalar(1.0f);
    }
    const VtArray<VtTMeshData>& localMesh() const override { return m_mesh; }

private:
    VtArray<VtTMeshData> m_mesh;
};

TEST(TriangleMesh, TransformedCopyLeavesTheSourceAlone)
{
    TriangleSource source;
    source.coordSystem.scaleLocal(2, 2, 2);
    // Scale comes first, then translation: vertex (1, 0, 0) becomes (2, 0, 0) and then (12, 0, 0).
    source.coordSystem.setTranslation(VtPoint{10, 0, 0});
    VtArray<VtTMeshData> out;
    EXPECT_EQ(&VtTMeshDataTransformed(out, source), &out);
    ASSERT_EQ(out.count(), 1);
    ASSERT_EQ(out[0].vertices.count(), 3);
    EXPECT_TRUE(pointIs(out[0].vertices[1], 12, 0, 0));
    EXPECT_TRUE(pointIs(out[0].vertices[2], 10, 2, 0));
    EXPECT_EQ(out[0].indices.count(), 3);
    EXPECT_EQ(out[0].indices[2], 2);
    // The source must still hold its untransformed local vertices.
    EXPECT_TRUE(pointIs(source.localMesh()[0].vertices[1], 1, 0, 0));

    // Copies of piece arrays are deep.
    VtArray<VtTMeshData> copy(out);
    // Writing to the copy must not reach the vertices held by out.
    copy[0].vertices[0].x = 99;
    EXPECT_EQ(out[0].vertices[0].x, 10.0f);
    copy.destroyAll();
    EXPECT_EQ(copy.count(), 0);
}

}  // namespace
