/*
 * Exercises a single-precision singular value decomposition and the pseudoinverse computed from
 * it. The helpers build small matrices and measure how far the results are from orthonormal
 * factors and from the input. A test typically constructs a decomposition, reads its converged
 * flag, then inspects s, u, v and rank(), and some pass the finished object on to VtPseudoInverse.
 * Hand-worked inputs are compared with known values, while pseudo-random ones are judged by the
 * measured errors. Failed decompositions are covered too: they must stay recognisable through
 * converged, a rank of -1 and, for non-finite input, NaN-filled results.
 */
#include "math/svd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Values are given row by row, so the entry at (i, j) is values[i * cols + j]. The list must hold
// at least rows * cols numbers, because the copy indexes it unchecked.
VtDenseMatrix makeMatrix(int rows, int cols, const std::vector<float>& values) {
    VtDenseMatrix A(rows, cols);
    for (int k = 0; k < rows * cols; ++k) A.elements[k] = values[k];
    return A;
}

// Entries in [-1, 1) from a fixed linear congruential sequence.
VtDenseMatrix pseudoRandom(int rows, int cols, std::uint32_t seed) {
    VtDenseMatrix A(rows, cols);
    for (int k = 0; k < rows * cols; ++k) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same matrix on each
        // run.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 maps them to [0,
        // 2), and subtracting 1 gives [-1, 1).
        A.elements[k] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return A;
}

// Largest deviation of the columns of M (the first count) from orthonormality.
float orthonormalityError(const VtDenseMatrix& M, int count) {
    float worst = 0;
    for (int a = 0; a < count; ++a) {
        for (int b = 0; b < count; ++b) {
            // A column dotted with itself should give 1 and with another column 0. A count of zero
            // skips the loops and returns 0.
            float dot = M.column(a, 0, static_cast<int>(M.rows)).dot(M.column(b, 0, static_cast<int>(M.rows)));
            worst = std::fmax(worst, std::fabs(dot - (a == b ? 1.0f : 0.0f)));
        }
    }
    return worst;
}

// Largest |A - U diag(s) V^T| over the first `values` singular triples.
float reconstructionError(const VtDenseMatrix& A, const VtSingularValueDecomposition& d, int values) {
    float worst = 0;
    for (int i = 0; i < A.rows; ++i) {
        for (int j = 0; j < A.cols; ++j) {
            float sum = 0;
            // The caller passes min(rows, cols) rather than s.count(). A thin 3x5 case has four
            // entries in s but three columns in u, so k = 3 would lie outside u.
            for (int k = 0; k < values; ++k) sum += d.u(i, k) * d.s[k] * d.v(j, k);
            worst = std::fmax(worst, std::fabs(sum - A(i, j)));
        }
    }
    return worst;
}

VtDenseMatrix product(const VtDenseMatrix& A, const VtDenseMatrix& B) {
    VtDenseMatrix C(A.rows, B.cols);
    // The sums accumulate straight into C, which relies on a newly constructed matrix being zero.
    // A.cols must equal B.rows.
    for (int i = 0; i < A.rows; ++i)
        for (int j = 0; j < B.cols; ++j)
            for (int k = 0; k < A.cols; ++k) C(i, j) += A(i, k) * B(k, j);
    return C;
}

// An empty array also passes, so a size check beside this call is what proves that values were
// written.
bool allNaN(const VtDArray<float>& values) {
    for (float x : values) {
        if (!std::isnan(x)) return false;
    }
    return true;
}

TEST(SvdTest, ThinIdentityTakesTheExactShortcut) {
    const VtDenseMatrix I = makeMatrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    VtSingularValueDecomposition d(I, true, true, true);
    ASSERT_TRUE(d.converged);
    ASSERT_EQ(d.s.count(), 3);
    // Exact equality is intended here: the shortcut must return the input untouched, with no
    // rounding from iteration.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d.s[k], 1.0f);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(d.u.elements[k], I.elements[k]);
        EXPECT_EQ(d.v.elements[k], I.elements[k]);
    }
    EXPECT_EQ(d.rank(), 3);
}

