#pragma once

#include "analysis/analysis_model.h"
#include "params/problem.h"

// A standing human analysis model for the closed-form solves, y up, x to the subject's left,
// z forward, identity rest rotations; ids 1 to 17 in the order of the human graphic model
// fixture (hips, back, left upper leg, ..., head). With a pose of hip, leg, arm and hand
// angles it gives the openloop markers that such a body carries.

namespace posed_human {

enum Body
{
    Hips = 1, Back, LeftUpperLeg, LeftLowerLeg, LeftFoot, RightUpperLeg, RightLowerLeg,
    RightFoot, LeftShoulder, LeftUpperArm, LeftLowerArm, LeftHand, RightShoulder,
    RightUpperArm, RightLowerArm, RightHand, Head,
    MidTorso, LeftClub, RightClub,  // closedloop model only
    BodyCount = RightClub
};

// Joint angles (radians) of a pose; per-axis triples about x, y, z.
struct Pose
{
    float hips[3] = {};  // the hips rotation (rebuilt in y-z-x order)
    Point hipPosition = {0, 38, 0};
    float hip[2][3] = {};  // left, right hip joints (z-y-x)
    float knee[2] = {};
    float arm[2][3] = {};  // left, right shoulder joints (z-y-x)
    float elbow[2] = {};
    float hand[2][3] = {};  // hand relative to the lower arm (y-x-z)
};

// Fills an empty model with the standing body, identity poses. The closedloop model adds
// a mid torso between the back and the shoulders and head, and a club in the left hand's
// frame (its right body in the right hand at the same place).
void buildModel(AnalysisModel& model, bool closedloop = false);

// An openloop problem naming the model's bodies: USE_HANDS, knee and ankle offsets, toe
// offsets, 18 markers, 43 variables.
void setupOpenloop(Problem& problem);

// A closedloop problem naming the closedloop model's bodies: back and mid-back points, foot
// marker positions, ELBOW_X_OFFSET 2; 22 markers, 55 variables. Its club chain is set by
// fitClubToHands.
void setupClosedloop(Problem& problem);
// The club chain of a club held at the two hands' origins as the pose places them (the club
// in the left hand's frame, the club marker on it).
void fitClubToHands(const AnalysisModel& model, const Pose& pose, Problem& problem);

// The world pose of every body for the pose (index by body id; entry 0 the root).
void bodyPoses(const AnalysisModel& model, const Pose& pose, RigidTransform* out);

// Markers 1 to 18 of the openloop layout for the pose (markers[0] is marker 1); markers
// beyond 18 are left as they are.
void openloopMarkers(const AnalysisModel& model, const Problem& problem, const Pose& pose,
                     Point* markers);

// Markers 1 to 22 of the closedloop layout for the pose, the club fitted to its hands.
void closedloopMarkers(const AnalysisModel& model, const Problem& problem, const Pose& pose,
                       Point* markers);

// Where a body-local point lies for the pose.
Point worldPoint(const AnalysisModel& model, const Pose& pose, int body, const Point& local);

} // namespace posed_human
