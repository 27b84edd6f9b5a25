#pragma once

#include "toolkit/array.h"

// Sparse assignment by auction for the point-pattern matcher: minimises the sum of the
// chosen entry values with at most one entry per row and at most one row per column.
// A row may stay without an entry at no cost, so only negative entries are ever taken.
//
// The problem comes as two row-indexed tables: entry i of row r has value values[r][i] and
// column columns[r][i]; a row's list ends at the first column of -1. Rows may be longer than
// their lists and the tables may hold more rows than the solver uses, so a caller can keep
// them at their largest size. Columns are 0-based.
class AuctionAssignment
{
public:
    // A solver for rows x columns; columns start free at price 0.
    AuctionAssignment(int rows, int columns);
    AuctionAssignment(const AuctionAssignment&) = delete;
    AuctionAssignment& operator=(const AuctionAssignment&) = delete;
    ~AuctionAssignment() = default;

    // Solves with only the first resetColumns columns in use (their owners and prices are
    // reset). assignment (one entry per row at least, sized by the caller) gets the column of
    // every row, -1 for none. Returns the sum of the chosen entry values.
    float solve(VtDArray<int>& assignment, const VtDArray<VtDArray<float>>& values,
                const VtDArray<VtDArray<int>>& columns, int resetColumns);
    // solve with every column reset.
    float solveAll(VtDArray<int>& assignment, const VtDArray<VtDArray<float>>& values,
                   const VtDArray<VtDArray<int>>& columns);

    // Changes the problem size for the next solve; the tables are kept when large enough, so
    // a solver reused for smaller problems allocates nothing.
    void resize(int rows, int columns);

    int rowCount() const { return rows; }
    int columnCount() const { return columns; }

private:
    float run(VtDArray<int>& assignment, const VtDArray<VtDArray<float>>& values,
              const VtDArray<VtDArray<int>>& columnLists, int resetColumns);

    int rows;
    int columns;
    VtArray<int> owner;   // per column: the row holding it, -1 none
    VtArray<int> done;    // per row
    VtArray<float> value; // per row: the value of the entry it holds, 0 none
    VtArray<float> price; // per column
};
