#pragma once

#include "toolkit/array.h"
#include "tracking/cost_matrices.h"

// The compact row candidate lists of the Identify stage: per camera and glob row, the
// markers whose candidate list in that camera's cost matrix holds the glob, ascending and
// ended by -1, packed one after another into the camera's entry area. Built once per
// Identify pass, read by the per-camera assignment, 3-D deassign and re-identification.

using RowListPointers = short* [kMaxMarkers];
using RowListEntries = short[kCandidateIndexAreaSize];
using RowCostPointers = const float* [kMaxMarkers];

struct RowCandidateLists
{
    // Room for cameraCount cameras (kept when already large enough).
    void reserve(int cameraCount);
    // The list of glob row g of camera c.
    const short* row(int c, int g) const { return rows[c][g]; }

    VtDArray<RowListPointers> rows;    // per camera: one pointer per glob row
    VtDArray<RowListEntries> entries;  // per camera: the packed lists
    VtDArray<int> rowSizes;            // scratch: list length per glob row of one camera
    // Per camera, when its matrix's list costs were current: beside every entry its cell's
    // cost (costs), one pointer per glob row into them (rowCosts), and the flag. A row's
    // costs lie at its list's offset in the entry area: rowCosts[c][g] is always
    // costs[c].data() + (rows[c][g] - entries[c]), which readers may work out instead.
    VtDArray<RowCostPointers> rowCosts;
    VtDArray<VtDArray<float>> costs;
    VtDArray<bool> costsPacked;
    VtDArray<int> packedBuilds;  // per camera: its matrix's listCostsBuild when packed
};

// Whether camera c's packed costs are those of matrix as it is now: packed with costs from
// this very build of it, the build's list costs still current.
bool packedCostsCurrent(const RowCandidateLists& lists, int c, const CostMatrix_t& matrix);
// With packedCostsCurrent: the cost of glob row g for marker m (candidateCost of the
// matrix, bit for bit), read beside row g's packed list; false when g is not a row or m is not
// in its list.
bool packedCandidateCost(const RowCandidateLists& lists, int c, const CostMatrix_t& matrix,
                         int g, int m, float& cost);

// Packs camera c's lists from its matrix (row_count rows; a matrix with size 0 gives every
// row an empty list), and their costs beside them when the matrix's list costs are current
// (costsPacked[c] says which; 0 beside every end mark). Returns the number of entries needed, end marks included; when
// that is above kCandidateIndexAreaSize nothing is written and the caller must not use the
// camera's rows.
int packRowCandidateLists(RowCandidateLists& lists, int c, const CostMatrix_t& matrix);
// The same with the caller's scratch of one count per glob row (row_count entries) instead of
// lists.rowSizes, so that several threads can pack different cameras at once.
int packRowCandidateLists(RowCandidateLists& lists, int c, const CostMatrix_t& matrix,
                          int* rowSizes);

// The cost of glob g for marker m in matrix, or the largest finite float when g is not in m's
// candidate list.
float candidateCost(const CostMatrix_t& matrix, int g, int m);
