#include "tracking/marker_repair.h"

#include "math/ray_distance.h"
#include "tracking/array_prefix.h"
#include "tracking/marker_points.h"
#include "tracking/rays_to_point.h"

#include <algorithm>
#include <cfloat>

namespace {

// Room in a grouping's clique list for a marker of rays rays split into 64 cliques, so
// that the cliques of a marker like those before it fit.
void reserveGrouping(RayGroupScratch& grouping, int rays)
{
    constexpr int kCliques = 64;
    if (grouping.cliques.rayCapacity() < kCliques * rays)
        grouping.cliques.reserve(kCliques, kCliques * rays);
}

// Squared distances below e squared are consistent; not-a-number never is.
inline bool consistent(float error, float e2)
{
    return error < e2;
}

void recomputeMarker(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m)
{
    setMarkerPointFromRays(m, frame.row(m), lists.list(m), lists.count(m), *frame.results,
                           *frame.calibration);
}

// Releases the glob of camera c from marker m.
void releaseRay(const GlobAssignmentFrame& frame, GenMarkersRays& released, int& releasedCount,
                MarkerCameraLists& lists, int m, int c)
{
    const Glob_t** row = frame.row(m);
    const int slot = frame.slotOf(c, row[c]);
    const VtPoint origin = frame.calibration->position[c];
    const Point& d = row[c]->direction;
    released[releasedCount++] = VtGenMarkersRay{origin, {d.x, d.y, d.z}, c + 1, slot};
    frame.glob(c, slot).markerId = -1;
    row[c] = nullptr;
    lists.remove(m, c);
    --frame.results->rayCounts[m];
}

// workers.order = 0 .. repairs - 1 by descending ray count of their markers, ascending
// within a count (a counting sort; counts run from 0 to largest).
void orderByRayCount(MarkerRepairWorkers& workers, const MarkerResultTable& results, int repairs,
                     int largest)
{
    const int slots = largest + 2;
    if (workers.rayCountEnds.count() < slots) workers.rayCountEnds.resize(slots);
    int* starts = workers.rayCountEnds.data();
    std::fill(starts, starts + slots, 0);
    // starts[largest - n + 1] counts the markers of n rays; the prefix sums are the places.
    for (int i = 0; i < repairs; ++i)
        ++starts[largest - std::max(0, results.rayCounts[workers.markers[i]]) + 1];
    for (int k = 1; k < slots; ++k) starts[k] += starts[k - 1];
    for (int i = 0; i < repairs; ++i)
        workers.order[starts[largest - std::max(0, results.rayCounts[workers.markers[i]])]++] = i;
}

} // namespace

int repairInconsistentMarkers(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                              MarkerCameraLists& lists, MarkerRepairScratch& scratch)
{
    const int releasedCount = repairInconsistentMarkersKeepingStorage(frame, released, lists, scratch);
    released.resize(releasedCount);
    return releasedCount;
}

int repairInconsistentMarkersKeepingStorage(const GlobAssignmentFrame& frame,
                                            GenMarkersRays& released, MarkerCameraLists& lists,
                                            MarkerRepairScratch& scratch)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const MarkerResultTable& results = *frame.results;
    int largest = 0;
    int total = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (consistent(results.errors[m], e2)) continue;
        largest = std::max(largest, results.rayCounts[m]);
        total += std::max(0, results.rayCounts[m]);
    }
    if (released.count() < total) released.resize(total);
    if (scratch.markerRays.count() < largest) scratch.markerRays.resize(largest);
    if (scratch.rayScores.count() < largest) scratch.rayScores.resize(largest);
    if (scratch.inFlags.count() < largest) scratch.inFlags.resize(largest);
    if (scratch.rayTerms.count() < largest) scratch.rayTerms.resize(largest);
    reserveGrouping(scratch.grouping, largest);

    int releasedCount = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (frame.keepLabels[m] != 0 || consistent(results.errors[m], e2)) continue;
        repairMarker(frame, released, releasedCount, lists, scratch, m);
    }
    return releasedCount;
}

