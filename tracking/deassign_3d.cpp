/*
 * Revises the rays of markers whose evidence lies implausibly far from their predicted position.
 * deassignInconsistentRays visits the markers in ascending order; for each one, MarkerDeassign
 * scores the evidence, may drop rays or hand them to other markers, then looks for globs in the
 * cameras left empty. The markers share the ray table, the globs' markerId and the result table,
 * so a change made for one is seen by those after it. A ray table cell, its glob's markerId and
 * the marker's ray count have to change together, because later steps read all three.
 */
#include "tracking/deassign_3d.h"

#include "math/ray_distance.h"
#include "tracking/glob_assignment_frame.h"
#include "tracking/marker_points.h"
#include "tracking/ray_set_evaluation.h"
#include "tracking/rays_to_point.h"

#include <cfloat>
#include <cmath>
#include <xmmintrin.h>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// The glob a table cell points at, writable through its camera's list.
Glob_t& cellGlob(GlobLists& globs, int c, const Glob_t* cell)
{
    // The cell's offset in the camera's array is the glob's index, so cell must point into the
    // list of this same camera c.
    return globs[c].globs[cell - globs[c].globs];
}

// The origin fills entries 0 to 2 and the direction 3 to 5, the layout currentCost reads back.
void setRayRecord(float* record, ConstPointRef origin, ConstPointRef direction)
{
    for (int k = 0; k < 3; ++k) {
        record[k] = origin[k];
        record[3 + k] = direction[k];
    }
}

void clearRayRecord(float* record)
{
    for (int k = 0; k < 6; ++k) record[k] = 0.0f;
}

float squaredDistance(const Point& a, const Point& b)
{
    Point d = a;
    d.subtract(b);
    return pointDot(d, d);
}

// One marker's pass: its current cost; when that is implausible, a two-or-more-ray marker's
// point pulled towards the prediction, then the farthest of three rays dropped or the nearest
// ray kept and the others handed off, and finally the free globs it expects claimed.
class MarkerDeassign
{
public:
    // frame gives the shared records and limits; nll, predicted and variances are per marker.
    MarkerDeassign(const GlobAssignmentFrame& frame, float* nll, const Point* predicted,
                   const float* variances)
        : m_nll(nll),
          m_predicted(predicted),
          m_variances(variances),
          m_rayTable(frame.rayTable),
          m_globs(*frame.globs),
          m_matrices(*frame.costs),
          m_rowLists(*frame.rowLists),
          m_calibration(*frame.calibration),
          m_table(*frame.results),
          m_reasonableCost(frame.reasonableCost),
          m_errorTolerance(frame.errorTolerance),
          m_cameras(frame.cameraCount)
    {
    }

    void run(int m)
    {
        const float v = m_variances[m];
        m_nll[m] = currentCost(m);
        if (m_nll[m] < m_reasonableCost) return;
        if (m_table.rayCounts[m] >= 2) {
            Point pulled = m_predicted[m];
            rayPointNearPrediction(row(m), pulled, m_calibration, v, m_errorTolerance);
            // The pulled point serves only this test. When it is plausible, the marker keeps its
            // rays and its stored point, and nll keeps the cost written above.
            if (pointCost(m, pulled) < m_reasonableCost) return;
        }
        // Dropping one ray is tried only with exactly three, which leaves two to intersect. With
        // another count, or when the drop is refused, at most one of the present rays is kept.
        if (!(m_table.rayCounts[m] == 3 && dropFarthestRay(m))) keepNearestRay(m);
        claimGlobs(m);
    }

private:
    const Glob_t** row(int m) const { return m_rayTable + m * m_cameras; }

    float pointCost(int m, const Point& point) const
    {
        return predictionCost(squaredDistance(point, m_predicted[m]), m_variances[m],
                              m_errorTolerance);
    }
    float rayCost(int m, int c, const Glob_t& glob) const
    {
        return rayPredictionCost(m_predicted[m], m_calibration.position[c], glob.direction,
                                 m_variances[m], m_errorTolerance);
    }

