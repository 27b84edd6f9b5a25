#include "tracking/row_candidate_lists.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

void RowCandidateLists::reserve(int cameraCount)
{
    if (rows.count() < cameraCount) {
        rows.resize(cameraCount);
        entries.resize(cameraCount);
        rowCosts.resize(cameraCount);
        costs.resize(cameraCount);
        costsPacked.resize(cameraCount, false);
        packedBuilds.resize(cameraCount, 0);
    }
    if (rowSizes.count() < kMaxMarkers) rowSizes.resize(kMaxMarkers);
}

namespace {

// Whether the matrix's list costs are current and every column's list lies in its index area
// (lists pointed elsewhere have no costs beside them).
bool listCostsInArea(const CostMatrix_t& matrix)
{
    if (!matrix.listCostsCurrent) return false;
    const short* begin = matrix.indexArea.data();
    const short* end = begin + matrix.indexArea.count();
    for (int m = 0; m < matrix.size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        if (list == nullptr || list < begin || list >= end) return false;
    }
    return true;
}

}  // namespace

int packRowCandidateLists(RowCandidateLists& lists, int c, const CostMatrix_t& matrix)
{
    return packRowCandidateLists(lists, c, matrix, lists.rowSizes.data());
}

namespace {

// Stores value once into every cache line of [begin, end), which the caller overwrites whole
// afterwards. After a pooled build other cores have read these lines since this camera was
// last packed: a loop of nothing but stores to distinct lines keeps many of their transfers in
// flight at once, where the pack's own loops, with several stores per line, wait for one line
// after another.
template <class T>
void claimLines(T* begin, T* end, T value)
{
    constexpr int kStep = 64 / static_cast<int>(sizeof(T));
    static_assert(kStep > 0 && 64 % sizeof(T) == 0);
    for (T* p = begin; p < end; p += kStep) *p = value;
    // The stores stay: the loops that overwrite them are not to make them dead.
    asm volatile("" : : : "memory");
}

// Whether the matrix's column lists lie one right after another in its index area, column 0
// first: then the size + listEntryCount entries from column 0's list on hold every list and
// nothing else, with -1 as every end mark. Each column must start after the one before, within
// that stretch and right behind a -1, and the stretch must end in a -1. As the lists hold
// listEntryCount entries in all (the row counts are current), none then ends early, so that
// the -1s are the end marks and every other entry is a listed row. The list costs must cover
// the whole area, since the walk reads one beside every entry, end marks too. Not inlined: in
// the pack's frame its flag would live on the stack, each column waiting for the last store.
[[gnu::noinline]] bool listsBackToBack(const CostMatrix_t& matrix)
{
    const int M = matrix.size;
    const std::uintptr_t span = std::uintptr_t(M + matrix.listEntryCount) * sizeof(short);
    const std::uintptr_t area = reinterpret_cast<std::uintptr_t>(matrix.indexArea.data());
    const std::uintptr_t room = std::uintptr_t(matrix.indexArea.count()) * sizeof(short);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(matrix.col_valid_rows[0]);
    if (M <= 0 || span > room || first < area || first - area > room - span) return false;
    if (matrix.listCosts.count() < matrix.indexArea.count()) return false;
    const std::uintptr_t last = first + span - sizeof(short);
    bool apart = *reinterpret_cast<const short*>(last) != -1;
    std::uintptr_t previous = first;
    for (int m = 1; m < M; ++m) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(matrix.col_valid_rows[m]);
        const bool inside = at > previous && at <= last;
        // Outside the stretch the mark read is the last one, so that every read lies in it.
        const short* list = reinterpret_cast<const short*>(inside ? at : last);
        apart |= !inside | (list[-1] != -1);
        previous = at;
    }
    return !apart;
}

