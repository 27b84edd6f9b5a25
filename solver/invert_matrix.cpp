#include "solver/invert_matrix.h"

#include "toolkit/array.h"

#include <cmath>
#include <cstdlib>

namespace {

// malloc that reports and aborts on exhaustion, as the growable arrays do.
void* allocateOrAbort(std::size_t count, std::size_t elementSize) {
  std::size_t bytes = count * elementSize;
  void* block = std::malloc(bytes > 0 ? bytes : 1);
  if (block == nullptr) VtReportAllocationFailure(static_cast<int>(count), bytes);
  return block;
}

void setIdentity(double** result, int n) {
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < n; ++c) result[i][c] = (c == i) ? 1.0 : 0.0;
  }
}

// A fresh n x n identity as a row-pointer matrix.
double** newIdentity(int n) {
  std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  double** result = static_cast<double**>(allocateOrAbort(count, sizeof(double*)));
  for (int i = 0; i < n; ++i) {
    result[i] = static_cast<double*>(allocateOrAbort(count, sizeof(double)));
  }
  setIdentity(result, n);
  return result;
}

template <typename T>
void swapValues(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

// Shared body of the two unpivoted forms; Divide selects division by the
// pivot over multiplication by its reciprocal.
template <bool Divide>
double** invertUnpivoted(double** rows, int n) {
  double** result = newIdentity(n);
  for (int j = 0; j < n; ++j) {
    double* row = rows[j];
    double* res = result[j];
    double pivot = row[j];
    if (Divide) {
      for (int c = 0; c < n; ++c) res[c] /= pivot;
      for (int c = j + 1; c < n; ++c) row[c] /= pivot;
    } else {
      double inv = 1.0 / pivot;
      for (int c = 0; c < n; ++c) res[c] *= inv;
      for (int c = j + 1; c < n; ++c) row[c] *= inv;
    }
    for (int k = 0; k < n; ++k) {
      if (k == j) continue;
      double f = rows[k][j];
      for (int c = 0; c < n; ++c) result[k][c] -= f * res[c];
      for (int c = j + 1; c < n; ++c) rows[k][c] -= f * row[c];
    }
  }
  return result;
}

}  // namespace

double** VpInvertMatrix(double** rows, int n) {
  double** result = newIdentity(n);
  if (n <= 0) return result;
  int* perm = static_cast<int*>(allocateOrAbort(static_cast<std::size_t>(n), sizeof(int)));
  VpInvertMatrix(rows, n, result, perm);
  std::free(perm);
  return result;
}

void VpInvertMatrix(double** rows, int n, double** result, int* perm) {
  if (n <= 0) return;
  setIdentity(result, n);
  // perm[p] is the input column eliminated at step p; the columns of the
  // steps still to come are perm[j..n-1].
  for (int i = 0; i < n; ++i) perm[i] = i;

  for (int j = 0; j < n; ++j) {
    int pivotRow = j;
    int pivotPos = j;
    double best = std::fabs(rows[j][perm[j]]);
    for (int r = j; r < n; ++r) {
      for (int p = j; p < n; ++p) {
        double a = std::fabs(rows[r][perm[p]]);
        if (a > best) {
          best = a;
          pivotRow = r;
          pivotPos = p;
        }
      }
    }
    if (pivotRow != j) {
      swapValues(rows[j], rows[pivotRow]);
      swapValues(result[j], result[pivotRow]);
    }
    if (pivotPos != j) swapValues(perm[j], perm[pivotPos]);

    double* row = rows[j];
    double* res = result[j];
    double inv = 1.0 / row[perm[j]];
    for (int c = 0; c < n; ++c) res[c] *= inv;
    for (int p = j + 1; p < n; ++p) row[perm[p]] *= inv;
    for (int k = 0; k < n; ++k) {
      if (k == j) continue;
      double f = rows[k][perm[j]];
      for (int c = 0; c < n; ++c) result[k][c] -= f * res[c];
      for (int p = j + 1; p < n; ++p) rows[k][perm[p]] -= f * row[perm[p]];
    }
  }

  // Row k was reduced to a unit at column perm[k], so it is row perm[k] of the
  // inverse: move each row pointer to its place, cycle by cycle.
  for (int k = 0; k < n; ++k) {
    while (perm[k] != k) {
      const int target = perm[k];
      swapValues(result[k], result[target]);
      swapValues(perm[k], perm[target]);
    }
  }
}

double** VpInvertMatrixUnpivoted(double** rows, int n) {
  return invertUnpivoted<false>(rows, n);
}

double** VpInvertMatrixUnpivotedDivide(double** rows, int n) {
  return invertUnpivoted<true>(rows, n);
}
