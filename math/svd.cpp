/*
 * Computes the singular value decomposition A = U diag(s) V^T of a dense single-precision matrix,
 * and from it the rank and the pseudo-inverse. The constructor checks the shape, settles empty and
 * near-identity input directly, and hands other finite input to decompose. That reduces a copy to
 * bidiagonal form with Householder reflections, accumulates them in U and V, then drives the
 * super-diagonal to zero with plane rotations applied to both factors. Non-finite input or a
 * failed iteration leaves converged false and the results filled with NaN, so rank and
 * VtPseudoInverse test that flag before they use s.
 */
#include "math/svd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

constexpr float kEps = 0x1p-23f;    // single-precision machine epsilon
// Added to the relative thresholds in decompose, so that an element can still count as negligible
// when its neighbours are zero.
constexpr float kTiny = 0x1p-126f;  // smallest normal float
// Sweeps (QR steps, deflations, splits) allowed while one singular value
// converges. Convergence takes a few; only values that overflowed to
// infinity or NaN come near the bound, and those would otherwise sweep
// forever.
constexpr int kMaxSweepsPerValue = 75;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

int elementCount(std::int64_t rows, std::int64_t cols) {
    std::int64_t count = 0;
    // Element counts are held as int, so a product that fits 64 bits but exceeds INT_MAX is
    // reported as well.
    if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &count) || count > INT_MAX) {
        // The wrapped product, as a raw allocation would see it.
        VtReportAllocationFailure(static_cast<int>(count), static_cast<std::uint64_t>(count) * sizeof(float));
    }
    return static_cast<int>(count);
}

// Dimensions that fit the record and agree with the element count.
bool consistentShape(const VtDenseMatrix& A) {
    // With both dimensions at most INT_MAX, the product on the next line cannot overflow 64 bits.
    if (A.rows < 0 || A.cols < 0 || A.rows > INT_MAX || A.cols > INT_MAX) return false;
    return A.rows * A.cols == A.elements.count();
}

