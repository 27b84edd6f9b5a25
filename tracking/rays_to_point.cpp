#include "tracking/rays_to_point.h"

#include "math/ray_distance.h"

#include <cmath>
#include <cstddef>

namespace {

// The camera position of the calibration set as the origin of that camera's rays.
inline const float* rayOrigin(const Dlt_t& calibration, int c)
{
    return &calibration.position[c].x;
}

using NormalEquations = RayNormalEquations;

// Adds every non-null column of the row; returns how many there were.
int addRowRays(NormalEquations& equations, const Glob_t* const* row, const Dlt_t& calibration)
{
    int n = 0;
    for (int c = 0; c < calibration.cameraCount; ++c) {
        if (row[c] == nullptr) continue;
        equations.add(rayOrigin(calibration, c), row[c]->direction);
        ++n;
    }
    return n;
}

// Ray record of the single ray (camera c, glob).
void setRayRecord(float* rayRecord, const Dlt_t& calibration, int c, const Glob_t& glob)
{
    const float* o = rayOrigin(calibration, c);
    rayRecord[0] = o[0];
    rayRecord[1] = o[1];
    rayRecord[2] = o[2];
    rayRecord[3] = glob.direction.x;
    rayRecord[4] = glob.direction.y;
    rayRecord[5] = glob.direction.z;
}

void clearRayRecord(float* rayRecord)
{
    for (int k = 0; k < 6; ++k) rayRecord[k] = 0.0f;
}

void clearPoint(PointRef point)
{
    point[0] = 0.0f;
    point[1] = 0.0f;
    point[2] = 0.0f;
}

} // namespace

float markerPointFromCameraRays(const Glob_t* const* row, int rayCount, PointRef point,
                                float* rayRecord, const Dlt_t& calibration)
{
    if (rayCount > 1) {
        int cameras[kMaxRowRays];
        int count = 0;
        for (int c = 0; c < calibration.cameraCount && count < kMaxRowRays; ++c)
            if (row[c] != nullptr) cameras[count++] = c;
        // The list, not rayCount, decides which rays are used: a camera that labelled two
        // globs with this marker counts twice but has one cell.
        clearRayRecord(rayRecord);
        intersectRays(row, cameras, count, point, calibration);
        return maxRayDistanceSquared(row, cameras, count, point.v, calibration);
    }
    clearPoint(point);
    clearRayRecord(rayRecord);
    if (rayCount == 1) {
        for (int c = 0; c < calibration.cameraCount; ++c) {
            if (row[c] == nullptr) continue;
            setRayRecord(rayRecord, calibration, c, *row[c]);
            break;
        }
    }
    return 0.0f;
}

float markerPointFromRays(const Glob_t* const* row, const int* cameras, int count,
                          PointRef point, float* rayRecord, const Dlt_t& calibration)
{
    if (count > 1) {
        clearRayRecord(rayRecord);
        intersectRays(row, cameras, count, point, calibration);
        return maxRayDistanceSquared(row, cameras, count, point.v, calibration);
    }
    clearPoint(point);
    if (count == 1)
        setRayRecord(rayRecord, calibration, cameras[0], *row[cameras[0]]);
    else
        clearRayRecord(rayRecord);
    return 0.0f;
}

bool computeMarkerPoints(const Glob_t* const* rayTable, Point* points, float (*rayRecords)[6],
                         const int* rayCounts, float* errors, int markerCount, float threshold,
                         const Dlt_t& calibration)
{
    const int stride = calibration.cameraCount;
    bool exceeded = false;
    for (int i = 0; i < markerCount; ++i) {
        float error = 0.0f;
        if (stride >= 1) {
            error = markerPointFromCameraRays(rayTable + static_cast<std::ptrdiff_t>(i) * stride,
                                              rayCounts[i], points[i], rayRecords[i],
                                              calibration);
        } else {
            points[i].set(0.0f, 0.0f, 0.0f);
            clearRayRecord(rayRecords[i]);
        }
        errors[i] = error;
        if (error > threshold) exceeded = true;
    }
    return exceeded;
}

