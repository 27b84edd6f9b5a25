/*
 * Hands one cost matrix to the sparse assignment solver and returns the solver's result. The
 * candidate markers of each row come from the caller, from packed lists or from the matrix's own
 * columns. The forms that pass matrix cells call ensureCells before taking the cell pointer, while
 * the packed form passes its row costs instead.
 */
#include "tracking/cost_matrix_assignment.h"

float solveCostMatrixAssignment(const CostMatrix_t& matrix, const short* const* rowLists,
                                int* assignment, float worstValue)
{
    matrix.ensureCells();
    return solveSparseAssignment(matrix.values.data(), rowLists, matrix.size, matrix.row_count,
                                 assignment, worstValue);
}

float solveCostMatrixAssignment(const CostMatrix_t& matrix, const short* const* rowLists,
                                int* assignment, float worstValue, AssignmentSolver& solver)
{
    matrix.ensureCells();
    return solver.solveSparseAssignment(matrix.values.data(), rowLists, matrix.size,
                                        matrix.row_count, assignment, worstValue);
}

float solveCostMatrixAssignment(const CostMatrix_t& matrix, const RowCandidateLists& lists,
                                int c, int* assignment, float worstValue,
                                AssignmentSolver& solver)
{
    // A camera past the end of costsPacked, or whose flag there is zero, is solved from the matrix
    // cells: with two flags, c = 2 takes this path. c must not be negative.
    if (c >= lists.costsPacked.count() || !lists.costsPacked[c])
        return solveCostMatrixAssignment(matrix, lists.rows[c], assignment, worstValue, solver);
    return solver.solveSparseAssignmentByRows(lists.rows[c], lists.rowCosts[c], matrix.size,
                                              matrix.row_count, assignment, worstValue);
}

float solveMatrixBySparseAssignment(const CostMatrix_t& matrix, int* assignment,
                                    float worstValue)
{
    AssignmentSolver solver(assignmentAccuracy());
    MatrixRowLists rowLists;
    return solveMatrixBySparseAssignment(matrix, assignment, worstValue, solver, rowLists);
}

MatrixRowLists::MatrixRowLists()
    : entries(GlobList_t::kCapacity * kRowListStride, -1),
      rows(GlobList_t::kCapacity, nullptr)
{
    // Row g begins at g * kRowListStride. The pointers are set only here, so entries must keep its
    // storage for as long as rows is used.
    for (int g = 0; g < GlobList_t::kCapacity; ++g) rows[g] = entries.data() + g * kRowListStride;
}

float solveMatrixBySparseAssignment(const CostMatrix_t& matrix, int* assignment,
                                    float worstValue, AssignmentSolver& solver,
                                    MatrixRowLists& rowLists)
{
    // The solver reads entries through rows, so the lists have to be rewritten for this matrix
    // before the solve.
    transposeCandidateLists(rowLists.entries.data(), matrix);
    matrix.ensureCells();
    return solver.solveSparseAssignment(matrix.values.data(), rowLists.rows.data(), matrix.size,
                                        matrix.row_count, assignment, worstValue);
}
