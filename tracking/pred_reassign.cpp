/*
 * Scores how well the rays held by marker slots fit the markers' predictions, solves for the
 * cheapest matching and applies it to glob ids, ray table and results. predReassign drives the
 * steps: buildColumns fills the terms and sparse costs, excludePairs bars pairs, the solver writes
 * the assignment, rescueUnmatched saves leftover slots, then the relabelling callback and
 * claimGlobsForMarker run. m_terms is written by buildColumns and read by the rescues and claims,
 * so that order is fixed. A glob's marker id, its ray table cell and the marker's ray count
 * describe one fact and must change together.
 */
#include "tracking/pred_reassign.h"

#include "math/ray_distance.h"
#include "toolkit/check.h"
#include "tracking/cost_matrix_assignment.h"
#include "tracking/marker_points.h"
#include "tracking/marker_relabelling.h"
#include "tracking/ray_set_evaluation.h"
#include "tracking/rays_to_point.h"
#include "tracking/tracking_report.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Added to the cost of an observation under any identity but its own, so that on a tie the
// labels stay as they are.
constexpr float kOtherIdentityOffset = 0.26f;

float squaredDistance(ConstPointRef a, ConstPointRef b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Reach of a quadratic term w d^2 up to limit: sqrt(limit / w), unbounded for w 0.
float termRange(float limit, float w)
{
    return w > 0.0f ? std::sqrt(limit / w) : FLT_MAX;
}

// The glob of camera k that cell points at, writable through the glob list.
Glob_t& cellGlob(GlobLists& globs, int k, const Glob_t* cell)
{
    // The cell points into this camera's own glob array, so the pointer difference is the glob's
    // index. The cell must not be null and must belong to camera k.
    return globs[k].globs[cell - globs[k].globs];
}

// Unassigns the glob of cell (i, k) and clears the cell; the ray count is the caller's.
void dropRay(GlobLists& globs, const Glob_t** row, int k)
{
    // The id goes first, because the cell is what locates the glob.
    cellGlob(globs, k, row[k]).markerId = -1;
    row[k] = nullptr;
}

}  // namespace

MarkerPredictionTerms markerPredictionTerms(const Point& predicted, float variance,
                                            const Point& finalPosition, const Point& velocity,
                                            bool velocityValid, bool recentRays, float e,
                                            float rho)
{
    MarkerPredictionTerms t;
    t.predicted = predicted;
    const bool useVelocity = velocityValid && recentRays;
    if (useVelocity) {
        pointAdd(t.velocityPoint, finalPosition, velocity);
        // A fast marker can miss its extrapolated point by more, so the spread grows with speed; a
        // positive rho keeps it above zero at rest. Velocity (3, 4, 0) with rho 1 gives 2 * (5 +
        // 1) = 12 and a weight of 0.5 / 144.
        const float spread = 2.0f * (std::sqrt(pointDot(velocity, velocity)) + rho);
        t.velocityWeight = 0.5f / (spread * spread);
    } else {
        t.velocityPoint = {0.0f, 0.0f, 0.0f};
        t.velocityWeight = 0.0f;
    }
    // Without a usable velocity the prediction is less sure: twice the variance.
    const float sigma = std::sqrt(useVelocity ? variance : 2.0f * variance) + e;
    // Adding e to the standard deviation keeps a tiny variance from giving a huge weight. Variance
    // 4 with e 1 gives sigma 3 and weight 0.5 / 9; without a usable velocity sigma is sqrt(8) + 1,
    // about 3.83.
    t.predictionWeight = 0.5f / (sigma * sigma);
    // This depends on the flag alone, so a valid velocity without recent rays gives scale 0.25
    // together with velocity weight 0. Costs are divided by the scale, so 0.25 makes distances
    // count four times as much.
    t.scale = velocityValid ? 0.25f : 1.0f;
    // Tighter predictions have larger weights and therefore a smaller log term. It turns negative
    // once the weights sum to more than pi, so a cost can be below zero.
    t.logTerm = std::log(kPi / (t.velocityWeight + t.predictionWeight));
    return t;
}