void rayPointWithPrior(const Glob_t* const* row, PointRef point, const Dlt_t& calibration,
                       float variance, float scale, float priorFactor)
{
    NormalEquations equations;
    const int n = addRowRays(equations, row, calibration);
    if (n == 0) return;
    const float w = priorFactor * scale / (static_cast<float>(n) * std::sqrt(variance));
    // An infinite pull keeps the prior; a NaN one has no meaning either.
    if (!std::isfinite(w)) return;
    equations.addPrior(point.v, w);
    equations.solve(point);
}

void rayPointNearPrediction(const Glob_t* const* row, PointRef point, const Dlt_t& calibration,
                            float variance, float scale)
{
    rayPointWithPrior(row, point, calibration, variance, scale, kPredictionPriorFactor);
}

void rayPointWithDistanceWeights(const Glob_t* const* row, PointRef point,
                                 const Dlt_t& calibration, float pull)
{
    NormalEquations equations;
    int n = 0;
    for (int c = 0; c < calibration.cameraCount; ++c) {
        if (row[c] == nullptr) continue;
        const float* o = rayOrigin(calibration, c);
        const Point& d = row[c]->direction;
        equations.add(o, d, 1.0f + std::sqrt(pointLineDistanceSquared(point.v, o, d)));
        ++n;
    }
    if (n == 0) return;
    equations.addPrior(point.v, pull / static_cast<float>(n));
    equations.solve(point);
}

void intersectRays(const Glob_t* const* row, const int* cameras, int count, PointRef point,
                   const Dlt_t& calibration)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k)
        equations.add(rayOrigin(calibration, cameras[k]), row[cameras[k]]->direction);
    equations.solve(point);
}

void intersectMarkerRays(const Glob_t* const* row, PointRef point, const Dlt_t& calibration)
{
    NormalEquations equations;
    addRowRays(equations, row, calibration);
    equations.solve(point);
}

void intersectGlobRays(const Glob_t* const* globs, const int* cameras, int count,
                       PointRef point, const Dlt_t& calibration)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k)
        equations.add(rayOrigin(calibration, cameras[k]), globs[k]->direction);
    equations.solve(point);
}

void intersectRayArrays(const Point* directions, const Point* origins, int count,
                        PointRef point)
{
    intersectRayArrays(count, origins, directions, point);
}

void intersectRayArrays(int count, const Point* origins, const Point* directions,
                        PointRef point)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k) equations.add(origins[k], directions[k]);
    equations.solve(point);
}

void intersectWeightedRayArrays(const Point* origins, const Point* directions,
                                const float* weights, int count, PointRef point)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k) equations.add(origins[k], directions[k], weights[k]);
    equations.solve(point);
}

void intersectMaskedRayArrays(const Point* origins, const Point* directions, const int* use,
                              int count, PointRef point)
{
    NormalEquations equations;
    for (int k = 0; k < count; ++k)
        if (use[k] != 0) equations.add(origins[k], directions[k]);
    equations.solve(point);
}

float maxRayDistanceSquared(const Glob_t* const* row, const int* cameras, int count,
                            ConstPointRef point, const Dlt_t& calibration)
{
    float largest = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float d2 = pointLineDistanceSquared(point, rayOrigin(calibration, cameras[k]),
                                                  row[cameras[k]]->direction);
        if (d2 > largest) largest = d2;
    }
    return largest;
}

float maxGlobRayDistanceSquared(const Glob_t* const* globs, const int* cameras, int count,
                                ConstPointRef point, const Dlt_t& calibration)
{
    float largest = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float d2 = pointLineDistanceSquared(point, rayOrigin(calibration, cameras[k]),
                                                  globs[k]->direction);
        if (d2 > largest) largest = d2;
    }
    return largest;
}