// The packing of a camera build, whose row counts are known: each row's end mark and its
// write cursor first, then one pass over the columns, last marker first, fills every row from
// its end, so that it comes out ascending. The cursors are offsets in per-row scratch (the
// caller's, or the stack's for the walk), which stays in this thread's cache: the row
// pointers, which other threads read after the pack, are written once at the end, in order.
// The same entries and costs as the counting form. Lists back to back in the index area, as a
// build without pruning leaves them, are walked as one array, without a branch per list end;
// others column by column. Returns -1, with nothing of use written, when a column's list lies
// outside the index area, so that the counting form packs it (checked as the pass reaches the
// list, before it is read, instead of in a pass of its own).
int packCountedRows(RowCandidateLists& lists, int c, const CostMatrix_t& matrix, int* cursors)
{
    const int R = matrix.row_count;
    const int needed = R + matrix.listEntryCount;
    if (needed > kCandidateIndexAreaSize) {
        if (!listCostsInArea(matrix)) return -1;
        lists.costsPacked[c] = false;
        return needed;
    }
    VtDArray<float>& costs = lists.costs[c];
    if (costs.count() < needed) costs.resize(std::max(needed, costs.count() + costs.count() / 2));
    float* packed = costs.data();
    short* area = lists.entries[c];
    short** rows = lists.rows[c];
    const float** rowCosts = lists.rowCosts[c];
    // A pooled build keeps the last pack's write-ahead ranges, a serial one clears them: after
    // a serial build the lines come from this core's own caches or memory, where the loops
    // below fetch them as well as the claim would.
    if (matrix.writeAheadCount > 0) {
        claimLines(area, area + needed, short(-1));
        claimLines(packed, packed + needed, 0.0f);
        claimLines(rows, rows + R, static_cast<short*>(nullptr));
        claimLines(rowCosts, rowCosts + R, static_cast<const float*>(nullptr));
    }
    const float* listCosts = matrix.listCosts.data();
    const short* indexArea = matrix.indexArea.data();
    const short* indexEnd = indexArea + matrix.indexArea.count();
    const int M = matrix.size;
    // Lists back to back are walked as one array, with cursors on the stack: slot 0 is the
    // end marks' (-1's) sink, row g's cursor is slot g + 1.
    const bool walk = R > 0 && R <= kCountedRowSlots && listsBackToBack(matrix);
    int stackCursors[kCountedRowSlots + 1];
    int* rowCursors = walk ? stackCursors + 1 : cursors;
    const int* counts = matrix.rowEntryCounts.data();
    int end = 0;
    for (int g = 0; g < R; ++g) {
        end += counts[g];
        rowCursors[g] = end;
        area[end] = -1;
        packed[end] = 0.0f;  // beside the end mark: defined, unused
        ++end;
    }
    if (walk) {
        // One walk down the columns' entries, end marks included: an end mark steps to the
        // column before, whose entries follow it, and stores into the last row's end mark,
        // written again after the walk, so that no branch depends on where a column ends.
        const short* first = matrix.col_valid_rows[0];
        const float* cost = listCosts + (first - indexArea);
        const int lastMark = needed - 1;
        stackCursors[0] = lastMark;
        int m = M - 1;
        for (int p = M + matrix.listEntryCount - 2; p >= 0; --p) {
            const int g = first[p];
            const int endMark = int(unsigned(g) >> 31);
            m -= endMark;
            const int at = rowCursors[g] - 1 + endMark;
            rowCursors[g] = at;
            area[at] = short(m);
            packed[at] = cost[p];
        }
        area[lastMark] = -1;
        packed[lastMark] = 0.0f;
    } else {
        for (int m = M - 1; m >= 0; --m) {
            const short* list = matrix.col_valid_rows[m];
            if (list == nullptr || list < indexArea || list >= indexEnd) return -1;
            const float* cost = listCosts + (list - indexArea);
            for (int k = 0; list[k] >= 0; ++k) {
                const int at = --rowCursors[list[k]];
                area[at] = short(m);
                packed[at] = cost[k];
            }
        }
    }
    for (int g = 0; g < R; ++g) {
        const int at = rowCursors[g];
        rows[g] = area + at;
        rowCosts[g] = packed + at;
    }
    // The next build of this camera asks for these lines while it searches.
    matrix.writeAheadCount = 0;
    matrix.noteWriteAhead(rows, rows + R);
    matrix.noteWriteAhead(rowCosts, rowCosts + R);
    matrix.noteWriteAhead(area, area + needed);
    matrix.noteWriteAhead(packed, packed + needed);
    lists.costsPacked[c] = true;
    lists.packedBuilds[c] = matrix.listCostsBuild;
    return needed;
}

}  // namespace

