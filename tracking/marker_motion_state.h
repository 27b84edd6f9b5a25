#pragma once

#include "math/point.h"

// Per-marker motion of the final marker positions: written by the Finish stage
// (computeIdentifiedMarkerPositions), read by the next frame's predictions, constraints and
// reassignment. Indexed by marker (0-based).
struct MarkerMotionState
{
    static constexpr int kSlots = 1700;

    Point finalPositions[kSlots];          // the frame's output
    bool visible[kSlots];
    Point previousFinalPositions[kSlots];  // the final position before the last update
    Point velocities[kSlots];              // units per frame, smoothed by 0.95
    bool velocityValid[kSlots];
    Point lastSolvedPositions[kSlots];     // of the last frame that had a solve
    bool lastSolved[kSlots];               // the marker was solved in that frame
    Point solvedVelocities[kSlots];
    bool solvedVelocityValid[kSlots];
};

// The run's state, all zero at start-up. Main thread only.
extern MarkerMotionState markerMotionState;
