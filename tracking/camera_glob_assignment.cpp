#include "tracking/camera_glob_assignment.h"

#include "tracking/array_prefix.h"
#include "tracking/ray_set_evaluation.h"
#include "tracking/rays_to_point.h"
#include "tracking/row_candidate_lists.h"
#include "tracking/tracking_report.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace {

// Squared distances below e squared are consistent; not a number never is.
inline bool consistent(float error, float e2)
{
    return error < e2;
}

// 1 / sqrt(x) from the hardware estimate refined by one Newton step.
float reciprocalSqrt(float x)
{
    const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return y * (3.0f - x * y * y) * 0.5f;
}

} // namespace

CameraGlobAssignmentSummary assignCameraGlobs(const GlobAssignmentFrame& frame,
                                              const MarkerPredictionInputs& predictions,
                                              CameraGlobAssigner& assigner,
                                              WorkerPool* pool)
{
    return assigner.run(frame, predictions, pool);
}

namespace {

constexpr int kScoreRowStride = kMaxMarkerCandidates + 1;
static_assert(kMaxCandidates * kScoreRowStride <= kCandidateIndexAreaSize,
              "every candidate row fits the row buffer");

} // namespace

CandidateScoreMatrix::CandidateScoreMatrix()
    : rowBuffer(kCandidateIndexAreaSize, -1), scoreBuffer(kCandidateIndexAreaSize, 0.0f),
      rowPointers(kMaxCandidates, nullptr), scorePointers(kMaxCandidates, nullptr),
      benefitBuffer(kCandidateIndexAreaSize, 0), benefitPointers(kMaxCandidates, nullptr),
      freeMarkers(kMaxMarkers, -1), columnOf(kMaxMarkers, -1), common(kMaxMarkers + 1, -1)
{
}

float CandidateScoreMatrix::score(int i, int k) const
{
    if (i < 0 || i >= rowCount) return std::nanf("");
    const short* row = rowPointers[i];
    for (int j = 0; row[j] >= 0; ++j)
        if (row[j] == k) return scorePointers[i][j];
    return std::nanf("");
}

namespace {

// Markers or candidates go to the pool in blocks of kBlockMarkers; below kPooledRays rays in
// all one thread is sooner.
constexpr long long kPooledRays = 8000;
constexpr int kBlockMarkers = 32;

// Marker m's rays, error, point and ray record into candidate slot c; m's globs, row cells
// and slot are left as they are.
void copyMarkerIntoCandidate(CandidateSet& set, const GlobAssignmentFrame& frame,
                             const MarkerCameraLists& lists, int m, int c)
{
    const MarkerResultTable& results = *frame.results;
    const int n = results.rayCounts[m];
    const Glob_t** row = frame.row(m);
    CamGlob* candidateRow = set.row(c);
    if (lists.present(m)) copyGlobIndexPairs(candidateRow, row, lists.list(m), frame, n);
    else copyGlobRefsAsPairs(candidateRow, row, frame, n);
    set.rayCounts[c] = n;
    set.residuals[c] = results.errors[m];
    std::copy(results.rayRecords[m], results.rayRecords[m] + 6, set.rayRecords[c]);
    set.points[c] = results.points[m];
}

// Marker m, dissolved into candidate c, released: its slot cleared, candidate c's globs
// unassigned and their cells of m's row cleared.
void releaseMarker(const CandidateSet& set, const GlobAssignmentFrame& frame, int m, int c)
{
    MarkerResultTable& results = *frame.results;
    results.rayCounts[m] = 0;
    results.errors[m] = 0.0f;
    results.points[m] = Point{0.0f, 0.0f, 0.0f};
    std::fill(results.rayRecords[m], results.rayRecords[m] + 6, 0.0f);
    const Glob_t** row = frame.row(m);
    const CamGlob* rays = set.row(c);
    for (int r = 0; r < set.rayCounts[c]; ++r) {
        const int k = rays[r].camera;
        frame.glob(k, rays[r].glob).markerId = -1;
        row[k] = nullptr;
    }
}

// The markers with rays, ascending, into candidates from set.count on (markers[i] the marker
// of candidate first + i, count of them), each released when release is set.
bool dissolveMarkersOnPool(CandidateSet& set, const GlobAssignmentFrame& frame,
                           MarkerCameraLists& lists, VtDArray<int>& markers, int& first,
                           int& count, bool release, WorkerPool* pool)
{
    const MarkerResultTable& results = *frame.results;
    if (markers.count() < frame.markerCount) markers.resize(frame.markerCount);
    bool complete = true;
    count = 0;
    long long rays = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (results.rayCounts[m] <= 0) continue;
        if (set.count + count >= kMaxCandidates) {
            reportTrackingLine("Too many points to fix");
            complete = false;
            break;
        }
        markers[count++] = m;
        rays += results.rayCounts[m];
    }
    // A marker's rays, globs, row and slot are its own, and so is its candidate: markers
    // dissolve in any order.
    first = set.count;
    set.count += count;
    const int blocks = (count + kBlockMarkers - 1) / kBlockMarkers;
    runHomeWorkItems(poolForWork(pool, rays, kPooledRays), blocks, [&](int, int block) {
        const int end = std::min(count, (block + 1) * kBlockMarkers);
        for (int i = block * kBlockMarkers; i < end; ++i) {
            copyMarkerIntoCandidate(set, frame, lists, markers[i], first + i);
            if (release) releaseMarker(set, frame, markers[i], first + i);
        }
    });
    // Rows changed wholesale: every list is rebuilt from its row when next needed.
    lists.dropAll();
    return complete;
}

