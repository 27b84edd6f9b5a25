#pragma once

#include "toolkit/array.h"

#include <cstdint>

// Single-precision dense matrices, their singular value decomposition
// (Householder bidiagonalisation and implicitly shifted QR sweeps), numerical
// rank and Moore-Penrose pseudo-inverse.

// A row-major matrix of floats: element (i, j) at elements[i * cols + j].
struct VtDenseMatrix
{
    // A view of rows [firstRow, endRow) of one column of a matrix.
    struct Column
    {
        const VtDenseMatrix* matrix;
        std::int32_t column;
        std::int32_t firstRow;
        std::int32_t endRow;

        // Sum of the products of this view's elements with other's, row by row
        // from both first rows, over this view's length; 0 for an empty view.
        float dot(const Column& other) const;
    };

    VtDArray<float> elements;
    std::int64_t rows = 0;
    std::int64_t cols = 0;

    VtDenseMatrix() = default;
    // A rows x cols matrix of zeros.
    VtDenseMatrix(std::int64_t rowCount, std::int64_t colCount);

    // Makes this a rows x cols matrix of zeros.
    void setZero(std::int64_t rowCount, std::int64_t colCount);

    float& operator()(std::int64_t i, std::int64_t j) { return elements[static_cast<int>(i * cols + j)]; }
    float operator()(std::int64_t i, std::int64_t j) const { return elements[static_cast<int>(i * cols + j)]; }

    // The view of rows [firstRow, endRow) of column j.
    Column column(int j, int firstRow, int endRow) const { return Column{this, j, firstRow, endRow}; }
};

// A = U diag(s) V^T. The decomposition never loops without end: an input with
// a non-finite element or inconsistent dimensions, a sweep that does not
// converge within a bounded number of QR steps, or a result that overflows
// leaves converged false and s (and U, V when formed) all NaN.
struct VtSingularValueDecomposition
{
    VtDenseMatrix u;  // m x nu, left singular vectors as columns (when wanted)
    VtDenseMatrix v;  // n x n, right singular vectors as columns (when wanted)
    VtDArray<float> s;  // min(m + 1, n) values (n after the near-identity shortcut), descending
    std::int32_t m = 0;
    std::int32_t n = 0;
    std::int32_t nu = 0;  // min(m, n) when thin, else m
    bool thin = false;
    bool converged = false;  // false: the values are NaN and must not be used

    // Decomposes A; U and V are formed only when asked for (else left 0 x 0).
    VtSingularValueDecomposition(const VtDenseMatrix& A, bool thin, bool wantU, bool wantV);

    // Number of singular values above max(m, n) * s[0] * 2^-23; -1 when the
    // decomposition did not converge.
    int rank() const;
};

// out = V diag(s+) U^T, an n x m matrix; with useTolerance, values below the
// rank tolerance count as zero. Returns false, with out all NaN, when the
// decomposition did not converge or lacks U or V.
bool VtPseudoInverse(VtDenseMatrix& out, const VtSingularValueDecomposition& svd, bool useTolerance);
