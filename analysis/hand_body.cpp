/*
 * Turns a hand's markers into wrist angles and finger offsets in closed form. Scaling and solving
 * both build the same two transforms, T for the hand and q for T composed with the path from its
 * body to the ancestor, and read markers in them. Scaling stores the results in the HandBody as
 * references; solving measures again and writes the differences. The wrist angles have to come
 * before the fingers, because one finger is measured in a frame turned by them.
 */
#include "analysis/hand_body.h"

#include "math/coord_system.h"
#include "math/rotation.h"
#include "tracking/sparse_assignment_solver.h"

#include <cmath>

namespace {

// Only measured fingers nearer than this to a reference point can match it.
constexpr float kFingerMatchThreshold = 900.0f;

// a / |a| through a reciprocal square root refined by one Newton step.
Point unit(const Point& a)
{
    // The Newton step leaves an exact root alone: s = 4 and r = 0.5 give 0.5 * 1.0. A zero vector
    // yields NaN components.
    const float s = pointDot(a, a);
    float r = 1.0f / std::sqrt(s);
    r = r * (1.5f - 0.5f * s * r * r);
    return {a.x * r, a.y * r, a.z * r};
}

Point sub(const Point& a, const Point& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Point marker(const Point* markers, int id)
{
    return markers[id - 1];
}

// The hand's transform and the composed one of its body relative to the ancestor.
void handFrames(const AnalysisModel& model, const HandBody& hand, const Point* markers,
                RigidTransform& T, RigidTransform& q)
{
    T = handTransform(hand, markers);
    RigidTransform B;
    bodyTransformToAncestor(B, model, hand.bodyId, hand.ancestorBodyId);
    q.compose(B, T);
}

} // namespace

// For p0 = (0,0,0), p1 = (2,0,0), p2 = (1,1,0) the origin is (1,0,0) and R is the identity; the
// axes are its rows. The points must not lie on one line, or z has no direction.
RigidTransform threePointFrame(const Point& p0, const Point& p1, const Point& p2)
{
    RigidTransform out;
    pointMidpoint(out.t, p0, p1);
    const Point x = unit(sub(p1, p0));
    Point z, y;
    pointCross(z, x, sub(p2, out.t));
    z = unit(z);
    pointCross(y, z, x);
    y = unit(y);
    out.R[0] = x.x, out.R[1] = x.y, out.R[2] = x.z;
    out.R[3] = y.x, out.R[4] = y.y, out.R[5] = y.z;
    out.R[6] = z.x, out.R[7] = z.y, out.R[8] = z.z;
    return out;
}

RigidTransform handTransform(const HandBody& hand, const Point* markers)
{
    const VtPoint* r = hand.handReferencePoints;
    const RigidTransform reference = threePointFrame(toPoint(r[0]), toPoint(r[1]), toPoint(r[2]));
    const int* ids = hand.handMarkerIds;
    const RigidTransform measured = threePointFrame(marker(markers, ids[0]),
                                                    marker(markers, ids[1]),
                                                    marker(markers, ids[2]));
    RigidTransform inverse, out;
    inverse.setInverse(reference);
    out.compose(inverse, measured);
    return out;
}

void handPointsToLocal(const HandBody& hand, const RigidTransform& a, const RigidTransform& b,
                       const Point* markers, Point* out)
{
    for (int i = 0; i < 4; ++i)
        RigidTransform::toLocal(out[i], i == 1 ? b : a, marker(markers, hand.fingerMarkerIds[i]));
}

void scaleExtraBody(const AnalysisModel& model, HandBody& hand, const Point* markers)
{
    RigidTransform T, q;
    handFrames(model, hand, markers, T, q);
    Point fingers[4];
    handPointsToLocal(hand, T, q, markers, fingers);
    for (int i = 0; i < 4; ++i) hand.fingerReferencePoints[i] = toVtPoint(fingers[i]);
    RigidTransform::toLocal(hand.wristReferenceDirection, q, marker(markers, hand.wristMarkerId));
    hand.scaled = 1;
}

void solveScaledExtraBody(const AnalysisModel& model, const HandBody& hand, const Point* markers,
                          float* values, AssignmentSolver& assignment)
{
    if (!hand.scaled) return;
    RigidTransform T, q;
    handFrames(model, hand, markers, T, q);
    Point v;
    RigidTransform::toLocal(v, q, marker(markers, hand.wristMarkerId));
    const VtPoint& r = hand.wristReferenceDirection;
    float yaw = 0.0f;
    if (hand.yawVariableId != 0) {
        yaw = std::atan2(v.x, v.z) - std::atan2(r.x, r.z);
        values[hand.yawVariableId - 1] = yaw;
    }
    // The negated horizontal length puts both angles in the half-plane behind the axis. A
    // reference (0,1,-1) has 3pi/4 and a marker at (0,1,0) has pi/2, so pitch is -pi/4.
    const float pitch = std::atan2(v.y, -std::sqrt(v.x * v.x + v.z * v.z)) -
                        std::atan2(r.y, -std::sqrt(r.x * r.x + r.z * r.z));
    values[hand.pitchVariableId - 1] = pitch;

    // W is q turned by the angles just found. With the markers used for scaling both angles are 0
    // and W equals q, so the second finger falls on its own reference point.
    RigidTransform W;
    float X[9], Y[9], XY[9];
    rotationMatrixX(X, pitch);
    rotationMatrixY(Y, yaw);
    multiplyMatrix3(XY, X, Y);
    multiplyMatrix3(W.R, XY, q.R);
    W.t = q.t;

    Point measured[4];
    handPointsToLocal(hand, T, W, markers, measured);
    float distances[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            distances[4 * i + j] = pointDistance(measured[i], hand.fingerReferencePoints[j]);
    int match[4];
    assignment.solveDenseAssignment(distances, 4, 4, match, kFingerMatchThreshold);

    // Slots start at the reference points, so one that no measured finger claims keeps a
    // difference of 0 below.
    Point slots[4];
    for (int k = 0; k < 4; ++k) slots[k] = toPoint(hand.fingerReferencePoints[k]);
    for (int i = 0; i < 4; ++i)
        if (match[i] >= 0) slots[match[i]] = measured[i];
    // Variables are grouped by reference finger, not by marker: c = 7 is the y offset of slot 2,
    // whichever marker was matched to it.
    for (int c = 0; c < 12; ++c) {
        const int k = c / 3, axis = c % 3;
        values[hand.fingerVariableIds[c] - 1] =
            (&slots[k].x)[axis] - (&hand.fingerReferencePoints[k].x)[axis];
    }
}