// commitCandidates; with kept, a candidate of kept given back to its own marker leaves its
// globs, cells and marker slot as they are (they still hold what the candidate took).
void commitOnPool(CandidateSet& set, const int* markers, const GlobAssignmentFrame& frame,
                  const DissolvedMarkers* kept, WorkerPool* pool)
{
    MarkerResultTable& results = *frame.results;
    // A candidate's globs are its own (no glob is a ray of two candidates) and its marker is
    // its own (the assignment is one to one): every candidate writes its own globs, marker
    // row and slots, so candidates commit in any order. Below some hundreds one thread is
    // sooner.
    constexpr int kPooledCandidates = 128;
    constexpr int kBlockCandidates = 32;
    const int blocks = (set.count + kBlockCandidates - 1) / kBlockCandidates;
    const int keptFirst = kept != nullptr ? kept->first : 0;
    const int keptEnd = kept != nullptr ? kept->first + kept->count : 0;
    runWorkItems(poolForWork(pool, set.count, kPooledCandidates), blocks, [&](int, int block) {
        const int end = std::min(set.count, (block + 1) * kBlockCandidates);
        for (int c = block * kBlockCandidates; c < end; ++c) {
            const int m = markers[c];
            if (m >= 0) {
                const bool same =
                    c >= keptFirst && c < keptEnd && kept->markers[c - keptFirst] == m;
                if (!same) {
                    const Glob_t** row = frame.row(m);
                    const CamGlob* rays = set.row(c);
                    for (int r = 0; r < set.rayCounts[c]; ++r) {
                        Glob_t& glob = frame.glob(rays[r].camera, rays[r].glob);
                        glob.markerId = m;
                        row[rays[r].camera] = &glob;
                    }
                    results.rayCounts[m] = set.rayCounts[c];
                    results.errors[m] = set.residuals[c];
                    std::copy(set.rayRecords[c], set.rayRecords[c] + 6, results.rayRecords[m]);
                    results.points[m] = set.points[c];
                }
            }
            set.residuals[c] = 0.0f;
            std::fill(set.rayRecords[c], set.rayRecords[c] + 6, 0.0f);
        }
    });
}

}  // namespace

CameraGlobAssigner::CameraGlobAssigner() : m_assignment(kMaxCandidates, -1) {}

