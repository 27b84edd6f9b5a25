/*
 * Matches markers between two sets of points and renames them to suit, keeping the globs' marker
 * ids, the ray table and the result table in step. A distance matrix is filled first, a threshold
 * that keeps the number of candidate cells small is bisected from it, the solver pairs rows with
 * columns below that threshold, and relabelMarkers carries the pairing out. The single-pass form
 * ends there, while the iterative one scores the constraints, forbids one pairing and starts again
 * from saved state. The matrix's nearLimit links the steps: finite, it says the per-row lists of
 * near cells are complete; infinite, only the values may be used.
 */
#include "tracking/marker_relabelling.h"

#include "toolkit/check.h"
#include "tracking/marker_cleanup.h"
#include "tracking/marker_points.h"
#include "tracking/sparse_assignment_solver.h"
#include "tracking/tracking_report.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include <emmintrin.h>

namespace {

// Scans column m's list of rows, which a negative entry ends. A column beyond the matrix or one
// without a list holds no candidates, so the answer is false; m itself must not be negative.
bool inCandidateList(const CostMatrix_t& matrix, int g, int m)
{
    if (m >= matrix.size) return false;
    const short* list = matrix.col_valid_rows[m];
    for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
        if (list[k] == g) return true;
    }
    return false;
}

// Exchanges whole slots, so a marker's point, ray count, error and ray record stay together and
// nothing has to be solved again after a move.
void swapSlots(MarkerResultTable& table, int a, int b)
{
    std::swap(table.points[a], table.points[b]);
    std::swap(table.rayCounts[a], table.rayCounts[b]);
    std::swap(table.errors[a], table.errors[b]);
    for (int k = 0; k < 6; ++k) std::swap(table.rayRecords[a][k], table.rayRecords[b][k]);
}

// A slot marked with error -1 or holding a NaN is not clear, since the comparisons with zero are
// then unequal.
bool slotIsClear(const MarkerResultTable& table, int m)
{
    if (table.rayCounts[m] != 0 || table.errors[m] != 0.0f) return false;
    const Point& p = table.points[m];
    if (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f) return false;
    for (float v : table.rayRecords[m])
        if (v != 0.0f) return false;
    return true;
}

// Slots 0 .. markerCount - 1 of from (points, ray counts, errors and ray records) into to.
void copyMarkerSlots(MarkerResultTable& to, const MarkerResultTable& from, int markerCount)
{
    for (int m = 0; m < markerCount; ++m) {
        to.points[m] = from.points[m];
        to.rayCounts[m] = from.rayCounts[m];
        to.errors[m] = from.errors[m];
        std::memcpy(to.rayRecords[m], from.rayRecords[m], sizeof(from.rayRecords[m]));
    }
}

// Grows only, so an array may be longer than the current problem needs. Loops must therefore take
// their bounds from the marker count or the matrix's dimensions, not from count().
template <class T>
void reserve(VtDArray<T>& array, int count)
{
    if (array.count() < count) array.resize(count);
}

// NaN and infinite cells do not count, because neither compares below a finite threshold.
int countBelow(const PointDistanceMatrix& matrix, float threshold)
{
    const int cells = matrix.rows * matrix.columns;
    int count = 0;
    for (int k = 0; k < cells; ++k) count += matrix.values[k] < threshold;
    return count;
}

// countBelow for a threshold not above matrix.nearLimit: the cells not listed cannot count.
// Reads the listed cells' current values (the iterative form raises some of them).
int countListedBelow(const PointDistanceMatrix& matrix, float threshold)
{
    const int n = matrix.columns;
    const float* values = matrix.values.data();
    int count = 0;
    for (int i = 0; i < matrix.rows; ++i) {
        const int* columns = matrix.nearColumns.data() + i * PointDistanceMatrix::kListedPerRow;
        const float* row = values + static_cast<std::ptrdiff_t>(i) * n;
        // The index stays within the row's list because a finite nearLimit is set only when no row
        // found more than kListedPerRow near cells.
        for (int k = 0; k < matrix.nearCounts[i]; ++k) count += row[columns[k]] < threshold;
    }
    return count;
}