float pointPredictionCost(ConstPointRef p, int i, int n, const PredictionTerms& terms)
{
    const MarkerPredictionTerms& t = terms.markers[i];
    const float T = terms.reasonableCost;
    const float rays = static_cast<float>(n);
    // 1 - n / (n + 1) equals 1 / (n + 1): one ray costs T / 2, three rays T / 4, so extra rays can
    // outweigh a somewhat larger distance. The scale cancels out of this share but not out of the
    // log and distance terms.
    return (0.5f * t.logTerm + t.scale * T * (1.0f - rays / (rays + 1.0f)) +
            t.velocityWeight * squaredDistance(p, t.velocityPoint) +
            t.predictionWeight * squaredDistance(p, t.predicted)) /
           t.scale;
}

float rayPredictionCost(ConstPointRef origin, ConstPointRef direction, int i,
                        const PredictionTerms& terms)
{
    const MarkerPredictionTerms& t = terms.markers[i];
    const float T = terms.reasonableCost;
    const float dq2 = pointLineDistanceSquared(t.velocityPoint, origin, direction);
    const float h = 0.5f * t.logTerm + t.velocityWeight * dq2 + 0.5f * t.scale * T;
    // The prediction term can only add to h, so from c T upwards the cost cannot get below T and
    // the second distance is not needed. The negated comparison also turns a NaN into T, which the
    // rescue's strict test then rejects.
    if (!(h < t.scale * T)) return T;
    const float dp2 = pointLineDistanceSquared(t.predicted, origin, direction);
    return (h + t.predictionWeight * dp2) / t.scale;
}

void claimGlobsForMarker(int marker, const Dlt_t& calibration, const Glob_t** rayTable,
                         const CostMatrices& matrices, GlobLists& globs,
                         MarkerResultTable& table, float costLimit, const PredictionTerms& terms,
                         const PrevGlobLists& recent, bool observedCamerasOnly)
{
    const int C = calibration.cameraCount;
    MOKAR_CHECK(marker >= 0 && marker < kMaxMarkers);
    MOKAR_CHECK(matrices.count() >= C && globs.count() >= C && recent.count() >= C);
    const float e2 = terms.errorTolerance * terms.errorTolerance;
    const Glob_t** row = rayTable + marker * C;
    for (int k = 0; k < C; ++k) {
        if (observedCamerasOnly) {
            const PrevGlobList_s& list = recent[k];
            if (list.count <= 0 || marker >= list.count) continue;
            const PrevGlobEntry& entry = list.entries[marker];
            if (entry.markerId != marker || entry.weight != 0.0f) continue;
        }
        const CostMatrix_t& matrix = matrices[k];
        if (row[k] != nullptr || matrix.size <= marker) continue;
        const short* list = matrix.col_valid_rows[marker];
        if (list == nullptr) continue;

        GlobList_t& cameraGlobs = globs[k];
        // Read again for each camera, because a claim in an earlier camera raises it. A marker
        // that starts without rays takes its first glob by ray cost, and from then on candidates
        // must agree with that ray. The row must hold exactly n rays, since the evaluation is told
        // n + 1.
        const int n = table.rayCounts[marker];
        // Starting from the limit with strict comparisons means a cost equal to it is refused, and
        // on a tie the earlier list entry wins.
        float best = costLimit;
        int chosen = -1;
        Point newPoint = {0.0f, 0.0f, 0.0f};
        float newError = 0.0f;
        float newRecord[6] = {};
        for (int l = 0; list[l] >= 0; ++l) {
            const Glob_t& g = cameraGlobs.globs[list[l]];
            if (g.markerId != -1) continue;
            if (n > 0) {
                // The glob's ray joins the marker's rays for the evaluation only.
                row[k] = &g;
                Point point;
                const float error = rayRowPointError(row, n + 1, point, calibration);
                // The cell is emptied before the candidate is judged, so that a rejected glob
                // leaves no trace in the ray table.
                row[k] = nullptr;
                if (!(error < e2)) continue;
                const float cost = pointPredictionCost(point, marker, n + 1, terms);
                if (cost < best) {
                    best = cost;
                    chosen = list[l];
                    newPoint = point;
                    newError = error;
                    std::fill(newRecord, newRecord + 6, 0.0f);
                }
            } else {
                const VtPoint& origin = calibration.position[k];
                const float cost = rayPredictionCost(origin, g.direction, marker, terms);
                if (cost < best) {
                    best = cost;
                    chosen = list[l];
                    newPoint = {0.0f, 0.0f, 0.0f};
                    newError = 0.0f;
                    // One ray fixes no point, so the slot keeps the ray itself, origin then
                    // direction. buildColumns reads this layout as ray and ray + 3.
                    newRecord[0] = origin.x;
                    newRecord[1] = origin.y;
                    newRecord[2] = origin.z;
                    newRecord[3] = g.direction.x;
                    newRecord[4] = g.direction.y;
                    newRecord[5] = g.direction.z;
                }
            }
        }
        if (chosen < 0) continue;
        Glob_t& g = cameraGlobs.globs[chosen];
        // With the id set, later calls for other markers pass over this glob, so the order in
        // which markers claim decides who gets a contested one.
        g.markerId = marker;
        row[k] = &g;
        ++table.rayCounts[marker];
        table.errors[marker] = newError;
        std::copy(newRecord, newRecord + 6, table.rayRecords[marker]);
        table.points[marker] = newPoint;
    }
}