TEST(SvdTest, WideNearIdentityHasRankOfItsRows) {
    // [I 0] with a perturbation below 1e-6: only two singular values exist.
    const VtDenseMatrix A = makeMatrix(2, 3, {1, 0, 5e-7f, 0, 1, 0});
    VtSingularValueDecomposition d(A, true, true, true);
    ASSERT_TRUE(d.converged);
    EXPECT_EQ(d.rank(), 2);
    EXPECT_EQ(d.s[0], 1.0f);
    EXPECT_EQ(d.s[1], 1.0f);
    // s has min(rows + 1, cols) entries, here min(3, 3) = 3, so a third slot exists although two
    // rows allow just two nonzero values. It must be zero and not add to the rank.
    EXPECT_EQ(d.s[2], 0.0f);
    EXPECT_EQ(d.v(0, 2), 5e-7f);  // first rows of V are A
    EXPECT_EQ(d.u.rows, 2);
    EXPECT_EQ(d.u.cols, 2);
}

TEST(SvdTest, DiagonalMatrixGivesSortedValuesAndUnitVectors) {
    const VtDenseMatrix A = makeMatrix(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2});
    for (bool thin : {true, false}) {
        VtSingularValueDecomposition d(A, thin, true, true);
        ASSERT_TRUE(d.converged);
        const float expected[3] = {3, 2, 1};
        // axis[k] is the diagonal position that the k-th largest value came from: 3 sits at 0, 2
        // at 2 and 1 at 1.
        const int axis[3] = {0, 2, 1};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(d.s[k], expected[k], 1e-6f) << k;
            for (int i = 0; i < 3; ++i) {
                // A singular vector pair may be negated together without changing the product, so
                // magnitudes are compared here. The reconstruction check below catches signs that
                // disagree between u and v.
                EXPECT_NEAR(std::fabs(d.u(i, k)), i == axis[k] ? 1.0f : 0.0f, 1e-6f) << i << "," << k;
                EXPECT_NEAR(std::fabs(d.v(i, k)), i == axis[k] ? 1.0f : 0.0f, 1e-6f) << i << "," << k;
            }
        }
        EXPECT_LT(reconstructionError(A, d, 3), 1e-5f);
    }
}

TEST(SvdTest, DecomposesEveryShapeIntoOrthonormalFactors) {
    struct Case {
        int rows;
        int cols;
        bool thin;
    };
    const Case cases[] = {
        {4, 3, true}, {4, 3, false}, {3, 5, true}, {3, 5, false}, {5, 5, true},
        {1, 4, true}, {4, 1, false}, {2, 3, false}, {6, 2, true}, {7, 7, false},
    };
    std::uint32_t seed = 17;
    for (const Case& c : cases) {
        const VtDenseMatrix A = pseudoRandom(c.rows, c.cols, seed++);
        VtSingularValueDecomposition d(A, c.thin, true, true);
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << (c.thin ? " thin" : " full"));
        ASSERT_TRUE(d.converged);
        // A thin u keeps min(rows, cols) columns, while a full one is square. For 4x3 that means
        // three columns against four.
        const int nu = c.thin ? std::min(c.rows, c.cols) : c.rows;
        EXPECT_EQ(d.nu, nu);
        EXPECT_EQ(d.u.rows, c.rows);
        EXPECT_EQ(d.u.cols, nu);
        EXPECT_EQ(d.v.rows, c.cols);
        EXPECT_EQ(d.v.cols, c.cols);
        // Wide shapes get one extra value: 3x5 gives min(4, 5) = 4, whereas 4x3 gives min(5, 3) =
        // 3.
        EXPECT_EQ(d.s.count(), std::min(c.rows + 1, c.cols));
        for (int k = 0; k + 1 < d.s.count(); ++k) EXPECT_GE(d.s[k], d.s[k + 1]);
        for (int k = 0; k < d.s.count(); ++k) EXPECT_GE(d.s[k], 0.0f);
        EXPECT_LT(orthonormalityError(d.u, nu), 1e-5f);
        EXPECT_LT(orthonormalityError(d.v, c.cols), 1e-5f);
        EXPECT_LT(reconstructionError(A, d, std::min(c.rows, c.cols)), 1e-5f);
        EXPECT_EQ(d.rank(), std::min(c.rows, c.cols));
    }
}