// Squared distances whose value (s^(3/4)) is certainly at least limit: limit^(4/3), raised by
// far more than the error of powf and of the rounding to float.
float farSquaredDistance(float limit)
{
    // A limit of zero or less gives 0, so every ordinary squared distance is far: no value s^(3/4)
    // can lie below such a limit. A NaN limit gives infinity, which leaves only infinite squares
    // far.
    if (!(limit > 0.0f)) return limit <= 0.0f ? 0.0f : INFINITY;
    // Undoes the power 3/4: for limit 8 this is 16, as 16^(3/4) = 8, raised to about 16.0016. A
    // square just under that is still computed exactly, so rounding can cost a little time but
    // never drop a cell that belongs below the limit.
    const double s = std::pow(static_cast<double>(limit), 4.0 / 3.0) * (1.0 + 1e-4);
    return s < static_cast<double>(FLT_MAX) ? static_cast<float>(s) : INFINITY;
}

}  // namespace

void pointDistanceMatrix(PointDistanceMatrix& matrix, const Point* P, const Point* Q,
                         bool useWeights, int n, const float* weights)
{
    pointDistanceMatrix(matrix, P, Q, useWeights, n, weights, nullptr);
}

// Cell (i, j) is (squared distance between P[i] and Q[j], times the weight)^(3/4), so unweighted
// it is the distance to the power 1.5: a distance of 4 gives 16^(3/4) = 8. Weights go by row and
// are read only with useWeights, so they may be null otherwise.
void pointDistanceMatrix(PointDistanceMatrix& matrix, const Point* P, const Point* Q,
                         bool useWeights, int n, const float* weights, WorkerPool* pool)
{
    matrix.columns = n;
    // Marks the near lists as unusable; lists left from an earlier fill would otherwise be taken
    // for this matrix's.
    matrix.nearLimit = INFINITY;
    reserve(matrix.values, n * n);
    // Rows are independent; below some ten thousand cells one thread is sooner.
    constexpr int kBlockRows = 16;
    constexpr long long kPooledCells = 20000;
    // Rounds up so that a partial last block is covered: 100 rows make 7 blocks, the last holding
    // rows 96 to 99.
    const int blocks = (n + kBlockRows - 1) / kBlockRows;
    float* values = matrix.values.data();
    runWorkItems(poolForWork(pool, static_cast<long long>(n) * n, kPooledCells), blocks,
                 [&](int, int block) {
                     const int end = std::min(n, (block + 1) * kBlockRows);
                     for (int i = block * kBlockRows; i < end; ++i) {
                         const float w = useWeights ? weights[i] : 1.0f;
                         float* row = values + static_cast<std::ptrdiff_t>(i) * n;
                         for (int j = 0; j < n; ++j) {
                             Point d = P[i];
                             d.subtract(Q[j]);
                             row[j] = std::pow(pointDot(d, d) * w, 0.75f);
                         }
                     }
                 });
}

