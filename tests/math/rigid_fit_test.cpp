/*
 * Checks a weighted rigid fit that finds the rotation R and translation t taking points B onto
 * points A, with points as row vectors, so A = B R + t. Several tests build A from B with a known
 * motion and ask for that motion back, along with a residual near zero. Others pin down the hard
 * inputs: mirrored, noisy, collinear, zero-weight and empty sets. The last tests cover the
 * transform type that holds such an R and t, with its composition, inverse and change to local
 * coordinates, and small double-precision helpers.
 */
#include "math/rigid_fit.h"

#include "math/coord_system.h"
#include "math/point_expect.h"
#include "math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Four non-coplanar points.
const std::vector<Point> kTetra = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};

// A = B R + t for every point.
std::vector<Point> movedAll(const std::vector<Point>& B, const float* R, const Point& t)
{
    std::vector<Point> A(B.size());
    for (size_t i = 0; i < B.size(); ++i)
        A[i] = moved(B[i], R, t);
    return A;
}

TEST(FitRigidTransform, PureTranslationGivesIdentityAndZeroResidual)
{
    // B is A shifted by -(1, 2, 3), so the fit from B to A has to return t = (1, 2, 3) with no
    // turn.
    std::vector<Point> B = kTetra;
    for (Point& p : B)
        p.subtract(Point{1, 2, 3});
    const std::vector<float> w(4, 1.0f);
    float R[9];
    Point t;
    std::vector<Point> fitted(4);
    const float residual = fitRigidTransform(4, w.data(), kTetra.data(), B.data(), R, t,
                                             fitted.data());
    float I[9];
    identityMatrix3(I);
    expectMatrixNear(I, R, 1e-5f);
    expectPointNear({1, 2, 3}, t, 1e-5f);
    EXPECT_NEAR(0.0f, residual, 1e-5f);
    for (int i = 0; i < 4; ++i)
        expectPointNear(kTetra[i], fitted[i], 1e-5f);
}

// Exact rotations are found for general, symmetric (repeated singular values)
// and isotropic point sets at small and large scales.
TEST(FitRigidTransform, RecoversExactMotions)
{
    // Centred, the box corners lie at x and y = ±0.5 and z = ±1, so the sums of squares per axis
    // are 2, 2 and 8; the regular tetrahedron gives 4, 4 and 4. Equal sums leave the principal
    // axes undetermined, yet the rotation between the two sets is still unique.
    const std::vector<Point> box = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                    {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}};
    const std::vector<Point> regular = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    struct Case
    {
        const char* name;
        std::vector<Point> points;
        float scale;
        float ax, ay, az;
    };
    const float half = static_cast<float>(M_PI / 2);
    const Case cases[] = {
        {"tetra, 90 degrees about Z", kTetra, 1.0f, 0, 0, half},
        {"tetra, general", kTetra, 1.0f, 0.3f, -1.1f, 2.5f},
        {"tetra, large", kTetra, 1000.0f, 0.3f, -1.1f, 2.5f},
        {"box, two equal sides", box, 1.0f, 0.7f, 0.2f, -0.4f},
        {"box, large", box, 500.0f, 0.7f, 0.2f, -0.4f},
        {"regular tetrahedron", regular, 1.0f, -0.5f, 1.2f, 0.9f},
        {"regular tetrahedron, large", regular, 100.0f, -0.5f, 1.2f, 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> B = c.points;
        for (Point& p : B)
            p.scale(c.scale);
        float X[9], Y[9], Z[9], XY[9], Rtrue[9];
        rotationMatrixX(X, c.ax);
        rotationMatrixY(Y, c.ay);
        rotationMatrixZ(Z, c.az);
        multiplyMatrix3(XY, X, Y);
        multiplyMatrix3(Rtrue, XY, Z);
        // The shift grows with the points, so the length tolerances below can scale with the case.
        // The tolerance on R stays fixed because a rotation has no unit.
        const Point ttrue = {5 * c.scale, -2 * c.scale, c.scale};
        const std::vector<Point> A = movedAll(B, Rtrue, ttrue);
        const std::vector<float> w(B.size(), 1.0f);
        float R[9];
        Point t;
        const float residual = fitRigidTransform(static_cast<int>(B.size()), w.data(), A.data(),
                                                 B.data(), R, t, nullptr);
        expectMatrixNear(Rtrue, R, 1e-5f);
        expectPointNear(ttrue, t, 1e-5f * c.scale * 10);
        EXPECT_NEAR(0.0f, residual, 1e-5f * c.scale);
    }
}