CameraGlobAssignmentSummary CameraGlobAssigner::run(const GlobAssignmentFrame& frame,
                                                    const MarkerPredictionInputs& predictions,
                                                    WorkerPool* pool)
{
    CameraGlobAssignmentSummary summary;
    const int C = frame.cameraCount;
    m_lists.reset(frame.markerCount, C);
    if (m_cameraFlags.count() < C) m_cameraFlags.resize(C);

    summary.releasedRays =
        repairInconsistentMarkersOnPool(frame, m_released, m_lists, m_repair, pool);
    // The generator and the candidate building take whole arrays: they see the released rays
    // and one label each; the buffers behind them only ever grow.
    const ArrayPrefix<VtGenMarkersRay> released(m_released, summary.releasedRays);
    if (m_labels.count() < summary.releasedRays) m_labels.resize(summary.releasedRays);
    ArrayPrefix<int> labels(m_labels, summary.releasedRays);
    buildGlobNumbering(m_numbering, frame, pool);

    std::fill(m_cameraFlags.data(), m_cameraFlags.data() + C, 0);
    for (const VtGenMarkersRay& ray : released) m_cameraFlags[ray.camera - 1] = 1;
    summary.search[0] =
        searchAssignedGlobs(frame, m_numbering, m_cameraFlags.data(), m_lists, m_search,
                            options.search, pool);
    summary.rebalance[0] =
        rebalanceGlobs(frame, m_lists, predictions.positions, m_refinement, options.rebalance);

    summary.generatedMarkers =
        m_generator.generate(labels, released, 2, frame.errorTolerance, pool);
    m_candidates.reset(C);
    m_candidates.count = std::min(summary.generatedMarkers, kMaxCandidates);
    candidatesFromGeneratedMarkers(m_candidates, released, labels, frame, pool);
    moveCandidateRaysToMarkers(m_candidates, frame, m_lists, m_refinement, pool);
    dropEmptyCandidates(m_candidates);
    stealMarkerRays(m_candidates, frame, m_lists);
    if (m_candidates.count < kMaxCandidates)
        splitCandidatesByMarker(m_candidates, frame, m_refinement, pool);
    summary.rebalance[1] =
        rebalanceGlobs(frame, m_lists, predictions.positions, m_refinement, options.rebalance);

    summary.tooManyPoints =
        !dissolveMarkersKeepingRays(m_candidates, frame, m_lists, m_dissolved, pool);
    summary.candidates = m_candidates.count;

    collectFreeMarkers(m_score, frame, m_dissolved);
    // Scoring on the pool, it makes the solver's benefits there, so that the serial solve
    // only runs the auction.
    m_score.makeBenefits = !m_solver.diagnostics();
    m_score.benefitScale = m_solver.benefitScale(m_score.freeCount);
    scoreCandidates(m_score, m_candidates, frame, predictions, pool);
    int* assignment = m_assignment.data();
    if (m_candidates.count > 0) {
        if (m_score.benefitsMade) {
            m_solver.assignSparseBenefits(m_score.rowPointers.data(),
                                          m_score.benefitPointers.data(), m_score.freeCount,
                                          m_score.rowCount, assignment);
        } else {
            solveCandidateAssignment(m_score, assignment, m_solver);
        }
    }
    for (int c = 0; c < m_candidates.count; ++c) {
        if (assignment[c] >= 0) {
            assignment[c] = m_score.freeMarkers[assignment[c]];
            ++summary.assignedCandidates;
        }
    }
    commitDissolvedCandidates(m_candidates, assignment, frame, m_dissolved, pool);
    takeOverOneRayMarkers(m_candidates, assignment, frame);

    std::fill(m_cameraFlags.data(), m_cameraFlags.data() + C, 1);
    m_lists.dropAll();
    summary.search[1] =
        searchAllGlobs(frame, m_numbering, m_cameraFlags.data(), m_lists, m_search, options.search,
                       pool);
    return summary;
}

bool dissolveMarkersIntoCandidates(CandidateSet& set, const GlobAssignmentFrame& frame,
                                   MarkerCameraLists& lists)
{
    bool complete = true;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (frame.results->rayCounts[m] <= 0) continue;
        if (set.count >= kMaxCandidates) {
            reportTrackingLine("Too many points to fix");
            complete = false;
            break;
        }
        dissolveMarker(set, frame, lists, m, set.count++);
    }
    // Rows changed wholesale: every list is rebuilt from its row when next needed.
    lists.dropAll();
    return complete;
}

