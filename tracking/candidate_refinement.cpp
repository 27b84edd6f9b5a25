#include "tracking/candidate_refinement.h"

#include "tracking/marker_points.h"
#include "tracking/rays_to_point.h"
#include "tracking/tracking_report.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// Asks for the cache line at p. Unlike __builtin_prefetch, a loop of these is never dropped
// as a loop without effects.
inline void prefetchLine(const void* p)
{
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
}

// Squared distances below e squared are consistent; not a number never is.
inline bool consistent(float error, float e2)
{
    return error < e2;
}

float squaredDistance(const Point& a, const Point& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

void clearCandidate(CandidateSet& set, int c)
{
    set.rayCounts[c] = 0;
    set.points[c] = Point{0.0f, 0.0f, 0.0f};
    set.residuals[c] = 0.0f;
    for (float& v : set.rayRecords[c]) v = 0.0f;
}

// Inserts (camera, glob) into candidate c's row at its camera's place.
void insertCandidateRay(CandidateSet& set, int c, int camera, int glob)
{
    CamGlob* row = set.row(c);
    int k = set.rayCounts[c];
    while (k > 0 && row[k - 1].camera > camera) {
        row[k] = row[k - 1];
        --k;
    }
    row[k] = CamGlob{static_cast<std::int16_t>(camera), static_cast<std::int16_t>(glob)};
    ++set.rayCounts[c];
}

void removeCandidateRay(CandidateSet& set, int c, int camera)
{
    removeCandidateCameras(set, c, 1, &camera);
}

bool candidateHasCamera(const CandidateSet& set, int c, int camera)
{
    const CamGlob* row = set.row(c);
    for (int k = 0; k < set.rayCounts[c]; ++k)
        if (row[k].camera == camera) return true;
    return false;
}

} // namespace

RefinementScratch::RefinementScratch()
    : markerCounts(kMaxMarkers, 0), seenMarkers(kMaxMarkers, 0), splitBest(kMaxCandidates, -1),
      splitListing(kMaxCandidates, 0), splitFresh(kMaxCandidates, 0), taken(kMaxMarkers, 0),
      rayStart(kMaxCandidates, 0), fitsAhead(kMaxCandidates, CandidateFitAhead{}),
      receivedAt(kMaxMarkers, 0), heldFirst(kMaxMarkers, 0), heldLast(kMaxMarkers, 0),
      ensureAt(kMaxMarkers, 0), toEnsure(kMaxMarkers, 0)
{
}

float markerListPointError(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m,
                           Point& point)
{
    const Glob_t** row = frame.row(m);
    const int* cameras = lists.ensure(m, row);
    return intersectRaysWithError(row, cameras, lists.count(m), point, *frame.calibration);
}

void recomputeMarkerFromList(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m)
{
    const Glob_t** row = frame.row(m);
    const int* cameras = lists.ensure(m, row);
    setMarkerPointFromRays(m, row, cameras, lists.count(m), *frame.results, *frame.calibration);
}

namespace {

// Candidate c's rays sorted, and its residual and point when it has two or more.
void fitGeneratedCandidate(CandidateSet& set, const GlobAssignmentFrame& frame, int c)
{
    sortCandidateRays(set, c, set.rayCounts[c]);
    if (set.rayCounts[c] < 2) {
        set.residuals[c] = 0.0f;
        return;
    }
    set.residuals[c] = candidatePointError(set.rayCounts[c], set.points[c], set.rows.data(), c,
                                           *frame.globs, *frame.calibration);
}

// candidatesFromGeneratedMarkers with the rays given out on the pool too. The generated
// markers' candidates go in blocks of kGatherBlock: a block takes, in ray order, the
// labelled rays of its own candidates (a candidate's rays and ray record as the rays given
// in order make them), then sorts and fits them. One more item makes the one-ray candidates
// of the unlabelled rays in ray order, from the generated count on, where the rays given in
// order put them; it takes the rays whose labels lie past that count as they come.
constexpr int kGatherBlock = 128;

void candidatesFromGeneratedMarkersOnPool(CandidateSet& set, const GenMarkersRays& released,
                                          const VtDArray<int>& labels,
                                          const GlobAssignmentFrame& frame, WorkerPool& pool)
{
    const int generated = std::min(set.count, kMaxCandidates);
    const int rays = released.count();
    const int* label = labels.data();
    int made = generated;  // candidates in all, written by item 0
    const int blocks = (generated + kGatherBlock - 1) / kGatherBlock;
    runWorkItems(&pool, 1 + blocks, [&](int, int item) {
        if (item == 0) {
            int n = generated;
            for (int j = 0; j < rays; ++j) {
                if (label[j] > 0 && label[j] <= generated) continue;
                const VtGenMarkersRay& ray = released[j];
                const CamGlob glob{static_cast<std::int16_t>(ray.camera - 1),
                                   static_cast<std::int16_t>(ray.glob)};
                if (label[j] == 0) {
                    if (n >= kMaxCandidates) continue;
                    clearCandidate(set, n);
                    set.row(n)[0] = glob;
                    set.rayCounts[n] = 1;
                    writeRayRecord(set.rayRecords[n], ray.origin, ray.direction);
                    ++n;
                    continue;
                }
                // A label past the generated count names a one-ray candidate made before it,
                // or none.
                const int c = label[j] - 1;
                if (c >= n || set.rayCounts[c] >= set.cameraCount) continue;
                set.row(c)[set.rayCounts[c]++] = glob;
                if (set.rayCounts[c] == 2) for (float& v : set.rayRecords[c]) v = 0.0f;
            }
            for (int c = generated; c < n; ++c) fitGeneratedCandidate(set, frame, c);
            made = n;
            return;
        }
        const int begin = (item - 1) * kGatherBlock;
        const int end = std::min(generated, begin + kGatherBlock);
        for (int c = begin; c < end; ++c) clearCandidate(set, c);
        for (int j = 0; j < rays; ++j) {
            // Unsigned: the unlabelled rays (label 0) fall outside every block too.
            const unsigned c = static_cast<unsigned>(label[j] - 1);
            if (c - static_cast<unsigned>(begin) >= static_cast<unsigned>(end - begin)) continue;
            if (set.rayCounts[c] >= set.cameraCount) continue;
            const VtGenMarkersRay& ray = released[j];
            set.row(c)[set.rayCounts[c]++] = CamGlob{static_cast<std::int16_t>(ray.camera - 1),
                                                     static_cast<std::int16_t>(ray.glob)};
            if (set.rayCounts[c] == 1) writeRayRecord(set.rayRecords[c], ray.origin, ray.direction);
            else if (set.rayCounts[c] == 2) for (float& v : set.rayRecords[c]) v = 0.0f;
        }
        for (int c = begin; c < end; ++c) fitGeneratedCandidate(set, frame, c);
    });
    set.count = made;
}

} // namespace

void candidatesFromGeneratedMarkers(CandidateSet& set, const GenMarkersRays& released,
                                    const VtDArray<int>& labels, const GlobAssignmentFrame& frame)
{
    candidatesFromGeneratedMarkers(set, released, labels, frame, nullptr);
}