void MarkerRepairWorkers::reserve(int recordCount)
{
    while (static_cast<int>(m_records.size()) < recordCount)
        m_records.push_back(std::make_unique<MarkerRepairScratch>());
    // Any record may be handed any marker: each holds what the largest record has needed.
    vt_genmarkers::MarkerCandidateSelector::Capacity largest;
    int cliques = 0, cliqueRays = 0;
    for (const std::unique_ptr<MarkerRepairScratch>& r : m_records) {
        const vt_genmarkers::MarkerCandidateSelector::Capacity c = r->grouping.selector.capacity();
        largest.candidates = std::max(largest.candidates, c.candidates);
        largest.slotRays = std::max(largest.slotRays, c.slotRays);
        largest.rays = std::max(largest.rays, c.rays);
        cliques = std::max(cliques, r->grouping.cliques.cliqueCapacity());
        cliqueRays = std::max(cliqueRays, r->grouping.cliques.rayCapacity());
    }
    for (const std::unique_ptr<MarkerRepairScratch>& r : m_records) {
        r->grouping.selector.reserve(largest);
        r->grouping.cliques.reserve(cliques, cliqueRays);
    }
}

int repairInconsistentMarkersOnPool(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                                    MarkerCameraLists& lists, MarkerRepairWorkers& workers,
                                    WorkerPool* pool)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const MarkerResultTable& results = *frame.results;
    const int records = 1 + (pool != nullptr ? pool->threadCount() : 0);
    workers.reserve(records);
    if (workers.markers.count() < frame.markerCount) {
        workers.markers.resize(frame.markerCount);
        workers.firstRay.resize(frame.markerCount);
        workers.releasedEnd.resize(frame.markerCount);
        workers.order.resize(frame.markerCount);
    }
    int largest = 0;
    int total = 0;
    int repairs = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (consistent(results.errors[m], e2)) continue;
        largest = std::max(largest, results.rayCounts[m]);
        if (frame.keepLabels[m] == 0) {
            workers.markers[repairs] = m;
            workers.firstRay[repairs++] = total;
        }
        total += std::max(0, results.rayCounts[m]);
    }
    if (released.count() < total) released.resize(total);
    for (int r = 0; r < records; ++r) {
        MarkerRepairScratch& scratch = workers.record(r);
        if (scratch.markerRays.count() < largest) scratch.markerRays.resize(largest);
        if (scratch.rayScores.count() < largest) scratch.rayScores.resize(largest);
        if (scratch.inFlags.count() < largest) scratch.inFlags.resize(largest);
        if (scratch.rayTerms.count() < largest) scratch.rayTerms.resize(largest);
        reserveGrouping(scratch.grouping, largest);
    }

    // A marker releases at most the rays it has, so its range cannot overrun the next one.
    // Below some hundreds of rays to repair one thread is sooner (measured: at about 1000
    // rays the pool of 4 threads takes the step in half of one thread's time).
    constexpr long long kPooledRepairRays = 500;
    pool = poolForWork(pool, total, kPooledRepairRays);
    if (pool != nullptr) orderByRayCount(workers, results, repairs, largest);
    runWorkItems(pool, repairs, [&](int record, int item) {
        const int i = pool != nullptr ? workers.order[item] : item;
        int end = workers.firstRay[i];
        repairMarker(frame, released, end, lists, workers.record(record), workers.markers[i]);
        workers.releasedEnd[i] = end;
    });
    // What a record grew for this frame's markers, every record holds from now on.
    workers.reserve(records);
    int releasedCount = 0;
    for (int i = 0; i < repairs; ++i) {
        for (int r = workers.firstRay[i]; r < workers.releasedEnd[i]; ++r)
            released[releasedCount++] = released[r];
    }
    return releasedCount;
}