bool dissolveMarkersIntoCandidates(CandidateSet& set, const GlobAssignmentFrame& frame,
                                   MarkerCameraLists& lists, VtDArray<int>& markers,
                                   WorkerPool* pool)
{
    int first = 0, count = 0;
    return dissolveMarkersOnPool(set, frame, lists, markers, first, count, true, pool);
}

bool dissolveMarkersKeepingRays(CandidateSet& set, const GlobAssignmentFrame& frame,
                                MarkerCameraLists& lists, DissolvedMarkers& dissolved,
                                WorkerPool* pool)
{
    return dissolveMarkersOnPool(set, frame, lists, dissolved.markers, dissolved.first,
                                 dissolved.count, false, pool);
}

void dissolveMarker(CandidateSet& set, const GlobAssignmentFrame& frame,
                    const MarkerCameraLists& lists, int m, int c)
{
    copyMarkerIntoCandidate(set, frame, lists, m, c);
    releaseMarker(set, frame, m, c);
}

void copyGlobRefsAsPairs(CamGlob* row, const Glob_t* const* rayRow,
                         const GlobAssignmentFrame& frame, int n)
{
    int found = 0;
    for (int k = 0; k < frame.cameraCount && found < n; ++k) {
        if (rayRow[k] == nullptr) continue;
        row[found++] = CamGlob{static_cast<std::int16_t>(k),
                               static_cast<std::int16_t>(frame.slotOf(k, rayRow[k]))};
    }
}

void copyGlobIndexPairs(CamGlob* row, const Glob_t* const* rayRow, const int* cameras,
                        const GlobAssignmentFrame& frame, int n)
{
    for (int i = 0; i < n; ++i) {
        const int k = cameras[i];
        row[i] = CamGlob{static_cast<std::int16_t>(k),
                         static_cast<std::int16_t>(frame.slotOf(k, rayRow[k]))};
    }
}

namespace {

// Columns for the markers m that free(m) names, ascending; free is asked once per marker, in
// marker order.
template <class Free>
int collectMarkersWhere(CandidateScoreMatrix& score, const GlobAssignmentFrame& frame,
                        Free free)
{
    int n = 0;
    for (int m = 0; m < frame.markerCount; ++m) {
        if (free(m)) {
            score.columnOf[m] = static_cast<short>(n);
            score.freeMarkers[n++] = static_cast<short>(m);
        } else {
            score.columnOf[m] = -1;
        }
    }
    score.freeCount = n;
    return n;
}

} // namespace

int collectFreeMarkers(CandidateScoreMatrix& score, const GlobAssignmentFrame& frame)
{
    const int* rayCounts = frame.results->rayCounts;
    return collectMarkersWhere(score, frame, [&](int m) { return rayCounts[m] == 0; });
}

int collectFreeMarkers(CandidateScoreMatrix& score, const GlobAssignmentFrame& frame,
                       const DissolvedMarkers& dissolved)
{
    // The dissolved markers still hold their rays; they come in ascending order, so one walk
    // through the record finds them.
    const int* rayCounts = frame.results->rayCounts;
    int next = 0;  // the first dissolved marker not yet passed
    return collectMarkersWhere(score, frame, [&](int m) {
        const bool isDissolved = next < dissolved.count && dissolved.markers[next] == m;
        if (isDissolved) ++next;
        return isDissolved || rayCounts[m] == 0;
    });
}

float predictionNegativeLogLikelihood(float d, float e, float v)
{
    const float r = d * d / (d + e);
    return r * r / (2.0f * v) - std::log(reciprocalSqrt(6.2831853f * v));
}

namespace {

// Where the costs beside ray (c, g)'s row list start when camera c packed them (a row's costs
// lie at its list's offset in the camera's cost area, where its cost pointer points), else
// null. Found from the list itself, so that no second pointer is read per ray.
const float* packedRowCosts(const RowCandidateLists& rowLists, int c, const short* list)
{
    if (c >= rowLists.costsPacked.count() || !rowLists.costsPacked[c]) return nullptr;
    return rowLists.costs[c].data() + (list - rowLists.entries[c]);
}

int scoreCandidateAt(CandidateScoreMatrix& score, const CandidateSet& set,
                     const GlobAssignmentFrame& frame, const MarkerPredictionInputs& predictions,
                     int i, short* common, int place);

} // namespace