TEST(SvdTest, ValuesDoNotDependOnWhichVectorsAreFormed) {
    const VtDenseMatrix A = pseudoRandom(5, 4, 99);
    VtSingularValueDecomposition both(A, true, true, true);
    struct Case {
        bool wantU;
        bool wantV;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        VtSingularValueDecomposition d(A, true, c.wantU, c.wantV);
        ASSERT_TRUE(d.converged);
        // For a thin 5x4 input u holds 5 * 4 = 20 elements and v holds 4 * 4 = 16. A factor that
        // was not requested stays empty.
        EXPECT_EQ(d.u.elements.count(), c.wantU ? 20 : 0);
        EXPECT_EQ(d.v.elements.count(), c.wantV ? 16 : 0);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(d.s[k], both.s[k], 1e-6f) << c.wantU << c.wantV << k;
    }
    VtSingularValueDecomposition noU(A, true, false, true);
    VtDenseMatrix out;
    // Without u the pseudoinverse cannot be formed, yet the output still takes the transposed
    // shape, 4x5, and is filled with NaN.
    EXPECT_FALSE(VtPseudoInverse(out, noU, true));
    EXPECT_EQ(out.rows, 4);
    EXPECT_EQ(out.cols, 5);
    EXPECT_TRUE(allNaN(out.elements));
}

TEST(SvdTest, RankOneMatrixPseudoInverseIsScaledTranspose) {
    const VtDenseMatrix A = makeMatrix(3, 2, {1, 2, 1, 2, 1, 2});
    VtSingularValueDecomposition d(A, true, true, true);
    ASSERT_TRUE(d.converged);
    EXPECT_EQ(d.rank(), 1);
    // The matrix is the column (1, 1, 1) times the row (1, 2), so its one nonzero singular value
    // is sqrt(3) * sqrt(5) = sqrt(15). Dividing the transpose by its square, 15, gives the
    // pseudoinverse checked below.
    EXPECT_NEAR(d.s[0], std::sqrt(15.0f), 1e-5f);
    VtDenseMatrix pinv;
    ASSERT_TRUE(VtPseudoInverse(pinv, d, true));
    ASSERT_EQ(pinv.rows, 2);
    ASSERT_EQ(pinv.cols, 3);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(pinv(i, j), A(j, i) / 15.0f, 1e-6f) << i << "," << j;
}

TEST(SvdTest, PseudoInverseSatisfiesPenroseConditions) {
    for (const VtDenseMatrix& A : {pseudoRandom(4, 4, 5), pseudoRandom(6, 3, 6), pseudoRandom(2, 5, 7)}) {
        VtSingularValueDecomposition d(A, true, true, true);
        VtDenseMatrix P;
        ASSERT_TRUE(VtPseudoInverse(P, d, false));
        const VtDenseMatrix APA = product(product(A, P), A);
        const VtDenseMatrix PAP = product(product(P, A), P);
        for (int k = 0; k < A.elements.count(); ++k) EXPECT_NEAR(APA.elements[k], A.elements[k], 1e-4f);
        // P is built from reciprocals of singular values, so small ones enlarge its entries and
        // their rounding errors. The bound is therefore looser than for APA.
        for (int k = 0; k < P.elements.count(); ++k) EXPECT_NEAR(PAP.elements[k], P.elements[k], 1e-3f);
    }
}