// Fills the unweighted matrix but skips the costly power for cells proven to be at or above limit,
// which become infinity, and lists each row's columns whose value is below limit. The values serve
// thresholds up to limit; a higher threshold would miss cells whose true value lies between the
// two.
void pointDistanceMatrixBelow(PointDistanceMatrix& matrix, const Point* P, const Point* Q,
                              int n, float limit, WorkerPool* pool)
{
    constexpr int kListed = PointDistanceMatrix::kListedPerRow;
    matrix.columns = n;
    // Stays infinite until all rows are done, so a return on an overfull list leaves a matrix that
    // is read through its values alone.
    matrix.nearLimit = INFINITY;
    reserve(matrix.values, n * n);
    reserve(matrix.nearCounts, n);
    reserve(matrix.nearColumns, n * kListed);
    reserve(matrix.references, 3 * n);
    const float farSquared = farSquaredDistance(limit);
    // The reference coordinates one axis after another, for four cells at a time.
    float* qx = matrix.references.data();
    float* qy = qx + n;
    float* qz = qy + n;
    for (int j = 0; j < n; ++j) {
        qx[j] = Q[j].x;
        qy[j] = Q[j].y;
        qz[j] = Q[j].z;
    }
    // Rows are independent and each writes only its own cells and list. With powf skipped
    // for far cells a cell costs well under a nanosecond: at 600 markers the pooled matrix
    // takes about half the serial time, below about 300 the pool's start-up would dominate.
    constexpr int kBlockRows = 16;
    constexpr long long kPooledCells = 100000;
    const int blocks = (n + kBlockRows - 1) / kBlockRows;
    float* values = matrix.values.data();
    int* counts = matrix.nearCounts.data();
    int* listed = matrix.nearColumns.data();
    runWorkItems(poolForWork(pool, static_cast<long long>(n) * n, kPooledCells), blocks,
                 [&](int, int block) {
                     const int end = std::min(n, (block + 1) * kBlockRows);
                     for (int i = block * kBlockRows; i < end; ++i) {
                         // Local copies, so that the stores to the row do not reload them.
                         const float* xs = qx;
                         const float* ys = qy;
                         const float* zs = qz;
                         float* row = values + static_cast<std::ptrdiff_t>(i) * n;
                         int* columns = listed + static_cast<std::ptrdiff_t>(i) * kListed;
                         int count = 0;
                         // A cell that is not proven far (NaN included) gets the unweighted
                         // value of pointDistanceMatrix (s times 1 is s).
                         const auto near = [&](int j) {
                             row[j] = std::pow(row[j], 0.75f);
                             if (row[j] < limit) {
                                 if (count < kListed) columns[count] = j;
                                 // Counts on past the list's capacity, without storing, so that
                                 // the check after the loop can tell an overfull row from one that
                                 // is exactly full.
                                 ++count;
                             }
                         };
                         // The squared distance as pointDot of the difference, in the same
                         // order of operations in every lane (SSE2 has no fused forms).
                         const Point p = P[i];
                         const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y),
                                      pz = _mm_set1_ps(p.z);
                         const __m128 far = _mm_set1_ps(farSquared);
                         const __m128 infinity = _mm_set1_ps(INFINITY);
                         int j = 0;
                         for (; j + 4 <= n; j += 4) {
                             const __m128 dx = _mm_sub_ps(px, _mm_loadu_ps(xs + j));
                             const __m128 dy = _mm_sub_ps(py, _mm_loadu_ps(ys + j));
                             const __m128 dz = _mm_sub_ps(pz, _mm_loadu_ps(zs + j));
                             const __m128 squared =
                                 _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)),
                                            _mm_mul_ps(dz, dz));
                             // Not-greater-or-equal is true for NaN as well, unlike a less-than
                             // test, so NaN cells keep their value rather than turning into
                             // infinity.
                             const __m128 notFar = _mm_cmpnge_ps(squared, far);
                             _mm_storeu_ps(row + j, _mm_or_ps(_mm_and_ps(notFar, squared),
                                                              _mm_andnot_ps(notFar, infinity)));
                             // Visits the set lanes from the lowest up, clearing one bit each
                             // time: mask 1010 in binary gives columns j + 1 and j + 3. The row's
                             // list therefore comes out in ascending column order.
                             for (int lanes = _mm_movemask_ps(notFar); lanes != 0;
                                  lanes &= lanes - 1)
                                 near(j + __builtin_ctz(static_cast<unsigned>(lanes)));
                         }
                         // The last n % 4 columns, by the same order of operations as the lanes,
                         // so a cell's value does not depend on which loop reached it.
                         for (; j < n; ++j) {
                             const float dx = p.x - xs[j], dy = p.y - ys[j], dz = p.z - zs[j];
                             row[j] = dx * dx + dy * dy + dz * dz;
                             if (row[j] >= farSquared) row[j] = INFINITY;
                             else near(j);
                         }
                         counts[i] = count;
                     }
                 });
    // One overfull row makes the lists incomplete for the whole matrix, since nearLimit speaks for
    // all rows at once.
    for (int i = 0; i < n; ++i)
        if (counts[i] > kListed) return;
    matrix.nearLimit = limit;
}

