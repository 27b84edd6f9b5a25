/*
 * Solves the pose of two-bone limbs whose hand rotation is known. limbEndOffset steps back from
 * the root by the turned hand offset to find the limb's end E, limbBendAngle turns the distance
 * from E to the shoulder-side target into a bend about X, and solveArm or solveArmTwist then
 * orients the upper bone by matching the bent local geometry to the targets. ArmPairChain keeps
 * the constants of two arms and hands them to these functions; its solving methods are const, so
 * the setters for the fields they read have to run first. The arms share nothing but the root
 * pose.
 */
#include "math/limb_chain.h"

#include "math/coord_system.h"
#include "math/point_triples.h"
#include "math/rotation.h"

#include <cmath>

namespace {

void copyPoint(PointRef out, ConstPointRef p)
{
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
}

// a / |a| in single precision.
Point unit(const Point& a)
{
    // A zero vector gives 0 / 0 in each component, so callers need a vector with some length.
    const float l = std::sqrt(pointDot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// Rows a, b, c.
void setRows(float* M, const Point& a, const Point& b, const Point& c)
{
    M[0] = a.x, M[1] = a.y, M[2] = a.z;
    M[3] = b.x, M[4] = b.y, M[5] = b.z;
    M[6] = c.x, M[7] = c.y, M[8] = c.z;
}

// Frame with the rows u, n x u, n where n = unit(u x w).
void planeFrame(float* F, const Point& u, const Point& w)
{
    // u must already have unit length: n is normalised here, but n x u has length 1 only if u has.
    // w merely fixes the plane and the side n points to, so it needs neither unit length nor a
    // right angle to u. If w is parallel to u, the cross product is zero and no plane is defined.
    Point n0, nu;
    pointCross(n0, u, w);
    const Point n = unit(n0);
    pointCross(nu, n, u);
    setRows(F, u, nu, n);
}

}  // namespace

// W is the rotation for which H W = S, because the transpose of a rotation is its inverse; H must
// therefore be a pure rotation. V W is then the hand offset seen in the frame of t. With H and S
// the identity, t = (10, 0, 0) and V = (0, 2, 0), the end is (10, -2, 0).
void limbEndOffset(const float* rootRotation, ConstPointRef rootTranslation, const float* handRotation,
                   ConstPointRef handOffset, float* endRotation, PointRef armEnd)
{
    float Ht[9];
    transposeMatrix3(Ht, handRotation);
    multiplyMatrix3(endRotation, Ht, rootRotation);
    Point VW;
    multiplyVectorMatrix3(VW, handOffset, endRotation);
    armEnd[0] = rootTranslation[0] - VW.x;
    armEnd[1] = rootTranslation[1] - VW.y;
    armEnd[2] = rootTranslation[2] - VW.z;
}

// Turning about X changes only Y and Z, so the joint is solved as a planar triangle: D2 = tx^2 + g
// + o + 2 r h cos f. For an upper bone (0, -3, 0), a lower bone (0, -4, 0) and D2 = 25, c = (25 -
// 9 - 16) / 24 = 0, so f is pi/2, and with a = b = 0 the angle is -pi/2.
float limbBendAngle(ConstPointRef armEnd, ConstPointRef rootTarget, ConstPointRef upperPoint,
                    ConstPointRef lowerBone, ConstPointRef rootPoint, float& angle)
{
    const float ex = armEnd[0] - rootTarget[0], ey = armEnd[1] - rootTarget[1], ez = armEnd[2] - rootTarget[2];
    const float D2 = ex * ex + ey * ey + ez * ez;

    // Upper bone in the Y-Z plane.
    const float dy = upperPoint[1] - rootPoint[1], dz = upperPoint[2] - rootPoint[2];
    const float g = dy * dy + dz * dz;
    const float h = std::sqrt(g);
    // Both projections are measured from -Y towards +Z, so a bone along -Y has angle 0. a and b
    // must keep the same zero and sense, since only their difference enters the result.
    const float a = std::atan2(dz / h, -dy / h);

    // Lower bone in the Y-Z plane.
    const float o = lowerBone[1] * lowerBone[1] + lowerBone[2] * lowerBone[2];
    const float r = std::sqrt(o);
    const float b = std::atan2(lowerBone[2] / r, -lowerBone[1] / r);

    // The x parts of both bones add up whatever the bend is, so their squared sum comes off D2
    // before the planar law of cosines applies.
    const float tx = (upperPoint[0] - rootPoint[0]) + lowerBone[0];
    float c = (D2 - g - (tx * tx + o)) / (2.0f * r * h);
    // The negated test also catches NaN, which a plain c > 1 would let through. With h = 3, r = 4,
    // tx = 0 and D2 = 100, c is 75 / 24 and becomes 1, a straight joint.
    if (!(c <= 1.0f))
        c = 1.0f;
    const float f = clampedAcos(c);
    // Solves b - angle = a + f. As an arc cosine f is not negative, so of the two mirror-image
    // bends that reach the target the same one is picked each time.
    angle = b - f - a;
    return f;
}

void solveArm(const float* rootRotation, ConstPointRef rootTranslation, const float* handRotation,
              ConstPointRef handOffset, ConstPointRef lowerBone, ConstPointRef upperPoint,
              ConstPointRef sidePoint, ConstPointRef rootPoint, ConstPointRef sideTarget,
              ConstPointRef rootTarget, float* upperRotation, PointRef upperTranslation, float* lowerRotation,
              float& angle)
{
    float W[9];
    Point E;
    limbEndOffset(rootRotation, rootTranslation, handRotation, handOffset, W, E);
    limbBendAngle(E, rootTarget, upperPoint, lowerBone, rootPoint, angle);

    float B[9];
    rotationMatrixX(B, angle);
    // e1 and q1 are the hand end and the side point in the upper bone's frame. Only the lower bone
    // takes the bend; K is added to U unturned.
    Point e1;
    multiplyVectorMatrix3(e1, lowerBone, B);
    e1.add(upperPoint);
    Point q1 = toPoint(sidePoint);
    q1.add(upperPoint);

    // The triples pair up by index, so both lists must keep the same order. For a reachable target
    // the bend has already made e1 as far from J as E is from Y, so that side of the two triangles
    // agrees in length.
    const Point target[3] = {E, toPoint(rootTarget), toPoint(sideTarget)};
    const Point source[3] = {e1, toPoint(rootPoint), q1};
    RigidTransform T;
    transformBetweenPointTriples(T, target, source);
    copyMatrix3(upperRotation, T.R);
    copyPoint(upperTranslation, T.t);

    // Lower bone: W (B R_T)^T.
    float BR[9], BRt[9];
    // The lower rotation, B and the upper rotation multiply to W. Transposing B R_T inverts it,
    // which leaves the lower bone's share.
    multiplyMatrix3(BR, B, T.R);
    transposeMatrix3(BRt, BR);
    multiplyMatrix3(lowerRotation, W, BRt);
}

void solveArmTwist(const float* rootRotation, ConstPointRef rootTranslation, const float* handRotation,
                   ConstPointRef handOffset, ConstPointRef lowerBone, ConstPointRef upperPoint,
                   ConstPointRef sidePoint, ConstPointRef rootTarget, ConstPointRef planeTarget,
                   float* endRotation, PointRef armEnd, float& angle, float* upperRotation)
{
    limbEndOffset(rootRotation, rootTranslation, handRotation, handOffset, endRotation, armEnd);
    const Point end = toPoint(armEnd.v);
    // The origin serves as the root point J, so U is taken as the whole upper bone vector.
    limbBendAngle(end, rootTarget, upperPoint, lowerBone, Point{0.0f, 0.0f, 0.0f}, angle);

    // Local arm plane.
    float X[9];
    rotationMatrixX(X, angle);
    Point l, k;
    multiplyVectorMatrix3(l, lowerBone, X);
    l.add(upperPoint);
    // Unlike in solveArm, the side point turns with the bend before U is added.
    multiplyVectorMatrix3(k, sidePoint, X);
    k.add(upperPoint);
    float F1[9];
    planeFrame(F1, unit(l), unit(k));

    // Measured arm plane.
    Point w1 = end, w2 = toPoint(planeTarget);
    // Subtracting the shoulder-side target makes both vectors directions from the shoulder, as l
    // and k are directions from the local origin.
    w1.subtract(rootTarget);
    w2.subtract(rootTarget);
    float F2[9];
    planeFrame(F2, unit(w1), unit(w2));

    float F1t[9];
    transposeMatrix3(F1t, F1);
    // F1^T takes the rows of F1 to the coordinate axes and F2 takes the axes to its own rows, so
    // each row of F1 lands on the same row of F2. This relies on F1 being orthonormal.
    multiplyMatrix3(upperRotation, F1t, F2);
}

// --- ArmPairChain -----------------------------------------------------------------

void ArmPairChain::setPoints(ConstPointRef v1, ConstPointRef v2, ConstPointRef l1,
                             ConstPointRef l2, ConstPointRef u1, ConstPointRef u2,
                             ConstPointRef e1, ConstPointRef e2)
{
    V1 = toPoint(v1);
    V2 = toPoint(v2);
    L1 = toPoint(l1);
    L2 = toPoint(l2);
    U1 = toPoint(u1);
    U2 = toPoint(u2);
    extra1 = toPoint(e1);
    extra2 = toPoint(e2);
}

// Replaces the lower bones alone. Call it after setPoints, which overwrites L1 and L2 as well.
void ArmPairChain::setEndPoints(ConstPointRef l1, ConstPointRef l2)
{
    L1 = toPoint(l1);
    L2 = toPoint(l2);
}

void ArmPairChain::setHandRotations(const float* h1, const float* h2)
{
    copyMatrix3(H1, h1);
    copyMatrix3(H2, h2);
}

// The last three floats become reference[0], so rotateRoot pairs measured1 with the third point
// given here and measured3 with the first.
void ArmPairChain::setBaseRotation(const float* points)
{
    for (int i = 0; i < 3; ++i)
        reference[i] = toPoint(points + 3 * (2 - i));
}

void ArmPairChain::setReference(ConstPointRef A, ConstPointRef B, float x)
{
    K1.set(x, 0.0f, 0.0f);
    K2.set(-x, 0.0f, 0.0f);
    J1 = toPoint(A);
    J2 = toPoint(B);
}

// Depends on H1 and V1 alone; no bone length or bend enters, so the other fields may still be
// unset.
void ArmPairChain::firstArmOffset(const float* rootRotation, ConstPointRef rootTranslation,
                                  PointRef armEnd) const
{
    float W[9];
    limbEndOffset(rootRotation, rootTranslation, H1, V1, W, armEnd);
}

void ArmPairChain::secondArmOffset(const float* rootRotation, ConstPointRef rootTranslation,
                                   PointRef armEnd) const
{
    float W[9];
    limbEndOffset(rootRotation, rootTranslation, H2, V2, W, armEnd);
}

void ArmPairChain::rotateRoot(ConstPointRef measured1, ConstPointRef measured2, ConstPointRef measured3,
                              float* rootRotation, PointRef rootTranslation) const
{
    const Point target[3] = {toPoint(measured1), toPoint(measured2), toPoint(measured3)};
    RigidTransform T;
    transformBetweenPointTriples(T, target, reference);
    copyMatrix3(rootRotation, T.R);
    copyPoint(rootTranslation, T.t);
}

void ArmPairChain::solveBothArms(ConstPointRef measured1, ConstPointRef measured2, ConstPointRef measured3,
                                 ConstPointRef sideTarget1, ConstPointRef sideTarget2,
                                 ConstPointRef rootTarget1, ConstPointRef rootTarget2, float* rootRotation,
                                 PointRef rootTranslation, float* upperRotation1, PointRef upperTranslation1,
                                 float* lowerRotation1, float& angle1, float* upperRotation2,
                                 PointRef upperTranslation2, float* lowerRotation2, float& angle2) const
{
    rotateRoot(measured1, measured2, measured3, rootRotation, rootTranslation);
    // solveArm reads the root pose that rotateRoot has just written, so the fit has to come before
    // both arms.
    const Point root = toPoint(rootTranslation.v);
    solveArm(rootRotation, root, H1, V1, L1, U1, K1, J1, sideTarget1, rootTarget1, upperRotation1,
             upperTranslation1, lowerRotation1, angle1);
    solveArm(rootRotation, root, H2, V2, L2, U2, K2, J2, sideTarget2, rootTarget2, upperRotation2,
             upperTranslation2, lowerRotation2, angle2);
}

// Takes the root pose as given and reads neither reference nor J1 and J2, so setBaseRotation is
// not needed for this path. K1 and K2 still come from setReference.
void ArmPairChain::solveBothArmsTwist(const float* rootRotation, ConstPointRef rootTranslation,
                                      ConstPointRef rootTarget1, ConstPointRef rootTarget2,
                                      ConstPointRef planeTarget1, ConstPointRef planeTarget2,
                                      float* endRotation1, PointRef armEnd1, float& angle1,
                                      float* upperRotation1, float* endRotation2, PointRef armEnd2,
                                      float& angle2, float* upperRotation2) const
{
    solveArmTwist(rootRotation, rootTranslation, H1, V1, L1, U1, K1, rootTarget1, planeTarget1,
                  endRotation1, armEnd1, angle1, upperRotation1);
    solveArmTwist(rootRotation, rootTranslation, H2, V2, L2, U2, K2, rootTarget2, planeTarget2,
                  endRotation2, armEnd2, angle2, upperRotation2);
}
