#pragma once

#include "analysis/analysis_model.h"
#include "math/point.h"
#include "math/rigid_fit.h"

class AssignmentSolver;

// A hand of a problem: a frame from three hand markers, a wrist direction marker and four
// finger markers. Scaled once from one frame's markers (scaleExtraBody), it then gives per
// frame, in closed form, two wrist angles and the offsets of the four fingers from where
// they were at scaling (solveScaledExtraBody). Marker and variable ids are 1-based in the
// problem; markers[id - 1] and values[id - 1] are theirs.
struct HandBody
{
    VtPoint handReferencePoints[3] = {};  // the three hand markers in the hand's own frame
    int handMarkerIds[3] = {};
    int fingerMarkerIds[4] = {};
    int fingerVariableIds[12] = {};  // per finger x, y, z; all non-zero
    int wristMarkerId = 0;
    int pitchVariableId = 0;  // non-zero
    int yawVariableId = 0;    // 0: no yaw variable
    int bodyId = 0, ancestorBodyId = 0;
    int scaled = 0;
    VtPoint fingerReferencePoints[4] = {};  // saved at scaling
    VtPoint wristReferenceDirection = {};   // saved at scaling
};

// Saves the finger reference points and the wrist reference direction from this frame's
// markers and marks the hand scaled. A missing ancestor body ends the run.
void scaleExtraBody(const AnalysisModel& model, HandBody& hand, const Point* markers);

// Nothing until the hand is scaled. Then writes the pitch (and, with a yaw variable, the
// yaw) of the wrist marker against its reference direction and the twelve finger offsets:
// the measured fingers are matched with the reference points (assignment below 900), and a
// reference point without a match gives offsets of 0. assignment is the caller's scratch.
void solveScaledExtraBody(const AnalysisModel& model, const HandBody& hand, const Point* markers,
                          float* values, AssignmentSolver& assignment);

// --- Steps ---

// The frame of a point triple: origin (p0 + p1) / 2, x towards p1, z normal to x and
// p2 - origin, y = z x x.
RigidTransform threePointFrame(const Point& p0, const Point& p1, const Point& p2);
// The motion from the hand's reference triple to its markers' current positions.
RigidTransform handTransform(const HandBody& hand, const Point* markers);
// The four finger markers expressed in a, except the second, which is expressed in b.
void handPointsToLocal(const HandBody& hand, const RigidTransform& a, const RigidTransform& b,
                       const Point* markers, Point* out);