TEST(SvdTest, ZeroMatrixHasRankZeroAndZeroPseudoInverse) {
    const VtDenseMatrix Z(3, 2);
    VtSingularValueDecomposition d(Z, true, true, true);
    ASSERT_TRUE(d.converged);
    EXPECT_EQ(d.rank(), 0);
    // Zero singular values must be skipped with the tolerance off as well, since their reciprocals
    // would be infinite.
    for (bool tolerance : {true, false}) {
        VtDenseMatrix pinv;
        ASSERT_TRUE(VtPseudoInverse(pinv, d, tolerance));
        ASSERT_EQ(pinv.elements.count(), 6);
        for (float x : pinv.elements) EXPECT_EQ(x, 0.0f);
    }
}

TEST(SvdTest, NonFiniteInputFailsInsteadOfSweepingForever) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1e30 is finite, but its square overflows the column norm.
    for (float bad : {nan, inf, -inf, 1e30f}) {
        VtDenseMatrix A = pseudoRandom(4, 3, 3);
        // One bad entry must spoil the whole result, not just its own column.
        A(2, 1) = bad;
        for (bool thin : {true, false}) {
            VtSingularValueDecomposition d(A, thin, true, true);
            SCOPED_TRACE(testing::Message() << bad << (thin ? " thin" : " full"));
            EXPECT_FALSE(d.converged);
            EXPECT_EQ(d.s.count(), 3);
            EXPECT_TRUE(allNaN(d.s));
            EXPECT_TRUE(allNaN(d.u.elements));
            EXPECT_TRUE(allNaN(d.v.elements));
            // -1 marks a failed decomposition and keeps it distinct from the valid rank 0 of a
            // zero matrix.
            EXPECT_EQ(d.rank(), -1);
            VtDenseMatrix pinv;
            EXPECT_FALSE(VtPseudoInverse(pinv, d, true));
            EXPECT_TRUE(allNaN(pinv.elements));
        }
    }
}

TEST(SvdTest, InconsistentMatrixIsNotDecomposed) {
    VtDenseMatrix A(2, 2);
    // The element array still has 4 entries while rows * cols is now 6. Such input yields an empty
    // s, unlike non-finite input, which yields a NaN-filled s of normal length.
    A.rows = 3;  // claims more rows than it holds
    VtSingularValueDecomposition d(A, true, true, true);
    EXPECT_FALSE(d.converged);
    EXPECT_EQ(d.s.count(), 0);
    EXPECT_EQ(d.rank(), -1);
}

TEST(SvdTest, ZeroDimensionGivesNoSingularValues) {
    struct Case {
        int rows;
        int cols;
        int values;
    };
    // The value count follows min(rows + 1, cols): 0x3 gives 1, while 3x0 and 0x0 give 0.
    for (const Case& c : {Case{0, 3, 1}, Case{3, 0, 0}, Case{0, 0, 0}}) {
        VtSingularValueDecomposition d(VtDenseMatrix(c.rows, c.cols), false, true, true);
        ASSERT_TRUE(d.converged);
        EXPECT_EQ(d.s.count(), c.values);
        for (float x : d.s) EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(d.rank(), 0);
        // Even with no rows, v must be a complete orthonormal 3x3 basis. With no columns the
        // helper has nothing to compare and returns 0.
        EXPECT_LT(orthonormalityError(d.v, c.cols), 1e-7f);
        VtDenseMatrix pinv;
        EXPECT_TRUE(VtPseudoInverse(pinv, d, true));
        EXPECT_EQ(pinv.rows, c.cols);
        EXPECT_EQ(pinv.cols, c.rows);
    }
}

TEST(SvdTest, ColumnDotRunsOverThisViewFromBothFirstRows) {
    const VtDenseMatrix A = makeMatrix(3, 2, {1, 2, 3, 4, 5, 6});
    // Rows 1-2 of column 0 (3, 5) against rows 0-1 of column 1 (2, 4).
    EXPECT_EQ(A.column(0, 1, 3).dot(A.column(1, 0, 3)), 26.0f);
    // Rows 2 to 2 form an empty view, so the sum has no terms.
    EXPECT_EQ(A.column(1, 2, 2).dot(A.column(0, 0, 3)), 0.0f);
}

}  // namespace
