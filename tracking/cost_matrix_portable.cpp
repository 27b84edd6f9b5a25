/*
 * Converts cost matrices to plain records and back, and prints them as text. On the way back, a
 * record's lists are written one after another into the matrix's index area, linkCandidateLists
 * walks that area to find where each column starts, and buildRowCandidateLists turns the column
 * lists into row lists. The linking relies on the area holding one ended list per record column,
 * in record order, even for columns that are left out.
 */
#include "tracking/cost_matrix_portable.h"

#include <algorithm>
#include <iostream>

MatchMatrix matchMatrixFromCostMatrix(const CostMatrix_t& matrix)
{
    MatchMatrix record;
    record.size = matrix.size;
    record.row_count = matrix.row_count;
    record.columns.resize(matrix.size);
    record.candidateRows.resize(matrix.size);
    record.candidateCosts.resize(matrix.size);
    for (int m = 0; m < matrix.size; ++m) {
        record.columns[m] = m;
        const short* list = matrix.col_valid_rows[m];
        // A null list leaves the column's rows and costs empty, so the record still has one entry
        // per column.
        for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
            record.candidateRows[m].append(list[k]);
            record.candidateCosts[m].append(matrix.cost(list[k], m));
        }
    }
    return record;
}

void dumpCostMatrix(KeyBlockWriter& writer, const char* name, const CostMatrix_t& matrix)
{
    KeyBlockWriter block = writer.openBlock(name);
    std::ostream& out = *block.out;
    block.indent();
    out << "size" << ": " << matrix.size << "\n";
    block.indent();
    out << "row_count" << ": " << matrix.row_count << "\n";
    KeyBlockWriter columns = block.openBlock("col_valid_rows");
    for (int m = 0; m < matrix.size; ++m) {
        columns.indent();
        out << m << ":";
        const short* list = matrix.col_valid_rows[m];
        // Column 4 with rows 7 and 9 prints as "4: 7 1.5 9 2.25"; a column without a list prints
        // only its id and colon.
        for (int k = 0; list != nullptr && list[k] >= 0; ++k)
            out << " " << list[k] << " " << matrix.cost(list[k], m);
        out << "\n";
    }
    columns.closeBlock();
    block.closeBlock();
}

void costMatricesFromMatchMatrices(CostMatrices& matrices, const VtDArray<MatchMatrix>& records,
                                   VtDArray<short* [kMaxMarkers]>& rowPointers,
                                   VtDArray<short[kCandidateIndexAreaSize]>& rowEntries)
{
    matrices.resize(records.count());
    for (int i = 0; i < records.count(); ++i) {
        const MatchMatrix& record = records[i];
        CostMatrix_t& matrix = matrices[i];
        matrix.size = std::clamp(record.size, 0, kMaxMarkers);
        matrix.row_count = std::clamp(record.row_count, 0, GlobList_t::kCapacity);
        matrix.reserveCells();
        short* area = matrix.indexArea.data();
        int at = 0;
        const int columns = std::min(record.columns.count(), kMaxMarkers);
        for (int k = 0; k < columns; ++k) {
            const int m = record.columns[k];
            const bool inside = m >= 0 && m < matrix.size;
            const VtDArray<short>& rows = record.candidateRows[k];
            const VtDArray<float>& costs = record.candidateCosts[k];
            int listed = 0;
            // Only accepted rows count towards kMaxMarkerCandidates, so rows skipped as out of
            // range do not use up room.
            for (int j = 0; inside && j < rows.count() && listed < kMaxMarkerCandidates; ++j) {
                const int g = rows[j];
                if (g < 0 || g >= matrix.row_count) continue;
                area[at + listed++] = static_cast<short>(g);
                // A row without a matching cost entry gets cost 0.
                matrix.value(g, m) = j < costs.count() ? costs[j] : 0.0f;
            }
            at += listed;
            // A left-out column still gets its end mark, which keeps the lists in step with the
            // record. With size 3, columns {2, 900} and rows {5, 8} and {3}, the area reads 5 8 -1
            // -1.
            area[at++] = -1;
        }
        linkCandidateLists(matrix, record);
    }
    buildRowCandidateLists(matrices, rowPointers, rowEntries);
}

void linkCandidateLists(CostMatrix_t& matrix, const MatchMatrix& record)
{
    // Clears pointers from an earlier use, so a column the record does not list reads as null.
    std::fill(std::begin(matrix.col_valid_rows), std::end(matrix.col_valid_rows), nullptr);
    short* list = matrix.indexArea.data();
    const int columns = std::min(record.columns.count(), kMaxMarkers);
    for (int k = 0; k < columns; ++k) {
        const int m = record.columns[k];
        // An id listed twice ends up with its later list. The walk past the end mark also runs for
        // ids outside the size, so that list k always belongs to record column k.
        if (m >= 0 && m < matrix.size) matrix.col_valid_rows[m] = list;
        while (*list >= 0) ++list;
        ++list;
    }
}

void buildRowCandidateLists(const CostMatrices& matrices,
                            VtDArray<short* [kMaxMarkers]>& rowPointers,
                            VtDArray<short[kCandidateIndexAreaSize]>& rowEntries)
{
    // Both arrays get their final size before the loop, because the row pointers refer to storage
    // inside rowEntries.
    rowPointers.resize(matrices.count());
    rowEntries.resize(matrices.count());
    for (int i = 0; i < matrices.count(); ++i)
        rowCandidateListsOf(matrices[i], rowPointers[i], rowEntries[i]);
}

void rowCandidateListsOf(const CostMatrix_t& matrix, short** rows, short* entries)
{
    int counts[GlobList_t::kCapacity];
    const int R = matrix.row_count;
    for (int g = 0; g < R; ++g) counts[g] = 0;
    for (int m = 0; m < matrix.size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        if (list == nullptr) {
            std::cerr << "matrix.col_valid_rows[" << m << "] was not set\n"
                      << "&matrix = " << static_cast<const void*>(&matrix) << "\n";
            continue;
        }
        // Listed rows must be below row_count, since only that part of counts is cleared.
        for (int k = 0; list[k] >= 0; ++k) ++counts[list[k]];
    }
    // Row g starts behind the rows before it and their end marks; a column lists at most
    // kMaxMarkerCandidates rows, so every row fits in the entries.
    int at = 0;
    // With column 0 listing row 1 and column 1 listing rows 0 and 1, the counts are 1 and 2, the
    // rows start at 0 and 2, and entries ends up as 1 -1 0 1 -1.
    for (int g = 0; g < R; ++g) {
        rows[g] = entries + at;
        at += counts[g] + 1;
        // From here on counts[g] is the next write position in row g, and after the fill it is
        // where the end mark goes.
        counts[g] = 0;
    }
    for (int m = 0; m < matrix.size; ++m) {
        const short* list = matrix.col_valid_rows[m];
        for (int k = 0; list != nullptr && list[k] >= 0; ++k) {
            const int g = list[k];
            rows[g][counts[g]++] = static_cast<short>(m);
        }
    }
    for (int g = 0; g < R; ++g) rows[g][counts[g]] = -1;
}