PredReassignment::PredReassignment()
{
    // Buffers indexed by marker get their full size here; predReassign checks M against
    // kMaxMarkers before it loops over them.
    m_terms.markers.resize(kMaxMarkers);
    m_terms.scored.resize(kMaxMarkers);
    m_singleRay.resize(kMaxMarkers);
    m_multiRay.resize(kMaxMarkers);
    m_multiRayX.resize(kMaxMarkers);
    m_assignment.resize(kMaxMarkers);
    m_inverse.resize(kMaxMarkers);
    m_relabelling.resize(kMaxMarkers);
    m_changed.resize(kMaxMarkers);
}

bool PredReassignment::buildColumns(const Point* predicted, const bool* has3D,
                                    const float* variances, const int* keepLabels, float rho,
                                    const Point* observationPoints,
                                    const MarkerResultTable& table,
                                    const PredReassignFrame& frame)
{
    const int M = frame.markerCount;
    const float T = frame.reasonableCost;
    const float e = frame.errorTolerance;
    const MarkerMotionState& motion = *frame.motion;

    // Observations: one-ray slots in marker order, multi-ray slots by the x of their point
    // (ties by marker), so that a column finds its window by bisection. A point that is not
    // a number lies in no window.
    int singleCount = 0;
    int multiCount = 0;
    for (int t = 0; t < M; ++t) {
        if (table.rayCounts[t] == 1) {
            m_singleRay[singleCount++] = t;
        } else if (table.rayCounts[t] > 1 && !std::isnan(observationPoints[t].x)) {
            // Leaving NaN out is also a condition of the sort below, whose comparison would
            // otherwise not be a strict weak ordering.
            m_multiRay[multiCount++] = t;
        }
    }
    std::sort(m_multiRay.data(), m_multiRay.data() + multiCount, [&](int s, int t) {
        const float xs = observationPoints[s].x, xt = observationPoints[t].x;
        return xs < xt || (xs == xt && s < t);
    });
    for (int k = 0; k < multiCount; ++k) m_multiRayX[k] = observationPoints[m_multiRay[k]].x;
    const float* xBegin = m_multiRayX.data();
    const float* xEnd = xBegin + multiCount;

    CostMatrix_t& matrix = m_matrix;
    short* area = matrix.indexArea.data();
    // A column needs at most M candidates and a terminator, so staying below this bound after one
    // column guarantees room for the next. With an area of 100 and M 10 the bound is 89: a column
    // starting at 88 ends at 98 at the latest.
    const int overflowAt = kCandidateIndexAreaSize - 1 - M;
    int next = 0;
    for (int i = 0; i < M; ++i) {
        short* list = area + next;
        matrix.col_valid_rows[i] = list;
        int count = 0;
        m_terms.scored[i] = false;
        // A kept label offers only its own row, at cost 0, and stays unscored, which also bars it
        // from rescues and claims. A marker with neither the flag nor a prediction gets an empty
        // column.
        if (keepLabels[i] != 0) {
            list[count++] = static_cast<short>(i);
            matrix.value(i, i) = 0.0f;
        } else if (has3D[i]) {
            m_terms.scored[i] = true;
            const bool recentRays = frame.lastRayCounts[i] >= 1 || frame.earlierRayCounts[i] >= 1;
            const MarkerPredictionTerms& p = m_terms.markers[i] = markerPredictionTerms(
                predicted[i], variances[i], motion.finalPositions[i], motion.velocities[i],
                motion.velocityValid[i], recentRays, e, rho);
            const float cT = p.scale * T;

            for (int s = 0; s < singleCount; ++s) {
                const int t = m_singleRay[s];
                const float* ray = table.rayRecords[t];
                const float dq2 = pointLineDistanceSquared(p.velocityPoint, ray, ray + 3);
                float f = p.velocityWeight * dq2 + 0.5f * cT + 0.5f * p.logTerm;
                if (!(f < cT)) continue;
                // The offset is added before the division by the scale, so it weighs 0.26 at scale
                // 1 but 1.04 at scale 0.25.
                if (t != i) f += kOtherIdentityOffset;
                const float dp2 = pointLineDistanceSquared(p.predicted, ray, ray + 3);
                const float cost = (f + p.predictionWeight * dp2) / p.scale;
                if (cost < T) {
                    list[count++] = static_cast<short>(t);
                    matrix.value(t, i) = cost;
                }
            }

            const float rq = termRange(cT, p.velocityWeight);
            const float rp = termRange(cT, p.predictionWeight);
            // A candidate's x must lie within reach of both centres. With c T = 1 and a weight of
            // 0.25 the reach is 2; a velocity weight of 0 leaves only the prediction's reach. If
            // lo exceeds hi, the second search stops where it starts and the loop does not run.
            const float lo = std::max(p.velocityPoint.x - rq, p.predicted.x - rp);
            const float hi = std::min(p.velocityPoint.x + rq, p.predicted.x + rp);
            const float* first = std::lower_bound(xBegin, xEnd, lo);
            const float* last = std::upper_bound(first, xEnd, hi);
            for (const float* x = first; x < last; ++x) {
                const int t = m_multiRay[x - xBegin];
                const Point& P = observationPoints[t];
                float f = p.velocityWeight * squaredDistance(P, p.velocityPoint);
                // Unlike the one-ray test above, this early test leaves out the log term, which
                // enters with the full cost below.
                if (!(f <= cT)) continue;
                if (t != i) f += kOtherIdentityOffset;
                const float n = static_cast<float>(table.rayCounts[t]);
                // c T - c T n / (n + 1) is the ray share of pointPredictionCost, so apart from the
                // offset both formulas give the same cost. Changing one means changing the other,
                // or matching and rescues would judge by different measures.
                const float cost = (f + 0.5f * p.logTerm + cT +
                                    p.predictionWeight * squaredDistance(P, p.predicted) -
                                    cT * n / (n + 1.0f)) /
                                   p.scale;
                if (cost <= T) {
                    list[count++] = static_cast<short>(t);
                    matrix.value(t, i) = cost;
                }
            }
        }
        list[count] = -1;
        next += count + 1;
        if (next >= overflowAt) {
            reportTrackingLine("pred-reassign overflow");
            return false;
        }
    }
    return true;
}