bool allFinite(const VtDArray<float>& values) {
    for (float x : values) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

void fillWith(VtDArray<float>& values, float x) {
    for (float& y : values) y = x;
}

void setIdentity(VtDenseMatrix& M) {
    fillWith(M.elements, 0.0f);
    // For a non-square matrix the ones stop at the shorter side and the remaining rows or columns
    // stay zero.
    const std::int64_t diagonal = std::min(M.rows, M.cols);
    for (std::int64_t i = 0; i < diagonal; ++i) M(i, i) = 1.0f;
}

bool isNearIdentity(const VtDenseMatrix& A) {
    for (std::int64_t i = 0; i < A.rows; ++i) {
        for (std::int64_t j = 0; j < A.cols; ++j) {
            // Written as a negated <= so that a NaN element, which fails every comparison, makes
            // the result false.
            if (!(std::fabs(A(i, j) - (i == j ? 1.0f : 0.0f)) <= 1e-6f)) return false;
        }
    }
    return true;
}

// Applies the plane rotation (c, s) to columns j and k of M:
// col j = c col j + s col k, col k = -s col j + c col k.
void rotateColumns(VtDenseMatrix& M, int j, int k, float c, float s) {
    for (std::int64_t i = 0; i < M.rows; ++i) {
        // The new column j waits in t because the formula for column k still needs the old M(i,
        // j).
        const float t = c * M(i, j) + s * M(i, k);
        M(i, k) = -s * M(i, j) + c * M(i, k);
        M(i, j) = t;
    }
}

void swapColumns(VtDenseMatrix& M, int j, int k) {
    for (std::int64_t i = 0; i < M.rows; ++i) std::swap(M(i, j), M(i, k));
}

// The decomposition proper, on m x n with m, n > 0. Returns false when a
// singular value does not converge within the sweep bound.
bool decompose(const VtDenseMatrix& input, VtSingularValueDecomposition& d, bool wantU, bool wantV) {
    const int m = d.m;
    const int n = d.n;
    const int nu = d.nu;
    VtDenseMatrix A = input;
    VtDArray<float>& s = d.s;
    // A matrix with fewer rows than columns reduces to an m x (m + 1) bidiagonal, so s needs one
    // entry more than m there; the extra entry starts at zero.
    s.assign(std::min(m + 1, n), 0.0f);
    VtDArray<float> e(n, 0.0f);
    VtDArray<float> work(m, 0.0f);
    VtDenseMatrix& U = d.u;
    VtDenseMatrix& V = d.v;

    // Householder reduction to bidiagonal form: s holds the diagonal, e the
    // super-diagonal.
    const int nct = std::min(m - 1, n);
    // Column reflections run for k < nct and row reflections for k < nrt. The counts differ with
    // the shape, so the loop covers the larger and each half tests its own bound.
    const int nrt = std::max(0, std::min(n - 2, m));
    for (int k = 0; k < std::max(nct, nrt); ++k) {
        if (k < nct) {
            const VtDenseMatrix::Column ck = A.column(k, k, m);
            s[k] = std::sqrt(ck.dot(ck));
            if (s[k] != 0.0f) {
                // Giving s[k] the sign of the pivot makes the scaled pivot non-negative, so adding
                // 1 cannot cancel and the later divisions by A(k, k) have a divisor of at least
                // about 1. For the column (3, 4), s[k] is 5, the stored vector is (1.6, 0.8), and
                // s[k] ends as -5, the diagonal element after reflection.
                if (A(k, k) < 0.0f) s[k] = -s[k];
                for (int i = k; i < m; ++i) A(i, k) /= s[k];
                A(k, k) += 1.0f;
            }
            s[k] = -s[k];
        }
        for (int j = k + 1; j < n; ++j) {
            if (k < nct && s[k] != 0.0f) {
                // Applies the reflection to column j without forming its matrix. With the vector
                // (1.6, 0.8), the column (3, 4) would give t = -(4.8 + 3.2) / 1.6 = -5 and become
                // (-5, 0).
                const float t = -A.column(k, k, m).dot(A.column(j, k, m)) / A(k, k);
                for (int i = k; i < m; ++i) A(i, j) += t * A(i, k);
            }
            // Row k is final to the right of the diagonal once column k has been eliminated; e
            // borrows it as the vector for the row reflection below.
            e[j] = A(k, j);
        }
        if (wantU && k < nct) {
            // Parks the reflection vector in U, since the reflections are only multiplied out
            // after the whole reduction.
            for (int i = k; i < m; ++i) U(i, k) = A(i, k);
        }
        if (k < nrt) {
            float sum = 0.0f;
            for (int i = k + 1; i < n; ++i) sum += e[i] * e[i];
            e[k] = std::sqrt(sum);
            if (e[k] != 0.0f) {
                if (e[k + 1] < 0.0f) e[k] = -e[k];
                for (int i = k + 1; i < n; ++i) e[i] /= e[k];
                e[k + 1] += 1.0f;
            }
            e[k] = -e[k];
            if (k + 1 < m && e[k] != 0.0f) {
                // work becomes A times the row vector, gathered over all columns before any of
                // them is changed; the loop after it then subtracts the multiples.
                for (int i = k + 1; i < m; ++i) work[i] = 0.0f;
                for (int j = k + 1; j < n; ++j)
                    for (int i = k + 1; i < m; ++i) work[i] += e[j] * A(i, j);
                for (int j = k + 1; j < n; ++j) {
                    const float t = -e[j] / e[k + 1];
                    for (int i = k + 1; i < m; ++i) A(i, j) += t * work[i];
                }
            }
            if (wantV) {
                for (int i = k + 1; i < n; ++i) V(i, k) = e[i];
            }
        }
    }

    // The final bidiagonal matrix of order p.
    int p = std::min(n, m + 1);
    // The reduction loop does not set these last entries of the bidiagonal, so they are taken from
    // what is left of A. When p is m + 1, the last diagonal entry has no row behind it and is
    // zero.
    if (nct < n) s[nct] = A(nct, nct);
    if (m < p) s[p - 1] = 0.0f;
    if (nrt + 1 < p) e[nrt] = A(nrt, p - 1);
    e[p - 1] = 0.0f;

    if (wantU) {
        for (int j = nct; j < nu; ++j) {
            for (int i = 0; i < m; ++i) U(i, j) = 0.0f;
            U(j, j) = 1.0f;
        }
        // Going from the last reflection to the first lets each one act on columns already formed,
        // while the vectors of earlier reflections still wait untouched in their own columns.
        for (int k = nct - 1; k >= 0; --k) {
            if (s[k] != 0.0f) {
                for (int j = k + 1; j < nu; ++j) {
                    const float t = -U.column(k, k, m).dot(U.column(j, k, m)) / U(k, k);
                    for (int i = k; i < m; ++i) U(i, j) += t * U(i, k);
                }
                // Column k becomes the unit vector k minus the stored vector. For (1.6, 0.8) that
                // is (-0.6, -0.8), which times s[k] = -5 gives back the column (3, 4).
                for (int i = k; i < m; ++i) U(i, k) = -U(i, k);
                U(k, k) = 1.0f + U(k, k);
                for (int i = 0; i < k; ++i) U(i, k) = 0.0f;
            } else {
                for (int i = 0; i < m; ++i) U(i, k) = 0.0f;
                U(k, k) = 1.0f;
            }
        }
    }

    if (wantV) {
        // Same backward order as for U, but the vector of step k starts at row k + 1, so its
        // leading element is V(k + 1, k). Column k can be overwritten with a unit vector only
        // after columns k + 1 onwards have used it.
        for (int k = n - 1; k >= 0; --k) {
            if (k < nrt && e[k] != 0.0f) {
                for (int j = k + 1; j < n; ++j) {
                    const float t = -V.column(k, k + 1, n).dot(V.column(j, k + 1, n)) / V(k + 1, k);
                    for (int i = k + 1; i < n; ++i) V(i, j) += t * V(i, k);
                }
            }
            for (int i = 0; i < n; ++i) V(i, k) = 0.0f;
            V(k, k) = 1.0f;
        }
    }

    // QR sweeps on the bidiagonal matrix.
    const int pp = p - 1;
    int sweeps = 0;
    // Only the leading p values are still being worked on; those from p upwards have converged and
    // are sorted. e[p - 1] is zero at the top of each pass, which the steps below rely on at the
    // end of the block.
    while (p > 0) {
        if (sweeps >= kMaxSweepsPerValue) return false;
        // k: the last negligible super-diagonal element before p - 1 (-1: none).
        int k;
        for (k = p - 2; k >= 0; --k) {
            if (std::fabs(e[k]) <= kTiny + kEps * (std::fabs(s[k]) + std::fabs(s[k + 1]))) {
                e[k] = 0.0f;
                break;
            }
        }
        int kase;
        if (k == p - 2) {
            kase = 4;  // s[p - 1] has converged
        } else {
            int ks;
            // Looks inside the block k + 1 to p - 1 for a negligible diagonal element. Ending with
            // ks == k means there is none, so an ordinary QR step applies.
            for (ks = p - 1; ks > k; --ks) {
                const float t = (ks != p ? std::fabs(e[ks]) : 0.0f) + (ks != k + 1 ? std::fabs(e[ks - 1]) : 0.0f);
                if (std::fabs(s[ks]) <= kTiny + kEps * t) {
                    s[ks] = 0.0f;
                    break;
                }
            }
            if (ks == k) {
                kase = 3;  // QR step
            } else if (ks == p - 1) {
                kase = 1;  // deflate a negligible s[p - 1]
            } else {
                kase = 2;  // split at a negligible s[ks]
                k = ks;
            }
        }
        // k now is the first index of the block to work on; in case 4 that is p - 1, the converged
        // value itself.
        ++k;
        if (kase != 4) ++sweeps;

        switch (kase) {
        case 1: {
            // With s[p - 1] zero, rotations of column p - 1 against the columns before it push e[p
            // - 2] up and out of the block. These act from the right, so only V changes.
            float f = e[p - 2];
            e[p - 2] = 0.0f;
            for (int j = p - 2; j >= k; --j) {
                const float t = std::hypot(s[j], f);
                const float cs = s[j] / t;
                const float sn = f / t;
                s[j] = t;
                if (j != k) {
                    f = -sn * e[j - 1];
                    e[j - 1] = cs * e[j - 1];
                }
                if (wantV) rotateColumns(V, j, p - 1, cs, sn);
            }
            break;
        }
        case 2: {
            // k - 1 is the index of the zero diagonal element. Rotating its row against the rows
            // below removes e[k - 1] and separates the two blocks; these act from the left, so
            // only U changes.
            float f = e[k - 1];
            e[k - 1] = 0.0f;
            for (int j = k; j < p; ++j) {
                const float t = std::hypot(s[j], f);
                const float cs = s[j] / t;
                const float sn = f / t;
                s[j] = t;
                f = -sn * e[j];
                e[j] = cs * e[j];
                if (wantU) rotateColumns(U, j, k - 1, cs, sn);
            }
            break;
        }
        case 3: {
            // Dividing by the largest magnitude involved keeps the squares and products of the
            // shift from overflowing or underflowing needlessly.
            const float scale = std::max({std::fabs(s[p - 1]), std::fabs(s[p - 2]), std::fabs(e[p - 2]),
                                          std::fabs(s[k]), std::fabs(e[k])});
            const float sp = s[p - 1] / scale;
            const float spm1 = s[p - 2] / scale;
            const float epm1 = e[p - 2] / scale;
            const float sk = s[k] / scale;
            const float ek = e[k] / scale;
            const float b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0f;
            const float c = (sp * epm1) * (sp * epm1);
            float shift = 0.0f;
            // Skipped when both are zero, as the quotient would be 0 / 0. The root takes the sign
            // of b so that b + shift does not cancel: b = 0.375 and c = 0.25 give a root of 0.625
            // and a shift of 0.25. Subtracted from sp squared, the shift gives the eigenvalue of
            // the trailing 2 x 2 block nearest to it.
            if (b != 0.0f || c != 0.0f) {
                shift = std::sqrt(b * b + c);
                if (b < 0.0f) shift = -shift;
                shift = c / (b + shift);
            }
            float f = (sk + sp) * (sk - sp) + shift;
            float g = sk * ek;
            // Chase the bulge down the bidiagonal.
            for (int j = k; j < p - 1; ++j) {
                float t = std::hypot(f, g);
                float cs = f / t;
                float sn = g / t;
                // For j == k there is no element to the left inside the block, and with k = 0 the
                // index would be -1.
                if (j != k) e[j - 1] = t;
                f = cs * s[j] + sn * e[j];
                e[j] = cs * e[j] - sn * s[j];
                g = sn * s[j + 1];
                s[j + 1] = cs * s[j + 1];
                if (wantV) rotateColumns(V, j, j + 1, cs, sn);
                t = std::hypot(f, g);
                cs = f / t;
                sn = g / t;
                s[j] = t;
                f = cs * e[j] + sn * s[j + 1];
                s[j + 1] = -sn * e[j] + cs * s[j + 1];
                g = sn * e[j + 1];
                e[j + 1] = cs * e[j + 1];
                // When p is m + 1, the last step pairs column m - 1 with a column m that U does
                // not have.
                if (wantU && j < m - 1) rotateColumns(U, j, j + 1, cs, sn);
            }
            e[p - 2] = f;
            break;
        }
        default: {
            // Convergence: make s[k] non-negative, then move it into
            // descending order.
            if (s[k] <= 0.0f) {
                s[k] = s[k] < 0.0f ? -s[k] : 0.0f;
                // The sign moves into V, because u (-s) v^T equals u s (-v)^T.
                if (wantV) {
                    for (int i = 0; i < n; ++i) V(i, k) = -V(i, k);
                }
            }
            // Insertion into the already sorted values above k, with the matching columns carried
            // along. The column bounds cover the extra zero value of a wide matrix, which has no
            // column in U.
            while (k < pp && s[k] < s[k + 1]) {
                std::swap(s[k], s[k + 1]);
                if (wantV && k < n - 1) swapColumns(V, k, k + 1);
                if (wantU && k < m - 1) swapColumns(U, k, k + 1);
                ++k;
            }
            sweeps = 0;
            --p;
            break;
        }
        }
    }
    return true;
}

}  // namespace

