#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "tracking/marker_result_table.h"
#include "tracking/point_cost_function.h"

// The marker prediction cost of pattern identification: how well a marker's observations
// agree with its predicted position, as the negative log-likelihood of a Gaussian around the
// prediction relative to the statistics threshold, weighted by 1 - 0.6^n for n rays.

// What the cost reads; the run loop fills it before each pattern pass. Nothing is owned;
// every array is indexed by marker (0-based).
struct MarkerPredCostData
{
    const Point* predictedPositions = nullptr;
    const unsigned char* predictedValid = nullptr;  // nonzero: the prediction exists
    const float* variances = nullptr;               // Gaussian variance s2 per marker
    const MarkerResultTable* results = nullptr;     // points, ray counts, one-ray records
    // The marker ray table: row m starts at rayTable + m * rayTableStride and holds one glob
    // pointer per camera of the calibration.
    const Glob_t* const* rayTable = nullptr;
    int rayTableStride = 0;
    const Dlt_t* calibration = nullptr;
    float errorTolerance = 0.0f;                    // t, softens the distances
    float statsThreshold = 0.0f;                    // T, the frame's statistics threshold
};

class MarkerPredCostFunction : public PointCostFunctionInterface, public MarkerPredCostData
{
public:
    MarkerPredCostFunction() = default;
    explicit MarkerPredCostFunction(const MarkerPredCostData& data) : MarkerPredCostData(data) {}

    // Null without a valid prediction; otherwise (E - T) x (1 - 0.6^n). E uses the
    // reconstructed point for n >= 2 (or, when that is not below T, the point of the rays
    // nearest to the prediction, computed on a copy), the one ray's line for n = 1, and the
    // Gaussian's base alone for no rays. Reads only; safe from concurrent worker jobs.
    VtNullable<float> cost(int markerIndex) const override;
};

// --- Steps ---

// 0.5 ln(2 pi s2), through a reciprocal square root refined by one Newton step.
float gaussianBase(float variance);
// 0.5 / s2 x d^2 + base with the softened distance d = D / (sqrt(D) + t) of the squared
// distance D.
float gaussianEnergy(float squaredDistance, float variance, float tolerance, float base);