void PredReassignment::excludePairs(const GlobLists& globs, const ForbiddenPairList& forbidden,
                                    int cameraCount, const Occlusions& occlusions, float T)
{
    const int M = m_matrix.size;
    // Any value above the limit T serves to mark a cell for the pruning at the end.
    const float excluded = T + 1.0f;
    bool any = false;
    for (int r = 0; r < forbidden.count; ++r) {
        const ForbiddenPair& pair = forbidden.records[r];
        if (pair.camera < 0 || pair.camera >= cameraCount || pair.marker < 0 || pair.marker >= M)
            continue;
        const GlobList_t& list = globs[pair.camera];
        if (pair.glob < 0 || pair.glob >= list.count) continue;
        // The record names a glob, but matrix rows are observations, so the glob's present marker
        // id selects the row. The whole observation is barred from that identity, not just this
        // ray; the ids must therefore still be those from before the relabelling.
        const int m = list.globs[pair.glob].markerId;
        if (m < 0 || m >= M) continue;
        m_matrix.value(m, pair.marker) = excluded;
        any = true;
    }
    const int occludedCameras = std::min(cameraCount, occlusions.count());
    for (int k = 0; k < occludedCameras; ++k) {
        const OcclusionList_t& occluded = occlusions[k];
        const GlobList_t& list = globs[k];
        for (int o = 0; o < occluded.count; ++o) {
            const int j = occluded.markers[o];
            if (j < 0 || j >= M) continue;
            for (int g = 0; g < list.count; ++g) {
                const int m = list.globs[g].markerId;
                if (m < 0 || m >= M) continue;
                // An observation seen by camera k cannot be a marker occluded there. If marker 5
                // is occluded in camera 2 and a glob there carries id 3, cell (3, 5) is excluded.
                // This also applies to m equal to j, and overrides the 0 of a kept label.
                m_matrix.value(m, j) = excluded;
                any = true;
            }
        }
    }
    if (any) pruneCandidates(m_matrix, T);
}

