#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/function.h"

// Per-marker numbers drawn from the tracker's motion history: the prediction variance sigma^2
// of every marker (the square of half its search radius), used by the 3-D cost terms of the
// Identify stage, and the weights of every marker's point and single ray in the pose solve.
// Main thread; allocation-free, no state of its own.
//
// Per-marker arrays hold at least markerCount entries. problemErrors holds one fit error per
// problem (problemFitErrors, tracking/marker_fit.h) and problemOfMarker the problem index of
// every marker; a marker outside problemOfMarker or the error array counts as error 0.

// sigma^2 per marker into variances; returns the smoothed error x: the calibration error e,
// or (e + rho) / 2 with the marker radius rho set. A marker of a problem with error E <= 0 gets 1 /
// w; otherwise, with s the length of its valid solved velocity (3 when not valid) and d = 0.3 s
// plus 0.5 s, 0.25 s or 0.125 s for a last ray count of 0, 1 or 2, r = E / w + x + d and sigma^2 =
// r^2 / 4. Weights below kMinMarkerWeight count as that floor.
float computePredictionRadii(float* variances, int markerCount,
                             const VtDArray<float>& problemErrors,
                             const VtDArray<int>& problemOfMarker, const float* markerWeights,
                             const Point* solvedVelocities, float calibrationError,
                             const bool* solvedVelocityValid, const int* lastRayCounts,
                             const VtNullable<float>& markerRadius);

// The solve weights of every marker: the variance of computePredictionRadii plus, when the
// last solve is a >= 2 frames back and the marker was solved then, the spread of its point
// about the extrapolated solved position; then finishSolveWeights. pointWeights gets every
// marker's value, rayWeights only those of markers with exactly one ray.
void computeSolveWeights(float* pointWeights, float* rayWeights,
                         const VtDArray<float>& problemErrors,
                         const VtDArray<int>& problemOfMarker, const Point* markerPoints,
                         const bool* pointFlags, float calibrationError, const int* rayCounts,
                         int framesSinceSolve, const float* markerWeights, int markerCount,
                         const VtNullable<float>& markerRadius,
                         const Point* lastSolvedPositions, const bool* lastSolved,
                         const Point* solvedVelocities, const bool* solvedVelocityValid,
                         const int* lastRayCounts);

// Smallest marker weight the variances divide by; a weight of 0 would give an infinite
// variance.
constexpr float kMinMarkerWeight = 1e-6f;

// --- Steps ---

// The last step of computeSolveWeights, for n = rayCounts[i] and V = variances[i]:
// q = (n w + 0.5 / (sqrt(V) + 1)) / (n + 1) is the point weight; one ray with a point gives
// q / 2 to both, one ray without a point gives ray weight q and point weight 0; no ray and no
// point gives point weight 0.
void finishSolveWeights(float* pointWeights, float* rayWeights, const float* variances,
                        const int* rayCounts, const float* markerWeights, int markerCount,
                        const bool* pointFlags);

// The problem error of marker i (0 outside the arrays).
float markerProblemError(int i, const VtDArray<float>& problemErrors,
                         const VtDArray<int>& problemOfMarker);
