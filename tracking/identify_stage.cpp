/*
 * Gives the observed globs of one frame their marker ids and settles which camera rays support
 * which marker. identifyGlobs drives the pass: cost matrices are built and each camera is assigned
 * by itself, the labels become a ray table with a point per marker, and later steps repair that
 * table across cameras. Glob labels, table cells, ray counts and points describe one assignment
 * together, so a step that changes one must change the others. IdentifyStage holds the buffers
 * that live from frame to frame, and its reserve must run before the pooled work indexes them. The
 * countdowns in the frame context choose the path: settling frames do without the 3-D cost terms,
 * but merge markers and may match them to the reference positions.
 */
#include "tracking/identify_stage.h"

#include "system/system_services.h"
#include "toolkit/check.h"
#include "tracking/cost_matrix_assignment.h"
#include "tracking/deassign_3d.h"
#include "tracking/marker_cleanup.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"
#include "tracking/ray_set_evaluation.h"
#include "tracking/rays_to_point.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Grows and never shrinks, so after a frame with more markers an array is longer than the current
// marker count. Loops must therefore run to the marker or camera count, not to count().
template <class T>
void ensureCount(VtDArray<T>& array, int count)
{
    if (array.count() < count) array.resize(count);
}

// Compares the stored bits instead of the values: a NaN equals the same NaN, so it does not force
// a recomputation each frame, and 0 and -0 count as different.
bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Left squared because combineMarkers compares it with a limit that is itself a squared distance.
float squaredDistance(const Point& a, const Point& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// While seeding: every problem's reference positions move by the mean offset of its markers
// with more than one ray from their references.
void shiftReferencePositions(Point* references, const Point* points,
                             const MarkerResultTable& table,
                             const VtDArray<MarkerRange>& ranges, int M)
{
    // The range is clamped to the markers of this run, so a problem that reaches past M
    // contributes its existing markers and one wholly outside is skipped through n staying 0.
    for (int p = 0; p < ranges.count(); ++p) {
        const int first = std::max(0, ranges[p].first);
        const int end = std::min(M, ranges[p].end);
        double sx = 0.0, sy = 0.0, sz = 0.0;
        int n = 0;
        for (int m = first; m < end; ++m) {
            if (table.rayCounts[m] <= 1) continue;
            sx += points[m].x - references[m].x;
            sy += points[m].y - references[m].y;
            sz += points[m].z - references[m].z;
            ++n;
        }
        // With no marker of more than one ray there is no offset to average; the problem's
        // references stay where they are and the division by zero is avoided.
        if (n == 0) continue;
        const float ox = float(sx / n), oy = float(sy / n), oz = float(sz / n);
        // The mean goes to the whole range, including markers that did not count towards it, so
        // the problem's shape is kept. With x offsets of 2 and 4 from two counted markers, each
        // reference of the problem moves by 3.
        for (int m = first; m < end; ++m) {
            references[m].x += ox;
            references[m].y += oy;
            references[m].z += oz;
        }
    }
}

// Takes m out of its doubly linked chain. m's own next and prev stay as they were, which lets
// combineMarkers walk on from a marker it has just dropped. chainOf[m] must still name the chain,
// since a marker without a predecessor is found through its head; the caller resets it afterwards.
void unlink(int m, CombineChains& chains)
{
    VtDArray<int>& next = chains.next;
    VtDArray<int>& prev = chains.prev;
    if (prev[m] >= 0) next[prev[m]] = next[m];
    else chains.heads[chains.chainOf[m]] = next[m];
    if (next[m] >= 0) prev[next[m]] = prev[m];
}

// The pass's shared records as the assignment steps and Combine take them.
GlobAssignmentFrame assignmentFrame(GlobLists& globs, const CostMatrices& matrices,
                                    const int* keepLabels, const IdentifyRunValues& run,
                                    const RowCandidateLists* rowLists)
{
    // The frame only borrows: its pointers lead to the caller's globs, matrices and tables, so it
    // must not outlive the pass, and a step working through it changes the real records.
    GlobAssignmentFrame frame;
    frame.globs = &globs;
    frame.costs = &matrices;
    frame.rayTable = run.rayTable;
    frame.results = run.results;
    frame.calibration = run.calibration;
    frame.rowLists = rowLists;
    frame.keepLabels = keepLabels;
    frame.markerCount = run.markerCount;
    frame.cameraCount = run.calibration->cameraCount;
    frame.reasonableCost = run.frame->reasonableCost;
    // Handed on unsquared, unlike the limit L that identifyGlobs gives to the point computation
    // and to Combine.
    frame.errorTolerance = run.errorTolerance;
    return frame;
}

// Ends the process: a camera's candidate lists need more than the compact index area.
void endOnIndexOverflow(int needed)
{
    // The fixed text takes 32 characters and an int at most 11, so the message fits with its
    // terminator.
    char message[64];
    std::snprintf(message, sizeof message, "Compact index overflow.  Needed %d", needed);
    std::fprintf(stderr, "%s\n", message);
    VtTerminate(message);
}

// Gives every thread's solver room for the frame's largest camera once it is larger than
// any before: which thread assigns which camera depends on which threads arrive in time, and
// one handed a larger camera than it ever had must not grow in a later frame.
void reserveCameraSolvers(std::vector<std::unique_ptr<CameraAssignmentScratch>>& scratch,
                          const CostMatrices& matrices, int cameraCount,
                          CameraAssignmentRecords& records)
{
    // Starts from the largest sizes reached so far, so the reserved room can only grow.
    int rows = records.solverRows, entries = records.solverEntries;
    for (int k = 0; k < cameraCount; ++k) {
        const int needed = records.needed[k];
        // A camera over the limit is never handed to a solver, so its size must not inflate the
        // reservation.
        if (needed > kCandidateIndexAreaSize) continue;
        rows = std::max(rows, matrices[k].row_count);
        entries = std::max(entries, needed);
    }
    // The usual case once the largest frame has been seen: nothing grew and no solver is touched.
    if (rows == records.solverRows && entries == records.solverEntries) return;
    for (const std::unique_ptr<CameraAssignmentScratch>& s : scratch)
        s->solver.reserveSparse(rows, entries);
    records.solverRows = rows;
    records.solverEntries = entries;
}

}  // namespace