void PredReassignment::rescueUnmatched(GlobLists& globs, const Glob_t** rayTable,
                                       MarkerResultTable& table, const Dlt_t& calibration,
                                       int M)
{
    const int C = calibration.cameraCount;
    const float T = m_terms.reasonableCost;
    int* assignment = m_assignment.data();
    int* inverse = m_inverse.data();
    const auto unmatched = [&](int i) {
        // Both directions must be free: observation i has no identity and identity i has no
        // observation. Matching i to itself then takes nothing from another marker and the
        // assignment stays one-to-one.
        return m_terms.scored[i] && assignment[i] == -1 && inverse[i] == -1;
    };
    const auto match = [&](int i) {
        assignment[i] = i;
        inverse[i] = i;
    };

    // A three-ray marker whose farthest ray from the prediction spoils it keeps the other two.
    for (int i = 0; i < M; ++i) {
        if (!unmatched(i) || table.rayCounts[i] != 3) continue;
        const Glob_t** row = rayTable + i * C;
        const Point& predicted = m_terms.markers[i].predicted;
        int farthest = -1;
        float largest = 0.0f;
        for (int k = 0; k < C; ++k) {
            if (row[k] == nullptr) continue;
            const float d2 =
                pointLineDistanceSquared(predicted, calibration.position[k], row[k]->direction);
            // The strict comparison with 0 leaves no farthest ray if the rays all pass through the
            // prediction; such a marker goes on to the one-ray rescue.
            if (d2 > largest) {
                largest = d2;
                farthest = k;
            }
        }
        if (farthest < 0) continue;
        const Glob_t* leftOut = row[farthest];
        row[farthest] = nullptr;
        Point point;
        intersectMarkerRays(row, point, calibration);
        // The cell is restored before the verdict: a failed rescue must leave the row whole, and
        // dropRay needs the cell to find its glob.
        row[farthest] = leftOut;
        if (!(pointPredictionCost(point, i, 2, m_terms) < T)) continue;
        match(i);
        dropRay(globs, row, farthest);
        table.rayCounts[i] = 2;
        // The row and the ray count are already down to two rays here, so the slot is recomputed
        // from the reduced set.
        setMarkerPointFromRayTable(i, rayTable, table, calibration);
    }

    // Any other multi-ray marker may keep the one ray that fits its prediction.
    for (int i = 0; i < M; ++i) {
        if (!unmatched(i) || table.rayCounts[i] <= 1) continue;
        const Glob_t** row = rayTable + i * C;
        int bestCamera = -1;
        float best = 0.0f;
        for (int k = 0; k < C; ++k) {
            if (row[k] == nullptr) continue;
            const float cost =
                rayPredictionCost(calibration.position[k], row[k]->direction, i, m_terms);
            if (bestCamera < 0 || cost < best) {
                best = cost;
                bestCamera = k;
            }
        }
        // rayPredictionCost returns T for a ray that cannot fit, so the strict comparison leaves
        // such a marker unmatched with its rays untouched.
        if (bestCamera < 0 || !(best < T)) continue;
        match(i);
        for (int k = 0; k < C; ++k) {
            if (k != bestCamera && row[k] != nullptr) dropRay(globs, row, k);
        }
        table.rayCounts[i] = 1;
        setMarkerPointFromRayTable(i, rayTable, table, calibration);
    }
}