void candidatesFromGeneratedMarkers(CandidateSet& set, const GenMarkersRays& released,
                                    const VtDArray<int>& labels, const GlobAssignmentFrame& frame,
                                    WorkerPool* pool, int pooledCandidates)
{
    WorkerPool* const fitPool =
        poolForWork(pool, std::min(set.count, kMaxCandidates), pooledCandidates);
    if (fitPool != nullptr && fitPool->threadCount() > 0) {
        candidatesFromGeneratedMarkersOnPool(set, released, labels, frame, *fitPool);
        return;
    }
    int n = std::min(set.count, kMaxCandidates);
    for (int c = 0; c < n; ++c) clearCandidate(set, c);
    for (int j = 0; j < released.count(); ++j) {
        const VtGenMarkersRay& ray = released[j];
        const int k = ray.camera - 1;
        const int label = labels[j];
        if (label == 0) {
            if (n >= kMaxCandidates) continue;
            clearCandidate(set, n);
            set.row(n)[0] = CamGlob{static_cast<std::int16_t>(k), static_cast<std::int16_t>(ray.glob)};
            set.rayCounts[n] = 1;
            writeRayRecord(set.rayRecords[n], ray.origin, ray.direction);
            ++n;
            continue;
        }
        const int c = label - 1;
        // A candidate holds one ray per camera; the generator never links two of a camera.
        if (c >= n || set.rayCounts[c] >= set.cameraCount) continue;
        set.row(c)[set.rayCounts[c]++] =
            CamGlob{static_cast<std::int16_t>(k), static_cast<std::int16_t>(ray.glob)};
        if (set.rayCounts[c] == 1) writeRayRecord(set.rayRecords[c], ray.origin, ray.direction);
        else if (set.rayCounts[c] == 2) for (float& v : set.rayRecords[c]) v = 0.0f;
    }
    set.count = n;
    const int blocks = (n + kCandidateFitBlock - 1) / kCandidateFitBlock;
    runWorkItems(poolForWork(pool, n, pooledCandidates), blocks, [&](int, int block) {
        const int end = std::min(n, (block + 1) * kCandidateFitBlock);
        for (int c = block * kCandidateFitBlock; c < end; ++c) {
            sortCandidateRays(set, c, set.rayCounts[c]);
            if (set.rayCounts[c] < 2) {
                set.residuals[c] = 0.0f;
                continue;
            }
            set.residuals[c] = candidatePointError(set.rayCounts[c], set.points[c],
                                                   set.rows.data(), c, *frame.globs,
                                                   *frame.calibration);
        }
    });
}

void sortCandidateRays(CandidateSet& set, int c, int n)
{
    // Insertion sort: stable like std::stable_sort, but without its temporary buffer (a
    // row holds at most one ray per camera).
    CamGlob* row = set.row(c);
    for (int i = 1; i < n; ++i) {
        const CamGlob ray = row[i];
        int j = i;
        for (; j > 0 && ray.camera < row[j - 1].camera; --j) row[j] = row[j - 1];
        row[j] = ray;
    }
}

// Two lines d apart leave every point at least d / 2 from one of them, and a fit's error is
// its largest squared distance from its rays: when the new ray passes more than 2.5 e from the
// line of one of m's rays, the fit's point lies more than 1.25 e from one of the two. The
// distances scale with the rays' lengths (so the shorter counts), and the quarter of e spare
// lies far above the rounding of a distance from a point near the rig. Near-parallel pairs
// decide nothing. This holds for directions that are numbers: a fit through a ray whose
// direction is not one has a point that is not one and an error of 0 (no such ray reaches a
// marker: it fails the cost and pair tests). The rays tested are those whose cells share the
// cache line of m's cell k, which the tests before a fit have read, so the test waits on
// their directions only.
bool rayMissesMarker(const GlobAssignmentFrame& frame, int m, int k, const Glob_t& glob,
                     float e2)
{
    constexpr int kTested = 2;
    const Glob_t* const* row = frame.row(m);
    constexpr int kLineCells = 64 / static_cast<int>(sizeof(*row));
    const auto at = reinterpret_cast<std::uintptr_t>(row + k);
    // The line's first cell, before the row's start where the row begins inside the line.
    const int lineStart = k - static_cast<int>(at % 64 / sizeof(*row));
    const int first = std::max(0, lineStart);
    const int end = std::min(frame.cameraCount, lineStart + kLineCells);
    const auto& positions = frame.calibration->position;
    const double ox = positions[k].x, oy = positions[k].y, oz = positions[k].z;
    const double dx = glob.direction.x, dy = glob.direction.y, dz = glob.direction.z;
    const double length2 = dx * dx + dy * dy + dz * dz;
    const double missing2 = 6.25 * static_cast<double>(e2);  // (2.5 e)^2
    int tested = 0;
    for (int c = first; c < end && tested < kTested; ++c) {
        if (row[c] == nullptr) continue;
        ++tested;
        const Point& d = row[c]->direction;
        const double ex = d.x, ey = d.y, ez = d.z;
        const double nx = dy * ez - dz * ey, ny = dz * ex - dx * ez, nz = dx * ey - dy * ex;
        const double n2 = nx * nx + ny * ny + nz * nz;
        const double shortest2 = std::min(length2, ex * ex + ey * ey + ez * ez);
        if (!(n2 >= 0.0025 * length2 * shortest2)) continue;
        const double w = (positions[c].x - ox) * nx + (positions[c].y - oy) * ny +
                         (positions[c].z - oz) * nz;
        // (w^2 / n2) shortest2 > missing2, without the divisions.
        if (w * w * shortest2 > missing2 * n2) return true;
    }
    return false;
}

namespace {

// Asks for what a fit of marker m reads before its rays' directions: its camera list and its
// row's lines. Asked before rayMissesMarker, they arrive while the test waits on its rays.
void prefetchMarkerFit(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists, int m)
{
    const char* row = reinterpret_cast<const char*>(frame.row(m));
    const char* end = reinterpret_cast<const char*>(frame.row(m) + frame.cameraCount);
    for (const char* line = row; line < end; line += 64) prefetchLine(line);
    prefetchLine(end - 1);
    if (lists.present(m)) prefetchLine(lists.list(m));
}

// Asks for the directions of the globs in marker m's row, which a fit of m reads. Asked
// before the pair test, their misses (on globs other threads wrote) overlap the test's wait
// on two of them instead of following it.
void prefetchRowDirections(const GlobAssignmentFrame& frame, int m)
{
    const Glob_t* const* row = frame.row(m);
    for (int c = 0; c < frame.cameraCount; ++c) {
        if (row[c] == nullptr) continue;
        prefetchLine(&row[c]->direction);
    }
}

// The candidate's rays that have joined markers so far in a pass made ahead: marker, camera
// and glob, in the order they joined.
struct JoinedRays
{
    int count = 0;
    int markers[kMaxRowRays];
    int cameras[kMaxRowRays];
    const Glob_t* globs[kMaxRowRays];