void repairMarker(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                  int& releasedCount, MarkerCameraLists& lists, MarkerRepairScratch& scratch,
                  int m)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    int n = results.rayCounts[m];
    if (n > 2) {
        rejectRayOutliers(frame, released, releasedCount, lists, scratch, m);
        if (consistent(results.errors[m], e2)) return;
        n = results.rayCounts[m];
    }
    if (n < 2) return;
    const Glob_t** row = frame.row(m);
    const int* cameras = lists.ensure(m, row);

    if (n == 2) {
        const int c1 = cameras[0], c2 = cameras[1];
        const float cost1 = frame.cost(c1, row[c1], m);
        const float cost2 = frame.cost(c2, row[c2], m);
        if (!(cost1 <= -FLT_MAX && cost2 <= -FLT_MAX)) {
            releaseRay(frame, released, releasedCount, lists, m, cost2 > cost1 ? c2 : c1);
            recomputeMarker(frame, lists, m);
            return;
        }
    } else {
        const int listed = lists.count(m);
        const RayDrop drop = chooseRayToDrop(frame, lists, scratch, m);
        if (drop.camera >= 0) {
            releaseRay(frame, released, releasedCount, lists, m, drop.camera);
            // The rays left are the others of the drop, in the same order: their point and
            // error are the ones the drop was chosen by.
            if (listed - 1 > 1) {
                results.points[m] = drop.point;
                results.errors[m] = drop.error;
                for (float& v : results.rayRecords[m]) v = 0.0f;
            } else {
                recomputeMarker(frame, lists, m);
            }
            return;
        }
    }

    GenMarkersRays& rays = scratch.markerRays;
    loadMarkerRays(rays, frame, n, cameras, m);
    VtDArray<float>& costs = scratch.rayScores;
    for (int i = 0; i < n; ++i) {
        const int c = rays[i].camera - 1;
        costs[i] = frame.cost(c, row[c], m) - frame.reasonableCost;
    }
    // chooseRayGroup takes whole arrays: it sees the first n rays and costs of the scratch.
    const ArrayPrefix<VtGenMarkersRay> markerRays(rays, n);
    const ArrayPrefix<float> rayCosts(costs, n);
    if (scratch.rayLabels.count() < n) scratch.rayLabels.resize(n);
    ArrayPrefix<int> labels(scratch.rayLabels, n);
    const int group = chooseRayGroup(labels, scratch.groupCosts, markerRays, rayCosts,
                                     frame.errorTolerance, scratch.grouping);
    releaseUngroupedRays(frame, released, releasedCount, markerRays, labels, group, lists, m);
    recomputeMarker(frame, lists, m);
}

void rejectRayOutliers(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                       int& releasedCount, MarkerCameraLists& lists, MarkerRepairScratch& scratch,
                       int m)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    const int n = results.rayCounts[m];
    const int* cameras = lists.ensure(m, frame.row(m));
    GenMarkersRays& rays = scratch.markerRays;
    loadMarkerRays(rays, frame, n, cameras, m);
    VtDArray<int>& in = scratch.inFlags;
    for (int i = 0; i < n; ++i) in[i] = 1;

    Point p = results.points[m];
    bool anyOut = false;
    float largest = 0.0f;
    // Every round takes at least one ray out, so at most n rounds run.
    for (;;) {
        float sum = 0.0f;
        int inCount = 0;
        largest = 0.0f;
        for (int i = 0; i < n; ++i) {
            if (!in[i]) continue;
            const float d = pointLineDistanceSquared(p, rays[i].origin, rays[i].direction);
            scratch.rayScores[i] = d;
            sum += d;
            ++inCount;
            if (!(d <= largest)) largest = d;
        }
        if (consistent(largest, e2)) break;
        const float threshold = std::max(14.0625f * (sum / static_cast<float>(inCount)), e2);
        bool out = false;
        for (int i = 0; i < n; ++i) {
            if (in[i] && scratch.rayScores[i] > threshold) {
                in[i] = 0;
                out = true;
            }
        }
        if (!out) break;
        anyOut = true;
        RayNormalEquations equations;
        for (int i = 0; i < n; ++i)
            if (in[i]) equations.add(rays[i].origin, rays[i].direction);
        equations.solve(p);
    }
    if (!anyOut) return;

    if (scratch.rayLabels.count() < n) scratch.rayLabels.resize(n);
    ArrayPrefix<int> labels(scratch.rayLabels, n);
    for (int i = 0; i < n; ++i) labels[i] = in[i] ? 1 : 2;
    releaseUngroupedRays(frame, released, releasedCount, rays, labels, 0, lists, m);
    results.errors[m] = largest;
    for (float& v : results.rayRecords[m]) v = 0.0f;
    results.points[m] = p;
}

