#pragma once

#include "capture/glob.h"
#include "math/point.h"
#include "toolkit/array.h"

// Ray errors of the frame's globs against the solved marker points, and each problem's
// weighted RMS ray error.

// What the ray errors are measured and weighed with.
struct RayErrorSettings
{
    const VtDArray<VtPoint>& cameraPositions;  // projection centres, by camera index
    const VtDArray<float>& normalisedWeights;  // by run marker index
    int problemCount;
    float errorTolerance;  // CALIBRATION_ERROR, above 0
};

// Writes every glob's ray error: -1 for a glob without a marker (or whose marker has no
// point), else d^2 / (d + tolerance) with d the distance of its marker's point from its ray
// (0 for a ray through the point). errors becomes one entry per problem: the RMS of the
// errors of the globs whose marker it owns (markerProblemMap, -1 none), each squared error
// weighed by the marker's normalised weight; 0 for a problem without such globs. errors
// keeps its block when its count does not change.
void globRayErrorsByProblem(VtDArray<float>& errors, GlobLists& globLists,
                            const VtDArray<VtPoint>& markerPoints,
                            const VtDArray<int>& markerProblemMap,
                            const RayErrorSettings& settings);

// As above, returning the errors.
VtDArray<float> globRayErrorsByProblem(GlobLists& globLists,
                                       const VtDArray<VtPoint>& markerPoints,
                                       const VtDArray<int>& markerProblemMap,
                                       const RayErrorSettings& settings);