    int raysInto(int m) const
    {
        int n = 0;
        for (int i = 0; i < count; ++i) n += markers[i] == m ? 1 : 0;
        return n;
    }
    // The glob that joined m in camera c, else null.
    const Glob_t* globOf(int m, int c) const
    {
        for (int i = 0; i < count; ++i)
            if (markers[i] == m && cameras[i] == c) return globs[i];
        return nullptr;
    }
};

// The fit markerListPointError gives for marker m once the rays placed (cameras and globs,
// in the order they are inserted; none in a camera of m's row) have joined it, changing
// nothing: m's camera list as ensure would give it (the present list, else the cameras of its
// row) with the placed cameras inserted in that order as insert would, the same rays in the
// same order.
float placedRaysPointError(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists,
                           int m, const int* placedCameras, const Glob_t* const* placedGlobs,
                           int placed, Point& point)
{
    const Glob_t** row = frame.row(m);
    int cameras[kMaxRowRays];
    const Glob_t* globs[kMaxRowRays];
    int n = 0;
    if (placed == 1) {
        // Most fits place one ray: the list is copied with its camera let in where insert puts
        // it (after the last camera not above it) in one pass, with no copy moved up after.
        const int k = placedCameras[0];
        const Glob_t* const glob = placedGlobs[0];
        if (lists.present(m)) {
            const int* list = lists.list(m);
            const int count = lists.count(m);
            int at = count;
            while (at > 0 && list[at - 1] > k) --at;
            for (; n < at; ++n) {
                cameras[n] = list[n];
                globs[n] = list[n] == k ? glob : row[list[n]];
            }
            cameras[n] = k;
            globs[n++] = glob;
            for (int i = at; i < count; ++i, ++n) {
                cameras[n] = list[i];
                globs[n] = row[list[i]];
            }
        } else {
            n = listRowCameras(row, frame.cameraCount, cameras);
            int i = n++;
            for (; i > 0 && cameras[i - 1] > k; --i) cameras[i] = cameras[i - 1];
            cameras[i] = k;
            for (int j = 0; j < n; ++j) globs[j] = cameras[j] == k ? glob : row[cameras[j]];
        }
        return globListPointError(globs, cameras, n, point, *frame.calibration);
    }
    if (lists.present(m)) {
        n = lists.count(m);
        std::copy(lists.list(m), lists.list(m) + n, cameras);
    } else {
        n = listRowCameras(row, frame.cameraCount, cameras);
    }
    for (int i = 0; i < placed; ++i) n = insertListCamera(cameras, n, placedCameras[i]);
    for (int i = 0; i < n; ++i) {
        const Glob_t* glob = row[cameras[i]];
        for (int j = 0; j < placed; ++j)
            if (placedCameras[j] == cameras[i]) glob = placedGlobs[j];
        globs[i] = glob;
    }
    return globListPointError(globs, cameras, n, point, *frame.calibration);
}

// The same once the joined rays into m and glob in camera k have been placed.
float placedListPointError(const GlobAssignmentFrame& frame, const MarkerCameraLists& lists,
                           const JoinedRays& joined, int m, int k, const Glob_t* glob,
                           Point& point)
{
    int cameras[kMaxRowRays];
    const Glob_t* globs[kMaxRowRays];
    int placed = 0;
    for (int i = 0; i < joined.count; ++i) {
        if (joined.markers[i] != m) continue;
        cameras[placed] = joined.cameras[i];
        globs[placed++] = joined.globs[i];
    }
    cameras[placed] = k;
    globs[placed++] = glob;
    return placedRaysPointError(frame, lists, m, cameras, globs, placed, point);
}

// Asks for the pointer to ray's row list.
inline void prefetchRowListPointer(const GlobAssignmentFrame& frame, const CamGlob& ray)
{
    prefetchLine(&frame.rowLists->rows[ray.camera][ray.glob]);
}

// Asks for the ray-table cells in camera k of the first markers of a row list.
inline void prefetchListedCells(const GlobAssignmentFrame& frame, const short* list, int k)
{
    constexpr int kCells = 4;
    for (int i = 0; i < kCells && list[i] >= 0; ++i) prefetchLine(frame.row(list[i]) + k);
}

// The ray ahead places after ray r of candidate c in the serial order, else null (looking
// past at most a few empty candidates).
const CamGlob* rayAhead(const CandidateSet& set, int c, int r, int ahead)
{
    r += ahead;
    for (int end = std::min(set.count, c + 6); c < end; ++c) {
        if (r < set.rayCounts[c]) return set.row(c) + r;
        r -= set.rayCounts[c];
    }
    return nullptr;
}

// A walk of the candidates' rays in order waits on the row lists (found through a table of
// pointers) and on ray-table cells: asks, at ray r of candidate c, for the pointer five rays
// ahead, the list (its pointer asked for earlier) two ahead and the next ray's first cells.
void prefetchRayTries(const CandidateSet& set, const GlobAssignmentFrame& frame, int c, int r)
{
    if (const CamGlob* further = rayAhead(set, c, r, 5)) prefetchRowListPointer(frame, *further);
    if (const CamGlob* later = rayAhead(set, c, r, 2))
        prefetchLine(frame.rowList(later->camera, later->glob));
    if (const CamGlob* next = rayAhead(set, c, r, 1))
        prefetchListedCells(frame, frame.rowList(next->camera, next->glob), next->camera);
}

// Candidate c's pass made ahead into tries (one per ray): the serial pass over its rays as it
// goes while no marker it reads has received a ray from an earlier candidate, the markers
// as they stand now and the candidate's own moves placed in a copy. Changes nothing.
void tryCandidateAhead(const CandidateSet& set, const GlobAssignmentFrame& frame,
                       const MarkerCameraLists& lists, int c, float e2, JoinedRays& joined,
                       CandidateRayTries* tries, CandidateFitAhead& fit)
{
    const MarkerResultTable& results = *frame.results;
    const int g = set.rayCounts[c];
    joined.count = 0;
    for (int r = 0; r < g; ++r) {
        prefetchRayTries(set, frame, c, r);
        const CamGlob& ray = set.row(c)[r];
        const int k = ray.camera;
        const Glob_t* glob = &frame.glob(k, ray.glob);
        int j = 0;
        const short* list = frame.rowList(k, ray.glob);
        tries[r] = CandidateRayTries{-1, 0.0f, Point{0.0f, 0.0f, 0.0f}, 0, 0, list};
        for (const short* b = list; *b >= 0; ++b, ++j) {
            const int m = *b;
            const int rays = results.rayCounts[m] + joined.raysInto(m);
            if (rays <= 1 || rays < g - joined.count || frame.row(m)[k] != nullptr ||
                joined.globOf(m, k) != nullptr)
                continue;
            if (j < kNotedEntries) tries[r].tried |= std::uint64_t{1} << j;
            prefetchMarkerFit(frame, lists, m);
            prefetchRowDirections(frame, m);
            if (rayMissesMarker(frame, m, k, *glob, e2)) {
                if (j < kNotedEntries) tries[r].missed |= std::uint64_t{1} << j;
                continue;
            }
            Point p;
            const float error = placedListPointError(frame, lists, joined, m, k, glob, p);
            if (consistent(error, e2)) {
                tries[r].joins = j;
                tries[r].error = error;
                tries[r].point = p;
                joined.markers[joined.count] = m;
                joined.cameras[joined.count] = k;
                joined.globs[joined.count++] = glob;
                break;
            }
        }
        if (tries[r].joins < 0) tries[r].joins = j;
    }
    // The refit of the rays it keeps, as set.update gives it once the joined rays (in row
    // order) have left the row: it reads only the candidate's own rays.
    fit.kept = -1;
    const int kept = g - joined.count;
    if (joined.count == 0 || kept < 2) return;
    CamGlob keptRow[kMaxRowRays];
    const CamGlob* row = set.row(c);
    for (int r = 0, n = 0, next = 0; r < g; ++r) {
        if (next < joined.count && row[r].camera == joined.cameras[next]) ++next;
        else keptRow[n++] = row[r];
    }
    fit.residual = candidatePointError(kept, fit.point, keptRow, 0, *frame.globs,
                                       *frame.calibration);
    fit.kept = kept;
}

// The blocks of candidates whose passes are made ahead: the first ones small, so that the
// serial pass, which waits for the first block from the start, begins soon (the first block
// is made on cold caches, often by the serial pass itself); then kBlockCandidates each.
constexpr int kBlockCandidates = 8;
constexpr int kRampBlocks = 6;
constexpr int kRampStarts[kRampBlocks + 1] = {0, 1, 2, 4, 6, 10, 14};
constexpr int kMaxBlocks =
    kRampBlocks + (kMaxCandidates + kBlockCandidates - 1) / kBlockCandidates;

// The first candidate of block b.
constexpr int blockStart(int b)
{
    return b <= kRampBlocks ? kRampStarts[b]
                            : kRampStarts[kRampBlocks] + (b - kRampBlocks) * kBlockCandidates;
}

// The blocks of n candidates.
constexpr int blockCount(int n)
{
    int b = 0;
    while (b < kRampBlocks && kRampStarts[b] < n) ++b;
    if (b < kRampBlocks) return b;
    return kRampBlocks + (n - blockStart(kRampBlocks) + kBlockCandidates - 1) / kBlockCandidates;
}

// One call's passes made ahead into scratch (rayStart, rayTries, fitsAhead), in the blocks
// above handed out in order: pool threads take the next block until none is left, the
// serial pass awaits each block before its candidates' turn. Nothing a pass made ahead
// reads changes until every block is made: the serial pass changes only the candidates of
// made blocks and the markers' points and errors, and holds back the rest.
class TriesAhead
{
public:
    TriesAhead(const CandidateSet& set, const GlobAssignmentFrame& frame,
               const MarkerCameraLists& lists, RefinementScratch& scratch, float e2)
        : m_set(set), m_frame(frame), m_lists(lists), m_scratch(scratch), m_e2(e2),
          m_blocks(blockCount(set.count))
    {
    }

