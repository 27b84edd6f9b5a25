#pragma once

#include "analysis/analysis_model.h"
#include "params/human_body_ids.h"
#include "params/problem.h"

// The closed-form solve of the human problem types (openloop, closedloop): the fixed marker
// layout is matched body by body from the hips outwards, each step writing its body's pose
// into the model's pose cache and its joint angles into fixed system-variable slots.
// Rotations are row-vector matrices (a pose maps a local p to p R + t); "R v" below is the
// matrix-times-column product, which expresses a world direction in the pose's frame.
// Angles are radians. A value that comes out non-finite (coincident or missing markers) is
// not written: its variable keeps the value it had. Closedloop problems place the club from
// its marker and the wrists and solve both arms through the problem's arm-pair chain (a copy
// per call: the hands' slides set its lower bones).

// Solves one frame. markers holds the problem's markerCount positions (marker 1 first),
// values its sysVarCount variables (variable 1 first). A body missing from the chain ends
// the run (AnalysisModel::requirePose).
void solveHumanModel(AnalysisModel& model, const Problem& problem, const Point* markers,
                     float* values);

// --- Steps ---

// Hips from the hip markers A, B, the reference point E and the hips-local point P:
// writes the three (scaled) hip angles about x, y, z, the rotation rebuilt from them and
// the hip position H.
struct HipFrame
{
    float angles[3];
    float rotation[9];
    Point position;
};
HipFrame solveHipFrame(const ProblemTypeParams& params, const Point& A, const Point& B,
                       const Point& E, const Point& P);

// Leg bodies and joint-marker offsets along the segment x axes.
struct LegBodies
{
    int upper, lower, foot;
};
struct LegAngles
{
    float hip[3];  // about x, y, z
    float knee;
};
// Turns the upper leg towards the knee marker and bends the knee towards the ankle target;
// the upper leg's pose rotation becomes the corrected one.
LegAngles solveLeg(AnalysisModel& model, const LegBodies& leg, const Point& knee,
                   const Point& ankleTarget, float kneeOffset, float ankleOffset);

// Pitch (about x) and yaw (about y) of the foot towards the toe marker, for the toe offset
// in the foot frame; the foot's pose rotation becomes Rx(pitch) Ry(yaw) R.
struct FootAngles
{
    float pitch, yaw;
};
FootAngles solveFoot(AnalysisModel& model, int foot, const Point& toeOffset, const Point& toe);

// Turns the shoulder body (pose rotation R, joint S) towards the target for the offset in
// its frame; returns the angles about y and z, the pose rotation becomes Rz Ry R.
struct ShoulderAngles
{
    float y, z;
};
ShoulderAngles solveShoulder(AnalysisModel& model, int shoulder, const Point& target,
                             const Point& offset);

// Two-segment arm: the shoulder joint S, the elbow marker, the wrist point, the upper-arm
// rotation, the lower-arm rest rotation, U (lower-arm origin in the upper-arm frame), the
// elbow marker offset along x and F (wrist point in the lower-arm frame). Gives the elbow
// angle and the correction rotation that the upper-arm rotation takes on the left.
struct ArmInputs
{
    Point shoulder, elbowMarker, wrist;
    const float* upperRotation;
    const float* lowerRestRotation;
    Point lowerOrigin;  // U
    float elbowOffset;
    Point wristInLower;  // F
};
struct ArmSolution
{
    float elbow;
    float correction[9];
};
ArmSolution solveHumanArm(const ArmInputs& arm);

// Hand angles about x, y, z from the wrist and hand markers and the lower-arm rotation;
// of the two equivalent triples the one nearer to 0.
void solveHand(float* angles, const Point& wristMarker, const Point& handMarker,
               const float* lowerRotation);

// atan2(a, b) and atan2(b, a) of the normalised pair.
float planeAngle(float a, float b);
float planeAngleSwapped(float a, float b);
