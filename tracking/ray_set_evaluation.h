#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "tracking/cost_matrices.h"

#include <cstdint>

// Evaluations of a set of camera rays in the forms identification holds them (a glob list
// with its cameras, a candidate's row of (camera, glob) pairs, a marker's ray-table row):
// the least-squares point of the rays and the largest squared distance of a ray from it,
// and the cost of a ray set for one marker. Pure functions; stack storage only.

// One ray of a candidate point: camera index and glob index (0-based).
struct CamGlob
{
    std::int16_t camera;
    std::int16_t glob;
};
static_assert(sizeof(CamGlob) == 4);

// The point of the n globs (globs[k] seen by camera cameras[k]) into point; returns the
// largest squared distance of their rays from it.
float globListPointError(const Glob_t* const* globs, const int* cameras, int n, PointRef point,
                         const Dlt_t& calibration);

// A six-float ray record: origin, then unit direction.
inline void writeRayRecord(float* record, ConstPointRef origin, ConstPointRef direction)
{
    for (int i = 0; i < 3; ++i) {
        record[i] = origin[i];
        record[3 + i] = direction[i];
    }
}

// globListPointError over the first n entries of candidate c's row. Rows are
// globs.count() entries long (one per camera), candidate after candidate; n at most 1000.
float candidatePointError(int n, PointRef point, const CamGlob* rows, int c,
                          const GlobLists& globs, const Dlt_t& calibration);

// The residual of candidate c with n rays: above 1 the point and error of its rays (ray
// record zero); exactly 1 the ray record (camera position, glob direction), point 0 and
// residual 0; none: point and ray record zero, residual 0.
float updateCandidate(int n, PointRef point, float* rayRecord, const CamGlob* rows, int c,
                      const GlobLists& globs, const Dlt_t& calibration);

// The point and error of the first n non-null cells of a marker's ray-table row, in camera
// order (the row holds at least n such cells; n at most kMaxRowRays).
float rayRowPointError(const Glob_t* const* row, int n, PointRef point,
                       const Dlt_t& calibration);
// The same over every non-null cell among the calibration's cameras.
float markerRowPointError(const Glob_t* const* row, PointRef point, const Dlt_t& calibration);

// Sum of the costs for marker m of the row's globs (one cell per camera of globs), each from
// its camera's cost matrix; the largest finite float as soon as a glob is not in m's
// candidate list there. A row without globs gives 0.
float rayRowCost(const Glob_t* const* row, const GlobLists& globs, const CostMatrices& matrices,
                 int m);