    // A pool thread's share: blocks until none is left.
    void makeBlocks()
    {
        for (int b; (b = m_next.fetch_add(1, std::memory_order_relaxed)) < m_blocks;)
            makeBlock(b);
    }

    // Returns once block b is made; the blocks before it are. While a thread makes b, the
    // caller makes the next block no thread has taken, if any, rather than wait (a thread
    // slow to go on may hold b a while).
    void await(int b)
    {
        while (m_done[b].load(std::memory_order_acquire) == 0) {
            int untaken = m_next.load(std::memory_order_relaxed);
            if (untaken >= m_blocks) {
                _mm_pause();
                continue;
            }
            if (m_next.compare_exchange_weak(untaken, untaken + 1, std::memory_order_relaxed))
                makeBlock(untaken);
        }
    }

private:
    void makeBlock(int b)
    {
        JoinedRays joined;
        const int end = std::min(m_set.count, blockStart(b + 1));
        for (int c = blockStart(b); c < end; ++c)
            tryCandidateAhead(m_set, m_frame, m_lists, c, m_e2, joined,
                              m_scratch.rayTries.data() + m_scratch.rayStart[c],
                              m_scratch.fitsAhead[c]);
        m_done[b].store(1, std::memory_order_release);
    }

    const CandidateSet& m_set;
    const GlobAssignmentFrame& m_frame;
    const MarkerCameraLists& m_lists;
    RefinementScratch& m_scratch;
    float m_e2;
    int m_blocks;
    // Taken by every thread: on a line of its own, away from the flags the serial pass reads.
    alignas(64) std::atomic<int> m_next{0};
    alignas(64) std::atomic<int> m_done[kMaxBlocks]{};
};

// The serial pass's marker changes while passes are made ahead from the markers as they stood
// at the call's start: the rays given, held in scratch in the order given, and the camera lists
// to build, made at the end. The pass reads a marker as it stands with them. A marker has
// rays held once receivedAt notes a candidate of this call (stamps from base on).
class HeldMarkerChanges
{
public:
    HeldMarkerChanges(const GlobAssignmentFrame& frame, MarkerCameraLists& lists,
                      RefinementScratch& scratch)
        : m_frame(frame), m_lists(lists), m_scratch(scratch), m_base(scratch.receivedBase)
    {
    }

    int rays(int m) const
    {
        int n = 0;
        if (m_scratch.receivedAt[m] >= m_base)
            for (int i = m_scratch.heldFirst[m]; i >= 0; i = m_scratch.heldRays[i].next) ++n;
        return n;
    }
    // Whether m's cell of camera k holds a glob, held or in its row.
    bool cellTaken(int m, int k) const
    {
        if (m_frame.row(m)[k] != nullptr) return true;
        if (m_scratch.receivedAt[m] >= m_base)
            for (int i = m_scratch.heldFirst[m]; i >= 0; i = m_scratch.heldRays[i].next)
                if (m_scratch.heldRays[i].camera == k) return true;
        return false;
    }
    // As lists.ensure(m, m's row), at the end.
    void ensure(int m)
    {
        if (m_lists.present(m) || m_scratch.ensureAt[m] == m_base) return;
        m_scratch.ensureAt[m] = m_base;
        m_scratch.toEnsure[m_ensured++] = m;
    }
    // markerListPointError for m with its held rays and glob in camera k placed.
    float fit(int m, int k, const Glob_t* glob, Point& point) const
    {
        int cameras[kMaxRowRays];
        const Glob_t* globs[kMaxRowRays];
        int placed = 0;
        if (m_scratch.receivedAt[m] >= m_base)
            for (int i = m_scratch.heldFirst[m]; i >= 0; i = m_scratch.heldRays[i].next) {
                cameras[placed] = m_scratch.heldRays[i].camera;
                globs[placed++] = m_scratch.heldRays[i].glob;
            }
        cameras[placed] = k;
        globs[placed++] = glob;
        return placedRaysPointError(m_frame, m_lists, m, cameras, globs, placed, point);
    }
    // m receives glob in camera k: called before receivedAt notes the giving candidate.
    void give(int m, int k, Glob_t* glob)
    {
        const int i = m_given++;
        m_scratch.heldRays[i] = HeldMarkerRay{m, k, glob, -1};
        if (m_scratch.receivedAt[m] < m_base) m_scratch.heldFirst[m] = i;
        else m_scratch.heldRays[m_scratch.heldLast[m]].next = i;
        m_scratch.heldLast[m] = i;
    }
    // Once no pass made ahead reads the markers: the lists built from the rows as they stood,
    // then the rays given, in order, as the pass in turn makes them. With pool threads
    // (null: the caller does it all) marker by marker: a marker's list, row, ray count and
    // its rays' globs are its own, and each marker still has its list built before its rays
    // are given in order, so every marker ends as it does one after another.
    void apply(WorkerPool* pool)
    {
        if (pool == nullptr || pool->threadCount() == 0) {
            for (int i = 0; i < m_ensured; ++i) {
                const int m = m_scratch.toEnsure[i];
                m_lists.ensure(m, m_frame.row(m));
            }
            for (int i = 0; i < m_given; ++i) giveNow(m_scratch.heldRays[i]);
            return;
        }
        // Items of rays given and then of markers to list: a ray that is its marker's first
        // takes that marker (its list, then its rays in order); a marker to list that was
        // given no ray is listed by its own entry.
        const int items = m_given + m_ensured;
        runWorkItems(pool, (items + kApplyBlock - 1) / kApplyBlock, [&](int, int block) {
            const int end = std::min(items, (block + 1) * kApplyBlock);
            for (int i = block * kApplyBlock; i < end; ++i) {
                if (i >= m_given) {
                    const int m = m_scratch.toEnsure[i - m_given];
                    if (m_scratch.receivedAt[m] < m_base) m_lists.ensure(m, m_frame.row(m));
                    continue;
                }
                const int m = m_scratch.heldRays[i].marker;
                if (m_scratch.heldFirst[m] != i) continue;
                if (m_scratch.ensureAt[m] == m_base) m_lists.ensure(m, m_frame.row(m));
                for (int r = i; r >= 0; r = m_scratch.heldRays[r].next)
                    giveNow(m_scratch.heldRays[r]);
            }
        });
    }

