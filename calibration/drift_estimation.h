#pragma once

#include "calibration/calibration_drift.h"
#include "calibration/tracker_calibration.h"
#include "math/point.h"
#include "math/rays_to_position.h"
#include "toolkit/array.h"
#include "toolkit/function.h"

// Drift estimation: from one frame's identified rays and reconstructed markers, picks the
// camera whose rays miss their markers worst and searches the rotation offset that makes
// its rays agree with those of the other cameras (Powell's direction-set method). Single
// precision, main thread, one camera per frame. Nothing is reported: degenerate input gives
// numbers, and a search whose error is not finite, or that does not settle, is rejected.

// The identified rays of one frame, per camera index.
struct DriftRays
{
    VtDArray<VtDArray<VtPoint>> directions; // unit world direction of every identified glob
    VtDArray<VtDArray<int>> markerIds;      // its marker id (same order and count)
};

// The frame's 3-D markers, per marker id (0-based).
struct DriftMarkers
{
    VtDArray<VtPoint> positions; // (0, 0, 0) when not reconstructed
    VtDArray<int> rayCounts;     // a position is valid only when its count is above 1
};

// Snapshot of the camera geometry of a calibration, per camera index.
struct CameraGeometry
{
    CameraGeometry() = default;
    // Copies position, lineOfSight, xAxis and yAxis of every camera of calibration.
    explicit CameraGeometry(const Dlt_t& calibration);
    // The same into this snapshot; its arrays reallocate only when they are too small.
    void assign(const Dlt_t& calibration);

    VtDArray<VtPoint> positions;
    VtDArray<VtPoint> lineOfSight;
    VtDArray<VtPoint> xAxis;
    VtDArray<VtPoint> yAxis;
};

// The error that the drift search minimises for one camera: how far its rotated glob rays
// pass from the points that the other cameras' rays and the glob's ray give together, plus
// rotationWeight times the squared angles. The referenced arrays must outlive it.
struct CameraRotationError
{
    // Builds markerRays from the rays of every camera except cameraIndex.
    CameraRotationError(int markerCount, const VtDArray<VtPoint>& cameraPositions,
                        const DriftRays& rays, const VtDArray<VtPoint>& globRays,
                        const VtDArray<int>& globMarkerIds, const VtDArray<int>& usableGlobs,
                        int cameraIndex, float rotationWeight);
    // The same, building markerRays in markerRayBuffer's block, which it takes over (a caller
    // that keeps the buffer from frame to frame moves markerRays back out afterwards).
    CameraRotationError(int markerCount, const VtDArray<VtPoint>& cameraPositions,
                        const DriftRays& rays, const VtDArray<VtPoint>& globRays,
                        const VtDArray<int>& globMarkerIds, const VtDArray<int>& usableGlobs,
                        int cameraIndex, float rotationWeight,
                        VtDArray<VtRaysToPositionCalculator>&& markerRayBuffer);

    // The error of the offset; allocation-free.
    float evaluate(const VhCalibrationDrift::RotationOffset& offset) const;
    // The residual of every usable glob for the offset, in order, without the penalty.
    VtDArray<float> residuals(const VhCalibrationDrift::RotationOffset& offset) const;
    // The same into result, resized to the usable glob count.
    void residuals(const VhCalibrationDrift::RotationOffset& offset, VtDArray<float>& result) const;

    int markerCount;
    const VtDArray<VtPoint>& cameraPositions;
    const DriftRays& rays;
    const VtDArray<VtPoint>& globRays;    // every glob's direction from the base geometry
    const VtDArray<int>& globMarkerIds;   // -1 when unidentified
    const VtDArray<int>& usableGlobs;     // indices of the globs that take part
    int cameraIndex;
    float rotationWeight;                 // 1000 in the tracker
    VtDArray<VtRaysToPositionCalculator> markerRays; // per marker id, the other cameras' rays
};

// The function a line search minimises: error of a point of the minimiser's dimension.
using PowellErrorFunction = VtFunctionRef<float(const VtArray<float>&)>;

// State of one direction-set minimisation over n parameters.
struct PowellMinimiser
{
    // Every array sized n (trial, steps and start zero); directions the n unit axes.
    explicit PowellMinimiser(int n);
    // Back to the state the constructor gives, in the same arrays (no allocation when n is
    // their size already).
    void reset(int n);

    VtDArray<float> trial;                  // scratch point of the line search
    VtDArray<float> steps;                  // initial step along each direction
    VtDArray<VtDArray<float>> directions;   // the direction set
    VtDArray<float> start;                  // the point at the start of an iteration
    int maxIterations = 0;                  // 0: no limit; negative: no search
    float tolerance = 1e-4f;                // stop threshold of travel and bracket width
    bool verbose = false;                   // print the trace to the standard output
    // Smallest step a direction keeps: a direction whose line search moves less, or fails,
    // records this step. powellMinimise sets it to its tolerance.
    float minStep = 0.0f;
};

