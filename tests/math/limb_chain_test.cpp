/*
 * Checks the geometry of a two-bone limb: the bend of its middle joint from the law of cosines,
 * the end point left after taking off the hand offset, and the bone rotations that fit the limb to
 * measured points. Vectors are rows, multiplied as v R. The small functions are tested first with
 * hand-worked values; later tests use them, with transformBetweenPointTriples, to build the
 * expected results of solveArm, solveArmTwist and ArmPairChain. The chain keeps state, so its set
 * calls come before the solving ones.
 */
#include "math/limb_chain.h"

#include "math/coord_system.h"
#include "math/point_expect.h"
#include "math/point_triples.h"
#include "math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const float kPi = static_cast<float>(M_PI);

// Bones of length 1 each in the Y-Z plane, root at the origin: the chain
// reaches from distance 0 (folded) to 2 (straight).
TEST(LimbBendAngle, LawOfCosinesWithLimitedCosine)
{
    struct Case
    {
        const char* name;
        Point E, U, L;
        float f, angle;
    };
    // With bones of length 1, cos f = (d * d - 2) / 2 for a target at distance d. At d = sqrt(2)
    // this is 0, so f = pi/2; d = 3 gives 3.5, limited to 1, so f = 0; d = 0 gives -1, so f = pi.
    // The angle is the straight bend less f, which is -f while both bones point down.
    const Point down = {0, -1, 0};
    const Case cases[] = {
        {"straight at full reach", {0, -2, 0}, down, down, 0.0f, 0.0f},
        {"target beyond reach acts as full reach", {0, -3, 0}, down, down, 0.0f, 0.0f},
        {"right angle", {1, -1, 0}, down, down, kPi / 2, -kPi / 2},
        {"target nearer than the shortest reach folds fully", {0, 0, 0}, down, down, kPi, -kPi},
        // The upper bone points along -Z: a = -pi/2, and the straight bend is b - a.
        {"upper bone along -Z at full reach", {0, 0, -2}, {0, 0, -1}, down, 0.0f, kPi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float angle = 99.0f;
        const float f = limbBendAngle(c.E, Point{0, 0, 0}, c.U, c.L, Point{0, 0, 0}, angle);
        EXPECT_NEAR(c.f, f, 1e-5f);
        EXPECT_NEAR(c.angle, angle, 1e-5f);
    }
}

// The offset is turned and then subtracted: E = t - V W, with W equal to S here because H is the
// identity. So (1, 2, 3) - (0, 1, 0) = (1, 1, 3).
TEST(LimbEndOffset, HandOffsetTurnedByRootAndHand)
{
    float S[9], H[9], W[9];
    rotationMatrixZ(S, kPi / 2);
    identityMatrix3(H);
    Point E;
    limbEndOffset(S, Point{1, 2, 3}, H, Point{1, 0, 0}, W, E);
    expectMatrixNear(S, W, 1e-6f);
    // (1, 0, 0) Z(90) = (0, 1, 0).
    expectPointNear({1, 1, 3}, E, 1e-6f);
}

TEST(ArmPairChain, SetUpStoresTheGeometry)
{
    ArmPairChain chain;
    // The points go in as pairs, V, L, U and extra, first arm before second; a different number in
    // each exposes a swap. setEndPoints further down writes the L pair again.
    chain.setPoints(Point{1, 0, 0}, Point{2, 0, 0}, Point{3, 0, 0}, Point{4, 0, 0},
                    Point{5, 0, 0}, Point{6, 0, 0}, Point{7, 0, 0}, Point{8, 0, 0});
    EXPECT_EQ(1.0f, chain.V1.x);
    EXPECT_EQ(2.0f, chain.V2.x);
    EXPECT_EQ(3.0f, chain.L1.x);
    EXPECT_EQ(4.0f, chain.L2.x);
    EXPECT_EQ(5.0f, chain.U1.x);
    EXPECT_EQ(6.0f, chain.U2.x);
    EXPECT_EQ(7.0f, chain.extra1.x);
    EXPECT_EQ(8.0f, chain.extra2.x);
    chain.setEndPoints(Point{0, 9, 0}, Point{0, 10, 0});
    EXPECT_EQ(9.0f, chain.L1.y);
    EXPECT_EQ(10.0f, chain.L2.y);

    // Three points as x, y, z. The chain stores them last to first, so whoever matches
    // reference[i] to a measured point has to keep that reversal in mind.
    const float triangle[9] = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    chain.setBaseRotation(triangle);
    EXPECT_EQ(3.0f, chain.reference[0].x);
    EXPECT_EQ(2.0f, chain.reference[1].x);
    EXPECT_EQ(1.0f, chain.reference[2].x);

    chain.setReference(Point{0, 1, 0}, Point{0, 2, 0}, 0.2f);
    expectPointNear({0.2f, 0, 0}, chain.K1, 0.0f);
    expectPointNear({-0.2f, 0, 0}, chain.K2, 0.0f);
    EXPECT_EQ(1.0f, chain.J1.y);
    EXPECT_EQ(2.0f, chain.J2.y);

    float H1[9], H2[9];
    rotationMatrixX(H1, 0.1f);
    rotationMatrixY(H2, 0.2f);
    chain.setHandRotations(H1, H2);
    expectMatrixNear(H1, chain.H1, 0.0f);
    expectMatrixNear(H2, chain.H2, 0.0f);

    // The arm offsets use each arm's own hand rotation and offset.
    float S[9], W[9];
    rotationMatrixZ(S, 0.3f);
    Point E1, E2, expected;
    // S and the position are the same for both arms, so E1 and E2 differ through the hand rotation
    // and the offset, (1, 0, 0) against (2, 0, 0).
    chain.firstArmOffset(S, Point{1, 1, 1}, E1);
    limbEndOffset(S, Point{1, 1, 1}, H1, chain.V1, W, expected);
    expectPointNear(expected, E1, 0.0f);
    chain.secondArmOffset(S, Point{1, 1, 1}, E2);
    limbEndOffset(S, Point{1, 1, 1}, H2, chain.V2, W, expected);
    expectPointNear(expected, E2, 0.0f);
}

// The pose transformBetweenPointTriples gives for the two triples.
RigidTransform tripleTransform(const Point (&target)[3], const Point (&source)[3])
{
    RigidTransform T;
    transformBetweenPointTriples(T, target, source);
    return T;
}

TEST(RotateRoot, CarriesTheReferenceTriangleOntoTheMeasuredOne)
{
    ArmPairChain chain;
    const float triangle[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    chain.setBaseRotation(triangle);
    float S[9];
    Point t;
    chain.rotateRoot(Point{4, 0, 0}, Point{0, 5, 0}, Point{0, 0, 6}, S, t);
    // The reference triangle holds the points in reverse order.
    const RigidTransform T =
        tripleTransform({{4, 0, 0}, {0, 5, 0}, {0, 0, 6}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}});
    expectMatrixNear(T.R, S, 0.0f);
    expectPointNear(T.t, t, 0.0f);

    // A rigidly moved reference triangle gives that motion, in a program that sets up
    // nothing.
    float R[9];
    rotationMatrixZ(R, 0.9f);
    const Point shift = {1, 1, 2};
    // Moving the stored points themselves keeps the pairing right whatever their order, so the
    // known R and shift must come back.
    chain.rotateRoot(moved(chain.reference[0], R, shift), moved(chain.reference[1], R, shift),
                     moved(chain.reference[2], R, shift), S, t);
    expectMatrixNear(R, S);
    expectPointNear(shift, t);
}

TEST(SolveArm, FitsTheBentArmTriangle)
{
    float S[9], H[9];
    identityMatrix3(S);
    identityMatrix3(H);
    const Point t = {0, -1, -1}, V = {0, 0, 0};
    const Point L = {0, -1, 0}, U = {0, -1, 0}, K = {0.2f, 0, 0}, J = {0, 0, 0};
    const Point X = {1, 2, 3}, Y = {0, 0, 0};
    float upper[9], lower[9], angle;
    Point upperT;
    solveArm(S, t, H, V, L, U, K, J, X, Y, upper, upperT, lower, angle);

    // E = t, at distance sqrt(2) from Y: a right angle at the middle joint.
    EXPECT_NEAR(-kPi / 2, angle, 1e-5f);
    // Targets E, Y, X; sources e1 = L X(angle) + U = (0, 0, 1) + (0, -1, 0), J, q1 = K + U.
    Point e1;
    float bend[9];
    rotationMatrixX(bend, angle);
    multiplyVectorMatrix3(e1, L, bend);
    e1.add(U);
    // The two triangles differ in shape: |X - Y| is sqrt(14), but q1 lies about 1.02 from J. No
    // rigid motion maps the points exactly, so the test compares with the fitted pose and not with
    // the targets.
    const RigidTransform T = tripleTransform({t, Y, X}, {e1, J, {0.2f, -1, 0}});
    expectPointNear({0, -1, 1}, e1, 1e-6f);
    EXPECT_TRUE(std::isfinite(upper[0] + upperT.x));
    expectMatrixNear(T.R, upper, 0.0f);
    expectPointNear(T.t, upperT, 0.0f);

    float B[9], BR[9], expectedLower[9];
    const float* R = T.R;
    // Lower bone: W (B R)^T with W = identity.
    rotationMatrixX(B, angle);
    // Multiplied out, lower * B * R = W: the lower bone, the bend and the upper bone together give
    // the hand's total turn.
    multiplyMatrix3(BR, B, R);
    transposeMatrix3(expectedLower, BR);
    expectMatrixNear(expectedLower, lower, 1e-6f);
}

// The upper bone's rotation takes the local arm plane (bent by the solved
// angle) onto the measured one: unit(L X(angle) + U) maps onto unit(E - Z).
TEST(SolveArmTwist, TurnsTheLocalArmPlaneOntoTheMeasuredOne)
{
    float S[9], H[9];
    rotationMatrixZ(S, 0.4f);
    rotationMatrixX(H, 0.3f);
    // The target is within reach: the bones are about 1.02 and 1.01 long and E lies 1.2 to 1.5
    // from Z, so the cosine is not limited and the arm is really bent.
    const Point t = {0.3f, -1.2f, 0.5f}, V = {0.1f, 0, 0};
    const Point L = {0.1f, -1, 0.2f}, U = {0.05f, -1, 0.1f}, K = {0.3f, 0, 0};
    const Point Z = {0, 0, 0}, Y = {0.5f, 0.5f, 0.2f};
    float W[9], upper[9], angle;
    Point E;
    solveArmTwist(S, t, H, V, L, U, K, Z, Y, W, E, angle, upper);

    float Wexpected[9];
    Point Eexpected;
    limbEndOffset(S, t, H, V, Wexpected, Eexpected);
    expectMatrixNear(Wexpected, W, 0.0f);
    expectPointNear(Eexpected, E, 0.0f);
    float unusedAngle;
    limbBendAngle(E, Z, U, L, Point{0, 0, 0}, unusedAngle);
    EXPECT_EQ(unusedAngle, angle);

    // Orthogonality alone would also admit a mirror image; the determinant of 1 rules that out.
    EXPECT_NEAR(1.0f, VtMatrix3fDeterminant(upper), 1e-5f);
    EXPECT_TRUE(VtMatrix3fIsOrthogonal(upper));
    float X[9];
    rotationMatrixX(X, angle);
    Point local, mapped;
    multiplyVectorMatrix3(local, L, X);
    local.add(U);
    local.scale(1.0f / std::sqrt(pointDot(local, local)));
    multiplyVectorMatrix3(mapped, local, upper);
    Point measured = E;
    measured.subtract(Z);
    measured.scale(1.0f / std::sqrt(pointDot(measured, measured)));
    expectPointNear(measured, mapped, 1e-5f);
}

TEST(SolveBothArms, SolvesEachArmWithItsOwnGeometry)
{
    ArmPairChain chain;
    const Point down = {0, -1, 0};
    chain.setPoints(Point{0, 0, 0}, Point{0, 0, 0}, down, down, down, down, Point{0, 0, 0},
                    Point{0, 0, 0});
    float I[9];
    identityMatrix3(I);
    chain.setHandRotations(I, I);
    const float triangle[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    chain.setBaseRotation(triangle);
    chain.setReference(Point{0.1f, 0, 0}, Point{-0.1f, 0, 0}, 0.2f);

    float S[9], u1[9], l1[9], u2[9], l2[9], a1, a2;
    Point t, ut1, ut2;
    // The first three points fix the root, which comes back in S and t; then come the X pair, the
    // Y pair and the outputs of arm 1 and arm 2.
    chain.solveBothArms(Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}, Point{1, 1, 1},
                        Point{2, 2, 2}, Point{0.5f, 0, 0}, Point{0, 0.5f, 0}, S, t, u1, ut1, l1,
                        a1, u2, ut2, l2, a2);
    // Arm 2 is solveArm with its side point (-0.2, 0, 0), its target X2 and the root S, t.
    float u2expected[9], l2expected[9], a2expected;
    Point ut2expected;
    solveArm(S, t, chain.H2, chain.V2, chain.L2, chain.U2, chain.K2, chain.J2, Point{2, 2, 2},
             Point{0, 0.5f, 0}, u2expected, ut2expected, l2expected, a2expected);
    expectMatrixNear(u2expected, u2, 0.0f);
    expectPointNear(ut2expected, ut2, 0.0f);
    EXPECT_EQ(a2expected, a2);
    // A sum is finite only when its terms are, so one check covers them.
    EXPECT_TRUE(std::isfinite(u1[0] + ut1.x + l1[0] + a1 + u2[0] + ut2.x));

    float W1[9], W2[9], r1[9], r2[9], b1, b2;
    Point E1, E2;
    // This form takes the root as input instead of solving it. The end point at distance 2
    // stretches both bones straight, and the last two input points, on opposite sides, tell the
    // arms apart.
    chain.solveBothArmsTwist(I, Point{0, -2, 0}, Point{0, 0, 0}, Point{0, 0, 0},
                             Point{1, 0, 0}, Point{-1, 0, 0}, W1, E1, b1, r1, W2, E2, b2, r2);
    float Rexpected[9], Wunused[9], bexpected;
    Point Eunused;
    solveArmTwist(I, Point{0, -2, 0}, I, chain.V2, chain.L2, chain.U2, chain.K2,
                  Point{0, 0, 0}, Point{-1, 0, 0}, Wunused, Eunused, bexpected, Rexpected);
    expectMatrixNear(Rexpected, r2, 0.0f);
    EXPECT_EQ(bexpected, b2);
}

}  // namespace
