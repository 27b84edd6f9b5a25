#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"

#include <cmath>

// 3-D points from camera rays: the least-squares point nearest to a set of rays, the same
// pulled towards a prior point or with distance weights, the largest squared distance of a
// point from its rays, and the per-marker wrappers that decide what zero, one or several
// rays give. A ray starts at its camera's position in the calibration set and runs along
// its glob's unit direction (taken as unit length, never normalised here).
//
// Every function is a pure function of its arguments in single precision: reentrant, stack
// storage only, no allocation. Worker threads call them concurrently on different markers.
//
// Ray layouts:
// - marker row: one glob pointer per camera of the calibration set (column = camera index,
//   0-based), null where the camera has no glob for the marker;
// - marker row with camera list: a row plus count camera indices naming the columns to use;
//   every listed column must be non-null;
// - glob list: count glob pointers with a parallel list of camera indices;
// - plain arrays: origins and unit directions of equal length.
// A ray record is six floats: origin x, y, z, then direction x, y, z.

// The point of one marker from its row. rayCount is the marker's ray count as the marker
// result table keeps it:
// - above 1: the row's non-null columns, in camera order, give the point; ray record zeros;
// - exactly 1: point (0, 0, 0), ray record = the first non-null column's camera position
//   and glob direction (zeros when the row holds none);
// - 0 or less: point and ray record zeros.
// Returns the largest squared distance of the point from its rays (0 unless above 1 ray).
float markerPointFromCameraRays(const Glob_t* const* row, int rayCount, PointRef point,
                                float* rayRecord, const Dlt_t& calibration);
// The same three cases for the count columns named by cameras.
float markerPointFromRays(const Glob_t* const* row, const int* cameras, int count,
                          PointRef point, float* rayRecord, const Dlt_t& calibration);
// markerPointFromCameraRays for markers 0 .. markerCount - 1 of a marker ray table (rows of
// calibration.cameraCount cells, marker after marker): writes points[i], rayRecords[i] and
// errors[i]. With no cameras every marker gets zeros. True when some error is strictly
// greater than threshold.
bool computeMarkerPoints(const Glob_t* const* rayTable, Point* points, float (*rayRecords)[6],
                         const int* rayCounts, float* errors, int markerCount, float threshold,
                         const Dlt_t& calibration);

// Least-squares point of every ray of the row, pulled towards the point passed in, which it
// replaces: minimises the sum of squared ray distances plus w |X - P|^2 with
// w = priorFactor scale / (n sqrt(variance)) for n rays. No rays, or a weight that is not
// finite (variance 0 or less), leave the point unchanged.
void rayPointWithPrior(const Glob_t* const* row, PointRef point, const Dlt_t& calibration,
                       float variance, float scale, float priorFactor);
// rayPointWithPrior with kPredictionPriorFactor. Callers pass the marker's prediction variance
// and the calibration error as scale.
void rayPointNearPrediction(const Glob_t* const* row, PointRef point, const Dlt_t& calibration,
                            float variance, float scale);
constexpr float kPredictionPriorFactor = 0.01f;
// Re-solves the point with every ray of the row weighted by 1 + its distance from the point
// passed in, plus a pull of weight pull / n towards that point; no rays leave it unchanged.
void rayPointWithDistanceWeights(const Glob_t* const* row, PointRef point,
                                 const Dlt_t& calibration, float pull);
// The same from the count columns named by cameras (every one non-null), in their order: the
// bits of the row form when they are the row's non-null columns in camera order.
void rayPointWithDistanceWeights(const Glob_t* const* row, const int* cameras, int count,
                                 PointRef point, const Dlt_t& calibration, float pull);

// --- Steps ---

// Least-squares point nearest to rays, in each layout. The normal equations are solved by
// elimination without row exchange (x, then y, then z); a pivot that is 0 or not a number
// becomes 1e-6. One ray, or only parallel rays, give a singular system whose result depends
// on rounding; no rays give (0, 0, 0).
void intersectRays(const Glob_t* const* row, const int* cameras, int count, PointRef point,
                   const Dlt_t& calibration);
// Every non-null column of the row.
void intersectMarkerRays(const Glob_t* const* row, PointRef point, const Dlt_t& calibration);
// globs[k] seen by camera cameras[k].
void intersectGlobRays(const Glob_t* const* globs, const int* cameras, int count,
                       PointRef point, const Dlt_t& calibration);
void intersectRayArrays(const Point* directions, const Point* origins, int count,
                        PointRef point);
void intersectRayArrays(int count, const Point* origins, const Point* directions,
                        PointRef point);
// Ray k's terms (matrix and right-hand side) multiplied by weights[k].
void intersectWeightedRayArrays(const Point* origins, const Point* directions,
                                const float* weights, int count, PointRef point);
// Rays whose use flag is 0 are skipped.
void intersectMaskedRayArrays(const Point* origins, const Point* directions, const int* use,
                              int count, PointRef point);

