#pragma once

#include "analysis/analysis_model.h"
#include "params/human_body_ids.h"
#include "params/problem.h"

// Automatic scaling of the human model: while it runs, each frame measures marker distances
// and rescales the model's rest translations one segment at a time, from the torso
// outwards, each segment once (its scaled flag keeps it from being touched again). The
// poses read are those of the previous frame's solve. Diagnostics go to the standard error
// stream. A square root of a non-positive number or a chain without length skips that
// segment in this frame; it is scaled in a later one.

// One step for a human problem. markers holds the problem's positions (marker 1 first),
// rayCounts per marker the cameras that saw it (seen: at least 2). Sets
// model.scalingFinished; returns TORSO_REFERENCE_LENGTH when it is not above 0, else 0.
// Ends the run with "The shoulder offsets are too large" when the shoulder locals put the
// shoulder marker farther from its joint than the measured distance allows.
float scaleHumanModel(AnalysisModel& model, const Problem& problem, const Point* markers,
                      const int* rayCounts);

// --- Steps ---

// The frame's markers and which of them count as seen.
struct ScalingMarkers
{
    const Point* positions;
    const int* rayCounts;
    int count;

    // Marker number (from 1) seen by at least two cameras; 0 and numbers outside the
    // problem are never seen.
    bool seen(int number) const
    {
        return number >= 1 && number <= count && rayCounts[number - 1] >= 2;
    }
    const Point& operator[](int number) const { return positions[number - 1]; }
};

// The lower leg (foot body up to its parent) and then the upper leg; ankleMarker 0 with foot
// marker positions. True once the lower leg is done.
bool scaleLeg(AnalysisModel& model, const ProblemTypeParams& params, const ScalingMarkers& m,
              int foot, int kneeMarker, int ankleMarker, bool hipsSeen);

struct ArmScaling
{
    int shoulder, upperArm, lowerArm, hand;
    int shoulderMarker, elbowMarker;
    int handMarkers[3];  // 0 entries are skipped
    Point shoulderLocals;
};
// The forearm, the upper arm or the shoulder, whichever is next; true once the forearm is
// done.
bool scaleArm(AnalysisModel& model, const ProblemTypeParams& params, const ScalingMarkers& m,
              const ArmScaling& arm);

// Scales the torso (the bodies from the left shoulder's parent up to the hips) by the
// distance from the hips to the head markers' midpoint over referenceLength; once.
void scaleTorso(AnalysisModel& model, const HumanBodyIds& ids, const ScalingMarkers& m,
                float referenceLength);