// R = X(ax) Y(ay) Z(az).
void rotationXYZ(float* R, float ax, float ay, float az)
{
    float X[9], Y[9], Z[9], XY[9];
    rotationMatrixX(X, ax);
    rotationMatrixY(Y, ay);
    rotationMatrixZ(Z, az);
    multiplyMatrix3(XY, X, Y);
    multiplyMatrix3(R, XY, Z);
}

// Markers on a plate: flat sets, in the plane z = 0 or tilted (where rounding
// leaves them a hair off the plane), are fitted as exactly as solid ones.
TEST(FitRigidTransform, RecoversExactMotionsOfFlatPointSets)
{
    const std::vector<Point> quad = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1.5f, 1.7f, 0}};
    const std::vector<Point> square = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<Point> triangle = {{0, 0, 0}, {3, 0, 0}, {1, 2, 0}};
    float tilt[9];
    rotationXYZ(tilt, 0.37f, -0.8f, 0.2f);
    const std::vector<Point> tilted = movedAll(quad, tilt, {0.5f, 0.25f, -1});
    std::vector<Point> plate;
    // Two rows of three, sheared: i / 3 is an integer division, so i = 4 gives x = 1 * 0.7 = 0.7
    // and y = 1 * 0.4 + 0.4 = 0.8.
    for (int i = 0; i < 6; ++i)
        plate.push_back({static_cast<float>(i % 3) * 0.7f, static_cast<float>(i / 3) * 0.4f + 0.1f * i, 0});
    struct Case
    {
        const char* name;
        std::vector<Point> points;
        std::vector<float> weights;  // empty: all 1
        float scale;
    };
    const Case cases[] = {
        {"quad in z = 0", quad, {}, 1.0f},
        {"quad, large", quad, {}, 300.0f},
        {"square (two equal axes)", square, {}, 1.0f},
        {"square, large", square, {}, 100.0f},
        {"three points", triangle, {}, 1.0f},
        {"tilted quad", tilted, {}, 1.0f},
        {"tilted quad, large", tilted, {}, 300.0f},
        {"weighted plate", plate, {1, 0.5f, 2, 1, 0.25f, 3}, 50.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> B = c.points;
        for (Point& p : B)
            p.scale(c.scale);
        float Rtrue[9];
        rotationXYZ(Rtrue, 0.3f, -1.1f, 2.5f);
        const Point ttrue = {5 * c.scale, -2 * c.scale, c.scale};
        const std::vector<Point> A = movedAll(B, Rtrue, ttrue);
        // A is an exact motion of B, so positive weights move the weighted centroids but not the
        // solution; uneven ones must still give Rtrue and ttrue.
        const std::vector<float> w = c.weights.empty() ? std::vector<float>(B.size(), 1.0f) : c.weights;
        float R[9];
        Point t;
        std::vector<Point> fitted(B.size());
        const float residual = fitRigidTransform(static_cast<int>(B.size()), w.data(), A.data(), B.data(), R, t,
                                                 fitted.data());
        expectMatrixNear(Rtrue, R, 1e-5f);
        expectPointNear(ttrue, t, 1e-5f * c.scale * 10);
        EXPECT_NEAR(0.0f, residual, 1e-5f * c.scale);
        for (size_t i = 0; i < B.size(); ++i)
            expectPointNear(A[i], fitted[i], 1e-5f * c.scale * 10);
    }
}

