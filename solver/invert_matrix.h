#pragma once

// General n x n matrix inversions by Gauss-Jordan elimination.
//
// A row-pointer matrix is an array of n pointers, each to a row of (at least)
// n doubles. The returned inverse is a malloc'd array of n malloc'd rows of n
// doubles; the caller frees every row and then the array. No inversion tests
// for a zero pivot: a singular matrix yields infinities or NaNs in the result.
// Running out of memory prints a report on stderr and aborts.

// Inverts with full pivoting (largest remaining element, first one on ties).
// The input rows are used as work space and the caller's array of row
// pointers is left reordered by the row swaps.
double** VpInvertMatrix(double** rows, int n);
// The same inverse in the caller's storage, allocating nothing: inverse holds n pointers to
// rows of n doubles (any contents) and perm room for n ints. On return inverse[i] points
// to row i of the inverse; the pointers are reordered, the rows are not copied.
void VpInvertMatrix(double** rows, int n, double** inverse, int* perm);

// Inverts with the pivot of step j always at (j, j), multiplying by its
// reciprocal; no swaps. Columns n and beyond of the input rows are untouched,
// columns below n are overwritten.
double** VpInvertMatrixUnpivoted(double** rows, int n);

// As VpInvertMatrixUnpivoted, but divides by each pivot instead of
// multiplying by its reciprocal.
double** VpInvertMatrixUnpivotedDivide(double** rows, int n);