float VtDenseMatrix::Column::dot(const Column& other) const {
    float sum = 0.0f;
    const std::int64_t stride = matrix->cols;
    // Elements are stored row by row, so a step down a column advances by the number of columns.
    // The row range of this column sets the length, and other must have at least as many rows from
    // its own start.
    const float* a = matrix->elements.data() + firstRow * stride + column;
    const float* b = other.matrix->elements.data() + other.firstRow * other.matrix->cols + other.column;
    for (std::int32_t r = firstRow; r < endRow; ++r) {
        sum += *a * *b;
        a += stride;
        b += other.matrix->cols;
    }
    return sum;
}

VtDenseMatrix::VtDenseMatrix(std::int64_t rowCount, std::int64_t colCount) {
    setZero(rowCount, colCount);
}

void VtDenseMatrix::setZero(std::int64_t rowCount, std::int64_t colCount) {
    elements.assign(elementCount(rowCount, colCount), 0.0f);
    rows = rowCount;
    cols = colCount;
}

VtSingularValueDecomposition::VtSingularValueDecomposition(const VtDenseMatrix& A, bool thinForm,
                                                           bool wantU, bool wantV)
    : thin(thinForm) {
    if (!consistentShape(A)) return;  // nothing to decompose: 0 x 0, not converged
    m = static_cast<std::int32_t>(A.rows);
    n = static_cast<std::int32_t>(A.cols);
    // The thin form keeps only the columns of U that can pair with a singular value: a 5 x 3
    // matrix gets a 5 x 3 U instead of 5 x 5.
    nu = thin ? std::min(m, n) : m;
    if (wantU) u.setZero(m, nu);
    if (wantV) v.setZero(n, n);

    if (m == 0 || n == 0) {
        // No singular values to find: zeros, and V spans the whole column space.
        s.assign(std::min(m + 1, n), 0.0f);
        if (wantV) setIdentity(v);
        converged = true;
        return;
    }

    // Non-finite input goes straight to the NaN fill below rather than through the iteration.
    if (allFinite(A.elements)) {
        if (thin && isNearIdentity(A)) {
            // Exact without iterating. A matrix with fewer rows than columns
            // has only m singular values: the others are 0, so that the rank
            // cannot exceed m.
            s.assign(n, 0.0f);
            for (int k = 0; k < std::min(m, n); ++k) s[k] = 1.0f;
            if (wantV) setIdentity(v);
            if (m < n) {
                if (wantU) setIdentity(u);
                if (wantV) {
                    for (int i = 0; i < m; ++i)
                        for (int j = 0; j < n; ++j) v(i, j) = A(i, j);
                }
            } else if (wantU) {
                // Here U has the shape of A, and with s all ones and V the identity the product is
                // A itself.
                u = A;
            }
            converged = true;
            return;
        }
        // Finite input can still overflow on the way, so the factors are checked too before the
        // result counts as converged.
        converged = decompose(A, *this, wantU, wantV) && allFinite(s) && (!wantU || allFinite(u.elements)) &&
                    (!wantV || allFinite(v.elements));
    }
    if (!converged) {
        s.assign(std::min(m + 1, n), kNaN);
        fillWith(u.elements, kNaN);
        fillWith(v.elements, kNaN);
    }
}