    // The rays given so far.
    int given() const { return m_given; }

private:
    static constexpr int kApplyBlock = 64;  // entries of an item of apply

    void giveNow(const HeldMarkerRay& ray) const
    {
        m_frame.row(ray.marker)[ray.camera] = ray.glob;
        m_lists.insert(ray.marker, ray.camera);
        ++m_frame.results->rayCounts[ray.marker];
        ray.glob->markerId = ray.marker;
    }

    const GlobAssignmentFrame& m_frame;
    MarkerCameraLists& m_lists;
    RefinementScratch& m_scratch;
    int m_base;
    int m_ensured = 0;
    int m_given = 0;
};

// The pooled serial pass's passes made ahead (rays of them in all) and held changes.
struct PooledMoves
{
    RefinementScratch& scratch;
    TriesAhead& tries;
    HeldMarkerChanges& held;
    int rays;
};

// Asks for the lines the pooled serial pass reads of candidate c (when there is one): its
// row, its rays' tries and its refit made ahead, which other threads wrote. It reads none of
// them, so the tries may still be being made.
void prefetchCandidateAhead(const CandidateSet& set, const RefinementScratch& ahead, int c)
{
    if (c >= set.count) return;
    prefetchLine(set.row(c));
    prefetchLine(&ahead.fitsAhead[c]);
    const char* first = reinterpret_cast<const char*>(ahead.rayTries.data() + ahead.rayStart[c]);
    const char* end = first + set.rayCounts[c] * sizeof(CandidateRayTries);
    for (const char* line = first; line < end; line += 64) prefetchLine(line);
    if (end > first) prefetchLine(end - 1);
}

// The serial pass. Pooled, candidate c's pass made ahead stands for its tries while it
// keeps to it: a try of a marker that has received no ray from an earlier candidate in this
// call (stamps below base + c, where base is the call's first stamp) is taken as made ahead;
// one of a marker that has is made again, and when it ends otherwise than ahead, so does the
// rest of the candidate's pass.
void moveCandidateRays(CandidateSet& set, const GlobAssignmentFrame& frame,
                       MarkerCameraLists& lists, PooledMoves* pooled)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    RefinementScratch* ahead = pooled != nullptr ? &pooled->scratch : nullptr;
    HeldMarkerChanges* held = pooled != nullptr ? &pooled->held : nullptr;
    int* receivedAt = ahead != nullptr ? ahead->receivedAt.data() : nullptr;
    const int base = ahead != nullptr ? ahead->receivedBase : 0;
    int readyRays = 0;  // the tries made ahead below this index are made
    int block = 0;      // the next block to await
    int movedCameras[kMaxRowRays];
    for (int c = 0; c < set.count; ++c) {
        if (pooled != nullptr && c == blockStart(block)) {
            pooled->tries.await(block++);
            const int end = blockStart(block);
            readyRays = end < set.count ? ahead->rayStart[end] : pooled->rays;
        }
        if (ahead != nullptr) prefetchCandidateAhead(set, *ahead, c + 2);
        const int g = set.rayCounts[c];
        const int stamp = base + c;
        bool onTrack = ahead != nullptr;
        int moved = 0;
        const CamGlob* row = set.row(c);
        for (int r = 0; r < g; ++r) {
            const int k = row[r].camera;
            const int slot = row[r].glob;
            // The tries made ahead hold the lists' pointers and spare most cell reads: ask
            // for the list three rays ahead.
            const short* list;
            const CandidateRayTries* made = nullptr;  // the ray's tries, on track or not
            const CandidateRayTries* known = nullptr;
            if (ahead != nullptr) {
                const int i = ahead->rayStart[c] + r;
                const CandidateRayTries* tries = ahead->rayTries.data();
                if (i + 3 < readyRays) prefetchLine(tries[i + 3].list);
                else if (const CamGlob* later = rayAhead(set, c, r, 3))
                    prefetchLine(frame.rowList(later->camera, later->glob));
                list = tries[i].list;
                made = tries + i;
                if (onTrack) known = made;
            } else {
                prefetchRayTries(set, frame, c, r);
                list = frame.rowList(k, slot);
            }
            Glob_t& glob = frame.glob(k, slot);
            int j = 0;
            for (const short* b = list; *b >= 0; ++b, ++j) {
                const int m = *b;
                const Glob_t** markerRow = frame.row(m);
                // A marker no earlier candidate has given a ray is as the pass made ahead
                // saw it, and so are the outcomes of the tests before its fit: the noted
                // outcome spares their reads.
                const bool asAhead =
                    known != nullptr && (receivedAt[m] < base || receivedAt[m] == stamp);
                bool refused = false;
                if (asAhead && j < kNotedEntries) {
                    if ((known->tried >> j & 1) == 0) continue;
                } else if (held == nullptr) {
                    refused = results.rayCounts[m] <= 1 || results.rayCounts[m] < g - moved ||
                              markerRow[k] != nullptr;
                } else {
                    const int rays = results.rayCounts[m] + held->rays(m);
                    refused = rays <= 1 || rays < g - moved || held->cellTaken(m, k);
                }
                if (refused) {
                    if (known != nullptr && j == known->joins) onTrack = false, known = nullptr;
                    continue;
                }
                if (held != nullptr) held->ensure(m);
                else lists.ensure(m, markerRow);
                const bool decided = known != nullptr && j <= known->joins;
                if (decided && asAhead) {
                    ++ahead->triesTaken;
                    if (j < known->joins) continue;
                    held->give(m, k, &glob);
                    results.points[m] = known->point;
                    results.errors[m] = known->error;
                    receivedAt[m] = stamp;
                    movedCameras[moved++] = k;
                    break;
                }
                if (decided) ++ahead->triesRedone;
                Point p;
                float error;
                // A refusal noted ahead stands: the test reads nothing the call changes.
                const bool missed =
                    made != nullptr && j < kNotedEntries && (made->missed >> j & 1) != 0;
                if (!missed) {
                    prefetchMarkerFit(frame, lists, m);
                    prefetchRowDirections(frame, m);
                }
                if (missed || rayMissesMarker(frame, m, k, glob, e2)) {
                    if (decided && j == known->joins) onTrack = false, known = nullptr;
                    continue;
                }
                if (held != nullptr) {
                    error = held->fit(m, k, &glob, p);
                } else {
                    markerRow[k] = &glob;
                    lists.insert(m, k);
                    ++results.rayCounts[m];
                    error = markerListPointError(frame, lists, m, p);
                }
                const bool joins = consistent(error, e2);
                if (decided && joins != (j == known->joins)) onTrack = false, known = nullptr;
                if (joins) {
                    if (held != nullptr) held->give(m, k, &glob);
                    else glob.markerId = m;
                    results.points[m] = p;
                    results.errors[m] = error;
                    // A marker an earlier candidate gave a ray keeps that stamp: it is
                    // not as the pass made ahead has it.
                    if (receivedAt != nullptr && receivedAt[m] < base) receivedAt[m] = stamp;
                    movedCameras[moved++] = k;
                    break;
                }
                if (held == nullptr) {
                    markerRow[k] = nullptr;
                    lists.remove(m, k);
                    --results.rayCounts[m];
                }
            }
        }
        if (moved == 0) continue;
        removeCandidateCameras(set, c, moved, movedCameras);
        // On track to the end, every ray went where the pass made ahead sent it, so the rays
        // kept are those of the refit made ahead, in the same order.
        const CandidateFitAhead* fit = onTrack ? &ahead->fitsAhead[c] : nullptr;
        if (fit != nullptr && fit->kept == set.rayCounts[c]) {
            ++ahead->fitsTaken;
            set.points[c] = fit->point;
            set.residuals[c] = fit->residual;
            for (float& v : set.rayRecords[c]) v = 0.0f;
            continue;
        }
        set.update(c, *frame.globs, *frame.calibration);
    }
}
} // namespace