// Sized for a full glob list and the largest marker count from the start, so a thread can take
// whichever camera comes next without sizing these arrays.
CameraAssignmentScratch::CameraAssignmentScratch()
    : assignment(GlobList_t::kCapacity, -1), rowSizes(kMaxMarkers, 0)
{
}

IdentifyStage::IdentifyStage()
{
    // One scratch exists from construction on: setAssignmentAccuracy asks element 0 whether a
    // value is acceptable, and a run without a pool works with this one alone.
    m_cameraScratch.push_back(std::make_unique<CameraAssignmentScratch>());
}

void IdentifyStage::reserve(int markerCount, int cameraCount, int queryCount)
{
    // Growing the term arrays sets the number of valid terms to 0, so identifyGlobs computes each
    // marker's terms again instead of relying on entries that were never filled.
    if (m_logTerms.count() < markerCount) {
        m_logTerms.resize(markerCount);
        m_distanceFactors.resize(markerCount);
        m_termVariances.resize(markerCount);
        m_termMarkers = 0;
    }
    m_cameraRecords.reserve(cameraCount);
    // A scratch added later must match the older ones: it takes the accuracy in force and the
    // solver room already reached, because reserveCameraSolvers returns early while the maxima do
    // not change and would leave it small.
    while (static_cast<int>(m_cameraScratch.size()) < queryCount) {
        m_cameraScratch.push_back(std::make_unique<CameraAssignmentScratch>());
        m_cameraScratch.back()->solver.setAccuracy(m_assignmentAccuracy);
        m_cameraScratch.back()->solver.reserveSparse(m_cameraRecords.solverRows,
                                                     m_cameraRecords.solverEntries);
    }
    ensureCount(m_nll, markerCount);
    ensureCount(m_combineChains.heads, markerCount);
    ensureCount(m_combineChains.next, markerCount);
    ensureCount(m_combineChains.prev, markerCount);
    ensureCount(m_combineChains.chainOf, markerCount);
    ensureCount(m_startPoints, markerCount);
    ensureCount(m_startFlags, markerCount);
    ensureCount(m_points, markerCount);
    ensureCount(m_pointFlags, markerCount);
    ensureCount(m_queries, queryCount);
    m_rowLists.reserve(cameraCount);
    // Rounds up so that a last, partly filled block gets its own row of counts. Were a block 16
    // cameras, 40 cameras would give (40 + 15) / 16 = 3 blocks.
    const int blocks = (cameraCount + kRayTableBlockCameras - 1) / kRayTableBlockCameras;
    ensureCount(m_blockRayCounts, blocks * markerCount);
}