// Writes each row's column into assignment, negative where it has none, and returns the total
// cost, which the iterative form uses to compare alternatives.
float solvePointDistanceAssignment(AssignmentSolver& solver, const PointDistanceMatrix& matrix,
                                   int* assignment, float T)
{
    const int n = matrix.columns;
    MOKAR_CHECK(matrix.rows == n);
    // Every cell below T is listed when T is not above a finite nearLimit: the same
    // candidate lists.
    if (matrix.nearLimit < INFINITY && T <= matrix.nearLimit) {
        const AssignmentSolver::ListedColumns listed{matrix.nearColumns.data(),
                                                     matrix.nearCounts.data(),
                                                     PointDistanceMatrix::kListedPerRow};
        return solver.solveListedAssignment(matrix.values.data(), n, n, listed, assignment, T);
    }
    return solver.solveDenseAssignment(matrix.values.data(), n, n, assignment, T);
}

// Finds a threshold of at most T0 with no more than 10 cells per row, on average, below it. T0
// itself is tried first and returned if it passes; otherwise the range is halved until it is
// narrower than 1. If trials above 30 admit too many cells, T0 = 100 goes through 50, 25, 37.5,
// 31.25, 28.125, 29.6875 and 30.46875 and gives 29.6875.
float bisectAssignmentThreshold(const PointDistanceMatrix& matrix, float T0)
{
    const int limit = 10 * matrix.rows;
    // Later trials only go down from T0, so testing T0 against nearLimit once covers them all.
    const bool listed = matrix.nearLimit < INFINITY && T0 <= matrix.nearLimit &&
                        matrix.rows == matrix.columns;
    float low = 0.0f, high = T0, trial = T0;
    for (;;) {
        const int below = listed ? countListedBelow(matrix, trial) : countBelow(matrix, trial);
        if (below <= limit) low = trial;
        else high = trial;
        // Low is the highest trial that passed, or 0 when none did, so the result never admits too
        // many cells through rounding up.
        if (high - low < 1.0f) return low;
        trial = (low + high) / 2.0f;
    }
}

// Gives for each column the row assigned to it, or -1 where there is none. Rows without a column
// are passed over.
void invertAssignment(int* out, const int* assignment, int n)
{
    for (int j = 0; j < n; ++j) out[j] = -1;
    for (int i = 0; i < n; ++i) {
        const int j = assignment[i];
        if (j >= 0 && j < n) out[j] = i;
    }
}

// A marker left without an index (negative entry) also makes the assignment differ from the
// identity.
bool isNonIdentityAssignment(const int* assignment, int n)
{
    for (int i = 0; i < n; ++i) {
        if (assignment[i] != i) return true;
    }
    return false;
}