int VtSingularValueDecomposition::rank() const {
    if (!converged) return -1;
    if (s.isEmpty()) return 0;
    // Relative to s[0], which is the largest value since s is in descending order. For a 3 x 3
    // matrix with s[0] = 2 the tolerance is 6 * 2^-23, about 7.2e-7.
    const float tolerance = static_cast<float>(std::max(m, n)) * s[0] * kEps;
    int count = 0;
    for (float value : s) {
        if (value > tolerance) ++count;
    }
    return count;
}

bool VtPseudoInverse(VtDenseMatrix& out, const VtSingularValueDecomposition& svd, bool useTolerance) {
    const int m = svd.m;
    const int n = svd.n;
    out.setZero(n, m);
    const int values = std::min(n, svd.nu);
    // Both factors are needed, so a decomposition made without U or V is normally refused here
    // with NaN and false.
    const bool formed = svd.u.rows == m && svd.u.cols == svd.nu && svd.v.rows == n && svd.v.cols == n;
    if (!svd.converged || !formed) {
        fillWith(out.elements, kNaN);
        return false;
    }
    // The pseudo-inverse of a zero or empty matrix is zero, which setZero has already written.
    if (svd.rank() == 0) return true;

    const float tolerance = static_cast<float>(std::max(m, n)) * svd.s[0] * kEps;
    VtDArray<float> reciprocal(values, 0.0f);
    for (int k = 0; k < values; ++k) {
        const float value = svd.s[k];
        // Without the tolerance only exact zeros are dropped, so a tiny singular value contributes
        // a very large reciprocal.
        const bool zero = useTolerance ? std::fabs(value) < tolerance : value == 0.0f;
        if (!zero) reciprocal[k] = static_cast<float>(1.0 / static_cast<double>(value));
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            float sum = 0.0f;
            // Element (i, j) of V diag(reciprocal) U^T; dropped singular values have a zero
            // reciprocal and add nothing.
            for (int k = 0; k < values; ++k) sum += svd.v(i, k) * reciprocal[k] * svd.u(j, k);
            out(i, j) = sum;
        }
    }
    return true;
}