void scoreCandidates(CandidateScoreMatrix& score, const CandidateSet& set,
                     const GlobAssignmentFrame& frame, const MarkerPredictionInputs& predictions,
                     WorkerPool* pool)
{
    // The solver reads only the listed scores, each written beside its entry below: the
    // buffers hold every row the set can have, so nothing is cleared or grown.
    score.rowCount = set.count;
    // Below some hundreds of candidates one thread is sooner (measured: at about 300
    // candidates the pool of 4 threads takes the step in 0.55-0.7 of one thread's time).
    constexpr int kPooledCandidates = 192;
    pool = poolForWork(pool, set.count, kPooledCandidates);
    // On one thread the benefits are left to the solver: making them here gains nothing.
    score.benefitsMade = score.makeBenefits && pool != nullptr && pool->threadCount() > 0;
    const int records = 1 + (pool != nullptr ? pool->threadCount() : 0);
    while (static_cast<int>(score.poolCommon.size()) < records - 1)
        score.poolCommon.emplace_back(kMaxMarkers + 1, -1);
    // Blocks of rows, so that handing out an item costs little beside the rows' work.
    constexpr int kBlockRows = 16;
    constexpr int kPlacesAhead = 4, kListsAhead = 2;
    const int blocks = (set.count + kBlockRows - 1) / kBlockRows;
    // The rows ahead are fetched across a block's end: on one thread the blocks follow each
    // other, and on the pool a thread mostly takes the blocks of its home range one after
    // the other. On the pool a block may follow another thread's, so it starts by fetching
    // its first rows.
    const bool serial = pool == nullptr;
    runHomeWorkItems(pool, blocks, [&](int record, int block) {
        short* common =
            record == 0 ? score.common.data() : score.poolCommon[record - 1].data();
        const int begin = block * kBlockRows;
        const int end = std::min(set.count, begin + kBlockRows);
        const int fetchEnd = set.count;
        int place = begin * kScoreRowStride;
        const RowCandidateLists& rowLists = *frame.rowLists;
        // What the rows read at scattered places is fetched ahead: the places that point to
        // the rays' lists kPlacesAhead candidates ahead, the lists and their costs kListsAhead
        // ahead. (Written out here: a function of prefetches alone counts as one without
        // effects, and its calls are dropped.) Steps before begin only fetch.
        for (int i = serial && begin > 0 ? begin : begin - kPlacesAhead; i < end; ++i) {
            if (i + kPlacesAhead < fetchEnd) {
                const CamGlob* rays = set.row(i + kPlacesAhead);
                for (int r = 0; r < set.rayCounts[i + kPlacesAhead]; ++r)
                    __builtin_prefetch(&rowLists.rows[rays[r].camera][rays[r].glob]);
            }
            if (i + kListsAhead >= begin && i + kListsAhead < fetchEnd) {
                const CamGlob* rays = set.row(i + kListsAhead);
                for (int r = 0; r < set.rayCounts[i + kListsAhead]; ++r) {
                    const short* list = rowLists.row(rays[r].camera, rays[r].glob);
                    __builtin_prefetch(list);
                    if (const float* costs = packedRowCosts(rowLists, rays[r].camera, list))
                        __builtin_prefetch(costs);
                }
            }
            // The block's rows follow each other in its part of the buffers, so that the
            // solver reads few lines of them.
            if (i >= begin) place += scoreCandidateAt(score, set, frame, predictions, i, common,
                                                      place);
        }
    });
}