RayDrop chooseRayToDrop(const GlobAssignmentFrame& frame, MarkerCameraLists& lists,
                        MarkerRepairScratch& scratch, int m)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const Glob_t** row = frame.row(m);
    const int n = lists.count(m);
    const int* cameras = lists.ensure(m, row);
    const Dlt_t& calibration = *frame.calibration;
    const float T = frame.reasonableCost;
    RayDrop drop;
    if (n <= 0) return drop;
    if (scratch.rayTerms.count() < n) scratch.rayTerms.resize(n);
    RayTerms* terms = scratch.rayTerms.data();
    for (int j = 0; j < n; ++j)
        terms[j] = rayTerms(&calibration.position[cameras[j]].x, row[cameras[j]]->direction);

    // Leaving out ray i sums the rays before i, then those after it: the sums before i grow
    // by one ray per i, so only the rest is added afresh. The cost (a read far into its
    // camera's matrix) is only looked up for a consistent rest.
    RayNormalEquations before;
    float best = T;
    int farRay = -1;  // a ray found at e or beyond in the last evaluation
    for (int i = 0; i < n; ++i) {
        RayNormalEquations equations = before;
        before.add(terms[i]);
        for (int j = i + 1; j < n; ++j) equations.add(terms[j]);
        Point p;
        equations.solve(p);
        // The largest squared distance of the others; the first one at e squared or beyond
        // settles that they are not consistent (the largest ignores not-a-number, so the
        // order of the rays does not change it). The ray that failed last is tried first.
        if (farRay >= 0 && farRay != i) {
            const int f = cameras[farRay];
            if (pointLineDistanceSquared(p, &calibration.position[f].x, row[f]->direction) >= e2)
                continue;
        }
        bool far = false;
        float err = 0.0f;
        for (int j = 0; j < n && !far; ++j) {
            if (j == i) continue;
            const int k = cameras[j];
            const float d2 =
                pointLineDistanceSquared(p, &calibration.position[k].x, row[k]->direction);
            if (d2 >= e2) {
                far = true;
                farRay = j;
            }
            if (d2 > err) err = d2;
        }
        if (far || !consistent(err, e2)) continue;
        const int c = cameras[i];
        const float score = T - frame.cost(c, row[c], m) - 10.0f * (e2 - err) / e2;
        if (score < best) {
            best = score;
            drop.camera = c;
            drop.point = p;
            drop.error = err;
        }
    }
    return drop;
}

void loadMarkerRays(GenMarkersRays& markerRays, const GlobAssignmentFrame& frame, int n,
                    const int* cameras, int m)
{
    const Glob_t** row = frame.row(m);
    if (markerRays.count() < n) markerRays.resize(n);
    for (int i = 0; i < n; ++i) {
        const int c = cameras[i];
        const Point& d = row[c]->direction;
        markerRays[i] = VtGenMarkersRay{frame.calibration->position[c], {d.x, d.y, d.z}, c + 1,
                                        frame.slotOf(c, row[c])};
    }
}

void releaseUngroupedRays(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                          int& releasedCount, const GenMarkersRays& markerRays,
                          const VtDArray<int>& labels, int keptLabel, MarkerCameraLists& lists,
                          int m)
{
    const int n = labels.count();
    const Glob_t** row = frame.row(m);
    lists.clear(m);
    for (int i = 0; i < n; ++i) {
        const int c = markerRays[i].camera - 1;
        if (labels[i] == keptLabel + 1) {
            lists.append(m, c);
            continue;
        }
        released[releasedCount++] = markerRays[i];
        frame.glob(c, markerRays[i].glob).markerId = -1;
        row[c] = nullptr;
        --frame.results->rayCounts[m];
    }
}

int chooseRayToDrop(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m)
{
    MarkerRepairScratch scratch;
    return chooseRayToDrop(frame, lists, scratch, m).camera;
}
