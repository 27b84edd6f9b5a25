/*
 * Checks rotation code built on 3x3 matrices stored by rows and applied to row vectors, so in a
 * product the left factor acts first. Axis turns are pinned down entry by entry, and other tests
 * use them as the reference. Euler angles in six axis orders, quaternions and rotation vectors are
 * turned into matrices and back, often compared by the rebuilt matrix because one rotation can
 * have several angle triples. Triples are stored per axis X, Y, Z, while a separate list of axis
 * numbers gives the order. One nearest-angle test switches a shared mode and sets it back.
 */
#include "math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr float kPi = 3.14159265f;
// Rounds to a float slightly above pi/2, so its cosine comes out near -4.4e-8 and not 0. Angles
// built from it sit a hair past the Euler lock.
constexpr float kHalfPi = 1.57079633f;

// Row n lists the axes of order n, with 1 = X, 2 = Y and 3 = Z: row 2, {3, 1, 2}, is "zxy". The
// first three rows are cyclic shifts of xyz, the last three of zyx.
const int kOrderAxes[6][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}, {1, 3, 2}, {2, 1, 3}, {3, 2, 1}};

::testing::AssertionResult matricesNear(const float* a, const float* b, float tol = 1e-4f)
{
    // The negated <= makes a NaN entry fail, which a plain > test would let through.
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tol))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

std::string describe(int order, const float* t)
{
    return "order " + std::to_string(order) + " angles (" + std::to_string(t[0]) + ", " +
           std::to_string(t[1]) + ", " + std::to_string(t[2]) + ")";
}

// Per-axis angles with the middle angle of the order set to middle.
void anglesWithMiddle(float* t, const int* axes, float first, float middle, float last)
{
    // Axis numbers start at 1, hence the - 1. For {3, 1, 2} first goes to t[2], middle to t[0] and
    // last to t[1].
    t[axes[0] - 1] = first;
    t[axes[1] - 1] = middle;
    t[axes[2] - 1] = last;
}

// Sequence-order triples: ordinary ones, near the lock and at the lock.
const float kTriples[][3] = {
    {0.0f, 0.0f, 0.0f},    {0.3f, 0.0f, 0.0f},      {0.1f, 0.2f, 0.3f},
    {-1.2f, 0.7f, 2.5f},   {2.9f, -1.1f, -0.4f},    {0.5f, 0.9f, -2.0f},
    {1.0f, -0.9f, 1.5f},   {0.0f, kHalfPi, 0.0f},   {0.4f, kHalfPi, -0.3f},
    {0.6f, -kHalfPi, 1.1f}, {-2.0f, 1.5f, 0.25f},   {3.0f, -1.5f, -3.0f},
};

TEST(RotationOrder, NamesNumbersAndAxisListsAgree)
{
    const char* names[6] = {"xyz", "yzx", "zxy", "xzy", "yxz", "zyx"};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_STREQ(VtRotationOrder(n).c_str(), names[n]);
        int parsed = -1;
        EXPECT_TRUE(VtParseRotationOrder(parsed, VtStr(names[n])));
        EXPECT_EQ(parsed, n);
        VtIntArray axes;
        VtRotationOrderAxes(axes, n);
        ASSERT_EQ(axes.count(), 3);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(axes[k], kOrderAxes[n][k]);
        EXPECT_EQ(VtRotationOrderFromAxes(axes), n);
    }
    EXPECT_TRUE(VtRotationOrder(6).isNull());
    EXPECT_TRUE(VtRotationOrder(-1).isNull());
}

