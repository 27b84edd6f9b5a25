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

// The letters below are those of the chain's formulas: S, t the root's
// rotation and translation; H, V the hand rotation and hand offset; L the lower
// bone vector; U the upper point; K the side point; J the root point of the
// upper bone; W the hand end's rotation and E the hand end.

// W = H^T S; E = t - V W.
void limbEndOffset(const float* rootRotation, ConstPointRef rootTranslation, const float* handRotation,
                   ConstPointRef handOffset, float* endRotation, PointRef armEnd);

// Bend of the middle joint for the hand end armEnd (E), the shoulder-side
// target rootTarget (Y), the upper point U, the lower bone L and the root
// point J. Writes the bend about X to angle and returns f, the angle between
// the two bones' Y-Z projections (0 for a fully stretched chain, pi for a fully
// folded one).
float limbBendAngle(ConstPointRef armEnd, ConstPointRef rootTarget, ConstPointRef upperPoint,
                    ConstPointRef lowerBone, ConstPointRef rootPoint, float& angle);

// One arm by triangle fit, for the root S, t, the arm's H, V, L, U, K, J and the
// targets sideTarget (X, matched by U + K) and rootTarget (Y, matched by J):
// writes the upper bone's rotation and translation, the lower bone's rotation
// and the bend angle (transformBetweenPointTriples of the arm triangle).
void solveArm(const float* rootRotation, ConstPointRef rootTranslation, const float* handRotation,
              ConstPointRef handOffset, ConstPointRef lowerBone, ConstPointRef upperPoint,
              ConstPointRef sidePoint, ConstPointRef rootPoint, ConstPointRef sideTarget,
              ConstPointRef rootTarget, float* upperRotation, PointRef upperTranslation,
              float* lowerRotation, float& angle);

// One arm with twist, for the root S, t, the arm's H, V, L, U, K and the targets
// rootTarget (Z, the bend's shoulder-side target) and planeTarget (Y, which
// with it spans the measured arm plane): writes W and E (as limbEndOffset), the
// bend angle and the upper bone's rotation, which takes the local arm plane
// onto the measured one.
void solveArmTwist(const float* rootRotation, ConstPointRef rootTranslation, const float* handRotation,
                   ConstPointRef handOffset, ConstPointRef lowerBone, ConstPointRef upperPoint,
                   ConstPointRef sidePoint, ConstPointRef rootTarget, ConstPointRef planeTarget,
                   float* endRotation, PointRef armEnd, float& angle, float* upperRotation);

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
    void firstArmOffset(const float* rootRotation, ConstPointRef rootTranslation, PointRef armEnd) const;
    void secondArmOffset(const float* rootRotation, ConstPointRef rootTranslation, PointRef armEnd) const;
    // Root rotation S and translation t: transformBetweenPointTriples from the
    // reference triangle onto the three measured root points.
    void rotateRoot(ConstPointRef measured1, ConstPointRef measured2, ConstPointRef measured3,
                    float* rootRotation, PointRef rootTranslation) const;
    // rotateRoot, then solveArm for arm 1 (targets sideTarget1, rootTarget1) and
    // arm 2 (sideTarget2, rootTarget2).
    void solveBothArms(ConstPointRef measured1, ConstPointRef measured2, ConstPointRef measured3,
                       ConstPointRef sideTarget1, ConstPointRef sideTarget2, ConstPointRef rootTarget1,
                       ConstPointRef rootTarget2, float* rootRotation, PointRef rootTranslation,
                       float* upperRotation1, PointRef upperTranslation1, float* lowerRotation1,
                       float& angle1, float* upperRotation2, PointRef upperTranslation2,
                       float* lowerRotation2, float& angle2) const;
    // solveArmTwist for arm 1 (targets rootTarget1, planeTarget1) and arm 2
    // (rootTarget2, planeTarget2) under the root S, t.
    void solveBothArmsTwist(const float* rootRotation, ConstPointRef rootTranslation, ConstPointRef rootTarget1,
                            ConstPointRef rootTarget2, ConstPointRef planeTarget1, ConstPointRef planeTarget2,
                            float* endRotation1, PointRef armEnd1, float& angle1, float* upperRotation1,
                            float* endRotation2, PointRef armEnd2, float& angle2,
                            float* upperRotation2) const;
};
