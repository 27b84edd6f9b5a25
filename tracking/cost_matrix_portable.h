#pragma once

#include "toolkit/array.h"
#include "tracking/cost_matrices.h"
#include "tracking/key_block_writer.h"

// Cost matrices in a portable form, to save, compare and reload them: the matrix's size and
// row count with every column's candidate rows and costs, the indented text dump, and the
// way back into cost matrices with their per-row candidate lists. Nothing in the running
// tracker calls these.

// One cost matrix as plain arrays: per listed column its id, candidate rows (list order)
// and their costs.
struct MatchMatrix
{
    int size = 0;
    int row_count = 0;
    VtDArray<int> columns;
    VtDArray<VtDArray<short>> candidateRows;
    VtDArray<VtDArray<float>> candidateCosts;
};

// Columns 0 .. size - 1 of the matrix with their lists and costs.
MatchMatrix matchMatrixFromCostMatrix(const CostMatrix_t& matrix);

// Writes the matrix as a block named name through writer: "size: N", "row_count: R", then a
// "col_valid_rows" block with one line per column: "id:" and " row cost" per candidate.
void dumpCostMatrix(KeyBlockWriter& writer, const char* name, const CostMatrix_t& matrix);

// Resizes matrices to the records and writes each record's size, row count, lists (each
// ended by -1, at most kMaxMarkerCandidates rows; rows outside the record's row count and
// columns outside its size are left out) and costs; then links the columns and builds every
// matrix's per-row candidate lists into rowPointers and rowEntries (resized likewise).
void costMatricesFromMatchMatrices(CostMatrices& matrices, const VtDArray<MatchMatrix>& records,
                                   VtDArray<short* [kMaxMarkers]>& rowPointers,
                                   VtDArray<short[kCandidateIndexAreaSize]>& rowEntries);

// --- Steps ---

// Points the record's columns, in record order, at the consecutive lists of the index area;
// every other column is left null.
void linkCandidateLists(CostMatrix_t& matrix, const MatchMatrix& record);
// rowCandidateListsOf for every matrix (the arrays are resized to the matrix count).
void buildRowCandidateLists(const CostMatrices& matrices,
                            VtDArray<short* [kMaxMarkers]>& rowPointers,
                            VtDArray<short[kCandidateIndexAreaSize]>& rowEntries);
// Per glob row the columns whose lists hold it, ascending, packed one row after another in
// entries, each row ended by -1 and pointed at by rows[g]. A column without a list is
// reported on the standard error stream and left out.
void rowCandidateListsOf(const CostMatrix_t& matrix, short** rows, short* entries);