namespace {

// Candidate i's row written at place of the buffers; returns the places it takes (its
// entries and end mark).
int scoreCandidateAt(CandidateScoreMatrix& score, const CandidateSet& set,
                     const GlobAssignmentFrame& frame, const MarkerPredictionInputs& predictions,
                     int i, short* common, int place)
{
    const float T = frame.reasonableCost;
    short* out = score.rowBuffer.data() + place;
    float* scores = score.scoreBuffer.data() + place;
    score.rowPointers[i] = out;
    score.scorePointers[i] = scores;
    const int n = set.rayCounts[i];
    const CamGlob* row = set.row(i);
    // The markers every ray lists, ascending, found by walking each ray's list once; beside
    // each the sum of its rays' costs less T and the lowest of T and those costs, taken ray
    // by ray in the order of the rays (the order the sums have always had, so the bits hold).
    // A ray's cost comes from beside its row list when its camera packed the costs there (the
    // same values as the cells), else from the cells. The rays' lists are looked up a run
    // at a time before they are walked.
    const RowCandidateLists& rowLists = *frame.rowLists;
    constexpr int kRun = 32;
    const short* lists[kRun];
    const float* packedCosts[kRun];  // null: the ray's costs are read from the cells
    const auto cost = [&](int r, const float* packed, const short* list, const short* at) {
        if (packed == nullptr) return (*frame.costs)[row[r].camera].cost(row[r].glob, *at);
        return packed[at - list];
    };
    float sums[kMaxMarkers + 1];
    float lows[kMaxMarkers + 1];
    int commonCount = 0;
    for (int first = 0; first < n && (first == 0 || commonCount > 0); first += kRun) {
        const int end = std::min(n, first + kRun);
        for (int r = first; r < end; ++r) {
            const int c = row[r].camera;
            const short* list = frame.rowList(c, row[r].glob);
            lists[r - first] = list;
            packedCosts[r - first] = packedRowCosts(rowLists, c, list);
        }
        int r = first;
        if (r == 0) {
            const short* list = lists[0];
            const float* packed = packedCosts[0];
            for (const short* m = list; *m >= 0; ++m) {
                const float c = cost(0, packed, list, m);
                common[commonCount] = *m;
                float value = 0.0f;
                value += c - T;
                sums[commonCount] = value;
                lows[commonCount++] = std::min(T, c);
            }
            ++r;
        }
        // A list's end mark, taken unsigned, lies above every marker: one comparison per step.
        using Unsigned = unsigned short;
        for (; r < end && commonCount > 0; ++r) {
            const short* list = lists[r - first];
            const float* packed = packedCosts[r - first];
            if (commonCount == 1) {
                // Most rays meet one common marker: one search, no moves.
                const short* at = list;
                while (Unsigned(*at) < Unsigned(common[0])) ++at;
                if (*at != common[0]) {
                    commonCount = 0;
                    break;
                }
                const float c = cost(r, packed, list, at);
                sums[0] = sums[0] + (c - T);
                lows[0] = std::min(lows[0], c);
                continue;
            }
            const short* other = list;
            int kept = 0;
            for (int j = 0; j < commonCount; ++j) {
                while (Unsigned(*other) < Unsigned(common[j])) ++other;
                if (*other == common[j]) {
                    const float c = cost(r, packed, list, other);
                    common[kept] = common[j];
                    sums[kept] = sums[j] + (c - T);
                    lows[kept++] = std::min(lows[j], c);
                }
            }
            commonCount = kept;
        }
    }
    int entries = 0;
    // Markers past the row's last entry are not listed.
    for (int j = 0; j < commonCount && entries < kMaxMarkerCandidates; ++j) {
        const int t = common[j];
        const int k = score.columnOf[t];
        if (k < 0) continue;
        bool improbable = false;
        if (predictions.positions != nullptr && n > 1 && predictions.has3D[t]) {
            const Point& p = set.points[i];
            const Point& q = predictions.positions[t];
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            improbable = predictionNegativeLogLikelihood(d, frame.errorTolerance,
                                                         predictions.variances[t]) >= T;
        }
        scores[entries] = improbable ? lows[j] - T : sums[j];
        out[entries++] = static_cast<short>(k);
    }
    out[entries] = -1;
    if (score.benefitsMade) {
        int* benefits = score.benefitBuffer.data() + place;
        score.benefitPointers[i] = benefits;
        for (int j = 0; j < entries; ++j)
            benefits[j] = AssignmentSolver::sparseBenefit(scores[j], 0.0f, score.benefitScale);
        benefits[entries] = 0;
    }
    return entries + 1;
}

} // namespace