int packRowCandidateLists(RowCandidateLists& lists, int c, const CostMatrix_t& matrix,
                          int* sizes)
{
    if (matrix.rowCountsCurrent() && c < lists.costs.count()) {
        const int needed = packCountedRows(lists, c, matrix, sizes);
        if (needed >= 0) return needed;
    }
    const int R = matrix.row_count;
    for (int g = 0; g < R; ++g) sizes[g] = 0;
    int needed = R;
    for (int m = 0; m < matrix.size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
            ++sizes[list[k]];
            ++needed;
        }
    }
    if (needed > kCandidateIndexAreaSize) {
        if (c < lists.costsPacked.count()) lists.costsPacked[c] = false;
        return needed;
    }

    // Row starts, then the markers in ascending order into each row, then the end marks.
    short* area = lists.entries[c];
    short** rows = lists.rows[c];
    int start = 0;
    for (int g = 0; g < R; ++g) {
        rows[g] = area + start;
        start += sizes[g] + 1;
        sizes[g] = 0;
    }
    const bool withCosts = c < lists.costs.count() && listCostsInArea(matrix);
    if (withCosts) {
        VtDArray<float>& costs = lists.costs[c];
        if (costs.count() < needed) costs.resize(std::max(needed, costs.count() + costs.count() / 2));
        float* packed = costs.data();
        const float* listCosts = matrix.listCosts.data();
        const short* indexArea = matrix.indexArea.data();
        for (int m = 0; m < matrix.size; ++m) {
            const short* list = matrix.col_valid_rows[m];
            const float* cost = listCosts + (list - indexArea);
            for (int k = 0; list[k] >= 0; ++k) {
                const int g = list[k];
                short* at = rows[g] + sizes[g]++;
                *at = short(m);
                packed[at - area] = cost[k];
            }
        }
        const float** rowCosts = lists.rowCosts[c];
        for (int g = 0; g < R; ++g) {
            rowCosts[g] = packed + (rows[g] - area);
            packed[rows[g] + sizes[g] - area] = 0.0f;  // beside the end mark: defined, unused
        }
    } else {
        for (int m = 0; m < matrix.size; ++m) {
            const short* list = matrix.col_valid_rows[m];
            for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
                const int g = list[k];
                rows[g][sizes[g]++] = short(m);
            }
        }
    }
    for (int g = 0; g < R; ++g) rows[g][sizes[g]] = -1;
    if (c < lists.costsPacked.count()) {
        lists.costsPacked[c] = withCosts;
        lists.packedBuilds[c] = matrix.listCostsBuild;
    }
    return needed;
}

bool packedCostsCurrent(const RowCandidateLists& lists, int c, const CostMatrix_t& matrix)
{
    return c >= 0 && c < lists.costsPacked.count() && lists.costsPacked[c] &&
           matrix.listCostsCurrent && lists.packedBuilds[c] == matrix.listCostsBuild;
}

bool packedCandidateCost(const RowCandidateLists& lists, int c, const CostMatrix_t& matrix,
                         int g, int m, float& cost)
{
    if (g < 0 || g >= matrix.row_count || m < 0 || m >= matrix.size) return false;
    const short* row = lists.rows[c][g];
    for (int k = 0; row[k] >= 0 && row[k] <= m; ++k) {
        if (row[k] == m) {
            cost = lists.rowCosts[c][g][k];
            return true;
        }
    }
    return false;
}

float candidateCost(const CostMatrix_t& matrix, int g, int m)
{
    if (m < 0 || m >= matrix.size) return FLT_MAX;
    const short* list = matrix.col_valid_rows[m];
    for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
        if (list[k] != g) continue;
        return matrix.cellsPending ? matrix.listCosts[list - matrix.indexArea.data() + k]
                                   : matrix.value(g, m);
    }
    return FLT_MAX;
}