// Moves marker i to index assignment[i], or drops it when that is negative. Non-negative entries
// must be distinct and below markerCount. The assignment is used up: it is the identity on return,
// so a caller that still needs it must copy or invert it first. The result tells whether a slot
// was swapped or a non-empty one cleared.
bool relabelMarkers(GlobLists& globs, const Glob_t** rayTable, int* assignment,
                    MarkerResultTable& table, const bool* allowed, int cameraCount, int markerCount,
                    const CostMatrices* matrices, const Dlt_t* calibration)
{
    for (int c = 0; c < cameraCount; ++c) {
        GlobList_t& list = globs[c];
        for (int g = 0; g < list.count; ++g) {
            Glob_t& glob = list.globs[g];
            const int i = glob.markerId;
            if (i < 0 || i >= markerCount || assignment[i] == i) continue;
            const Glob_t*& own = rayTable[i * cameraCount + c];
            const int j = assignment[i];
            // With matrices given, a glob may follow its marker only if it is a candidate for the
            // new index in its own camera; a non-null allowed limits this test to the indices it
            // marks.
            if (matrices && j >= 0 && (!allowed || allowed[j]) &&
                !inCandidateList((*matrices)[c], g, j)) {
                if (own == &glob) own = nullptr;
                // Counted at the old index, because the slots are moved only after all globs are
                // done. The error of -1 set below travels with the slot and marks it for solving
                // again at its new place.
                --table.rayCounts[i];
                glob.markerId = -1;
                table.errors[i] = -1.0f;
                continue;
            }
            // The cell may already hold another glob. When 0 and 1 trade places, the glob of 0 is
            // entered in row 1 first; the glob of 1 then finds a pointer that is not its own and
            // must leave it there.
            if (own == &glob) own = nullptr;
            glob.markerId = j;
            if (j >= 0) rayTable[j * cameraCount + c] = &glob;
        }
    }
    bool changed = false;
    for (int i = 0; i < markerCount; ++i) {
        // Follows the chain from i, settling one slot per swap. For 0 to 1, 1 to 2, 2 to 0, the
        // first swap puts marker 0's data in slot 1 and leaves marker 1's in slot 0; the second
        // sends that to slot 2 and brings marker 2's to slot 0, which ends the loop.
        while (assignment[i] != i) {
            if (assignment[i] < 0) {
                // Dropping a marker whose slot was empty anyway is not reported as a change.
                if (!slotIsClear(table, i)) changed = true;
                clearMarkerSlot(table, i);
                assignment[i] = i;
                break;
            }
            const int j = assignment[i];
            swapSlots(table, i, j);
            changed = true;
            if (assignment[j] == j) {
                // Slot j was settled empty (its marker had no new index, on a path of the
                // assignment that was followed from its other end): it takes i's data and
                // slot i is left empty for a later marker that maps to it.
                assignment[i] = i;
                break;
            }
            assignment[i] = assignment[j];
            assignment[j] = j;
        }
    }
    // Only slots that lost a ray are solved again, and only now, when rows, ray counts and slots
    // all go by the new indices. Without calibration the -1 stays in the table.
    if (calibration) {
        for (int i = 0; i < markerCount; ++i) {
            if (table.errors[i] == -1.0f)
                setMarkerPointFromRayTable(i, rayTable, table, *calibration);
        }
    }
    return changed;
}

// Leaves globs, rows and table untouched when the assignment is the identity. Points are not
// solved again, as each marker keeps its rays and only its index changes.
bool reassignMarkersOnce(PointDistanceMatrix& matrix, GlobLists& globs, const Glob_t** rayTable,
                         MarkerResultTable& table, int cameraCount, float initialThreshold,
                         int markerCount, ReassignScratch& scratch)
{
    reserve(scratch.assignment, markerCount);
    int* A = scratch.assignment.data();
    const float T = bisectAssignmentThreshold(matrix, initialThreshold);
    solvePointDistanceAssignment(scratch.solver, matrix, A, T);
    if (!isNonIdentityAssignment(A, markerCount)) return false;
    return relabelMarkers(globs, rayTable, A, table, nullptr, cameraCount, markerCount, nullptr,
                          nullptr);
}