float solveCandidateAssignment(const CandidateScoreMatrix& score, int* assignment,
                               AssignmentSolver& solver)
{
    return solver.solveSparseAssignmentByRows(score.rowPointers.data(), score.scorePointers.data(),
                                              score.freeCount, score.rowCount, assignment, 0.0f);
}

void commitCandidates(CandidateSet& set, const int* markers, const GlobAssignmentFrame& frame,
                      WorkerPool* pool)
{
    commitOnPool(set, markers, frame, nullptr, pool);
}

void commitDissolvedCandidates(CandidateSet& set, const int* markers,
                               const GlobAssignmentFrame& frame,
                               const DissolvedMarkers& dissolved, WorkerPool* pool)
{
    // The candidates that leave their marker release it first (slot, globs and cells), before
    // any candidate writes the marker it is given; their markers are distinct, so each
    // clears only its own marker's row and slot.
    long long rays = 0;
    for (int i = 0; i < dissolved.count; ++i) {
        const int c = dissolved.first + i;
        if (markers[c] != dissolved.markers[i]) rays += set.rayCounts[c];
    }
    const int blocks = (dissolved.count + kBlockMarkers - 1) / kBlockMarkers;
    runHomeWorkItems(poolForWork(pool, rays, kPooledRays), blocks, [&](int, int block) {
        const int end = std::min(dissolved.count, (block + 1) * kBlockMarkers);
        for (int i = block * kBlockMarkers; i < end; ++i) {
            const int c = dissolved.first + i;
            if (markers[c] != dissolved.markers[i])
                releaseMarker(set, frame, dissolved.markers[i], c);
        }
    });
    commitOnPool(set, markers, frame, &dissolved, pool);
}

void takeOverOneRayMarkers(const CandidateSet& set, const int* markers,
                           const GlobAssignmentFrame& frame)
{
    const float e2 = frame.errorTolerance * frame.errorTolerance;
    MarkerResultTable& results = *frame.results;
    // Only a one-ray marker can be taken over, and no ray count changes here: without one
    // (most frames) there is nothing to do, and the candidates' globs and lists stay unread.
    const int* rayCounts = results.rayCounts;
    if (std::find(rayCounts, rayCounts + frame.markerCount, 1) == rayCounts + frame.markerCount)
        return;
    for (int c = 0; c < set.count; ++c) {
        if (markers[c] >= 0) continue;
        const CamGlob* rays = set.row(c);
        for (int r = 0; r < set.rayCounts[c]; ++r) {
            const int K = rays[r].camera;
            const int g = rays[r].glob;
            Glob_t& glob = frame.glob(K, g);
            if (glob.markerId >= 0) continue;
            for (const short* list = frame.rowList(K, g); *list >= 0; ++list) {
                // The ray count first: it rules out most markers without reading their rows.
                const int m = *list;
                if (results.rayCounts[m] != 1) continue;
                const Glob_t** row = frame.row(m);
                if (row[K] != nullptr) continue;
                int k = 0;
                while (k < frame.cameraCount && row[k] == nullptr) ++k;
                if (k == frame.cameraCount) continue;
                const Glob_t* h = row[k];
                if (!(frame.cost(K, &glob, m) < frame.cost(k, h, m))) continue;
                const Glob_t* pair[2];
                int cameras[2];
                if (k < K) {
                    pair[0] = h, cameras[0] = k, pair[1] = &glob, cameras[1] = K;
                } else {
                    pair[0] = &glob, cameras[0] = K, pair[1] = h, cameras[1] = k;
                }
                Point p;
                const float error = globListPointError(pair, cameras, 2, p, *frame.calibration);
                if (!consistent(error, e2)) {
                    row[k] = nullptr;
                    row[K] = &glob;
                    frame.glob(k, frame.slotOf(k, h)).markerId = -1;
                    glob.markerId = m;
                    results.errors[m] = 0.0f;
                    results.points[m] = Point{0.0f, 0.0f, 0.0f};
                    writeRayRecord(results.rayRecords[m], frame.calibration->position[K],
                                   glob.direction);
                }
                break;
            }
        }
    }
}
