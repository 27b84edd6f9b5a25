#include "tracking/row_candidate_lists.h"

#include <cfloat>

void RowCandidateLists::reserve(int cameraCount)
{
    if (rows.count() < cameraCount) {
        rows.resize(cameraCount);
        entries.resize(cameraCount);
    }
    if (rowSizes.count() < kMaxMarkers) rowSizes.resize(kMaxMarkers);
}

int packRowCandidateLists(RowCandidateLists& lists, int c, const CostMatrix_t& matrix)
{
    return packRowCandidateLists(lists, c, matrix, lists.rowSizes.data());
}

int packRowCandidateLists(RowCandidateLists& lists, int c, const CostMatrix_t& matrix,
                          int* sizes)
{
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
    if (needed > kCandidateIndexAreaSize) return needed;

    // Row starts, then the markers in ascending order into each row, then the end marks.
    short* area = lists.entries[c];
    short** rows = lists.rows[c];
    int start = 0;
    for (int g = 0; g < R; ++g) {
        rows[g] = area + start;
        start += sizes[g] + 1;
        sizes[g] = 0;
    }
    for (int m = 0; m < matrix.size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
            const int g = list[k];
            rows[g][sizes[g]++] = short(m);
        }
    }
    for (int g = 0; g < R; ++g) rows[g][sizes[g]] = -1;
    return needed;
}

float candidateCost(const CostMatrix_t& matrix, int g, int m)
{
    if (m < 0 || m >= matrix.size) return FLT_MAX;
    const short* list = matrix.col_valid_rows[m];
    for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
        if (list[k] == g) return matrix.value(g, m);
    }
    return FLT_MAX;
}