void moveCandidateRaysToMarkers(CandidateSet& set, const GlobAssignmentFrame& frame,
                                MarkerCameraLists& lists)
{
    moveCandidateRays(set, frame, lists, nullptr);
}

void moveCandidateRaysToMarkers(CandidateSet& set, const GlobAssignmentFrame& frame,
                                MarkerCameraLists& lists, RefinementScratch& scratch,
                                WorkerPool* pool, int pooledRays, int pooledGivenRays)
{
    scratch.triesTaken = 0;
    scratch.triesRedone = 0;
    scratch.fitsTaken = 0;
    int rays = 0;
    for (int c = 0; c < set.count; ++c) rays += set.rayCounts[c];
    pool = poolForWork(pool, rays, pooledRays);
    if (pool == nullptr || pool->threadCount() == 0 || rays == 0 || set.count > kMaxCandidates) {
        moveCandidateRays(set, frame, lists, nullptr);
        return;
    }
    // This call's stamps, one per candidate, follow the last call's.
    scratch.receivedBase += scratch.receivedCount;
    if (scratch.receivedBase > std::numeric_limits<int>::max() - set.count) {
        std::fill(scratch.receivedAt.data(),
                  scratch.receivedAt.data() + scratch.receivedAt.count(), 0);
        std::fill(scratch.ensureAt.data(), scratch.ensureAt.data() + scratch.ensureAt.count(), 0);
        scratch.receivedBase = 1;
    }
    scratch.receivedCount = set.count;
    if (scratch.rayStart.count() < set.count) {
        scratch.rayStart.resize(set.count + set.count / 2);
        scratch.fitsAhead.resize(scratch.rayStart.count());
    }
    if (scratch.rayTries.count() < rays) {
        scratch.rayTries.resize(rays + rays / 2);
        scratch.heldRays.resize(scratch.rayTries.count());
    }
    int start = 0;
    for (int c = 0; c < set.count; ++c) {
        scratch.rayStart[c] = start;
        start += set.rayCounts[c];
    }
    TriesAhead tries(set, frame, lists, scratch, frame.errorTolerance * frame.errorTolerance);
    HeldMarkerChanges held(frame, lists, scratch);
    PooledMoves pooled{scratch, tries, held, rays};
    // The calling thread makes the serial pass; it returns once every block is made, so a
    // thread that arrives later finds no block left.
    pool->runOnAvailableThreads([&](int record) {
        if (record == 0) moveCandidateRays(set, frame, lists, &pooled);
        else tries.makeBlocks();
    });
    // Every block was awaited and every thread is back: no pass made ahead reads the markers.
    held.apply(poolForWork(pool, held.given(), pooledGivenRays));
}

void dropEmptyCandidates(CandidateSet& set)
{
    int c = 0;
    while (c < set.count) {
        if (set.rayCounts[c] > 0) {
            ++c;
            continue;
        }
        const int last = --set.count;
        if (c == last) break;
        set.points[c] = set.points[last];
        set.residuals[c] = set.residuals[last];
        std::copy(set.rayRecords[last], set.rayRecords[last] + 6, set.rayRecords[c]);
        set.rayCounts[c] = set.rayCounts[last];
        std::copy(set.row(last), set.row(last) + set.rayCounts[last], set.row(c));
    }
}

namespace {

// Candidate c's try of marker j's rays: each ray of a camera c lacks moves to c while c stays
// consistent; true when j lost a ray (then c and j are refitted).
bool stealRaysOfMarker(CandidateSet& set, const GlobAssignmentFrame& frame,
                       MarkerCameraLists& lists, int c, int j, float e2)
{
    MarkerResultTable& results = *frame.results;
    const int nj = results.rayCounts[j];
    if (nj <= 0 || nj > set.rayCounts[c] || frame.keepLabels[j] != 0) return false;
    const float d2 = nj >= 2 ? squaredDistance(set.points[c], results.points[j]) : 0.0f;
    if (!consistent(d2, e2)) return false;
    const Glob_t** row = frame.row(j);
    bool lost = false;
    for (int k = 0; k < frame.cameraCount; ++k) {
        if (row[k] == nullptr || candidateHasCamera(set, c, k)) continue;
        const Glob_t* glob = row[k];
        row[k] = nullptr;
        --results.rayCounts[j];
        insertCandidateRay(set, c, k, frame.slotOf(k, glob));
        Point p;
        const float error = candidatePointError(set.rayCounts[c], p, set.rows.data(), c,
                                                *frame.globs, *frame.calibration);
        if (consistent(error, e2)) {
            frame.glob(k, frame.slotOf(k, glob)).markerId = -1;
            lists.remove(j, k);
            lost = true;
            continue;
        }
        removeCandidateRay(set, c, k);
        row[k] = glob;
        ++results.rayCounts[j];
    }
    if (!lost) return false;
    set.update(c, *frame.globs, *frame.calibration);
    recomputeMarkerFromList(frame, lists, j);
    return true;
}

} // namespace

void stealMarkerRays(CandidateSet& set, const GlobAssignmentFrame& frame,
                     MarkerCameraLists& lists)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    const MarkerResultTable& results = *frame.results;
    const int candidates = set.count;
    // A marker gives only to a candidate of at least its ray count. Markers' counts only fall
    // here, so while a candidate has at most bound rays, the markers it can take from are
    // those listed now with 0 < rays <= bound and those that have lost rays since (added as
    // they lose them): it walks that ascending list instead of every marker. A candidate
    // that grows past bound walks every marker after the last one it tried; a list that
    // would overflow gives the walk of every marker.
    int bound = 0;
    for (int c = 0; c < candidates; ++c)
        if (set.rayCounts[c] > 2) bound = std::max(bound, set.rayCounts[c]);
    if (bound == 0) return;
    constexpr int kListedMarkers = 256;
    int listed[kListedMarkers];
    int listedCount = 0;
    bool everyMarker = false;
    for (int j = 0; j < frame.markerCount && !everyMarker; ++j) {
        const int nj = results.rayCounts[j];
        if (nj <= 0 || nj > bound || frame.keepLabels[j] != 0) continue;
        if (listedCount == kListedMarkers) everyMarker = true;
        else listed[listedCount++] = j;
    }
    for (int c = 0; c < candidates; ++c) {
        if (set.rayCounts[c] <= 2) continue;
        int next = 0;  // the first marker not yet tried
        if (!everyMarker) {
            for (int i = 0; i < listedCount && set.rayCounts[c] <= bound; ++i) {
                stealRaysOfMarker(set, frame, lists, c, listed[i], e2);
                next = listed[i] + 1;
            }
            if (set.rayCounts[c] <= bound) continue;
        }
        for (int j = next; j < frame.markerCount; ++j) {
            if (!stealRaysOfMarker(set, frame, lists, c, j, e2) || everyMarker) continue;
            int* at = std::lower_bound(listed, listed + listedCount, j);
            if (at != listed + listedCount && *at == j) continue;
            if (listedCount == kListedMarkers) {
                everyMarker = true;
                continue;
            }
            std::copy_backward(at, listed + listedCount, listed + listedCount + 1);
            *at = j;
            ++listedCount;
        }
    }
}

