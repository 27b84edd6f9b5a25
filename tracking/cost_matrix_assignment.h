#pragma once

#include "toolkit/array.h"
#include "tracking/cost_matrices.h"
#include "tracking/row_candidate_lists.h"
#include "tracking/sparse_assignment_solver.h"

// The glob-to-marker assignment of one camera, solved on its cost matrix: rows are the
// camera's globs, columns its markers, and leaving a glob unassigned is worth worstValue
// (the reasonable cost). Frame-path callers pass the solver (and row list area) their stage
// object owns; the forms without one build them per call (see sparse_assignment_solver.h).

// solveSparseAssignment with the matrix's cells, its size as the column count and its
// row_count as the row count; rowLists gives every glob row's candidate markers, ended by a
// negative id. Writes row_count entries to assignment.
float solveCostMatrixAssignment(const CostMatrix_t& matrix, const short* const* rowLists,
                                int* assignment, float worstValue);
// The same on the given solver.
float solveCostMatrixAssignment(const CostMatrix_t& matrix, const short* const* rowLists,
                                int* assignment, float worstValue, AssignmentSolver& solver);
// The same on camera c's packed row lists (packRowCandidateLists of this matrix), reading the
// costs packed beside them where there are some; the same result either way.
float solveCostMatrixAssignment(const CostMatrix_t& matrix, const RowCandidateLists& lists,
                                int c, int* assignment, float worstValue,
                                AssignmentSolver& solver);

// The same with the row lists built from the matrix's columns (transposeCandidateLists) into
// a row list area of its own.
float solveMatrixBySparseAssignment(const CostMatrix_t& matrix, int* assignment,
                                    float worstValue);

// --- Steps ---

// Room for the per-row lists of one matrix: 1700 rows of kRowListStride entries and their
// pointers. Allocated by the constructor.
struct MatrixRowLists
{
    MatrixRowLists();

    VtDArray<short> entries;
    VtDArray<const short*> rows;
};

// The same on a given solver and row list area.
float solveMatrixBySparseAssignment(const CostMatrix_t& matrix, int* assignment,
                                    float worstValue, AssignmentSolver& solver,
                                    MatrixRowLists& rowLists);