bool PredReassignment::predReassign(GlobLists& globs, const Glob_t** rayTable,
                                    const Point* predicted, const bool* has3D,
                                    const float* variances, const ForbiddenPairList& forbidden,
                                    MarkerResultTable& table, int cameraCount,
                                    const Occlusions& occlusions, const int* keepLabels,
                                    const VtNullable<float>& markerRadius,
                                    const Point* observationPoints, const Dlt_t& calibration,
                                    const CostMatrices* matrices, const PrevGlobLists* recent,
                                    const PredReassignFrame& frame)
{
    const int M = frame.markerCount;
    const float T = frame.reasonableCost;
    const float e = frame.errorTolerance;
    MOKAR_CHECK(M >= 0 && M <= kMaxMarkers);
    MOKAR_CHECK(cameraCount == calibration.cameraCount && globs.count() >= cameraCount);
    MOKAR_CHECK(frame.motion != nullptr && frame.lastRayCounts != nullptr &&
                        frame.earlierRayCounts != nullptr && frame.relabelMarkers);

    m_terms.reasonableCost = T;
    m_terms.errorTolerance = e;
    m_matrix.size = M;
    m_matrix.row_count = M;
    // reserveCells takes no arguments, so the size and row count have to be set before it.
    m_matrix.reserveCells();
    const float rho = markerRadius.isNull ? e : 0.5f * (e + markerRadius.value);
    // An overflow leaves before globs, ray table or results have been touched; only this object's
    // scratch has changed.
    if (!buildColumns(predicted, has3D, variances, keepLabels, rho, observationPoints, table,
                      frame))
        return false;
    excludePairs(globs, forbidden, cameraCount, occlusions, T);

    int* assignment = m_assignment.data();
    if (!m_rowLists) m_rowLists = std::make_unique<MatrixRowLists>();
    solveMatrixBySparseAssignment(m_matrix, assignment, T, m_solver, *m_rowLists);
    invertAssignment(m_inverse.data(), assignment, M);
    // Noted before the rescues replace -1 by the identity, so a rescued marker still counts as
    // changed and may claim globs in all cameras below.
    for (int i = 0; i < M; ++i) m_changed[i] = table.rayCounts[i] > 0 && assignment[i] != i;

    rescueUnmatched(globs, rayTable, table, calibration, M);

    // Rescued rows are identities by now. If nothing else moved, the step ends here without
    // claims, and rays dropped by a rescue stay dropped.
    if (!isNonIdentityAssignment(assignment, M)) return false;
    // The relabelling follows the assignment's cycles in place, so it works on a copy.
    int* relabelling = m_relabelling.data();
    std::copy(assignment, assignment + M, relabelling);
    const bool changed =
        frame.relabelMarkers(globs, rayTable, relabelling, table, frame.motion->velocityValid,
                             cameraCount, M, matrices, &calibration);

    if (matrices != nullptr && recent != nullptr) {
        for (int i = 0; i < M; ++i) {
            if (!m_terms.scored[i]) continue;
            // Claims come after the relabelling, because they read the slots, ray counts and free
            // globs it leaves behind.
            if (m_changed[i]) {
                claimGlobsForMarker(i, calibration, rayTable, *matrices, globs, table, T,
                                    m_terms, *recent, false);
            } else if (table.rayCounts[i] == 0) {
                // A marker without rays first tries only the cameras that observed it last frame.
                // The remaining cameras open up once it holds at least two rays, which had to
                // agree within the tolerance; a single ray is too weak a start.
                claimGlobsForMarker(i, calibration, rayTable, *matrices, globs, table, T,
                                    m_terms, *recent, true);
                if (table.rayCounts[i] > 1) {
                    claimGlobsForMarker(i, calibration, rayTable, *matrices, globs, table, T,
                                        m_terms, *recent, false);
                }
            }
        }
    }
    return changed;
}