// The first solver decides: if it refuses the value, nothing has been stored and the other solvers
// keep their accuracy. Once accepted, the value is remembered for scratches that reserve creates
// later.
bool IdentifyStage::setAssignmentAccuracy(float accuracy)
{
    if (!m_cameraScratch[0]->solver.setAccuracy(accuracy)) return false;
    m_assignmentAccuracy = accuracy;
    for (const std::unique_ptr<CameraAssignmentScratch>& scratch : m_cameraScratch)
        scratch->solver.setAccuracy(accuracy);
    return m_assigner.setAssignmentAccuracy(accuracy) && m_reassign.solver.setAccuracy(accuracy);
}

// Former labels lie at a fixed stride of one full glob list per camera, so threads saving labels
// of different cameras write to separate stretches.
void CameraAssignmentRecords::reserve(int cameraCount)
{
    ensureCount(needed, cameraCount);
    ensureCount(order, cameraCount);
    ensureCount(formerLabels, cameraCount * GlobList_t::kCapacity);
}

// One pooled pass: a camera's lists are packed and, when they fit, its globs labelled at
// once, their former labels kept. A camera's work touches only its own globs, lists, records
// and the thread's scratch. The overflow is settled afterwards in camera order: cameras
// after the first overflowing one that were labelled get their former labels back.
void assignAllCameras(GlobLists& globs, const CostMatrices& matrices, int cameraCount,
                      float worstValue, RowCandidateLists& lists,
                      std::vector<std::unique_ptr<CameraAssignmentScratch>>& scratch,
                      CameraAssignmentRecords& records, WorkerPool* pool)
{
    // Below some thousands of glob rows a frame's assignments are done sooner in one thread.
    constexpr long long kPooledGlobRows = 8000;
    // The work is measured in glob rows over all cameras, not in cameras, since many nearly empty
    // cameras are still little work.
    long long rows = 0;
    for (int k = 0; k < cameraCount; ++k) rows += matrices[k].row_count;
    pool = poolForWork(pool, rows, kPooledGlobRows);
    records.reserve(cameraCount);
    orderCamerasByGlobCount(globs, cameraCount, records.order);
    const int* order = records.order.data();
    // record picks the scratch and i the place in the work order; the camera is order[i]. Mixing
    // up the two would let two threads share a scratch or skip cameras.
    runWorkItems(pool, cameraCount, [&](int record, int i) {
        assignCameraOfAll(globs, matrices, order[i], worstValue, lists, *scratch[record],
                          records);
    });
    // Settling needs the needed count of every camera, so it can only follow the whole pooled
    // step. If it returns, no camera overflowed and the solver room can be raised from the same
    // counts.
    settleCameraAssignments(globs, matrices, cameraCount, records);
    reserveCameraSolvers(scratch, matrices, cameraCount, records);
}

void assignCameraOfAll(GlobLists& globs, const CostMatrices& matrices, int k, float worstValue,
                       RowCandidateLists& lists, CameraAssignmentScratch& scratch,
                       CameraAssignmentRecords& records)
{
    // Written through a reference so that the count is on record before the early return;
    // settleCameraAssignments later recognises an unlabelled camera by it alone.
    int& needed = records.needed[k];
    needed = packRowCandidateLists(lists, k, matrices[k], scratch.rowSizes.data());
    if (needed > kCandidateIndexAreaSize) return;
    int* former = records.formerLabels.data() + k * GlobList_t::kCapacity;
    // The same row bound as in assignPackedCamera and settleCameraAssignments, so exactly the
    // labels about to be overwritten are saved and can be put back.
    const int R = std::min(matrices[k].row_count, globs[k].count);
    for (int g = 0; g < R; ++g) former[g] = globs[k].globs[g].markerId;
    assignPackedCamera(globs[k], matrices[k], lists, k, worstValue, scratch.assignment.data(),
                       scratch.solver);
}

void settleCameraAssignments(GlobLists& globs, const CostMatrices& matrices, int cameraCount,
                             const CameraAssignmentRecords& records)
{
    // Looks for the first overflowing camera in camera order, which makes the outcome independent
    // of which thread finished first. If cameras 1 and 3 of four overflow, camera 0 keeps its new
    // labels, camera 2 gets its former ones back and camera 1's count is reported.
    const int* needed = records.needed.data();
    int overflowing = 0;
    while (overflowing < cameraCount && needed[overflowing] <= kCandidateIndexAreaSize)
        ++overflowing;
    if (overflowing == cameraCount) return;
    for (int k = overflowing + 1; k < cameraCount; ++k) {
        // This camera overflowed too and was never labelled; its former labels were not saved, so
        // copying them would bring in stale values.
        if (needed[k] > kCandidateIndexAreaSize) continue;
        const int* former = records.formerLabels.data() + k * GlobList_t::kCapacity;
        const int R = std::min(matrices[k].row_count, globs[k].count);
        for (int g = 0; g < R; ++g) globs[k].globs[g].markerId = former[g];
    }
    endOnIndexOverflow(needed[overflowing]);
}