// A mirror image is fitted with a proper rotation, never the reflection. A flat
// set and its mirror image are a half turn apart, so that fit is exact.
TEST(FitRigidTransform, MirroredSetGivesProperRotation)
{
    struct Case
    {
        const char* name;
        std::vector<Point> points;
        bool flat;
    };
    // Negating x below turns (x, y, z) into (-x, y, z). For the flat set z is 0, so the half turn
    // about Y, diag(-1, 1, -1), undoes it exactly. The solid set has a point at z = 3 that this
    // turn would send to -3, and no other rotation matches all four points either.
    const Case cases[] = {
        {"solid", kTetra, false},
        {"flat", {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1.5f, 1.7f, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> B = c.points;
        for (Point& p : B)
            p.x = -p.x;
        const std::vector<float> w(B.size(), 1.0f);
        float R[9];
        Point t;
        const float residual =
            fitRigidTransform(static_cast<int>(B.size()), w.data(), c.points.data(), B.data(), R, t, nullptr);
        EXPECT_NEAR(1.0f, VtMatrix3fDeterminant(R), 1e-5f);
        EXPECT_TRUE(VtMatrix3fIsOrthogonal(R));
        if (c.flat) {
            float halfTurn[9];
            rotationMatrixY(halfTurn, static_cast<float>(M_PI));
            expectMatrixNear(halfTurn, R, 1e-5f);
            EXPECT_NEAR(0.0f, residual, 1e-5f);
        } else {
            EXPECT_GT(residual, 0.1f);
        }
    }
}

// With noise, the flat fit is the least-squares one: no better rotation is
// found nearby.
TEST(FitRigidTransform, NoisyFlatFitIsTheLeastSquaresFit)
{
    std::vector<Point> B;
    // i * i % 5 scatters the seven markers over the plane: i = 3 gives x = 3 * 30 = 90 and y = (9
    // % 5) * 25 = 100.
    for (int i = 0; i < 7; ++i)
        B.push_back({static_cast<float>(i % 4) * 30.0f, static_cast<float>(i * i % 5) * 25.0f, 0});
    float Rtrue[9];
    rotationXYZ(Rtrue, -0.4f, 0.9f, 1.3f);
    std::vector<Point> A = movedAll(B, Rtrue, {100, 200, -50});
    const float noise[7][3] = {{0.3f, -0.2f, 0.1f}, {-0.1f, 0.4f, -0.3f}, {0.2f, 0.1f, 0.2f}, {-0.3f, -0.1f, 0},
                               {0.1f, -0.3f, -0.2f}, {0, 0.2f, 0.3f}, {-0.2f, 0, -0.1f}};
    for (int i = 0; i < 7; ++i)
        A[i].add(Point{noise[i][0], noise[i][1], noise[i][2]});
    const std::vector<float> w(7, 1.0f);
    float R[9];
    Point t;
    const float residual = fitRigidTransform(7, w.data(), A.data(), B.data(), R, t, nullptr);
    EXPECT_NEAR(1.0f, VtMatrix3fDeterminant(R), 1e-5f);
    EXPECT_TRUE(VtMatrix3fIsOrthogonal(R));
    // The noise is at most 0.4 per coordinate against a plate about 100 units wide, so the
    // rotation may drift only slightly from Rtrue.
    expectMatrixNear(Rtrue, R, 0.01f);

    // Small turns of the fitted rotation about each axis (the translation refitted
    // as the centroid difference) only make the residual larger.
    Point a = {0, 0, 0}, b = {0, 0, 0};
    // With equal weights the centroids of the fit are plain means. For a fixed rotation the best
    // translation is mean(A) - mean(B) R, so each turned rotation below is compared at its best.
    for (int i = 0; i < 7; ++i) {
        a.add(A[i]);
        b.add(B[i]);
    }
    a.scale(1.0f / 7);
    b.scale(1.0f / 7);
    for (int axis = 0; axis < 3; ++axis) {
        for (float angle : {-2e-3f, 2e-3f}) {
            float turn[9], turned[9];
            if (axis == 0) rotationMatrixX(turn, angle);
            if (axis == 1) rotationMatrixY(turn, angle);
            if (axis == 2) rotationMatrixZ(turn, angle);
            // Multiplying on the right applies the small turn after R, about the axes of A's
            // space.
            multiplyMatrix3(turned, R, turn);
            const Point bMoved = moved(b, turned, {0, 0, 0});
            const Point shift = {a.x - bMoved.x, a.y - bMoved.y, a.z - bMoved.z};
            double sum = 0;
            for (int i = 0; i < 7; ++i) {
                const float d = A[i].distanceTo(moved(B[i], turned, shift));
                sum += d * d;
            }
            // The residual is compared as a root mean square distance; the weights are all 1, so
            // their sum is 7.
            EXPECT_GT(std::sqrt(sum / 7), residual) << "axis " << axis << ", angle " << angle;
        }
    }

    // The markers a millimetre or two off the plate take the general path and
    // give almost the same motion.
    std::vector<Point> thick = B;
    // Alternating heights of 1.5 and -1 take the set out of a single plane. The motion and the
    // noise stay the same as before, which is what makes the two rotations comparable.
    for (int i = 0; i < 7; ++i)
        thick[i].z = i % 2 == 0 ? 1.5f : -1.0f;
    std::vector<Point> thickA = movedAll(thick, Rtrue, {100, 200, -50});
    for (int i = 0; i < 7; ++i)
        thickA[i].add(Point{noise[i][0], noise[i][1], noise[i][2]});
    float Rthick[9];
    Point tthick;
    fitRigidTransform(7, w.data(), thickA.data(), thick.data(), Rthick, tthick, nullptr);
    expectMatrixNear(R, Rthick, 2e-3f);
}

// The rotation about a line is not determined: no finite pose is made up.
TEST(FitRigidTransform, PointsOnALineGiveNonFiniteOutputs)
{
    struct Case
    {
        const char* name;
        std::vector<Point> points;
    };
    // The rounded diagonal is off a true line by float rounding, so a line has to be detected
    // within a tolerance and not by an exact zero. The large one lies at 0, 1, 2 and 5 steps of
    // (30, 60, -40). Two points always lie on a line, and one place gives no direction at all.
    const Case cases[] = {
        {"along x", {{0, 0, 0}, {1, 0, 0}, {2.5f, 0, 0}, {4, 0, 0}}},
        {"along a diagonal, rounded", {{0.1f, 0.2f, 0.3f}, {1.1f, 1.2f, 1.3f}, {2.1f, 2.2f, 2.3f}, {3.7f, 3.8f, 3.9f}}},
        {"large, along a diagonal", {{100, 300, -200}, {130, 360, -240}, {160, 420, -280}, {250, 600, -400}}},
        {"two points", {{0, 0, 0}, {1, 2, 3}}},
        {"one place", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float Z[9];
        rotationMatrixZ(Z, 0.6f);
        const std::vector<Point> A = movedAll(c.points, Z, {1, 2, 3});
        const std::vector<float> w(c.points.size(), 1.0f);
        float R[9];
        Point t;
        std::vector<Point> fitted(c.points.size());
        const float residual = fitRigidTransform(static_cast<int>(c.points.size()), w.data(), A.data(),
                                                 c.points.data(), R, t, fitted.data());
        // Either NaN or infinity is accepted here, so callers should test with isfinite and not
        // isnan.
        EXPECT_FALSE(std::isfinite(residual));
        for (float r : R)
            EXPECT_FALSE(std::isfinite(r));
        EXPECT_FALSE(std::isfinite(t.x));
        EXPECT_FALSE(std::isfinite(fitted[0].x));
    }
}

TEST(FitRigidTransform, ZeroWeightExcludesOutlier)
{
    std::vector<Point> B = kTetra;
    B.push_back({0.2f, 0.2f, 0.2f});
    float Z[9];
    rotationMatrixZ(Z, 0.6f);
    std::vector<Point> A = movedAll(B, Z, {1, 1, 1});
    // This pair no longer follows the motion. With a nonzero weight it would drag the centroids
    // and the rotation; with weight 0 it must leave both alone and add nothing to the residual.
    A[4] = {50, -50, 50};
    const std::vector<float> w = {1, 1, 1, 1, 0};
    float R[9];
    Point t;
    std::vector<Point> fitted(5);
    const float residual =
        fitRigidTransform(5, w.data(), A.data(), B.data(), R, t, fitted.data());
    expectMatrixNear(Z, R, 1e-5f);
    EXPECT_NEAR(0.0f, residual, 1e-5f);
    // The outlier is still moved with the fitted transform.
    const std::vector<Point> expected = movedAll(B, Z, {1, 1, 1});
    expectPointNear(expected[4], fitted[4], 1e-5f);
}

TEST(FitRigidTransform, NoPointsGivesNaNAndWritesNothing)
{
    float R[9];
    // The value 7 marks the outputs so that a write shows up. With no points R and t stay as they
    // were, unlike the collinear case, where they are overwritten with non-finite values; only the
    // returned NaN reports the failure.
    for (float& r : R)
        r = 7.0f;
    Point t = {7, 7, 7};
    const float residual = fitRigidTransform(0, nullptr, nullptr, nullptr, R, t, nullptr);
    EXPECT_TRUE(std::isnan(residual));
    for (float r : R)
        EXPECT_EQ(7.0f, r);
    EXPECT_EQ(7.0f, t.x);
}

TEST(RigidTransform, ComposeWithInverseIsIdentity)
{
    RigidTransform T, inverse, product;
    rotationMatrixY(T.R, 0.8f);
    T.t = {1, -2, 3};
    inverse.setInverse(T);
    product.compose(T, inverse);
    float I[9];
    identityMatrix3(I);
    expectMatrixNear(I, product.R, 1e-6f);
    expectPointNear({0, 0, 0}, product.t, 1e-6f);
    // The inverse may be taken in place.
    RigidTransform again;
    again.copy(T);
    // The inverse of v R + t has the rotation R transposed and the translation -t times R
    // transposed, so old values are still needed while new ones are written. Tolerance 0 asks for
    // the same values as with a separate output.
    again.setInverse(again);
    expectMatrixNear(inverse.R, again.R, 0.0f);
    expectPointNear(inverse.t, again.t, 0.0f);
}

TEST(RigidTransform, ComposeAppliesFirstThenSecond)
{
    RigidTransform A, B, AB;
    rotationMatrixZ(A.R, static_cast<float>(M_PI / 2));
    A.t = {1, 0, 0};
    B.setIdentity();
    B.t = {0, 0, 5};
    AB.compose(A, B);
    // (1, 0, 0) Z(90) = (0, 1, 0); + (1, 0, 0); then + (0, 0, 5).
    Point p;
    multiplyVectorMatrix3(p, Point{1, 0, 0}, AB.R);
    p.add(AB.t);
    expectPointNear({1, 1, 5}, p, 1e-6f);
}

TEST(RigidTransform, ToLocalUndoesTheTransformInBothArgumentOrders)
{
    RigidTransform T;
    rotationMatrixX(T.R, 0.4f);
    T.t = {3, 4, 5};
    const Point local = {1, 2, 3};
    Point world;
    multiplyVectorMatrix3(world, local, T.R);
    world.add(T.t);
    Point a, b;
    // Both overloads have to give (world - t) times R transposed; the compiler picks one by the
    // argument types.
    RigidTransform::toLocal(a, T, world);
    RigidTransform::toLocal(b, world, T);
    expectPointNear(local, a, 1e-5f);
    expectPointNear(local, b, 1e-5f);
}

TEST(RigidFitHelpers, DoublePrecisionProductsAndNearlyEqual)
{
    const double A[9] = {1, 2, 0, 0, 1, 0, 0, 0, 3};
    const double B[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    double AB[9];
    // Reads only the first three values of B, as a vector, and the result is in the first three of
    // AB. The vector stands on the right as a column, giving (2, 1, 0), unlike the row vectors of
    // the float code.
    multiplyMatrix3dVector(AB, A, B);  // A (0, 1, 0) = column 1 of A
    EXPECT_EQ(2.0, AB[0]);
    EXPECT_EQ(1.0, AB[1]);
    EXPECT_EQ(0.0, AB[2]);
    multiplyMatrix3d(AB, A, B);
    const double expected[9] = {2, 1, 0, 1, 0, 0, 0, 0, 3};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(expected[i], AB[i]);
    // The two checks put the tolerance for values near 1 between 0.5e-8 and 2e-8.
    EXPECT_TRUE(nearlyEqual(1.0, 1.0 + 0.5e-8));
    EXPECT_FALSE(nearlyEqual(1.0, 1.0 + 2e-8));
}

}  // namespace