// Offset found by powellMinimise; zero when rejected.
struct RotationEstimate
{
    VhCalibrationDrift::RotationOffset offset;
    bool rejected;
};

// Camera picked by selectDriftedCamera; none (index 0) when no camera has drifted.
struct DriftedCameraChoice
{
    int cameraIndex;
    bool none;
};

// Result of a whole estimate: camera number (1-based) and its new offset, or none.
struct CameraDriftEstimate
{
    int cameraNumber; // 1-based
    VhCalibrationDrift::RotationOffset offset;
    bool none;
};

// What a whole estimate reads of one frame, per camera index: the cameras' projection
// centres, the identified rays and the markers they reconstruct.
struct DriftObservations
{
    const VtDArray<VtPoint>& cameraPositions;
    const DriftRays& rays;
    const DriftMarkers& markers;
};

// Weights of a whole estimate.
struct DriftEstimateOptions
{
    float rotationWeight = 1000.0f; // penalty on the squared angles
    float threshold = 0.1f;         // a median ray-marker distance below it is no drift
};

// The glob marker ids (-1 unidentified) and image points of the chosen camera index, filled
// by the caller into the arrays it is given; false when that camera cannot be searched (the
// estimate is then none).
using DriftGlobSource =
    VtFunctionRef<bool(int cameraIndex, VtDArray<int>& markerIds, VtDArray<VtPoint2D>& points)>;

// Buffers of selectDriftedCamera, kept by its caller from frame to frame. They only grow (to
// the largest identified ray count of a camera), so a frame allocates nothing once they have.
struct DriftChoiceScratch
{
    VtDArray<int> usableGlobs;
    VtDArray<float> distances;
};

// Buffers of powellMinimise, kept by its caller from frame to frame. Sized to the searched
// camera's globs and to the marker count, they reallocate only when these change.
struct RotationSearchScratch
{
    VtDArray<int> usableGlobs;
    VtDArray<VtPoint> globRays;
    VtDArray<VtRaysToPositionCalculator> markerRays;
    VtDArray<float> before; // residuals at the start offset
    VtDArray<float> after;  // residuals at the offset found
    VtDArray<float> point;  // the minimiser's point
    PowellMinimiser minimiser{3};
};

// Arrays a whole estimate fills, kept by its caller from frame to frame.
struct DriftSearchScratch
{
    VtDArray<int> globMarkerIds;
    VtDArray<VtPoint2D> globPoints;
    DriftChoiceScratch choice;
    RotationSearchScratch rotation;
};

// The whole estimate, the one pipeline of the run's Drift stage and of the estimate from
// glob data: selectDriftedCamera, the chosen camera's globs from the source, and
// powellMinimise from offsets[c] (zero when offsets has no entry for c) with glob rays from
// camera c of base. The result is not applied.
CameraDriftEstimate estimateDriftedCamera(const DriftObservations& observations,
                                          const CameraGeometry& base,
                                          const VtDArray<VhCalibrationDrift::RotationOffset>& offsets,
                                          const DriftEstimateOptions& options,
                                          DriftGlobSource globs, DriftSearchScratch& scratch);

// Sizes positions and rayCounts to markerCount, counts every identified ray per marker and
// solves the markers with more than one ray; the others stay at (0, 0, 0). Rays whose
// marker id is outside 0 .. markerCount - 1 are ignored.
void triangulateMarkers(const DriftRays& rays, const VtDArray<VtPoint>& cameraPositions,
                        int markerCount, VtDArray<VtPoint>& positions, VtDArray<int>& rayCounts);
// The same into a new DriftMarkers.
DriftMarkers triangulateDriftMarkers(const DriftRays& rays,
                                     const VtDArray<VtPoint>& cameraPositions, int markerCount);

// Unit ray direction of every image point (pixels) of one camera:
// lineOfSight + (x - 256) xAxis + (256 - y) yAxis, normalised.
VtDArray<VtPoint> globRaysFromPixels(const VtDArray<VtPoint2D>& points, const VtPoint& lineOfSight,
                                     const VtPoint& xAxis, const VtPoint& yAxis);
// The same into rays, resized to the point count.
void globRaysFromPixels(const VtDArray<VtPoint2D>& points, const VtPoint& lineOfSight,
                        const VtPoint& xAxis, const VtPoint& yAxis, VtDArray<VtPoint>& rays);
// The ray direction of one image point, as globRaysFromPixels gives it.
VtPoint globRayFromPixel(const VtPoint2D& point, const VtPoint& lineOfSight, const VtPoint& xAxis,
                         const VtPoint& yAxis);