void assignCameraFromMatrix(GlobList_t& globs, const CostMatrix_t& matrix,
                            RowCandidateLists& lists, int c, float worstValue, int* assignment,
                            AssignmentSolver& solver)
{
    // The size is checked before any label is written, so an overflow ends the process with this
    // camera's globs untouched.
    const int needed = packRowCandidateLists(lists, c, matrix);
    if (needed > kCandidateIndexAreaSize) endOnIndexOverflow(needed);
    assignPackedCamera(globs, matrix, lists, c, worstValue, assignment, solver);
}

void assignPackedCamera(GlobList_t& globs, const CostMatrix_t& matrix,
                        const RowCandidateLists& lists, int c, float worstValue,
                        int* assignment, AssignmentSolver& solver)
{
    // The solver works on all matrix rows, so assignment needs room for row_count entries, but
    // labels are written just for globs that exist in both the matrix and the list.
    const int R = std::min(matrix.row_count, globs.count);
    if (R <= 0) return;
    // Without markers no glob can have one: the labels are cleared here and the solver is not
    // asked.
    if (matrix.size <= 0) {
        for (int g = 0; g < R; ++g) globs.globs[g].markerId = -1;
        return;
    }
    if (c < lists.costsPacked.count() && lists.costsPacked[c]) {
        // The rows lie one after another in the camera's entry area, costs beside them.
        const short* entries = lists.entries[c];
        // The end of the packed area is not stored, so it is found from the last row: its start
        // plus its markers plus the closing -1. A last row starting at entry 10 with 3 markers
        // gives 10 + 3 + 1 = 14 entries. R > 0 guarantees that there is a last row.
        const short* last = lists.rows[c][matrix.row_count - 1];
        int lastLength = 0;
        while (last[lastLength] >= 0) ++lastLength;
        const int entryCount = static_cast<int>(last + lastLength + 1 - entries);
        solver.assignPackedSparse(entries, lists.costs[c].data(), entryCount, lists.rows[c],
                                  matrix.size, matrix.row_count, assignment, worstValue);
    } else {
        solveCostMatrixAssignment(matrix, lists, c, assignment, worstValue, solver);
    }
    // Only the labels change here. The ray table and counts still describe the former assignment
    // until buildMarkerRayTable runs.
    for (int g = 0; g < R; ++g) globs.globs[g].markerId = assignment[g];
}

// Merges two markers when their rays can belong to one point. All tests come before the first
// write, so a false return leaves labels, table and results unchanged.
bool tryCombineMarkers(int a, int b, const Glob_t** rayTable, GlobLists& globs,
                       const CostMatrices& matrices, MarkerResultTable& table,
                       const Dlt_t& calibration, float combineLimit)
{
    const int C = calibration.cameraCount;
    MOKAR_CHECK(C <= globs.count() && globs.count() <= kMaxRowRays);
    const Glob_t** rowA = rayTable + a * C;
    const Glob_t** rowB = rayTable + b * C;
    const Glob_t* unionRow[kMaxRowRays];
    // Cells past the calibrated cameras are cleared because the row is handed on together with the
    // whole glob lists, which may cover more cameras than the calibration.
    std::fill(unionRow + C, unionRow + globs.count(), nullptr);
    for (int c = 0; c < C; ++c) {
        // A camera that sees both markers as separate globs shows that they are two, so one shared
        // camera is enough to refuse.
        if (rowA[c] != nullptr && rowB[c] != nullptr) return false;
        unionRow[c] = rowA[c] != nullptr ? rowA[c] : rowB[c];
    }
    Point point{0, 0, 0};
    const float error = markerRowPointError(unionRow, point, calibration);
    // Written as a negated comparison so that a NaN error is refused as well.
    if (!(error < combineLimit)) return false;
    const float costA = rayRowCost(unionRow, globs, matrices, a);
    const float costB = rayRowCost(unionRow, globs, matrices, b);
    // FLT_MAX for both means that neither marker can take the joined rays at a usable cost,
    // however well they meet.
    if (costA == FLT_MAX && costB == FLT_MAX) return false;

    // The marker for which the joined row costs less keeps its id; on equal costs it is b.
    const int kept = costA < costB ? a : b;
    const int dropped = kept == a ? b : a;
    const Glob_t** keptRow = rayTable + kept * C;
    const Glob_t** droppedRow = rayTable + dropped * C;
    for (int c = 0; c < C; ++c) {
        keptRow[c] = unionRow[c];
        droppedRow[c] = nullptr;
        if (unionRow[c] != nullptr) {
            // Table cells point to const globs, so the writable glob is reached through its slot
            // in the camera's list. This also requires the cells to point into these very lists.
            Glob_t& glob = globs[c].globs[unionRow[c] - globs[c].globs];
            glob.markerId = kept;
        }
    }
    // The sum is exact because no camera had a glob in both rows. The count of 0 for the dropped
    // marker is also how combineMarkers learns which of the two went.
    table.rayCounts[kept] += table.rayCounts[dropped];
    table.rayCounts[dropped] = 0;
    table.points[dropped] = {0, 0, 0};
    table.errors[dropped] = 0.0f;
    std::fill(table.rayRecords[dropped], table.rayRecords[dropped] + 6, 0.0f);
    table.points[kept] = point;
    table.errors[kept] = error;
    return true;
}