    // The cost of the marker's current evidence.
    float currentCost(int m) const
    {
        const int n = m_table.rayCounts[m];
        // Two or more rays are judged by the stored point. A single ray fixes no point, so its
        // distance from the prediction is used instead.
        if (n >= 2) return pointCost(m, m_table.points[m]);
        if (n == 1) {
            const float* record = m_table.rayRecords[m];
            const float d2 = pointLineDistanceSquared(m_predicted[m], record, record + 3);
            return predictionCost(d2, m_variances[m], m_errorTolerance);
        }
        // No rays cost the same as a distance of zero, the lowest cost possible for this variance.
        return -logGaussianNormaliser(m_variances[m]);
    }

    // True when the farthest of three rays was dropped.
    bool dropFarthestRay(int m)
    {
        const Glob_t** cells = row(m);
        int farthest = -1;
        float farthestD2 = 0.0f;
        for (int c = 0; c < m_cameras; ++c) {
            if (!cells[c]) continue;
            const float d2 = pointLineDistanceSquared(m_predicted[m], m_calibration.position[c],
                                                      cells[c]->direction);
            // The strict comparison from zero means that no ray is picked when they all pass
            // exactly through the prediction, and the drop is refused.
            if (d2 > farthestD2) {
                farthestD2 = d2;
                farthest = c;
            }
        }
        if (farthest < 0) return false;
        const Glob_t* left = cells[farthest];
        // The cell is emptied only for the trial intersection and then restored, so a refused drop
        // leaves the table as it was.
        cells[farthest] = nullptr;
        Point point;
        intersectMarkerRays(cells, point, m_calibration);
        cells[farthest] = left;
        const float cost = pointCost(m, point);
        // The remaining pair must be plausible and also cost less than a hundredth of the present
        // cost: from 500 it has to fall below 5.
        if (!(cost < m_reasonableCost && cost / m_nll[m] < 0.01f)) return false;

        cellGlob(m_globs, farthest, left).markerId = -1;
        cells[farthest] = nullptr;
        m_table.rayCounts[m] = 2;
        setMarkerPointFromRayTable(m, m_rayTable, m_table, m_calibration);
        return true;
    }

    // Keeps the nearest ray when it is plausible and hands the others off.
    void keepNearestRay(int m)
    {
        const Glob_t** cells = row(m);
        const float v = m_variances[m];
        int nearest = -1;
        float nearestD2 = 0.0f;
        for (int c = 0; c < m_cameras; ++c) {
            if (!cells[c]) continue;
            const float d2 = pointLineDistanceSquared(m_predicted[m], m_calibration.position[c],
                                                      cells[c]->direction);
            if (nearest < 0 || d2 < nearestD2) {
                nearest = c;
                nearestD2 = d2;
            }
        }
        // Uses the plain squared distance without the softening in predictionCost, which makes
        // this test stricter. With variance 1, tolerance 1 and distance 2 the cost is about 2.92
        // here and 1.81 there.
        const float nearCost = nearestD2 / (2.0f * v) - logGaussianNormaliser(v);
        const int held = nearest >= 0 && nearCost < m_reasonableCost ? nearest : -1;

        for (int c = 0; c < m_cameras; ++c) {
            if (!cells[c] || c == held) continue;
            // The hand-off runs before the count goes down, so this marker still counts as holding
            // rays and cannot be picked as the free marker for its own glob.
            handOff(c, cellGlob(m_globs, c, cells[c]));
            cells[c] = nullptr;
            --m_table.rayCounts[m];
        }
        if (held >= 0) {
            setRayRecord(m_table.rayRecords[m], m_calibration.position[held],
                         cells[held]->direction);
            m_nll[m] = nearCost;
        } else {
            // Without a plausible ray the marker enters claimGlobs with a count of zero, where one
            // ray close to the prediction is enough to start again.
            clearRayRecord(m_table.rayRecords[m]);
            m_nll[m] = 0.0f;
        }
        m_table.errors[m] = 0.0f;
    }

