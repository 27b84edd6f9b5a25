#pragma once

#include <cstdint>

// LDL^T factors of symmetric band matrices, with the rank-one update that
// fixes and frees the knot values of a Hermite spline system. Rows are arrays
// of row pointers, indices 0-based. A matrix row r of a band with a entries
// holds A(r, r) .. A(r, r + a - 1); its factor row holds D_r, L(r + 1, r) ..
// L(r + a - 1, r), L unit lower-triangular. The spline system of n knots has
// 2n rows of 4 (variable 2k the value of knot k, 2k + 1 its slope). A fixed
// knot (non-zero flag) has its value row and column replaced by those of the
// identity in the matrix its factor represents. A zero pivot in an update
// gives non-finite entries. The band is factored once; fixing or freeing a
// knot afterwards is one rank-one update of that factor, not a new
// factorisation.

// The factor of the n-row band matrix; a pivot of magnitude 1e-12 or less
// becomes 0 with a zero column of L below it.
void VpBandFactor(int n, int a, const double* const* matrix, double* const* factor);
// Prints "Diagonal evaluation error, row " i and "Off diagonal evaluation
// error, row " i ", column " j lines on the error stream for every entry of
// L D L^T that differs from the matrix by more than 1e-10 or by NaN.
void VpCheckBandFactor(int n, int a, const double* const* matrix, const double* const* factor);

// The spline factor of A becomes that of A + alpha z z^T, z zero before row s
// and 1 at s; z[1..3] hold z_(s+1)..z_(s+3) and are used as working space
// (z[0] is not read). rowCount is the number of band rows (4 per row).
void VpBandUpdate(int rowCount, int s, double* const* factor, double* z, double alpha);
// The spline factor of n knots now represents the matrix with knot b's value
// fixed.
void VpFixKnot(int n, int b, double* const* factor);
// The factor represents the matrix with knot b's value free again, rebuilt
// from the matrix rows of A; flags are those of the other knots. One knot
// alone gets its two rows rebuilt from A.
void VpFreeKnot(int n, int b, double* const* factor, const double* const* matrix, const int32_t* flags);
// Compares L D L^T of the spline factor with A and the fixed knots' identity
// rows and columns; reports each entry off by more than 1e-9 (or NaN) through
// VpReportTooBig.
void VpCheckKnotFactor(int rowCount, const int32_t* flags, const double* const* factor, const double* const* matrix);
// For |difference| > 1e-9 or NaN: a line end, "Too big ", the difference, row and
// offset separated by blanks, and a line end on the error stream.
void VpReportTooBig(int row, int offset, double difference);
