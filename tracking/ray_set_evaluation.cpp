/*
 * Turns each way of holding a ray set into the glob or camera list that the solvers in
 * rays_to_point take, and returns their largest squared distance. Candidate rows are resolved to
 * glob pointers first, while marker rows are scanned for their non-null cells. The marker cost is
 * a separate path that reads only the cost matrices. Nothing is kept between calls.
 */
#include "tracking/ray_set_evaluation.h"

#include "toolkit/check.h"
#include "tracking/rays_to_point.h"

#include <cfloat>

namespace {

constexpr int kMaxCandidateRays = 1000;

}  // namespace

float globListPointError(const Glob_t* const* globs, const int* cameras, int n, PointRef point,
                         const Dlt_t& calibration)
{
    return intersectGlobRaysWithError(globs, cameras, n, point, calibration);
}

float candidatePointError(int n, PointRef point, const CamGlob* rows, int c,
                          const GlobLists& globs, const Dlt_t& calibration)
{
    MOKAR_CHECK(n >= 0 && n <= kMaxCandidateRays);
    // Rows keep their full width whatever n is: with 8 cameras, candidate 2 starts at entry 16.
    const CamGlob* row = rows + c * globs.count();
    const Glob_t* rayGlobs[kMaxCandidateRays];
    int cameras[kMaxCandidateRays];
    for (int k = 0; k < n; ++k) {
        cameras[k] = row[k].camera;
        rayGlobs[k] = &globs[row[k].camera].globs[row[k].glob];
    }
    return globListPointError(rayGlobs, cameras, n, point, calibration);
}

float updateCandidate(int n, PointRef point, float* rayRecord, const CamGlob* rows, int c,
                      const GlobLists& globs, const Dlt_t& calibration)
{
    // Cleared before the branches, so only the single-ray case leaves a non-zero record.
    for (int i = 0; i < 6; ++i) rayRecord[i] = 0.0f;
    if (n > 1) return candidatePointError(n, point, rows, c, globs, calibration);
    point[0] = point[1] = point[2] = 0.0f;
    if (n == 1) {
        const CamGlob& ray = rows[c * globs.count()];
        writeRayRecord(rayRecord, calibration.position[ray.camera],
                       globs[ray.camera].globs[ray.glob].direction);
    }
    return 0.0f;
}

float rayRowPointError(const Glob_t* const* row, int n, PointRef point,
                       const Dlt_t& calibration)
{
    MOKAR_CHECK(n >= 0 && n <= kMaxRowRays);
    int cameras[kMaxRowRays];
    int found = 0;
    // Stopping at n cells keeps the lowest-numbered cameras; the solver gets found, which is
    // smaller than n if the row runs out.
    for (int k = 0; found < n && k < calibration.cameraCount; ++k) {
        if (row[k] != nullptr) cameras[found++] = k;
    }
    return intersectRaysWithError(row, cameras, found, point, calibration);
}

float markerRowPointError(const Glob_t* const* row, PointRef point, const Dlt_t& calibration)
{
    int cameras[kMaxRowRays];
    int found = 0;
    for (int k = 0; k < calibration.cameraCount && found < kMaxRowRays; ++k) {
        if (row[k] != nullptr) cameras[found++] = k;
    }
    return intersectRaysWithError(row, cameras, found, point, calibration);
}

float rayRowCost(const Glob_t* const* row, const GlobLists& globs, const CostMatrices& matrices,
                 int m)
{
    float total = 0.0f;
    for (int c = 0; c < globs.count(); ++c) {
        if (row[c] == nullptr) continue;
        // The index comes from pointer subtraction, so the cell must point into this camera's own
        // glob array.
        const int g = static_cast<int>(row[c] - globs[c].globs);
        const CostMatrix_t& matrix = matrices[c];
        const short* list = m < matrix.size ? matrix.col_valid_rows[m] : nullptr;
        bool listed = false;
        // A negative entry ends the list: with 4, 7, -1, glob 7 is found at k = 1, while glob 5
        // reaches -1 and makes the row cost FLT_MAX. A marker beyond the matrix has a null list
        // and ends the same way.
        for (int k = 0; list != nullptr && list[k] >= 0 && !listed; ++k) listed = list[k] == g;
        if (!listed) return FLT_MAX;
        total += matrix.cost(g, m);
    }
    return total;
}