// Files a point by its grid cell, whose edge is the largest distance at which two markers may
// merge. Such points differ by at most 1 in each cell index, so their index sums differ by at most
// 3, which is why combineMarkers looks three chains ahead.
int combineChain(const Point& p, float combineLimit, int chainCount)
{
    const double h = 1.0 / std::sqrt(double(combineLimit));
    const long long cx = static_cast<long long>(std::floor(p.x * h));
    const long long cy = static_cast<long long>(std::floor(p.y * h));
    const long long cz = static_cast<long long>(std::floor(p.z * h));
    // The second modulo brings negative sums into range. With a limit of 4 the edge is 2, so (3,
    // -5, 1) lies in cell (1, -3, 0) with sum -2; for 10 chains that gives -2, then 8, and the
    // result is chain 8.
    return static_cast<int>(((cx + cy + cz) % chainCount + chainCount) % chainCount);
}

int combineMarkers(const GlobAssignmentFrame& frame, float combineLimit, CombineChains& chains)
{
    const Glob_t** rayTable = frame.rayTable;
    GlobLists& globs = *frame.globs;
    const CostMatrices& matrices = *frame.costs;
    MarkerResultTable& table = *frame.results;
    const Dlt_t& calibration = *frame.calibration;
    const int* keepLabels = frame.keepLabels;
    const int M = frame.markerCount;
    VtDArray<int>& heads = chains.heads;
    VtDArray<int>& next = chains.next;
    VtDArray<int>& prev = chains.prev;
    VtDArray<int>& chainOf = chains.chainOf;
    // The limit must be above 0 because combineChain divides by its square root; the negated form
    // also turns away NaN.
    if (M <= 0 || !(combineLimit > 0.0f)) return 0;
    for (int b = 0; b < M; ++b) heads[b] = -1;
    for (int m = 0; m < M; ++m) {
        chainOf[m] = -1;
        // Markers with fewer than two rays and markers whose labels are to be kept join no chain,
        // so they can neither be merged away nor absorb another.
        if (table.rayCounts[m] <= 1 || keepLabels[m]) continue;
        // Filing happens once, by the point at the start. A later merge moves the kept marker's
        // point but not its place in the chains; tryPair reads the current point.
        const int b = combineChain(table.points[m], combineLimit, M);
        chainOf[m] = b;
        prev[m] = -1;
        next[m] = heads[b];
        if (heads[b] >= 0) prev[heads[b]] = m;
        heads[b] = m;
    }

    int merged = 0;
    // Tries (i, j); on a merge unlinks the emptied marker and returns it, else -1.
    auto tryPair = [&](int i, int j) {
        // The cheap distance test spares most distant pairs that merely share a chain through the
        // index sum or the modulo from the full row test.
        if (squaredDistance(table.points[i], table.points[j]) > combineLimit) return -1;
        if (!tryCombineMarkers(i, j, rayTable, globs, matrices, table, calibration,
                               combineLimit))
            return -1;
        // Both markers came in with more than one ray, so a count of 0 can only belong to the one
        // just emptied.
        const int dropped = table.rayCounts[i] == 0 ? i : j;
        unlink(dropped, chains);
        chainOf[dropped] = -1;
        ++merged;
        return dropped;
    };

    for (int b = 0; b < M; ++b) {
        // Pairs within the chain.
        for (int i = heads[b]; i >= 0;) {
            for (int j = next[i]; j >= 0;) {
                const int following = next[j];
                // Once i is dropped it has no rays left to pair. The marker that absorbed it stays
                // in the chain and is met later as an i of its own.
                if (tryPair(i, j) == i) break;
                j = following;
            }
            // A dropped i keeps its link to the next marker of the chain it left.
            i = next[i];
        }
        // Pairs with the next three chains.
        for (int step = 1; step <= 3; ++step) {
            // Looking forward is enough: a pair whose sums differ by up to 3 is met from the chain
            // with the lower sum. The chains wrap, so with M = 10 chain 8 is paired with 9, 0 and
            // 1.
            const int other = (b + step) % M;
            // With three markers or fewer a step can wrap back to b itself, whose pairs were
            // already tried above.
            if (other == b) continue;
            for (int i = heads[b]; i >= 0;) {
                const int followingI = next[i];
                for (int j = heads[other]; j >= 0;) {
                    const int followingJ = next[j];
                    const int dropped = tryPair(i, j);
                    if (dropped == i) break;
                    j = followingJ;
                }
                i = followingI;
            }
        }
    }
    return merged;
}

