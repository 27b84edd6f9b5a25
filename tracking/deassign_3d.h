#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "tracking/cost_matrices.h"
#include "tracking/marker_result_table.h"
#include "tracking/row_candidate_lists.h"

// "3D Deassign", the Identify stage's step after the per-camera assignment pipeline: every
// marker with a 3-D prediction is scored against it under a Gaussian model. An improbable
// marker loses rays (a three-ray marker may drop its farthest one; otherwise it keeps at
// most the ray nearest its prediction and hands the others to free markers that expect
// them), then claims in each camera without a ray the glob that fits its prediction best.
// Every marker's prediction cost (a negative log-likelihood) is left in nll. Main thread;
// allocation-free.

// The frame's values the step reads besides its arrays.
struct DeassignLimits
{
    int markerCount = 0;
    float reasonableCost = 0.0f;  // T: a cost below it is plausible
    float errorTolerance = 0.0f;  // e; rays of one marker agree within e^2
};

// Works on the marker ray table (rows of calibration.cameraCount cells), the glob lists'
// marker ids and the table's points, ray counts, errors and ray records together. While
// settling (the re-initialisation countdown runs), and for markers without a 3-D prediction,
// nothing changes and nll is 0; keep-labels markers are left alone and their nll is not
// written.
void deassignInconsistentRays(float* nll, const Point* predicted, const bool* has3D,
                              const float* variances, const Glob_t** rayTable, GlobLists& globs,
                              const CostMatrices& matrices, const RowCandidateLists& rowLists,
                              bool settling, const int* keepLabels, const Dlt_t& calibration,
                              MarkerResultTable& table, const DeassignLimits& limits);

// --- Steps ---

// L(v): the logarithm of an approximation of 1 / sqrt(2 pi v), from the hardware reciprocal
// square root refined by one Newton step.
float logGaussianNormaliser(float variance);
// The prediction cost of a distance d (d2 = d^2) for variance v: with the robust distance
// r = d2 / (d + e), r^2 / (2 v) - L(v).
float predictionCost(float d2, float variance, float e);
// The prediction cost of the ray from origin along unit direction for a marker predicted at p.
float rayPredictionCost(ConstPointRef p, ConstPointRef origin, ConstPointRef direction,
                        float variance, float e);