namespace {

// The walk of the candidates' row lists waits on the lists and on the table of pointers to
// them: asks for the pointers of candidate c + 4's rays and the lists of candidate c + 2's
// (their pointers asked for two candidates ago), those that are below end.
void prefetchRowLists(const CandidateSet& set, const GlobAssignmentFrame& frame, int c, int end)
{
    if (c + 4 < end) {
        const CamGlob* row = set.row(c + 4);
        for (int r = 0; r < set.rayCounts[c + 4]; ++r) prefetchRowListPointer(frame, row[r]);
    }
    if (c + 2 < end) {
        const CamGlob* row = set.row(c + 2);
        for (int r = 0; r < set.rayCounts[c + 2]; ++r)
            prefetchLine(frame.rowList(row[r].camera, row[r].glob));
    }
}

bool globListsMarker(const GlobAssignmentFrame& frame, const CamGlob& ray, int m)
{
    for (const short* b = frame.rowList(ray.camera, ray.glob); *b >= 0; ++b)
        if (*b == m) return true;
    return false;
}

// The marker the most of candidate c's rays' globs list (the first seen on ties), -1 when
// none lists any. counts (kMaxMarkers entries) and seen are scratch; counts is zeros before
// and after.
int mostListedMarker(const CandidateSet& set, const GlobAssignmentFrame& frame, int c,
                     int* counts, int* seen)
{
    const CamGlob* row = set.row(c);
    const int n = set.rayCounts[c];
    int seenCount = 0;
    for (int r = 0; r < n; ++r) {
        for (const short* m = frame.rowList(row[r].camera, row[r].glob); *m >= 0; ++m) {
            if (counts[*m]++ == 0) seen[seenCount++] = *m;
        }
    }
    if (seenCount == 0) return -1;
    int best = seen[0];
    for (int i = 1; i < seenCount; ++i)
        if (counts[seen[i]] > counts[best]) best = seen[i];
    for (int i = 0; i < seenCount; ++i) counts[seen[i]] = 0;
    return best;
}

// The same, with everyRay set when every ray's glob lists best: known from the counts when
// each list is strictly ascending, as row lists are built (false when one is not, so that
// the caller walks the lists).
int mostListedMarker(const CandidateSet& set, const GlobAssignmentFrame& frame, int c,
                     int* counts, int* seen, bool& everyRay)
{
    const CamGlob* row = set.row(c);
    const int n = set.rayCounts[c];
    int seenCount = 0;
    bool ascending = true;
    for (int r = 0; r < n; ++r) {
        int last = -1;
        for (const short* m = frame.rowList(row[r].camera, row[r].glob); *m >= 0; ++m) {
            ascending &= *m > last;
            last = *m;
            if (counts[*m]++ == 0) seen[seenCount++] = *m;
        }
    }
    everyRay = false;
    if (seenCount == 0) return -1;
    int best = seen[0];
    for (int i = 1; i < seenCount; ++i)
        if (counts[seen[i]] > counts[best]) best = seen[i];
    everyRay = ascending && counts[best] == n;
    for (int i = 0; i < seenCount; ++i) counts[seen[i]] = 0;
    return best;
}

// Bit r set for each of candidate c's rays (at most 64) whose glob lists marker best.
std::uint64_t raysListingMarker(const CandidateSet& set, const GlobAssignmentFrame& frame, int c,
                                int best)
{
    const CamGlob* row = set.row(c);
    std::uint64_t listing = 0;
    for (int r = 0; r < set.rayCounts[c]; ++r)
        if (globListsMarker(frame, row[r], best)) listing |= std::uint64_t{1} << r;
    return listing;
}

// Moves candidate c's rays whose glob does not list marker best into a new candidate at slot
// fresh (cleared even when no ray moves); both are refitted. listing, when given, holds
// raysListingMarker's bits for c and best, else the lists are walked. Returns whether rays
// moved; set.count is left as it is.
bool splitOffUnlistedInto(CandidateSet& set, const GlobAssignmentFrame& frame, int c, int best,
                          const std::uint64_t* listing, int fresh)
{
    const CamGlob* row = set.row(c);
    const int n = set.rayCounts[c];
    clearCandidate(set, fresh);
    CamGlob* freshRow = set.row(fresh);
    int split[kMaxRowRays];
    int moved = 0;
    for (int r = 0; r < n; ++r) {
        if (listing != nullptr ? (*listing >> r & 1) != 0 : globListsMarker(frame, row[r], best))
            continue;
        freshRow[moved] = row[r];
        split[moved++] = row[r].camera;
    }
    if (moved == 0) return false;
    set.rayCounts[fresh] = moved;
    removeCandidateCameras(set, c, moved, split);
    set.update(c, *frame.globs, *frame.calibration);
    set.update(fresh, *frame.globs, *frame.calibration);
    return true;
}

// Whether some ray of candidate c has a glob that does not list marker best; listing as above.
bool hasUnlistedRay(const CandidateSet& set, const GlobAssignmentFrame& frame, int c, int best,
                    const std::uint64_t* listing)
{
    const int n = set.rayCounts[c];
    if (listing != nullptr) return n > 0 && *listing != (~std::uint64_t{0} >> (64 - n));
    for (int r = 0; r < n; ++r)
        if (!globListsMarker(frame, set.row(c)[r], best)) return true;
    return false;
}

} // namespace

void splitCandidatesByMarker(CandidateSet& set, const GlobAssignmentFrame& frame,
                             RefinementScratch& scratch)
{
    splitCandidatesByMarker(set, frame, scratch, nullptr);
}