void identifyGlobs(GlobLists& globs, WorkerPool* pool, MarkerStatistics& stats,
                   const float* variances, CostMatrices& matrices, const Occlusions& occlusions,
                   const VtDArray<bool>& disabledCameras, const int* keepLabels,
                   bool referenceRead, const IdentifyRunValues& run, IdentifyStage& stage)
{
    MOKAR_CHECK(run.calibration != nullptr && run.rayTable != nullptr &&
                   run.results != nullptr && run.recent != nullptr && run.older != nullptr &&
                   run.predicted != nullptr && run.has3D != nullptr &&
                   run.forbidden != nullptr && run.problemRanges != nullptr &&
                   run.constraints != nullptr && run.motion != nullptr &&
                   run.rayCounts != nullptr && run.frame != nullptr);
    const Dlt_t& calibration = *run.calibration;
    const int M = run.markerCount;
    const int C = calibration.cameraCount;
    MOKAR_CHECK(M >= 0 && M <= kMaxMarkers && globs.count() >= C);
    // Reference positions may be null as long as they have not been read; reassign3D uses them
    // without a further check.
    MOKAR_CHECK(!referenceRead || run.referencePositions != nullptr);
    const Glob_t** rayTable = run.rayTable;
    MarkerResultTable& table = *run.results;
    const float d = run.errorTolerance;
    // Rays and merge distances are judged in squared units, so a tolerance of 3 gives a limit of
    // 9.
    const float L = d * d;
    const TrackingFrameContext& context = *run.frame;
    const float c = context.reasonableCost;
    const float e = context.searchMargin;

    // One more than the pool's threads, since the calling thread works too and needs its own
    // scratch and queries. This precedes the Gaussian terms because it may discard the stored
    // ones.
    stage.reserve(M, C, (pool != nullptr ? pool->threadCount() : 0) + 1);
    stage.m_summary = IdentifySummary();
    float U = run.predictionWeight;

    // Gaussian terms of the 3-D costs. A marker's terms depend on its variance and the weight
    // only, so those made from the same bits in an earlier pass are kept (variances mostly
    // stay from one frame to the next, and the logarithms are the most of this loop).
    if (!sameBits(U, stage.m_termWeight)) stage.m_termMarkers = 0;
    // The terms are made with the run's weight before U is set to 0 for settling frames, so a
    // settling phase does not throw them away.
    stage.m_termWeight = U;
    // Markers from here on have no terms made with this weight and are computed whatever their
    // variance.
    const int current = std::min(stage.m_termMarkers, M);
    for (int m = 0; m < M; ++m) {
        if (m < current && sameBits(variances[m], stage.m_termVariances[m])) continue;
        const double s2 = variances[m];
        // Together these are the weighted negative logarithm of a Gaussian: a constant part and a
        // factor for the squared distance. With weight 1 and variance 0.5 the constant is 0.5 *
        // ln(3.1416), about 0.572, and the factor is 1.
        stage.m_logTerms[m] = float(U * 0.5 * std::log(kTwoPi * s2));
        stage.m_distanceFactors[m] = float(U / (2.0 * s2));
        stage.m_termVariances[m] = variances[m];
    }
    // The maximum keeps terms beyond a smaller M usable: after a pass with 300 markers, one with
    // 200 leaves the last 100 valid, as a changed weight would have reset the count first.
    stage.m_termMarkers = std::max(stage.m_termMarkers, M);
    // Problem spheres, filled by the build.
    const VtDArray<MarkerRange>& ranges = *run.problemRanges;
    VtDArray<ProbSphere>& spheres = stage.m_spheres;
    if (spheres.count() != ranges.count()) spheres.resize(ranges.count());
    for (int p = 0; p < ranges.count(); ++p)
        spheres[p] = ProbSphere{0, 0, 0, 0, ranges[p].first, ranges[p].end};
    // No 3-D terms while settling.
    if (context.reinitCountdownActive("CreateCostMatrix")) U = 0.0f;
    // Cost matrices and one assignment per camera: a camera is assigned on the thread that
    // built its matrix, right after the build, in the same pooled step.
    if (matrices.count() < C) matrices.resize(C);
    CameraAssignmentRecords& records = stage.m_cameraRecords;
    // Runs inside the pooled build and only indexes the records and scratches; stage.reserve has
    // sized them beforehand, since growing them here would pull memory away from other threads.
    auto assignBuilt = [&](int record, int camera) {
        assignCameraOfAll(globs, matrices, camera, c, stage.m_rowLists,
                          *stage.m_cameraScratch[record], records);
    };
    createCostMatrices2(matrices, globs, *run.recent, *run.older, run.predicted, run.has3D, U, c,
                        d, e, stage.m_logTerms.data(), stage.m_distanceFactors.data(),
                        occlusions, M, C, *run.forbidden, spheres, calibration, keepLabels,
                        disabledCameras, stage.m_queries, pool, assignBuilt);
    // As in assignAllCameras, overflow is settled once the pooled step is over and before the
    // labels are turned into a ray table.
    settleCameraAssignments(globs, matrices, C, records);
    reserveCameraSolvers(stage.m_cameraScratch, matrices, C, records);
    // Ray table and points.
    buildMarkerRayTable(globs, rayTable, table.rayCounts, M, C, pool, stage.m_blockRayCounts);
    const bool inconsistent = computeAllMarkerPoints(table, rayTable, M, L, calibration, pool);
    // The caller's counts are copied here, before the pipeline, deassign and Combine move rays, so
    // they describe the per-camera assignment alone.
    VtDArray<int>& rayCounts = *run.rayCounts;
    if (rayCounts.count() != M) rayCounts.resize(M);
    for (int m = 0; m < M; ++m) rayCounts[m] = table.rayCounts[m];

    // The per-camera pipeline, when some marker's rays do not meet.
    if (inconsistent && context.solveHoldFrames() == 0)
        stage.runPipeline(globs, matrices, keepLabels, variances, run, pool);

    // 3-D deassign; keep-labels markers' costs read 0.
    float* nll = stage.m_nll.data();
    // Cleared to M each pass because the array is kept between frames; deassign, the constraint
    // step and later reassign3D all work on these same values.
    std::fill(nll, nll + M, 0.0f);
    DeassignLimits limits;
    limits.markerCount = M;
    limits.reasonableCost = c;
    limits.errorTolerance = d;
    deassignInconsistentRays(nll, run.predicted, run.has3D, variances, rayTable, globs, matrices,
                             stage.m_rowLists, context.reinitCountdownActive("3D Deassign"),
                             keepLabels, calibration, table, limits);

    // Constraint violators.
    if (!run.feedback || run.normalityThreshold == -1.0f) {
        // Left out only when feedback is on and the threshold is something other than exactly -1.
        dropConstraintViolators(rayTable, nll, C, table, keepLabels, globs, *run.constraints, M);
    }

    // Combine while settling.
    if (context.reinitCountdownActive("Combine")) {
        // The frame is built at this point from the current tables, so Combine sees the rays that
        // deassign and the constraint step left.
        const GlobAssignmentFrame frame =
            assignmentFrame(globs, matrices, keepLabels, run, &stage.m_rowLists);
        stage.m_summary.combined = combineMarkers(frame, L, stage.m_combineChains);
    }

    // Unsupported rays.
    releaseUnsupportedMarkerRays(calibration, M, keepLabels, disabledCameras, rayTable, table,
                                 *run.recent, run.minVisibility, run.minKeepVisibility, globs);
    // Reassign 3D relabels ids, cells and counts together, or restores all three as saved.
    stage.m_summary.rayTableCurrent = true;

    // Reassign 3D against the reference positions.
    if (!referenceRead || run.globIdMapping) return;
    // Past the settling phase the match runs on the one frame whose number equals rerefFrame. The
    // countdown is read live, so a clear earlier in this frame already counts here.
    if (!context.reinitCountdownActive("Reassign 3D") && context.frameCounter != run.rerefFrame)
        return;
    stage.reassign3D(globs, stats, keepLabels, run, pool);
}