// Largest squared distance of point from the listed rays; 0 for a count below 1.
float maxRayDistanceSquared(const Glob_t* const* row, const int* cameras, int count,
                            ConstPointRef point, const Dlt_t& calibration);
float maxGlobRayDistanceSquared(const Glob_t* const* globs, const int* cameras, int count,
                                ConstPointRef point, const Dlt_t& calibration);

// intersectRays (intersectGlobRays) into point, then the largest squared distance of point
// from the rays: the same bits as the two calls, the first 64 rays read once.
float intersectRaysWithError(const Glob_t* const* row, const int* cameras, int count,
                             PointRef point, const Dlt_t& calibration);
float intersectGlobRaysWithError(const Glob_t* const* globs, const int* cameras, int count,
                                 PointRef point, const Dlt_t& calibration);

// Pivot rule of the elimination: exactly 0 or not a number becomes 1e-6.
inline float rayPointPivot(float p)
{
    return (p == 0.0f || std::isnan(p)) ? 1e-6f : p;
}

// One unweighted ray's share of RayNormalEquations (I - d d^T and o - d (d . o)), for callers
// that add the same ray to several sums: adding it gives the same bits as add(o, d).
struct RayTerms
{
    float xx, yy, zz, xy, xz, yz, vx, vy, vz;
};

inline RayTerms rayTerms(ConstPointRef o, ConstPointRef d)
{
    const float s = pointDot(d, o);
    return RayTerms{1.0f - d[0] * d[0], 1.0f - d[1] * d[1], 1.0f - d[2] * d[2],
                    -d[0] * d[1],       -d[0] * d[2],       -d[1] * d[2],
                    o[0] - d[0] * s,    o[1] - d[1] * s,    o[2] - d[2] * s};
}

// Normal equations of the sum of squared perpendicular distances from a set of rays, for
// callers that hold rays in their own layout:
// M X = v with M = sum of w (I - d d^T), v = sum of w (o - d (d . o)).
struct RayNormalEquations
{
    float xx = 0.0f, xy = 0.0f, xz = 0.0f, yy = 0.0f, yz = 0.0f, zz = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;

    void add(ConstPointRef o, ConstPointRef d) { add(rayTerms(o, d)); }

    void add(const RayTerms& t)
    {
        xx += t.xx;
        yy += t.yy;
        zz += t.zz;
        xy += t.xy;
        xz += t.xz;
        yz += t.yz;
        vx += t.vx;
        vy += t.vy;
        vz += t.vz;
    }

    void add(ConstPointRef o, ConstPointRef d, float w)
    {
        const float s = pointDot(d, o);
        xx += w * (1.0f - d[0] * d[0]);
        yy += w * (1.0f - d[1] * d[1]);
        zz += w * (1.0f - d[2] * d[2]);
        xy += w * -d[0] * d[1];
        xz += w * -d[0] * d[2];
        yz += w * -d[1] * d[2];
        vx += w * (o[0] - d[0] * s);
        vy += w * (o[1] - d[1] * s);
        vz += w * (o[2] - d[2] * s);
    }

    // Adds w |X - p|^2 to the minimised sum.
    void addPrior(ConstPointRef p, float w)
    {
        xx += w;
        yy += w;
        zz += w;
        vx += w * p[0];
        vy += w * p[1];
        vz += w * p[2];
    }

    // Gaussian elimination without row exchange: x first, then y, then back-substitution.
    void solve(PointRef out) const
    {
        const float p1 = rayPointPivot(xx);
        const float b = xy / p1;
        const float c = xz / p1;
        const float x1 = vx / p1;
        const float p2 = rayPointPivot(yy - xy * b);
        const float e = yz - xy * c;
        const float y1 = (vy - xy * x1) / p2;
        const float f = e / p2;
        const float p3 = rayPointPivot((zz - xz * c) - f * e);
        const float z = ((vz - xz * x1) - e * y1) / p3;
        const float y = y1 - f * z;
        const float x = x1 - b * y - c * z;
        out[0] = x;
        out[1] = y;
        out[2] = z;
    }
};

// Most columns a marker row can have set (the system has at most 1000 cameras).
constexpr int kMaxRowRays = 1002;

// A marker row's non-null columns in camera order, listed without a branch per cell (whether
// a camera sees a marker is close to a coin toss), and the loads of their glob directions
// started: the directions sit in the globs of every camera, on lines that the labelling last
// wrote, often on other cores, and the solve of one marker alone would wait for them one
// after another. Listing the marker a few ahead of the one solved overlaps those loads.
struct RowRays
{
    int cameras[kMaxRowRays];
    int count;
};

inline void listRowRays(const Glob_t* const* row, int cameraCount, RowRays& rays)
{
    int count = 0;
    for (int c = 0; c < cameraCount; ++c) {
        rays.cameras[count] = c;
        count += row[c] != nullptr ? 1 : 0;
    }
    rays.count = count;
    for (int k = 0; k < count; ++k) {
        const Glob_t* glob = row[rays.cameras[k]];
        __builtin_prefetch(&glob->direction.x);
        __builtin_prefetch(&glob->direction.z);
    }
}