TEST(RotationOrder, ParseIgnoresCaseAndRejectsOtherNames)
{
    struct Case {
        const char* name;
        bool ok;
        int order;
    };
    const Case cases[] = {{"ZYX", true, 5}, {"yXz", true, 4}, {"xy", false, 0},
                          {"xyzx", false, 0}, {"", false, 0}, {"abc", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed parse must leave the output alone, so 42 is expected back; the order column is
        // read only for names that parse.
        int order = 42;
        EXPECT_EQ(VtParseRotationOrder(order, VtStr(c.name)), c.ok);
        EXPECT_EQ(order, c.ok ? c.order : 42);
    }
    int order = 42;
    EXPECT_FALSE(VtParseRotationOrder(order, VtStr()));
    EXPECT_EQ(order, 42);
}

TEST(RotationOrder, UnknownAxisListGivesLastOrder)
{
    // Order 5 is also the genuine answer for "zyx", so a caller can't tell a bad axis list from
    // the result and has to check the list beforehand.
    const int same[3] = {1, 1, 1};
    const int repeated[3] = {1, 2, 1};
    EXPECT_EQ(VtRotationOrderFromAxes(same), 5);
    EXPECT_EQ(VtRotationOrderFromAxes(repeated), 5);
}

TEST(AxisRotation, MatricesFollowTheRowVectorConvention)
{
    const float t = 0.4f, c = std::cos(t), s = std::sin(t);
    float M[9];
    rotationMatrixX(M, t);
    // Row k is where axis k ends up. A positive X turn takes Y towards Z, row 1 being (0, c, s),
    // and Z towards -Y.
    const float x[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    EXPECT_TRUE(matricesNear(M, x, 1e-6f));
    rotationMatrixY(M, t);
    // The minus sign sits in the first row here because a positive Y turn takes Z towards X, so X
    // moves towards -Z.
    const float y[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    EXPECT_TRUE(matricesNear(M, y, 1e-6f));
    rotationMatrixZ(M, t);
    const float z[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    EXPECT_TRUE(matricesNear(M, z, 1e-6f));

    const Point xAxis = {1, 0, 0};
    rotationMatrixAxisAngle(M, xAxis, t);
    EXPECT_TRUE(matricesNear(M, x, 1e-6f));
}

TEST(AxisRotation, AxisAngleKeepsTheAxisAndTurnsOthers)
{
    const float n = 1.0f / std::sqrt(3.0f);
    const Point axis = {n, n, n};
    float R[9];
    rotationMatrixAxisAngle(R, axis, 2.0f * kPi / 3.0f);
    // A third of a turn about (1, 1, 1) permutes the axes: X goes to Y.
    Point out;
    multiplyVectorMatrix3(out, axis, R);
    EXPECT_NEAR(out.x, n, 1e-5f);
    EXPECT_NEAR(out.z, n, 1e-5f);
    const float ex[3] = {1, 0, 0};
    rotateVectorAboutAxis(out, ex, axis, 2.0f * kPi / 3.0f);
    EXPECT_NEAR(out.x, 0.0f, 1e-5f);
    EXPECT_NEAR(out.y, 1.0f, 1e-5f);
    EXPECT_NEAR(out.z, 0.0f, 1e-5f);

    // The output may be the input.
    Point p = {1, 0, 0};
    rotateVectorAboutAxis(p, p, axis, 2.0f * kPi / 3.0f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
}

TEST(AxisRotation, BetweenVectorsTakesAOntoB)
{
    struct Case {
        Point a, b;
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {h, 0, h}}, {{h, h, 0}, {0, -h, h}},
                          {{0, 1, 0}, {0, 1, 0}}};
    for (const Case& c : cases) {
        Point v;
        // For unit a and b the cross product has the sine as its length and the dot product is the
        // cosine, so v is passed as it comes, not normalized. The third pair has cosine -0.5, a
        // turn of 120 degrees; the last has v = 0 and cosine 1, which has to give the identity on
        // a.
        pointCross(v, c.a, c.b);
        float R[9];
        rotationMatrixBetweenVectors(R, v, pointDot(c.a, c.b));
        Point out;
        multiplyVectorMatrix3(out, c.a, R);
        EXPECT_NEAR(out.x, c.b.x, 1e-5f);
        EXPECT_NEAR(out.y, c.b.y, 1e-5f);
        EXPECT_NEAR(out.z, c.b.z, 1e-5f);
        EXPECT_NEAR(VtMatrix3fDeterminant(R), 1.0f, 1e-5f);
        EXPECT_TRUE(VtMatrix3fIsOrthogonal(R));
    }
    // Opposite vectors: finite, and a still maps onto b.
    float R[9];
    // With a = -b the cross product is zero and names no axis. The result is minus the identity,
    // whose determinant is -1, so here the matrix is a point reflection and not a rotation.
    const Point zero = {0, 0, 0};
    rotationMatrixBetweenVectors(R, zero, -1.0f);
    EXPECT_TRUE(VtMatrix3fIsValid(R));
    const float minusI[9] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
    EXPECT_TRUE(matricesNear(R, minusI, 0.0f));
}

TEST(AxisRotation, ParentAndLocalFrames)
{
    float A[9];
    const int axes[3] = {2, 3, 1};
    const float t[3] = {0.3f, -0.5f, 1.1f};
    VtMatrix3fFromEulerAngles(A, t, axes);
    float X[9], expected[9], M[9];
    rotationMatrixX(X, 0.7f);

    VtMatrix3fCopy(M, A);
    VtMatrix3fRotateX(M, 0.7f);
    // A turn about a parent axis comes after A, so X multiplies on the right; a turn about a local
    // axis comes before A and multiplies on the left.
    VtMatrix3fMultiply(expected, A, X);
    EXPECT_TRUE(matricesNear(M, expected, 1e-6f));

    VtMatrix3fCopy(M, A);
    VtMatrix3fRotateLocalX(M, 0.7f);
    VtMatrix3fMultiply(expected, X, A);
    EXPECT_TRUE(matricesNear(M, expected, 1e-6f));

    float Y[9], Z[9];
    rotationMatrixY(Y, 0.7f);
    rotationMatrixZ(Z, 0.7f);
    VtMatrix3fCopy(M, A);
    VtMatrix3fRotateY(M, 0.7f);
    VtMatrix3fRotateLocalZ(M, 0.7f);
    float AY[9];
    VtMatrix3fMultiply(AY, A, Y);
    // The Z turn multiplies on the left and the Y turn on the right, so the order of those two
    // calls doesn't affect the result beyond rounding.
    VtMatrix3fMultiply(expected, Z, AY);
    EXPECT_TRUE(matricesNear(M, expected, 1e-6f));
}

TEST(CoordSystemRotation, LocalTurnsAxesOnlyParentTurnsTranslationToo)
{
    VtCoordSystem M;
    M.setScalar(1.0f);
    M.setTranslation(VtPoint{1, 2, 3});
    M(0, 3) = 0.25f;  // a non-affine fourth column shows which columns change

    VtCoordSystem local = M;
    // A local turn mixes only the rows of the other two axes, here 1 and 2, leaving the
    // translation in row 3 and all of row 0 unchanged.
    local.rotateLocalX(kHalfPi);
    EXPECT_FLOAT_EQ(local(3, 0), 1.0f);
    EXPECT_FLOAT_EQ(local(3, 1), 2.0f);
    EXPECT_FLOAT_EQ(local(3, 2), 3.0f);
    EXPECT_FLOAT_EQ(local(0, 3), 0.25f);
    EXPECT_NEAR(local(1, 2), 1.0f, 1e-6f);  // Y axis turned onto Z

    VtCoordSystem parent = M;
    parent.rotateX(kHalfPi);
    EXPECT_NEAR(parent(3, 0), 1.0f, 1e-6f);
    // The quarter turn maps (y, z) to (-z, y), so the translation (1, 2, 3) becomes (1, -3, 2).
    EXPECT_NEAR(parent(3, 1), -3.0f, 1e-5f);
    EXPECT_NEAR(parent(3, 2), 2.0f, 1e-5f);

    // The axis form agrees with the named axis.
    VtCoordSystem byAxis = M;
    byAxis.rotate(VtPoint{1, 0, 0}, kHalfPi);
    EXPECT_TRUE(byAxis.isNear(parent));
    VtCoordSystem localAxis = M;
    localAxis.rotateLocal(VtPoint{0, 0, 1}, 0.3f);
    VtCoordSystem localZ = M;
    localZ.rotateLocalZ(0.3f);
    // rotateLocal turns all four columns of the axis rows, rotateLocalZ three.
    EXPECT_NEAR(localAxis(0, 3), 0.25f * std::cos(0.3f), 1e-6f);
    EXPECT_NEAR(localAxis(1, 3), -0.25f * std::sin(0.3f), 1e-6f);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(localAxis(i, j), localZ(i, j), 1e-6f);
}

TEST(CoordSystemRotation, RotateByAndRotateLocalBy)
{
    float R[9];
    rotationMatrixY(R, 0.6f);
    VtCoordSystem M;
    M.setScalar(1.0f);
    M.rotateLocalZ(0.2f);
    M.setTranslation(VtPoint{4, 5, 6});
    VtCoordSystem byParent = M;
    byParent.rotateBy(R);
    VtCoordSystem expected = M;
    expected.rotateY(0.6f);
    EXPECT_TRUE(byParent.isNear(expected));

    VtCoordSystem byLocal = M;
    byLocal.rotateLocalBy(R);
    expected = M;
    expected.rotateLocalY(0.6f);
    EXPECT_TRUE(byLocal.isNear(expected));
    EXPECT_FLOAT_EQ(byLocal(3, 0), 4.0f);
}

TEST(EulerAngles, CompositionAppliesTheLastAxisFirst)
{
    const float t[3] = {0.1f, 0.2f, 0.3f};  // per axis: X, Y, Z
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        const int* axes = kOrderAxes[n];
        float A[3][9];
        for (int k = 0; k < 3; ++k) {
            // t is indexed by axis and A by position in the order: for {2, 3, 1}, A[0] is the Y
            // turn by t[1] = 0.2.
            const int axis = axes[k];
            if (axis == 1) rotationMatrixX(A[k], t[0]);
            if (axis == 2) rotationMatrixY(A[k], t[1]);
            if (axis == 3) rotationMatrixZ(A[k], t[2]);
        }
        float T[9], expected[9], M[9];
        // The last axis is the leftmost factor, so it meets a row vector first.
        VtMatrix3fMultiply(T, A[2], A[1]);
        VtMatrix3fMultiply(expected, T, A[0]);
        VtMatrix3fFromEulerAngles(M, t, axes);
        EXPECT_TRUE(matricesNear(M, expected, 1e-6f));

        VtFloatArray angleArray(3, 0.0f, 0.0f);
        for (int k = 0; k < 3; ++k) angleArray[k] = t[k];
        VtIntArray axisArray;
        VtRotationOrderAxes(axisArray, n);
        VtMatrix3fFromEulerArrays(M, angleArray, axisArray);
        EXPECT_TRUE(matricesNear(M, expected, 0.0f));
        float R[9];
        EXPECT_EQ(VtMatrix3fFromEulerRecord(R, t, axisArray), R);
        EXPECT_TRUE(matricesNear(R, expected, 0.0f));
    }
}

TEST(EulerAngles, ExtractionReproducesTheRotationForEveryOrder)
{
    for (int n = 0; n < 6; ++n) {
        const int* axes = kOrderAxes[n];
        for (const auto& triple : kTriples) {
            float t[3];
            anglesWithMiddle(t, axes, triple[0], triple[1], triple[2]);
            SCOPED_TRACE(describe(n, t));
            float M[9], back[9], angles[3], rebuilt[9];
            VtMatrix3fFromEulerAngles(M, t, axes);

            VtMatrix3fToEulerAngles(angles, axes, M);
            VtMatrix3fFromEulerAngles(rebuilt, angles, axes);
            EXPECT_TRUE(matricesNear(rebuilt, M));
            // Away from the lock the triple itself comes back, up to whole turns
            // (near the lock the outer angles come from their sum or difference).
            if (std::fabs(triple[1]) < 1.4f) {
                // std::remainder drops whole turns: a difference of 2 pi becomes 0. The middle
                // angles of this branch lie inside ±pi/2, which is what makes the triple unique
                // apart from such turns.
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(std::remainder(angles[k] - t[k], 2.0 * kPi), 0.0, 1e-4) << k;
            }

            VtMatrix3fGetEulerAngles(M, back, axes);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(back[k], angles[k]);

            matrix3ToEulerAngles(angles, axes, M);
            VtMatrix3fFromEulerAngles(rebuilt, angles, axes);
            EXPECT_TRUE(matricesNear(rebuilt, M));
        }
    }
}

TEST(EulerAngles, ExactQuarterTurnAboutYForEveryOrder)
{
    // Written out with exact zeros, which cos(kHalfPi) would not give. Y is the middle axis in
    // orders 0 and 5, so those two hit the lock; in the other four the same matrix is an ordinary
    // case.
    const float M[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        const int* axes = kOrderAxes[n];
        float angles[3], rebuilt[9];
        VtMatrix3fToEulerAngles(angles, axes, M);
        VtMatrix3fFromEulerAngles(rebuilt, angles, axes);
        EXPECT_TRUE(matricesNear(rebuilt, M));
        matrix3ToEulerAngles(angles, axes, M);
        VtMatrix3fFromEulerAngles(rebuilt, angles, axes);
        EXPECT_TRUE(matricesNear(rebuilt, M));
    }
    // With Y in the middle the lock splits the combined turn (0) equally.
    const int xyz[3] = {1, 2, 3};
    float angles[3];
    VtMatrix3fToEulerAngles(angles, xyz, M);
    EXPECT_FLOAT_EQ(angles[0], 0.0f);
    EXPECT_FLOAT_EQ(angles[1], kHalfPi);
    EXPECT_FLOAT_EQ(angles[2], 0.0f);
}

TEST(EulerAngles, KnownExtractions)
{
    const int xyz[3] = {1, 2, 3};
    float M[9], angles[3];
    rotationMatrixX(M, 0.3f);
    VtMatrix3fToEulerAngles(angles, xyz, M);
    EXPECT_NEAR(angles[0], 0.3f, 1e-6f);
    EXPECT_NEAR(angles[1], 0.0f, 1e-6f);
    EXPECT_NEAR(angles[2], 0.0f, 1e-6f);

    // The float nearest pi/2 leaves a tiny negative cosine: the equivalent
    // triple (-pi, pi/2, pi) comes out instead of the split lock.
    rotationMatrixY(M, 1.5707964f);
    // The triple expected below depends on this sign, so it is asserted first.
    ASSERT_LT(M[0], 0.0f);
    VtMatrix3fToEulerAngles(angles, xyz, M);
    EXPECT_NEAR(angles[0], -kPi, 1e-6f);
    EXPECT_NEAR(angles[1], kHalfPi, 1e-6f);
    EXPECT_NEAR(angles[2], kPi, 1e-6f);
}

TEST(EulerAngles, TrackerExtractionZeroesAnOuterAngleAtTheLock)
{
    for (int n = 0; n < 6; ++n) {
        const int* axes = kOrderAxes[n];
        for (float middle : {kHalfPi, -kHalfPi}) {
            float t[3];
            anglesWithMiddle(t, axes, 0.4f, middle, -0.7f);
            SCOPED_TRACE(describe(n, t));
            float M[9], angles[3], rebuilt[9];
            VtMatrix3fFromEulerAngles(M, t, axes);
            matrix3ToEulerAngles(angles, axes, M);
            // Near pi/2 the sine is flat: an error of 1e-7 in it shifts the angle by sqrt(2e-7),
            // about 4.5e-4, so the tolerance has to be wide.
            EXPECT_NEAR(std::fabs(angles[axes[1] - 1]), kHalfPi, 1e-3f);
            // At the lock only the sum or difference of the outer angles is fixed. One of them is
            // set to exactly 0 and the other carries the whole turn, which the rebuilt matrix
            // confirms.
            EXPECT_TRUE(angles[axes[0] - 1] == 0.0f || angles[axes[2] - 1] == 0.0f);
            VtMatrix3fFromEulerAngles(rebuilt, angles, axes);
            EXPECT_TRUE(matricesNear(rebuilt, M));
        }
    }
}

TEST(EulerNearest, DistanceModeKeepsTiesAndPicksTheNearerTriple)
{
    // Equally far: (0, 0, 0) and its twin (pi, pi, pi) from (pi/2, pi/2, pi/2).
    const float tie[3] = {kHalfPi, kHalfPi, kHalfPi};
    // The twin of (a, b, c), taken in the sequence of the order, is (a + pi, pi - b, c + pi) and
    // describes the same rotation. Here both are pi/2 away in each component, and the given triple
    // wins.
    const float zero[3] = {0, 0, 0};
    float out[3];
    VtEulerNearestByDistance(out, tie, zero);
    for (float v : out) EXPECT_FLOAT_EQ(v, 0.0f);

    // The twin of (0.1, 0.2, 0.3) is nearer to (3, 3, 3), and each component
    // comes back within pi of the reference.
    const float ref[3] = {3.0f, 3.0f, 3.0f};
    // The first angle is two whole turns off, so it has to be wrapped before distances mean
    // anything. The twin (3.24, 2.94, 3.44) is within 0.5 of the reference in each component,
    // while (0.1, 0.2, 0.3) misses by 2.7 or more.
    const float angles[3] = {0.1f - 4.0f * kPi, 0.2f, 0.3f};
    VtEulerNearestByDistance(out, ref, angles);
    EXPECT_NEAR(out[0], 0.1f + kPi, 1e-4f);
    EXPECT_NEAR(out[1], kPi - 0.2f, 1e-5f);
    EXPECT_NEAR(out[2], 0.3f + kPi, 1e-5f);
}

TEST(EulerNearest, CosineModeSwitchesOnOppositeMiddleSigns)
{
    struct Case {
        float ref[3];
        float angles[3];
        float expected[3];
    };
    const Case cases[] = {
        // Middle cosines agree: the angles, wrapped towards the reference.
        {{0, 0, 0}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
        {{7, 0, -7}, {0.5f, 0.2f, -0.5f}, {0.5f + 2 * kPi, 0.2f, -0.5f - 2 * kPi}},
        // Opposite: the twin triple.
        {{3, 3, 3}, {0.1f, 0.2f, 0.3f}, {0.1f + kPi, kPi - 0.2f, 0.3f + kPi}},
        // A reference middle beyond pi/2 after reduction to [-pi, pi).
        {{0, -3, 0}, {0.1f, 0.2f, 0.3f}, {0.1f + kPi - 2 * kPi, -kPi - 0.2f, 0.3f + kPi - 2 * kPi}},
    };
    for (const Case& c : cases) {
        float out[3];
        // This mode decides by the middle angles alone. In the last case cos(-3) is negative and
        // cos(0.2) positive, so the twin is taken; its middle, pi - 0.2 = 2.94, is then moved by a
        // whole turn to -3.34 to lie within pi of -3.
        VtEulerNearestByCosine(out, c.ref, c.angles);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-5f) << k;
    }
}

TEST(EulerNearest, PerAxisFormsFollowTheAxisListAndTheMode)
{
    // The mode is shared state, and the comparison of the default form with mode 1 below relies on
    // it starting at 1. It is set back to 1 after the switch to 0.
    ASSERT_EQ(VtEulerMode(), 1);
    const int zxy[3] = {3, 1, 2};
    // Per axis X, Y, Z; the middle axis of "zxy" is X.
    const float ref[3] = {3.0f, 3.0f, 3.0f};
    const float angles[3] = {0.2f, 0.3f, 0.1f};
    float out[3];
    VtEulerAnglesNearestMode(0, out, ref, angles, zxy);
    EXPECT_NEAR(out[2], 0.1f + kPi, 1e-5f);  // first: Z
    EXPECT_NEAR(out[0], kPi - 0.2f, 1e-5f);  // middle: X
    EXPECT_NEAR(out[1], 0.3f + kPi, 1e-5f);  // last: Y

    float viaMode[3], viaDefault[3], viaTracker[3];
    VtEulerAnglesNearestMode(1, viaMode, ref, angles, zxy);
    VtEulerAnglesNearest(viaDefault, ref, angles, zxy);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(viaMode[k], viaDefault[k]);

    VtSetEulerMode(0);
    EXPECT_EQ(VtEulerMode(), 0);
    VtEulerAnglesNearest(viaDefault, ref, angles, zxy);
    nearestEulerAngles(viaTracker, ref, angles, zxy);
    VtSetEulerMode(1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(viaDefault[k], out[k]);
        EXPECT_EQ(viaTracker[k], out[k]);
    }

    VtFloatArray refArray(3, 3.0f, 0.0f), angleArray(3, 0.0f, 0.0f), outArray;
    for (int k = 0; k < 3; ++k) angleArray[k] = angles[k];
    VtIntArray axisArray;
    VtRotationOrderAxes(axisArray, 2);
    VtEulerAnglesNearestArrays(outArray, refArray, angleArray, axisArray);
    ASSERT_EQ(outArray.count(), 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(outArray[k], viaMode[k]);
    VtEulerAnglesNearestArrays(0, outArray, refArray, angleArray, axisArray);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(outArray[k], out[k]);

    // The output may be the input.
    float inPlace[3] = {0.2f, 0.3f, 0.1f};
    VtEulerAnglesNearestMode(0, inPlace, ref, inPlace, zxy);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(inPlace[k], out[k]);
}

TEST(EulerNearest, SingleAxisPartKeepsOnlyTheNamedAxis)
{
    struct Case {
        // Counts from 0, unlike the axis lists, which count from 1.
        int axis;
        float angles[3];  // per axis
    };
    // The angles off the kept axis are at most 0.05, and their products at most 0.05 * 0.04 =
    // 0.002, which is why a tolerance of 5e-3 is enough.
    const Case cases[] = {{0, {0.7f, 0.05f, -0.04f}}, {1, {0.03f, -1.2f, 0.02f}},
                          {2, {-0.02f, 0.04f, 2.5f}}, {0, {0.7f, 0.0f, 0.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.axis);
        const int xyz[3] = {1, 2, 3};
        float M[9], expected[9];
        VtMatrix3fFromEulerAngles(M, c.angles, xyz);
        VtMatrix3fSingleAxisPart(M, c.axis);
        if (c.axis == 0) rotationMatrixX(expected, c.angles[0]);
        if (c.axis == 1) rotationMatrixY(expected, c.angles[1]);
        if (c.axis == 2) rotationMatrixZ(expected, c.angles[2]);
        // Small cross terms shift the kept angle slightly.
        EXPECT_TRUE(matricesNear(M, expected, 5e-3f));
        // Exactly a rotation about the axis: the axis row is the unit axis.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(M[3 * c.axis + k], k == c.axis ? 1.0f : 0.0f, 1e-6f);
    }
}

TEST(Quaternion, MatrixConversionsRoundTrip)
{
    const float t[3] = {0.4f, -0.9f, 2.2f};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        float M[9], back[9];
        VtMatrix3fFromEulerAngles(M, t, kOrderAxes[n]);
        VtQuaternion q;
        VtMatrix3fToQuaternion(M, q);
        // q and -q stand for the same rotation, so the test checks unit length and the rebuilt
        // matrix, not the components.
        EXPECT_NEAR(VtQuaternionDot(q, q), 1.0f, 1e-5f);
        VtMatrix3fFromQuaternion(back, q);
        EXPECT_TRUE(matricesNear(back, M));
        // Rotating by the quaternion equals the row vector times the matrix.
        const VtPoint p = {0.3f, -1.0f, 2.0f};
        VtPoint byMatrix;
        VtMatrix3fVectorTimes(byMatrix, p, M);
        EXPECT_TRUE(VtQuaternionRotate(p, q).isNear(byMatrix));
    }
}

TEST(Quaternion, RotateByTheQuaternionOfAnXTurn)
{
    float X[9];
    rotationMatrixX(X, 0.5f);
    VtQuaternion q;
    VtMatrix3fToQuaternion(X, q);
    EXPECT_TRUE(VtQuaternionRotate(VtPoint{1, 0, 0}, q).isNear(VtPoint{1, 0, 0}));
    EXPECT_TRUE(
        VtQuaternionRotate(VtPoint{0, 1, 0}, q).isNear(VtPoint{0, std::cos(0.5f), std::sin(0.5f)}));
}

TEST(RotationVector, ConversionsAndTheSmallAngleForm)
{
    float M[9];
    VtPoint v;
    rotationMatrixX(M, 0.5f);
    VtMatrix3fToRotationVector(M, v);
    EXPECT_TRUE(v.isNear(VtPoint{0.5f, 0, 0}));

    // A turn above pi comes back as the shorter turn the other way.
    rotationMatrixZ(M, 4.0f);
    VtMatrix3fToRotationVector(M, v);
    // 4 rad is more than pi, so the vector is 4 - 6.283 = -2.283 along Z, the same turn taken the
    // short way.
    EXPECT_TRUE(v.isNear(VtPoint{0, 0, 4.0f - 2.0f * kPi}));

    rotationMatrixZ(M, 0.001f);
    VtMatrix3fToRotationVector(M, v);
    VtQuaternion q;
    VtMatrix3fToQuaternion(M, q);
    // For a small angle the vector is twice the quaternion's vector part. At 0.001 rad, 2
    // sin(0.0005) is short by about 4e-11, less than the spacing of floats there.
    EXPECT_FLOAT_EQ(v.z, 2.0f * q.v.z);
    EXPECT_NEAR(v.z, 0.001f, 1e-7f);

    // Its length is about 1.39, below pi, so the same vector comes back.
    const VtPoint general = {0.3f, -0.8f, 1.1f};
    VtMatrix3fFromRotationVector(M, general);
    VtMatrix3fToRotationVector(M, v);
    EXPECT_TRUE(v.isNear(general));

    // A zero vector has no axis to normalize, and it must give the identity and not NaN.
    VtMatrix3fFromRotationVector(M, VtPoint{0, 0, 0});
    EXPECT_TRUE(isIdentityMatrix3(M));
    EXPECT_FLOAT_EQ(M[1], 0.0f);
}

TEST(Orthonormalize, BothMethodsRestoreANearbyRotation)
{
    const int xyz[3] = {1, 2, 3};
    const float t[3] = {0.3f, 0.6f, -1.0f};
    float R[9];
    VtMatrix3fFromEulerAngles(R, t, xyz);
    float disturbed[9];
    const float noise[9] = {0.01f, -0.02f, 0.005f, 0.0f, 0.015f, -0.01f, 0.02f, 0.0f, -0.015f};
    VtMatrix3fAdd(disturbed, R, noise);
    // Makes sure the noise is enough to fail the check, or passing it after the repair would prove
    // nothing.
    ASSERT_FALSE(VtMatrix3fIsOrthogonal(disturbed));

    using Method = void (*)(float*);
    for (Method method : {Method(VtMatrix3fOrthonormalize), Method(VtMatrix3fOrthonormalizeSeries)}) {
        float M[9];
        VtMatrix3fCopy(M, disturbed);
        method(M);
        EXPECT_TRUE(VtMatrix3fHasUnitRows(M));
        EXPECT_TRUE(VtMatrix3fIsOrthogonal(M));
        EXPECT_NEAR(VtMatrix3fDeterminant(M), 1.0f, 1e-4f);
        EXPECT_TRUE(matricesNear(M, R, 0.03f));
        // A rotation stays as it is.
        VtMatrix3fCopy(M, R);
        method(M);
        EXPECT_TRUE(matricesNear(M, R, 1e-5f));
    }

    VtCoordSystem C;
    C.setScalar(1.0f);
    C.setRotation(disturbed);
    C.setTranslation(VtPoint{1, 2, 3});
    EXPECT_EQ(&C.orthonormalize(), &C);
    EXPECT_TRUE(C.hasUnitAxes());
    EXPECT_TRUE(C.isOrthogonal());
    EXPECT_FLOAT_EQ(C(3, 2), 3.0f);
    float angles[3];
    C.getEulerAngles(angles, xyz);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(angles[k], t[k], 0.03f);
}

TEST(AngleHelpers, SineAtan2AndWrapping)
{
    // The second argument serves by its sign: a negative cosine picks pi - asin(s), here 150
    // degrees in place of 30.
    EXPECT_NEAR(VtAngleFromSine(0.5f, 1.0f), kPi / 6.0f, 1e-6f);
    EXPECT_NEAR(VtAngleFromSine(0.5f, -1.0f), kPi - kPi / 6.0f, 1e-6f);
    EXPECT_NEAR(VtAngleFromSine(1.5f, 1.0f), kHalfPi, 1e-6f);  // clamped

    float out = 0.0f;
    EXPECT_FLOAT_EQ(VtAtan2(out, 1.0f, -1.0f), 3.0f * kPi / 4.0f);
    EXPECT_FLOAT_EQ(out, 3.0f * kPi / 4.0f);

    EXPECT_NEAR(VtWrapAngleNear(0.0f, 7.0f), 7.0f - 2.0f * kPi, 1e-5f);
    // 0.5 + 2 pi = 6.78 is 3.22 from 10, just over pi, so a second turn is added: 13.07 is 3.07
    // away.
    EXPECT_NEAR(VtWrapAngleNear(10.0f, 0.5f), 0.5f + 4.0f * kPi, 1e-5f);
    EXPECT_FLOAT_EQ(VtWrapAngleNear(0.0f, 3.0f), 3.0f);
    // Far-off angles finish quickly and still land within pi.
    const float far = VtWrapAngleNear(1.0f, 1e9f);
    // At 1e9 neighbouring floats are 64 apart, so subtracting one turn at a time would change
    // nothing and never end.
    EXPECT_LE(std::fabs(far - 1.0f), kPi + 1e-4f);
    EXPECT_TRUE(std::isinf(VtWrapAngleNear(0.0f, INFINITY)));
}

}  // namespace