// Reassign 3D: the markers' refined points matched against the reference positions, once
// while seeding, else iteratively with the constraints.
void IdentifyStage::reassign3D(GlobLists& globs, MarkerStatistics& stats, const int* keepLabels,
                               const IdentifyRunValues& run, WorkerPool* pool)
{
    const TrackingFrameContext& context = *run.frame;
    const Dlt_t& calibration = *run.calibration;
    const int M = run.markerCount;
    const int C = calibration.cameraCount;
    const Glob_t** rayTable = run.rayTable;
    MarkerResultTable& table = *run.results;
    const float d = run.errorTolerance;
    const VtDArray<MarkerRange>& ranges = *run.problemRanges;
    // Still holds what the deassign step of this same pass wrote, so this method relies on
    // identifyGlobs having run that step first.
    float* nll = m_nll.data();
    m_summary.reassigned3D = true;
    Point* start = m_startPoints.data();
    bool* startFlags = m_startFlags.data();
    Point* points = m_points.data();
    bool* pointFlags = m_pointFlags.data();
    // Start values and flags are reset up to M because the buffers keep the previous run's
    // contents; a marker that gets no refined point then reads as the origin with a false flag.
    std::fill(start, start + M, Point{0, 0, 0});
    std::fill(points, points + M, Point{0, 0, 0});
    std::fill(pointFlags, pointFlags + M, false);
    // The extrapolated motion supplies the starting positions from which refineMarkerPoints works
    // on the rays of the table.
    extrapolateMarkerPositions(*run.motion, M, start, startFlags);
    const MarkerFrame markerFrame{table, rayTable, M, calibration};
    refineMarkerPoints(markerFrame, start, startFlags, points, pointFlags, stats, d,
                       m_errorCounter, std::nullopt, pool);
    Point* references = run.referencePositions;
    PointDistanceMatrix& distances = m_distances;
    if (context.predictionReseedFrames() > 0) {
        // The shift must come before the distances: the references first follow the body's overall
        // displacement, so that the matching below judges what remains per marker.
        shiftReferencePositions(references, points, table, ranges, M);
        pointDistanceMatrixBelow(distances, points, references, M, kReassignSeedingThreshold,
                                 pool);
        distances.rows = M;
        m_summary.relabelled =
            reassignMarkersOnce(distances, globs, rayTable, table, C, kReassignSeedingThreshold,
                                M, m_reassign);
    } else {
        // Outside seeding the references are taken as they stand and a threshold of its own
        // applies.
        pointDistanceMatrixBelow(distances, points, references, M, kReassignThreshold, pool);
        distances.rows = M;
        // Unlike the seeding match, this one also takes the per-marker costs, the keep flags and
        // the constraints.
        m_summary.relabelled = reassignMarkersIteratively(
            distances, nll, globs, rayTable, table, kReassignThreshold, C, keepLabels,
            *run.constraints, M, m_reassign);
    }
}

// The per-camera assignment pipeline over the frame's cost matrices.
void IdentifyStage::runPipeline(GlobLists& globs, CostMatrices& matrices, const int* keepLabels,
                                const float* variances, const IdentifyRunValues& run,
                                WorkerPool* pool)
{
    // Uses the cost matrices and the row lists packed during the per-camera assignment, so it must
    // run before either is rebuilt for another frame.
    const GlobAssignmentFrame frame =
        assignmentFrame(globs, matrices, keepLabels, run, &m_rowLists);
    const MarkerPredictionInputs predictions{run.predicted, run.has3D, variances};
    m_summary.pipeline = assignCameraGlobs(frame, predictions, m_assigner, pool);
    m_summary.pipelineRan = true;
    // Counts on across frames, whereas m_summary is started afresh by each identifyGlobs call.
    ++m_pipelinePasses;
}
