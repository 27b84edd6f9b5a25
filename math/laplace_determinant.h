#pragma once

// Recursive Laplace expansion shared by the float and double 4x4 matrices.
// Internal to the math library.

// Determinant of the n x n sub-matrix of a row-major 4x4 that keeps the listed
// rows and columns, by expansion along its first listed row; 0 for n < 1.
template <typename T>
T laplaceDeterminant(const T* m, const int* rows, const int* cols, int n)
{
    if (n < 1) return T(0);
    if (n == 1) return m[4 * rows[0] + cols[0]];
    T sum = T(0);
    int subCols[4];
    for (int i = 0; i < n; ++i) {
        int k = 0;
        for (int c = 0; c < n; ++c)
            if (c != i) subCols[k++] = cols[c];
        const T term = m[4 * rows[0] + cols[i]] * laplaceDeterminant(m, rows + 1, subCols, n - 1);
        sum += (i % 2 == 0) ? term : -term;
    }
    return sum;
}