    // The cheapest free candidate of the glob takes it when it expects it.
    void handOff(int c, Glob_t& glob)
    {
        const int g = int(&glob - m_globs[c].globs);
        const CostMatrix_t& matrix = m_matrices[c];
        int free = -1;
        float freeCost = m_reasonableCost;
        const short* candidates = m_rowLists.row(c, g);
        for (int k = 0; candidates[k] >= 0; ++k) {
            const int f = candidates[k];
            // Only markers without rays can receive the glob. The matrix cost chooses among them,
            // and a tie goes to the one listed first.
            if (m_table.rayCounts[f] != 0) continue;
            const float cost = matrix.cost(g, f);
            if (cost < freeCost) {
                freeCost = cost;
                free = f;
            }
        }
        glob.markerId = -1;
        if (free < 0) return;
        // The chosen marker must also fit the glob's ray to its own prediction. If it does not,
        // the glob stays free and no other candidate is tried.
        const float cost = rayCost(free, c, glob);
        if (!(cost < m_reasonableCost)) return;
        m_table.rayCounts[free] = 1;
        setRayRecord(m_table.rayRecords[free], m_calibration.position[c], glob.direction);
        m_nll[free] = cost;
        row(free)[c] = &glob;
        glob.markerId = free;
    }

    // In every camera without a ray, the glob that fits the prediction best.
    void claimGlobs(int m)
    {
        const Glob_t** cells = row(m);
        for (int c = 0; c < m_cameras; ++c) {
            const CostMatrix_t& matrix = m_matrices[c];
            if (cells[c] || matrix.size <= 0 || m >= matrix.size) continue;
            const short* list = matrix.col_valid_rows[m];
            if (!list) continue;
            // Read anew for each camera, because a glob taken in an earlier camera raises the
            // count and moves the later cameras on to the intersection test.
            const int n = m_table.rayCounts[m];
            float best = m_reasonableCost;
            int chosen = -1;
            Point chosenPoint{0, 0, 0};
            float chosenError = 0.0f;
            for (int k = 0; list[k] >= 0; ++k) {
                const int u = list[k];
                Glob_t& glob = m_globs[c].globs[u];
                if (glob.markerId == m) continue;
                // A glob held by another marker is considered only when its matrix cost is
                // strictly lower for this marker, so a tie leaves it with its owner.
                if (glob.markerId >= 0 &&
                    !(matrix.cost(u, m) < candidateCost(matrix, u, glob.markerId)))
                    continue;
                // With no other ray to intersect, the glob is judged by its ray's distance from
                // the prediction alone, and the point stays zero.
                if (n == 0) {
                    const float cost = rayCost(m, c, glob);
                    if (cost < best) {
                        best = cost;
                        chosen = u;
                        chosenPoint = Point{0, 0, 0};
                        chosenError = 0.0f;
                    }
                    continue;
                }
                // The glob sits in the cell only while the point of all n + 1 rays is computed.
                // Clearing it afterwards lets the next candidate start from the same rays.
                cells[c] = &glob;
                Point point;
                const float error = rayRowPointError(cells, n + 1, point, m_calibration);
                cells[c] = nullptr;
                // The error is compared with the squared tolerance, so a tolerance of 0.5 admits
                // errors below 0.25. The negated form also rejects NaN.
                if (!(error < m_errorTolerance * m_errorTolerance)) continue;
                const float cost = pointCost(m, point);
                if (cost < best) {
                    best = cost;
                    chosen = u;
                    chosenPoint = point;
                    chosenError = error;
                }
            }
            if (chosen < 0) continue;
            take(m, c, m_globs[c].globs[chosen], best, chosenPoint, chosenError);
        }
    }