// Ascending indices j with markerIds[j] >= 0 and rayCounts[markerIds[j]] > 1 (ids beyond
// rayCounts are not usable).
VtDArray<int> selectUsableGlobs(const VtDArray<int>& markerIds, const VtDArray<int>& rayCounts);
// The same into usable, resized to their count.
void selectUsableGlobs(const VtDArray<int>& markerIds, const VtDArray<int>& rayCounts,
                       VtDArray<int>& usable);
// For each usable index k: the squared distance |d x (P - O)|^2 of the marker of ray k
// from that ray (d = directions[k], P its marker's position, O = cameraPosition).
VtDArray<float> markerRayDistances(const VtDArray<int>& usable, const VtDArray<VtPoint>& directions,
                                   const VtDArray<int>& markerIds,
                                   const VtDArray<VtPoint>& positions, const VtPoint& cameraPosition);
// Per marker id, a calculator holding the identified rays of every camera but excludedCamera.
VtDArray<VtRaysToPositionCalculator> accumulateOtherCameraRays(
    int markerCount, const VtDArray<VtPoint>& cameraPositions, const DriftRays& rays,
    int excludedCamera);
// The same into calculators, resized to markerCount.
void accumulateOtherCameraRays(int markerCount, const VtDArray<VtPoint>& cameraPositions,
                               const DriftRays& rays, int excludedCamera,
                               VtDArray<VtRaysToPositionCalculator>& calculators);

// Line search of f(point + t direction) from t = 0 with initial step `step`: brackets a
// minimum and refines it by a parabolic step. On success moves point, sets step to the
// distance moved (in units of direction) and error to the new error, and returns true. On
// failure (no bracket within |t| <= 1000, a NaN error, or a search that does not settle)
// leaves point, sets step to 0 and error to f(point), and returns false. Uses m.trial as
// scratch.
bool lineMinimise(PowellMinimiser& m, float& error, float& step, VtDArray<float>& point,
                  const VtArray<float>& direction, PowellErrorFunction f);

// Searches the rotation offset of camera cameraIndex from start, with glob rays from its
// lineOfSight, xAxis and yAxis in base, and accepts it when more than half of the usable
// globs' residuals got smaller. Rejected, with a zero offset, otherwise and when the error
// is not finite or the search does not settle. Each call has its own minimiser state.
RotationEstimate powellMinimise(int cameraIndex, const VtDArray<int>& globMarkerIds,
                                const VtDArray<VtPoint2D>& globPoints,
                                const VtDArray<int>& rayCounts,
                                const VtDArray<VtPoint>& cameraPositions,
                                const VhCalibrationDrift::RotationOffset& start,
                                float rotationWeight, const CameraGeometry& base,
                                const DriftRays& rays);
// The same in the caller's buffers, with the same result.
RotationEstimate powellMinimise(int cameraIndex, const VtDArray<int>& globMarkerIds,
                                const VtDArray<VtPoint2D>& globPoints,
                                const VtDArray<int>& rayCounts,
                                const VtDArray<VtPoint>& cameraPositions,
                                const VhCalibrationDrift::RotationOffset& start,
                                float rotationWeight, const CameraGeometry& base,
                                const DriftRays& rays, RotationSearchScratch& scratch);

// The camera with the largest (usable ray count) x (median squared ray-marker distance),
// ties to the lower index; none when that median is below threshold^2 or no camera scored.
DriftedCameraChoice selectDriftedCamera(const VtDArray<VtPoint>& cameraPositions,
                                        const DriftRays& rays, const DriftMarkers& markers,
                                        float threshold);
// The same in the caller's buffers, with the same result; allocates nothing once they have
// grown.
DriftedCameraChoice selectDriftedCamera(const VtDArray<VtPoint>& cameraPositions,
                                        const DriftRays& rays, const DriftMarkers& markers,
                                        float threshold, DriftChoiceScratch& scratch);
// count x median of the distances; 0 for none.
float driftScore(const VtDArray<float>& distances);

// Per camera, the directions (from geometry) and ids of the globs whose id is >= 0.
DriftRays raysFromGlobPoints(const VtDArray<VtDArray<int>>& markerIds,
                             const VtDArray<VtDArray<VtPoint2D>>& points,
                             const CameraGeometry& geometry);
// Whole estimate from glob data alone: rays, markers triangulated from them, camera choice
// and search (start offset = offsets[c], zero when offsets has no entry for c). The result
// is not applied.
CameraDriftEstimate estimateCameraDriftFromGlobs(
    const VtDArray<VtDArray<int>>& markerIds, const VtDArray<VtDArray<VtPoint2D>>& points,
    const CameraGeometry& geometry, const VtDArray<VhCalibrationDrift::RotationOffset>& offsets,
    int markerCount, float rotationWeight, float threshold);
