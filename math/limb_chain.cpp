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
    Point n0, nu;
    pointCross(n0, u, w);
    const Point n = unit(n0);
    pointCross(nu, n, u);
    setRows(F, u, nu, n);
}

}  // namespace

void limbEndOffset(const float* S, ConstPointRef t, const float* H, ConstPointRef V, float* W,
                   PointRef E)
{
    float Ht[9];
    transposeMatrix3(Ht, H);
    multiplyMatrix3(W, Ht, S);
    Point VW;
    multiplyVectorMatrix3(VW, V, W);
    E[0] = t[0] - VW.x;
    E[1] = t[1] - VW.y;
    E[2] = t[2] - VW.z;
}

float limbBendAngle(ConstPointRef E, ConstPointRef Y, ConstPointRef U, ConstPointRef L,
                    ConstPointRef J, float& angle)
{
    const float ex = E[0] - Y[0], ey = E[1] - Y[1], ez = E[2] - Y[2];
    const float D2 = ex * ex + ey * ey + ez * ez;

    // Upper bone in the Y-Z plane.
    const float dy = U[1] - J[1], dz = U[2] - J[2];
    const float g = dy * dy + dz * dz;
    const float h = std::sqrt(g);
    const float a = std::atan2(dz / h, -dy / h);

    // Lower bone in the Y-Z plane.
    const float o = L[1] * L[1] + L[2] * L[2];
    const float r = std::sqrt(o);
    const float b = std::atan2(L[2] / r, -L[1] / r);

    const float tx = (U[0] - J[0]) + L[0];
    float c = (D2 - g - (tx * tx + o)) / (2.0f * r * h);
    if (!(c <= 1.0f))
        c = 1.0f;
    const float f = clampedAcos(c);
    angle = b - f - a;
    return f;
}

void solveArm(const float* S, ConstPointRef t, const float* H, ConstPointRef V, ConstPointRef L,
              ConstPointRef U, ConstPointRef K, ConstPointRef J, ConstPointRef X, ConstPointRef Y,
              float* upperRotation, PointRef upperTranslation, float* lowerRotation, float& angle)
{
    float W[9];
    Point E;
    limbEndOffset(S, t, H, V, W, E);
    limbBendAngle(E, Y, U, L, J, angle);

    float B[9];
    rotationMatrixX(B, angle);
    Point e1;
    multiplyVectorMatrix3(e1, L, B);
    e1.add(U);
    Point q1 = toPoint(K);
    q1.add(U);

    const Point target[3] = {E, toPoint(Y), toPoint(X)};
    const Point source[3] = {e1, toPoint(J), q1};
    RigidTransform T;
    transformBetweenPointTriples(T, target, source);
    copyMatrix3(upperRotation, T.R);
    copyPoint(upperTranslation, T.t);

    // Lower bone: W (B R_T)^T.
    float BR[9], BRt[9];
    multiplyMatrix3(BR, B, T.R);
    transposeMatrix3(BRt, BR);
    multiplyMatrix3(lowerRotation, W, BRt);
}

void solveArmTwist(const float* S, ConstPointRef t, const float* H, ConstPointRef V,
                   ConstPointRef L, ConstPointRef U, ConstPointRef K, ConstPointRef Z,
                   ConstPointRef Y, float* W, PointRef E, float& angle, float* upperRotation)
{
    limbEndOffset(S, t, H, V, W, E);
    const Point end = toPoint(E.v);
    limbBendAngle(end, Z, U, L, Point{0.0f, 0.0f, 0.0f}, angle);

    // Local arm plane.
    float X[9];
    rotationMatrixX(X, angle);
    Point l, k;
    multiplyVectorMatrix3(l, L, X);
    l.add(U);
    multiplyVectorMatrix3(k, K, X);
    k.add(U);
    float F1[9];
    planeFrame(F1, unit(l), unit(k));

    // Measured arm plane.
    Point w1 = end, w2 = toPoint(Y);
    w1.subtract(Z);
    w2.subtract(Z);
    float F2[9];
    planeFrame(F2, unit(w1), unit(w2));

    float F1t[9];
    transposeMatrix3(F1t, F1);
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

void ArmPairChain::firstArmOffset(const float* S, ConstPointRef t, PointRef E) const
{
    float W[9];
    limbEndOffset(S, t, H1, V1, W, E);
}

void ArmPairChain::secondArmOffset(const float* S, ConstPointRef t, PointRef E) const
{
    float W[9];
    limbEndOffset(S, t, H2, V2, W, E);
}

void ArmPairChain::rotateRoot(ConstPointRef P1, ConstPointRef P2, ConstPointRef P3, float* S,
                              PointRef t) const
{
    const Point target[3] = {toPoint(P1), toPoint(P2), toPoint(P3)};
    RigidTransform T;
    transformBetweenPointTriples(T, target, reference);
    copyMatrix3(S, T.R);
    copyPoint(t, T.t);
}

void ArmPairChain::solveBothArms(ConstPointRef P1, ConstPointRef P2, ConstPointRef P3,
                                 ConstPointRef X1, ConstPointRef X2, ConstPointRef Y1,
                                 ConstPointRef Y2, float* S, PointRef t, float* upperRotation1,
                                 PointRef upperTranslation1, float* lowerRotation1,
                                 float& angle1, float* upperRotation2,
                                 PointRef upperTranslation2, float* lowerRotation2,
                                 float& angle2) const
{
    rotateRoot(P1, P2, P3, S, t);
    const Point root = toPoint(t.v);
    solveArm(S, root, H1, V1, L1, U1, K1, J1, X1, Y1, upperRotation1, upperTranslation1,
             lowerRotation1, angle1);
    solveArm(S, root, H2, V2, L2, U2, K2, J2, X2, Y2, upperRotation2, upperTranslation2,
             lowerRotation2, angle2);
}

void ArmPairChain::solveBothArmsTwist(const float* S, ConstPointRef t, ConstPointRef Z1,
                                      ConstPointRef Z2, ConstPointRef Y1, ConstPointRef Y2,
                                      float* W1, PointRef E1, float& angle1,
                                      float* upperRotation1, float* W2, PointRef E2,
                                      float& angle2, float* upperRotation2) const
{
    solveArmTwist(S, t, H1, V1, L1, U1, K1, Z1, Y1, W1, E1, angle1, upperRotation1);
    solveArmTwist(S, t, H2, V2, L2, U2, K2, Z2, Y2, W2, E2, angle2, upperRotation2);
}