    void take(int m, int c, Glob_t& glob, float cost, const Point& point, float error)
    {
        const int owner = glob.markerId;
        if (owner >= 0) {
            glob.markerId = -1;
            const Glob_t** ownerCells = row(owner);
            // The owner's cell and count are updated before its point is set again from the ray
            // table, so that the lost ray no longer takes part.
            if (ownerCells[c] == &glob) ownerCells[c] = nullptr;
            --m_table.rayCounts[owner];
            setMarkerPointFromRayTable(owner, m_rayTable, m_table, m_calibration);
        }
        glob.markerId = m;
        row(m)[c] = &glob;
        m_nll[m] = cost;
        m_table.errors[m] = error;
        const int n = ++m_table.rayCounts[m];
        // A single ray is described by its record, and the point passed in is then zero. From two
        // rays on the point is the evidence and the record is cleared, matching what currentCost
        // reads.
        if (n == 1) setRayRecord(m_table.rayRecords[m], m_calibration.position[c], glob.direction);
        else clearRayRecord(m_table.rayRecords[m]);
        m_table.points[m] = point;
    }

    float* m_nll;
    const Point* m_predicted;
    const float* m_variances;
    const Glob_t** m_rayTable;
    GlobLists& m_globs;
    const CostMatrices& m_matrices;
    const RowCandidateLists& m_rowLists;
    const Dlt_t& m_calibration;
    MarkerResultTable& m_table;
    float m_reasonableCost;
    float m_errorTolerance;
    int m_cameras;
};

}  // namespace

// Gives -0.5 * ln(2 * pi * variance), the log of the Gaussian's peak height: about -0.92 for
// variance 1 and 1.38 for 0.01. The variance must be positive, because zero makes the root
// estimate infinite and the result NaN.
float logGaussianNormaliser(float variance)
{
    const float x = kTwoPi * variance;
    const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    // The hardware estimate of 1 / sqrt(x) is good to only about 12 bits; the factor (3 - x * y *
    // y) / 2 is one Newton step that refines it.
    return std::log(y * (3.0f - x * y * y) / 2.0f);
}

// Negative log likelihood of a distance softened by e, where small distances shrink most: r is
// half of d when d equals e, and close to d - e when d is large. With d = 3, e = 1 and variance 1,
// r is 9 / 4 = 2.25 and the cost about 2.53 + 0.92 = 3.45.
float predictionCost(float d2, float variance, float e)
{
    const float d = std::sqrt(d2);
    // The test for zero avoids 0 / 0 when both the distance and e are zero.
    const float r = d2 > 0.0f ? d2 / (d + e) : 0.0f;
    return r * r / (2.0f * variance) - logGaussianNormaliser(variance);
}

float rayPredictionCost(ConstPointRef p, ConstPointRef origin, ConstPointRef direction,
                        float variance, float e)
{
    return predictionCost(pointLineDistanceSquared(p, origin, direction), variance, e);
}

void deassignInconsistentRays(float* nll, const Point* predicted, const bool* has3D,
                              const float* variances, const Glob_t** rayTable, GlobLists& globs,
                              const CostMatrices& matrices, const RowCandidateLists& rowLists,
                              bool settling, const int* keepLabels, const Dlt_t& calibration,
                              MarkerResultTable& table, const DeassignLimits& limits)
{
    GlobAssignmentFrame frame;
    frame.globs = &globs;
    frame.costs = &matrices;
    frame.rayTable = rayTable;
    frame.results = &table;
    frame.calibration = &calibration;
    frame.rowLists = &rowLists;
    frame.keepLabels = keepLabels;
    frame.markerCount = limits.markerCount;
    frame.cameraCount = calibration.cameraCount;
    frame.reasonableCost = limits.reasonableCost;
    frame.errorTolerance = limits.errorTolerance;
    MarkerDeassign step(frame, nll, predicted, variances);
    for (int m = 0; m < limits.markerCount; ++m) {
        // Tested before keepLabels, so while settling every marker gets a cost of zero and no rays
        // change.
        if (settling || !has3D[m]) {
            nll[m] = 0.0f;
            continue;
        }
        // A marker with a nonzero keep label is not processed itself, and its nll entry is not
        // written here.
        if (keepLabels[m]) continue;
        step.run(m);
    }
}