// Repeats the assignment until no constraint flags a marker, forbidding one more pairing after
// each failure. The forbidden cells stay raised in matrix after the call, so it has to be filled
// again before it can serve as plain distances.
bool reassignMarkersIteratively(PointDistanceMatrix& matrix, const float* costs, GlobLists& globs,
                                const Glob_t** rayTable, MarkerResultTable& table,
                                float initialThreshold, int cameraCount, const int* keepLabels,
                                const TrackerConstraints& constraints, int markerCount,
                                ReassignScratch& scratch, int maxPasses)
{
    // A negative maxPasses means one pass per matrix cell, since a failing pass forbids at most
    // one cell. With 0 the loop stops at once and nothing is relabelled.
    if (maxPasses < 0) maxPasses = std::max(1, markerCount * markerCount);
    reserve(scratch.assignment, markerCount);
    reserve(scratch.inverse, markerCount);
    reserve(scratch.savedIds, cameraCount * GlobList_t::kCapacity);
    reserve(scratch.savedRows, markerCount * cameraCount);
    reserve(scratch.flags, markerCount);
    reserve(scratch.excluded, markerCount);
    if (!scratch.savedTable) scratch.savedTable = std::make_unique<MarkerResultTable>();
    int* A = scratch.assignment.data();
    int* inverse = scratch.inverse.data();
    bool* flags = reinterpret_cast<bool*>(scratch.flags.data());
    bool* excluded = reinterpret_cast<bool*>(scratch.excluded.data());
    for (int m = 0; m < markerCount; ++m) excluded[m] = keepLabels[m] != 0;
    MarkerResultTable& saved = *scratch.savedTable;

    // A failing pass puts everything back as it was before the first, so the labels are
    // saved once. Relabelling without matrices changes only the globs' marker ids.
    int* savedIds = scratch.savedIds.data();
    for (int c = 0; c < cameraCount; ++c) {
        const GlobList_t& list = globs[c];
        int* ids = savedIds + static_cast<std::ptrdiff_t>(c) * GlobList_t::kCapacity;
        for (int g = 0; g < list.count; ++g) ids[g] = list.globs[g].markerId;
    }
    std::memcpy(scratch.savedRows.data(), rayTable,
                sizeof(Glob_t*) * size_t(markerCount * cameraCount));
    copyMarkerSlots(saved, table, markerCount);

    float T = initialThreshold;
    for (int pass = 0;; ++pass) {
        // The pass before has already put the saved state back, so false here means that the
        // labels and the table are as they were on entry.
        if (pass >= maxPasses) {
            reportTrackingLine("WARNING: marker reassignment stopped after %d passes", maxPasses);
            return false;
        }
        // Starting from the previous T keeps the threshold from rising again, so a cell forbidden
        // at an earlier T + 1 stays above every later threshold.
        T = bisectAssignmentThreshold(matrix, T);
        solvePointDistanceAssignment(scratch.solver, matrix, A, T);
        // Has to come before the relabelling, which turns A into the identity; the trial solves
        // further down overwrite A as well.
        invertAssignment(inverse, A, markerCount);

        const bool result = relabelMarkers(globs, rayTable, A, table, nullptr, cameraCount,
                                           markerCount, nullptr, nullptr);
        scoreConstraintViolationsFromCosts(constraints, costs, flags, table, excluded, markerCount);
        if (std::none_of(flags, flags + markerCount, [](bool f) { return f; })) return result;

        // Flags go by new label, so inverse[j] names the row that was given label j. Each flagged
        // pairing is forbidden on trial and the assignment solved without it; the one whose
        // absence gives the smallest total is then forbidden for good. On equal totals the lowest
        // label wins.
        int forbidden = -1;
        float smallest = 0.0f;
        for (int j = 0; j < markerCount; ++j) {
            if (!flags[j] || inverse[j] < 0) continue;
            float& cell = matrix.values[inverse[j] * markerCount + j];
            const float old = cell;
            // Just above T, so the pairing is no longer among the cells below the threshold, while
            // the cell remains an ordinary finite number.
            cell = T + 1.0f;
            const float total = solvePointDistanceAssignment(scratch.solver, matrix, A, T);
            cell = old;
            if (forbidden < 0 || total < smallest) {
                forbidden = j;
                smallest = total;
            }
        }
        if (forbidden >= 0) matrix.values[inverse[forbidden] * markerCount + forbidden] = T + 1.0f;

        // The next pass must start from the original labels, because the matrix rows stand for the
        // markers as they were numbered on entry. The saved row pointers still hold, as
        // relabelling changes the globs' ids but does not move the globs.
        for (int c = 0; c < cameraCount; ++c) {
            GlobList_t& list = globs[c];
            const int* ids = savedIds + static_cast<std::ptrdiff_t>(c) * GlobList_t::kCapacity;
            for (int g = 0; g < list.count; ++g) list.globs[g].markerId = ids[g];
        }
        std::memcpy(rayTable, scratch.savedRows.data(),
                    sizeof(Glob_t*) * size_t(markerCount * cameraCount));
        copyMarkerSlots(table, saved, markerCount);
    }
}
