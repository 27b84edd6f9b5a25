#pragma once

#include "math/point.h"
#include "math/rigid_fit.h"

// Two-bone limb chains: a root frame placed from three measured points and, per
// arm, the bend of the middle joint by the law of cosines and the upper bone's
// orientation. Single precision, row-vector convention; 3x3 matrices are nine
// floats, row-major. Outputs must not share storage with inputs.
//
// Nothing here detects degenerate geometry: a bone with no extent in the Y-Z
// plane or coincident points give non-finite outputs. Unreachable targets give
// a straight or fully bent joint (the cosine is limited to [-1, 1]).

// W = H^T S; E = t - V W. S, t: the root's rotation and translation; H, V: the
// hand rotation and hand offset.
void limbEndOffset(const float* S, ConstPointRef t, const float* H, ConstPointRef V, float* W,
                   PointRef E);

// Bend of the middle joint for the hand end E, the shoulder-side target Y, the
// upper point U, the lower bone L and the root point J. Writes the bend about
// X to angle and returns f, the angle between the two bones' Y-Z projections
// (0 for a fully stretched chain, pi for a fully folded one).
float limbBendAngle(ConstPointRef E, ConstPointRef Y, ConstPointRef U, ConstPointRef L,
                    ConstPointRef J, float& angle);

// One arm by triangle fit, for the root S, t, the arm's H, V, L, U, K, J and the
// targets X and Y: writes the upper bone's rotation and translation, the lower
// bone's rotation and the bend angle (transformBetweenPointTriples of the arm
// triangle).
void solveArm(const float* S, ConstPointRef t, const float* H, ConstPointRef V, ConstPointRef L,
              ConstPointRef U, ConstPointRef K, ConstPointRef J, ConstPointRef X, ConstPointRef Y,
              float* upperRotation, PointRef upperTranslation, float* lowerRotation,
              float& angle);

// One arm with twist, for the root S, t, the arm's H, V, L, U, K and the targets
// Z and Y: writes W and E (as limbEndOffset), the bend angle and the upper
// bone's rotation, which takes the local arm plane onto the measured one.
void solveArmTwist(const float* S, ConstPointRef t, const float* H, ConstPointRef V,
                   ConstPointRef L, ConstPointRef U, ConstPointRef K, ConstPointRef Z,
                   ConstPointRef Y, float* W, PointRef E, float& angle, float* upperRotation);

// Constant geometry of a two-armed chain (arm 1 and arm 2) and its root. A
// plain record: the fields lie in this order.
struct ArmPairChain
{
    Point extra1, extra2;  // two further points of the arm model, carried for its owner; unread here
    Point U1, U2;          // upper point: the upper bone's far end in the root frame
    Point L1, L2;          // lower bone vector
    Point V1, V2;          // hand offset (from the hand to the grip)
    float H1[9], H2[9];    // hand rotation
    Point reference[3];    // three points of the root in its own frame
    Point K1, K2;          // side point: (x, 0, 0) and (-x, 0, 0)
    Point J1, J2;          // root point of the upper bone

    void setPoints(ConstPointRef V1, ConstPointRef V2, ConstPointRef L1, ConstPointRef L2,
                   ConstPointRef U1, ConstPointRef U2, ConstPointRef extra1,
                   ConstPointRef extra2);
    void setEndPoints(ConstPointRef L1, ConstPointRef L2);
    void setHandRotations(const float* H1, const float* H2);
    // Nine floats holding three points; stored in reverse point order.
    void setBaseRotation(const float* points);
    // K1 = (x, 0, 0), K2 = (-x, 0, 0), J1 = A, J2 = B.
    void setReference(ConstPointRef A, ConstPointRef B, float x);

    // E = t - V W for arm 1 / arm 2 (limbEndOffset; W is discarded).
    void firstArmOffset(const float* S, ConstPointRef t, PointRef E) const;
    void secondArmOffset(const float* S, ConstPointRef t, PointRef E) const;
    // Root rotation S and translation t: transformBetweenPointTriples from the
    // reference triangle onto (P1, P2, P3).
    void rotateRoot(ConstPointRef P1, ConstPointRef P2, ConstPointRef P3, float* S,
                    PointRef t) const;
    // rotateRoot, then solveArm for arm 1 (targets X1, Y1) and arm 2 (X2, Y2).
    void solveBothArms(ConstPointRef P1, ConstPointRef P2, ConstPointRef P3, ConstPointRef X1,
                       ConstPointRef X2, ConstPointRef Y1, ConstPointRef Y2, float* S, PointRef t,
                       float* upperRotation1, PointRef upperTranslation1, float* lowerRotation1,
                       float& angle1, float* upperRotation2, PointRef upperTranslation2,
                       float* lowerRotation2, float& angle2) const;
    // solveArmTwist for arm 1 (targets Z1, Y1) and arm 2 (Z2, Y2) under the root S, t.
    void solveBothArmsTwist(const float* S, ConstPointRef t, ConstPointRef Z1, ConstPointRef Z2,
                            ConstPointRef Y1, ConstPointRef Y2, float* W1, PointRef E1,
                            float& angle1, float* upperRotation1, float* W2, PointRef E2,
                            float& angle2, float* upperRotation2) const;
};
