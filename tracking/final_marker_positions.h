#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "math/rays_to_position.h"
#include "tracking/marker_motion_state.h"
#include "tracking/marker_result_table.h"

// The Finish stage's final marker positions: from the identified globs, the constrained
// points of the Calc Marker stage and, when the frame had a solve, the solved marker
// positions, with the velocities the next frame extrapolates from. Main thread only.

// Updates the motion state of markers 0 .. markerCount - 1. solved (with solvedFlags) is
// null for a frame without a solve; k = frameNow - frameOfLastSolve frames (at least 1)
// lie between two solves. A marker with a new point takes it as final position (velocity
// from the move, 0.95-smoothed and blended with the solved velocity over k frames, unless it
// was not visible or the settling countdown runs); a visible marker without a new point in
// a frame without a solve keeps its position with velocity 0; any other marker is lost
// (not visible, zero position and velocity). variances are per marker.
void computeIdentifiedMarkerPositions(MarkerMotionState& state, const MarkerResultTable& table,
                                      const GlobLists& globs, const float* variances,
                                      const Dlt_t& calibration, const Point* solved,
                                      const bool* solvedFlags, const Point* constrained,
                                      const bool* constrainedFlags, int frameNow,
                                      int frameOfLastSolve, int settlingCountdown,
                                      float calibrationError, int markerCount);

// --- Steps ---

// One marker's final point from n rays (sums in calculator): the prior is the solved point,
// or the mean of solved and constrained when the velocity is valid; the rays' point is
// pulled towards it with weight calibrationError 0.01 / (n sqrt(variance)) and then, with a
// valid velocity, averaged with the constrained point (a weight that is not finite gives the
// prior for the rays' point). No rays: the prior.
void solveFinalMarkerPoint(Point& out, int n, const Point& constrained, const Point& solved,
                           bool velocityValid, const VtRaysToPositionCalculator& calculator,
                           float variance, float calibrationError);