void splitCandidatesByMarker(CandidateSet& set, const GlobAssignmentFrame& frame,
                             RefinementScratch& scratch, WorkerPool* pool, int pooledCandidates)
{
    int* counts = scratch.markerCounts.data();
    int* seen = scratch.seenMarkers.data();
    // The candidates present at the start whose most listed marker was found ahead: a
    // candidate changes only in its own turn, and the row lists never.
    int ahead = 0;
    pool = poolForWork(pool, set.count, pooledCandidates);
    if (pool != nullptr && pool->threadCount() > 0 && set.count < kMaxCandidates) {
        ahead = set.count;
        const int records = 1 + pool->threadCount();
        while (static_cast<int>(scratch.poolMarkerCounts.size()) < records - 1) {
            scratch.poolMarkerCounts.emplace_back(kMaxMarkers, 0);
            scratch.poolSeenMarkers.emplace_back(kMaxMarkers, 0);
        }
        int* best = scratch.splitBest.data();
        std::uint64_t* listing = scratch.splitListing.data();
        const int blocks = (ahead + kSplitBlock - 1) / kSplitBlock;
        runWorkItems(pool, blocks, [&](int record, int block) {
            int* ownCounts = record == 0 ? counts : scratch.poolMarkerCounts[record - 1].data();
            int* ownSeen = record == 0 ? seen : scratch.poolSeenMarkers[record - 1].data();
            const int end = std::min(ahead, (block + 1) * kSplitBlock);
            for (int c = block * kSplitBlock; c < end; ++c) {
                prefetchRowLists(set, frame, c, end);
                best[c] = mostListedMarker(set, frame, c, ownCounts, ownSeen);
                if (best[c] >= 0 && set.rayCounts[c] <= 64)
                    listing[c] = raysListingMarker(set, frame, c, best[c]);
                // 1 when the candidate splits, 0 when it keeps its rays, -1 without a marker.
                scratch.splitFresh[c] =
                    best[c] < 0 ? -1
                                : hasUnlistedRay(set, frame, c, best[c],
                                                 set.rayCounts[c] <= 64 ? &listing[c] : nullptr);
            }
        });
        // The candidates present at the start split in turn, each into the next slot: which
        // of them split is known, so their slots are too, and each split writes only its own
        // candidate and slot. In turn, a candidate with a marker that keeps its rays clears
        // the next slot; the last such clear after the last split is the one that stands.
        int next = ahead;
        int turns = 0;  // the candidates that have their turn before the slots run out
        bool clearNext = false;
        for (; turns < ahead && next < kMaxCandidates; ++turns) {
            int& fresh = scratch.splitFresh[turns];
            if (fresh < 0) continue;
            clearNext = fresh == 0;
            fresh = fresh == 1 ? next++ : -1;
        }
        const int splitBlocks = (turns + kSplitBlock - 1) / kSplitBlock;
        runWorkItems(pool, splitBlocks, [&](int, int block) {
            const int end = std::min(turns, (block + 1) * kSplitBlock);
            for (int c = block * kSplitBlock; c < end; ++c) {
                const int fresh = scratch.splitFresh[c];
                if (fresh >= 0)
                    splitOffUnlistedInto(set, frame, c, best[c],
                                         set.rayCounts[c] <= 64 ? &listing[c] : nullptr, fresh);
            }
        });
        set.count = next;
        if (clearNext) clearCandidate(set, next);
    }
    // A candidate whose rays all list its marker only clears the next slot, and a split
    // fills that slot: the clear that stands is one after the last split, made at the end.
    bool clearNext = false;
    for (int c = ahead; c < set.count && set.count < kMaxCandidates; ++c) {
        prefetchRowLists(set, frame, c, set.count);
        bool everyRay = false;
        const int best = mostListedMarker(set, frame, c, counts, seen, everyRay);
        if (best < 0) continue;
        if (!everyRay && splitOffUnlistedInto(set, frame, c, best, nullptr, set.count)) {
            ++set.count;
            clearNext = false;
        } else {
            clearNext = true;
        }
    }
    if (clearNext) clearCandidate(set, set.count);
}

RebalanceSummary rebalanceGlobs(const GlobAssignmentFrame& frame, MarkerCameraLists& lists,
                                const Point* predicted, RefinementScratch& scratch,
                                const RebalanceOptions& options)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    int* taken = scratch.taken.data();
    // A glob gives only when its marker has at most this many rays.
    constexpr int kMostGivingRays = 11;
    RebalanceSummary summary;
    bool movedInPass = true;
    while (movedInPass) {
        if (summary.passes >= options.maxPasses) {
            reportTrackingLine("WARNING: glob rebalancing stopped after %d passes.",
                               summary.passes);
            summary.end = PassLoopEnd::PassCap;
            return summary;
        }
        ++summary.passes;
        movedInPass = false;
        // A glob gives only when its marker has at most kMostGivingRays rays and no keep-labels
        // flag. In a consistent frame a labelled glob's marker is one of the markerCount whose
        // ray-table cell holds it, so it has rays: when no such marker has 1 to that many
        // rays, no glob of any camera gives and the pass moves nothing, without the walk over
        // every glob.
        bool givers = false;
        for (int m = 0; m < frame.markerCount && !givers; ++m)
            givers = results.rayCounts[m] >= 1 && results.rayCounts[m] <= kMostGivingRays &&
                     frame.keepLabels[m] == 0;
        if (!givers) {
            for (int K = 0; K < frame.cameraCount; ++K)
                if (scratch.givers.count() < (*frame.globs)[K].count)
                    scratch.givers.resize((*frame.globs)[K].count);
            break;
        }
        for (int K = 0; K < frame.cameraCount; ++K) {
            GlobList_t& camera = (*frame.globs)[K];
            const VtPoint& position = frame.calibration->position[K];
            const int globCount = camera.count;
            Glob_t* globs = camera.globs;
            if (scratch.givers.count() < globCount) scratch.givers.resize(globCount);
            int* givers = scratch.givers.data();
            if (scratch.takenStamp == std::numeric_limits<int>::max()) {
                std::fill(taken, taken + scratch.taken.count(), 0);
                scratch.takenStamp = 0;
            }
            const int stamp = ++scratch.takenStamp;
            // A marker holds at most one glob of the camera, so a move of one glob changes
            // neither the marker nor the ray count of any other glob of the camera: which
            // globs may give is known before the first move. Keep-labels markers neither
            // give nor receive.
            int giverCount = 0;
            for (int g = 0; g < globCount; ++g) {
                const int m = globs[g].markerId;
                if (m < 0) continue;
                taken[m] = stamp;
                if (results.rayCounts[m] <= kMostGivingRays && frame.keepLabels[m] == 0)
                    givers[giverCount++] = g;
            }
            for (int i = 0; i < giverCount; ++i) {
                const int g = givers[i];
                Glob_t& glob = globs[g];
                int cur = glob.markerId;
                for (const short* list = frame.rowList(K, g); *list >= 0; ++list) {
                    const int m = *list;
                    if (taken[m] == stamp || frame.keepLabels[m] != 0) continue;
                    if (results.rayCounts[m] <= 2 || results.rayCounts[m] < results.rayCounts[cur])
                        continue;
                    if (results.rayCounts[cur] >= 2 &&
                        !consistent(squaredDistance(results.points[cur], results.points[m]), e2))
                        continue;
                    if (predicted != nullptr) {
                        const float dc = globDepthAlongRay(glob, position, predicted, results, cur);
                        const float dm = globDepthAlongRay(glob, position, predicted, results, m);
                        if (dc < dm && (dm - dc) * (dm - dc) > e2) continue;
                    }
                    const Glob_t** mRow = frame.row(m);
                    lists.ensure(m, mRow);
                    mRow[K] = &glob;
                    lists.insert(m, K);
                    taken[m] = stamp;
                    Point p;
                    ++results.rayCounts[m];
                    const float error = markerListPointError(frame, lists, m, p);
                    if (!consistent(error, e2)) {
                        --results.rayCounts[m];
                        mRow[K] = nullptr;
                        lists.remove(m, K);
                        taken[m] = 0;
                        continue;
                    }
                    glob.markerId = m;
                    recomputeMarkerFromList(frame, lists, m);
                    const Glob_t** curRow = frame.row(cur);
                    lists.ensure(cur, curRow);
                    --results.rayCounts[cur];
                    taken[cur] = 0;
                    curRow[K] = nullptr;
                    lists.remove(cur, K);
                    setMarkerPointFromRayTable(cur, frame.rayTable, results, *frame.calibration);
                    ++summary.changes;
                    movedInPass = true;
                    cur = m;
                }
            }
        }
    }
    return summary;
}

float globDepthAlongRay(const Glob_t& glob, const VtPoint& cameraPosition,
                        const Point* predictedPositions, const MarkerResultTable& results, int a)
{
    const Point& p = results.rayCounts[a] >= 2 ? results.points[a] : predictedPositions[a];
    return (p.x - cameraPosition.x) * glob.direction.x + (p.y - cameraPosition.y) * glob.direction.y +
           (p.z - cameraPosition.z) * glob.direction.z;
}

void removeCandidateCameras(CandidateSet& set, int a, int n, const int* cameras)
{
    CamGlob* row = set.row(a);
    const int count = set.rayCounts[a];
    int kept = 0;
    int next = 0;
    for (int r = 0; r < count; ++r) {
        if (next < n && row[r].camera == cameras[next]) {
            ++next;
            continue;
        }
        row[kept++] = row[r];
    }
    set.rayCounts[a] = count - next;
}
