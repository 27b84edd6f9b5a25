/*
 * Checks the double-precision 3x3 and 4x4 matrix routines: inverse and determinant, products with
 * matrices and points, transposes, comparison, element-wise arithmetic and printing. Elements are
 * listed row by row, and a translation sits in row 3, as suits row vectors. Expected values are
 * worked by hand or come from a second route to the same result, such as the inverse scaled by the
 * determinant for the adjugate. Several calls are repeated with the output laid over an input and
 * must give the same values.
 */
#include "math/matrix_d.h"

#include "math/point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

namespace {

VtMatrix4d diagonal4(double a, double b, double c, double d) {
    VtMatrix4d M;
    // The clear comes first: it writes the whole matrix, diagonal included, and would wipe the
    // four values.
    VtMatrix4dSetScalar(M, 0.0);
    M(0, 0) = a;
    M(1, 1) = b;
    M(2, 2) = c;
    M(3, 3) = d;
    return M;
}

// A rotation about an oblique axis with translation (1, 2, 3) in row 3.
VtMatrix4d rigidMotion() {
    const double c = std::cos(0.7), s = std::sin(0.7);
    VtMatrix4d Rz = {{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const double c2 = std::cos(-1.1), s2 = std::sin(-1.1);
    VtMatrix4d Rx = {{1, 0, 0, 0, 0, c2, s2, 0, 0, -s2, c2, 0, 0, 0, 0, 1}};
    VtMatrix4d M;
    VtMatrix4dMultiply(M, Rz, Rx);
    M(3, 0) = 1;
    M(3, 1) = 2;
    M(3, 2) = 3;
    return M;
}

// Not symmetric, no zero element, determinant 27.
const VtMatrix4d kGeneral = {{2, 1, 3, 1, 0.5, 4, 1, 2, 3, -1, 5, 1, 1, 2, -2, 3}};

void expectNear(const VtMatrix4d& A, const VtMatrix4d& B, double tolerance) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(A[k], B[k], tolerance) << "element " << k;
}

TEST(MatrixDTest, InverseOfIdentityAndDiagonal) {
    VtMatrix4d out;
    VtMatrix4dInverse(out, VtMatrix4dIdentity);
    EXPECT_TRUE(VtMatrix4dEqual(out, VtMatrix4dIdentity));

    VtMatrix4dInverse(out, diagonal4(2, 4, 5, 10));
    expectNear(out, diagonal4(0.5, 0.25, 0.2, 0.1), 1e-15);
}

TEST(MatrixDTest, InverseTimesMatrixIsIdentityInEveryForm) {
    // A rigid motion alone would let a shortcut pass that merely transposes the rotation; kGeneral
    // has no such structure.
    for (const VtMatrix4d& M : {rigidMotion(), kGeneral}) {
        VtMatrix4d inverse, product;
        VtMatrix4dInverse(inverse, M);
        VtMatrix4dMultiply(product, inverse, M);
        expectNear(product, VtMatrix4dIdentity, 1e-12);
        VtMatrix4dMultiply(product, M, inverse);
        expectNear(product, VtMatrix4dIdentity, 1e-12);

        // Into its own argument, and in place: the same values.
        VtMatrix4d aliased = M;
        // An inverse that wrote straight into its output would go on to read elements it had
        // already replaced.
        VtMatrix4dInverse(aliased, aliased);
        EXPECT_TRUE(VtMatrix4dEqual(aliased, inverse));
        VtMatrix4d inPlace = M;
        EXPECT_EQ(&VtMatrix4dInvert(inPlace), &inPlace);
        EXPECT_TRUE(VtMatrix4dEqual(inPlace, inverse));
    }
}

TEST(MatrixDTest, AdjugateIsDeterminantTimesInverse) {
    EXPECT_NEAR(VtMatrix4dDeterminant(kGeneral), 27.0, 1e-12);
    VtMatrix4d inverse;
    VtMatrix4dInverse(inverse, kGeneral);
    // The adjugate replaces its argument. Because kGeneral is not symmetric, a cofactor matrix
    // left untransposed would not match.
    VtMatrix4d adjugate = kGeneral;
    VtMatrix4dAdjugate(adjugate);
    VtMatrix4dScaleInPlace(inverse, 27.0);
    expectNear(adjugate, inverse, 1e-12);
}

TEST(MatrixDTest, SingularInverseIsNotValid) {
    VtMatrix4d singular = kGeneral;
    // Row 3 becomes twice row 0, so the determinant is 0, and exactly so: the elements are small
    // multiples of 0.5, whose products and sums do not round.
    for (int j = 0; j < 4; ++j) singular(3, j) = 2 * singular(0, j);
    VtMatrix4d out;
    VtMatrix4dInverse(out, singular);
    bool finite = true;
    // Uses isfinite rather than VtMatrix4dIsValid, which accepts infinity; one element that is
    // infinite or NaN is enough.
    for (int k = 0; k < 16; ++k) finite = finite && std::isfinite(out[k]);
    EXPECT_FALSE(finite);
}

TEST(MatrixDTest, MinorsAndSubdeterminantsAgreeOverBareArrayAndMatrix) {
    const int rows[3] = {0, 2, 3};
    const int cols[3] = {1, 2, 3};
    // Rows 0, 2, 3 and columns 1, 2, 3 of kGeneral: det [[1,3,1],[-1,5,1],[2,-2,3]] = 24.
    EXPECT_NEAR(VtMatrix4dSubdeterminant(kGeneral, rows, cols, 3), 24.0, 1e-12);
    EXPECT_EQ(VtMatrix4dSubdeterminant(kGeneral.m, rows, cols, 3),
              VtMatrix4dSubdeterminant(kGeneral, rows, cols, 3));
    // Size 1 is the element at the first listed row and column. Size 0 gives 0, not the 1 usual
    // for an empty determinant, so a cofactor expansion cannot build on it.
    EXPECT_EQ(VtMatrix4dSubdeterminant(kGeneral, rows, cols, 1), kGeneral(0, 1));
    EXPECT_EQ(VtMatrix4dSubdeterminant(kGeneral, rows, cols, 0), 0.0);

    // Dropping list positions 1 and 2 keeps rows 0, 3 and columns 1, 2:
    // det [[1,3],[2,-2]] = -8; the odd position sum negates it.
    EXPECT_NEAR(VtMatrix4dMinor(kGeneral, rows, cols, 1, 2, 3), -8.0, 1e-12);
    EXPECT_NEAR(VtMatrix4dSignedMinor(kGeneral.m, rows, cols, 1, 2, 3), 8.0, 1e-12);
    EXPECT_NEAR(VtMatrix4dSignedMinor(kGeneral, rows, cols, 1, 1, 3), VtMatrix4dMinor(kGeneral, rows, cols, 1, 1, 3),
                0.0);

    int kept[3] = {-1, -1, -1};
    const int src[4] = {7, 8, 9, 10};
    // The last argument is a position, not a value: position 2 holds 9, which is left out. The
    // output needs room for one entry less than the count.
    VtCopyIndicesExcept(kept, src, 4, 2);
    EXPECT_EQ(kept[0], 7);
    EXPECT_EQ(kept[1], 8);
    EXPECT_EQ(kept[2], 10);

    // Cofactor (1, 2): minus the determinant of kGeneral without row 1 and column 2.
    VtMatrix4d M = kGeneral;
    const int r[3] = {0, 2, 3};
    const int c[3] = {0, 1, 3};
    // The determinant is 2 * (-3 - 2) - 1 * (9 - 1) + 1 * (6 + 1) = -11, so the cofactor is 11.
    EXPECT_NEAR(VtMatrix4dCofactor(M, 1, 2), -VtMatrix4dSubdeterminant(M, r, c, 3), 1e-12);
}

TEST(MatrixDTest, TransformPointDividesByW) {
    VtMatrix4d M = VtMatrix4dIdentity;
    M(3, 0) = 10;
    M(3, 1) = 20;
    M(3, 2) = 30;
    struct Case {
        double m33;
        VtPoint expected;
    };
    for (const Case& c : {Case{1, {11, 22, 33}}, Case{2, {5.5f, 11, 16.5f}}}) {
        // With M(3, 3) = 2 the sums 11, 22, 33 come with w = 2 and are halved. The point is both
        // input and output.
        M(3, 3) = c.m33;
        VtPoint p = {1, 2, 3};
        VtMatrix4dTransformPoint(p, p, M);
        EXPECT_FLOAT_EQ(p.x, c.expected.x);
        EXPECT_FLOAT_EQ(p.y, c.expected.y);
        EXPECT_FLOAT_EQ(p.z, c.expected.z);
    }

    // The column form reads the translation from the fourth column.
    VtMatrix4d T;
    // M still has 2 in its corner from the last loop pass, so the halved values are expected
    // again.
    VtMatrix4dTranspose(T, M);
    VtPoint q = {1, 2, 3};
    VtMatrix4dTransformPointColumn(q, T, q);
    EXPECT_FLOAT_EQ(q.x, 5.5f);
    EXPECT_FLOAT_EQ(q.y, 11.0f);
    EXPECT_FLOAT_EQ(q.z, 16.5f);
}

TEST(MatrixDTest, RowAndColumnVectorProductsDiffer) {
    const VtMatrix3d M = {{1, 2, 3, 4, 5, 6, 7, 8, 10}};
    VtPoint v = {1, 0, -1};
    VtPoint row, column;
    // v = (1, 0, -1) gives row 0 minus row 2 in the row form, starting 1 - 7 = -6, and column 0
    // minus column 2 in the column form, starting 1 - 3 = -2.
    VtMatrix3dVectorTimes(row, v, M);
    VtMatrix3dTimesVector(column, M, v);
    EXPECT_EQ(row.x, -6.0f);
    EXPECT_EQ(row.y, -6.0f);
    EXPECT_EQ(row.z, -7.0f);
    EXPECT_EQ(column.x, -2.0f);
    EXPECT_EQ(column.y, -2.0f);
    EXPECT_EQ(column.z, -3.0f);

    const double v4[4] = {1, 0, 0, 2};
    double r4[4], c4[4];
    VtMatrix4dVectorTimes(r4, v4, kGeneral);
    VtMatrix4dTimesVector(c4, kGeneral, v4);
    // Here the row form is row 0 + 2 * row 3, starting 2 + 2 * 1 = 4, and the column form is
    // column 0 + 2 * column 3.
    const double rowExpected[4] = {4, 5, -1, 7};
    const double colExpected[4] = {4, 4.5, 5, 7};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r4[k], rowExpected[k]) << k;
        EXPECT_EQ(c4[k], colExpected[k]) << k;
    }
    // Into the input vector itself.
    double w4[4] = {1, 0, 0, 2};
    VtMatrix4dVectorTimes(w4, w4, kGeneral);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w4[k], rowExpected[k]) << k;
}

TEST(MatrixDTest, ProductsAndTransposesMayWriteOverAnInput) {
    const VtMatrix3d A = {{1, 2, 3, 4, 5, 6, 7, 8, 10}};
    const VtMatrix3d B = {{0, 1, 0, -1, 0, 2, 3, 0, 1}};
    VtMatrix3d expected;
    VtMatrix3dMultiply(expected, A, B);
    EXPECT_EQ(expected(0, 0), 7.0);  // 1*0 + 2*-1 + 3*3
    VtMatrix3d aliased = A;
    VtMatrix3dMultiply(aliased, aliased, B);
    EXPECT_TRUE(VtMatrix3dEqual(aliased, expected));

    VtMatrix3d t = A;
    VtMatrix3dTranspose(t, t);
    VtMatrix3d u = A;
    VtMatrix3dTransposeInPlace(u);
    EXPECT_TRUE(VtMatrix3dEqual(t, u));
    // Two transposes that agree could still both do nothing; A(2, 0) = 7 turning up at (0, 2)
    // settles it.
    EXPECT_EQ(t(0, 2), 7.0);
    EXPECT_EQ(t(2, 0), 3.0);

    VtMatrix4d p = kGeneral, q;
    VtMatrix4dMultiply(q, kGeneral, kGeneral);
    VtMatrix4dMultiply(p, p, p);
    EXPECT_TRUE(VtMatrix4dEqual(p, q));
    VtMatrix4d r = kGeneral;
    VtMatrix4dTransposeInPlace(r);
    VtMatrix4dTranspose(q, kGeneral);
    EXPECT_TRUE(VtMatrix4dEqual(r, q));
}

TEST(MatrixDTest, RotationPartMovesBetween3x3And4x4) {
    VtMatrix4d M = kGeneral;
    VtMatrix3d R;
    // The output is the second argument here, unlike the inverse, multiply and transpose calls,
    // which write to their first.
    VtMatrix4dGetRotation(M, R);
    const VtMatrix3d converted = M;
    EXPECT_TRUE(VtMatrix3dEqual(R, converted));
    EXPECT_EQ(R(2, 1), kGeneral(2, 1));

    const VtMatrix3d S = {{9, 8, 7, 6, 5, 4, 3, 2, 1}};
    // Assigning a 3x3 replaces just the upper-left block; row 3 and column 3 keep their old
    // values.
    M = S;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(M(i, j), (i < 3 && j < 3) ? S(i, j) : kGeneral(i, j)) << i << "," << j;
        }
    }
}

TEST(MatrixDTest, NaNMakesMatricesUnequalAndInvalid) {
    VtMatrix3d M = VtMatrix3dIdentity;
    EXPECT_TRUE(VtMatrix3dIsValid(M));
    EXPECT_TRUE(VtMatrix3dEqual(M, M));
    // NaN differs from itself under ==, so a single one makes a matrix unequal even to itself.
    M(1, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(VtMatrix3dEqual(M, M));
    EXPECT_FALSE(VtMatrix3dIsValid(M));

    VtMatrix4d N = VtMatrix4dIdentity;
    N(3, 0) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(VtMatrix4dEqual(N, N));
    EXPECT_FALSE(VtMatrix4dIsValid(N));
    // Infinity is not NaN.
    N(3, 0) = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(VtMatrix4dIsValid(N));
}

TEST(MatrixDTest, ScalarAndDiagonalSetters) {
    VtMatrix3d M = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    VtMatrix3dSetDiagonal(M, 0.5);
    const VtMatrix3d diag = {{0.5, 2, 3, 4, 0.5, 6, 7, 8, 0.5}};
    EXPECT_TRUE(VtMatrix3dEqual(M, diag));
    EXPECT_EQ(&VtMatrix3dScalar(M, 3), &M);
    const VtMatrix3d scalar = {{3, 0, 0, 0, 3, 0, 0, 0, 3}};
    EXPECT_TRUE(VtMatrix3dEqual(M, scalar));

    VtMatrix4d N = kGeneral;
    VtMatrix4dSetDiagonal(N, 7);
    EXPECT_EQ(N(2, 2), 7.0);
    EXPECT_EQ(N(2, 3), kGeneral(2, 3));
    VtMatrix4dSetScalar(N, 1.0);
    EXPECT_TRUE(VtMatrix4dEqual(N, VtMatrix4dIdentity));
}

TEST(MatrixDTest, ElementWiseArithmetic) {
    const VtMatrix3d A = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    VtMatrix3d out;
    VtMatrix3dAdd(out, A, VtMatrix3dIdentity);
    EXPECT_EQ(out(1, 1), 6.0);
    VtMatrix3dSubtract(out, out, A);
    EXPECT_TRUE(VtMatrix3dEqual(out, VtMatrix3dIdentity));
    VtMatrix3dAddScalar(out, A, 0.5);
    EXPECT_EQ(out(0, 2), 3.5);
    VtMatrix3dSubtractScalar(out, A, 0.5);
    EXPECT_EQ(out(2, 0), 6.5);
    VtMatrix3dScaled(out, A, -2);
    EXPECT_EQ(out(2, 2), -18.0);
    // out is -2 A at this point; adding A gives -A and the factor -1 gives A back, exactly, as
    // small integers do not round.
    VtMatrix3dAddInPlace(out, A);
    VtMatrix3dScaleInPlace(out, -1);
    EXPECT_TRUE(VtMatrix3dEqual(out, A));

    VtMatrix4d N;
    VtMatrix4dAdd(N, kGeneral, VtMatrix4dIdentity);
    VtMatrix4dSubtract(N, N, kGeneral);
    EXPECT_TRUE(VtMatrix4dEqual(N, VtMatrix4dIdentity));
    VtMatrix4dAddScalar(N, kGeneral, 1.5);
    EXPECT_EQ(N(3, 2), -0.5);
}

TEST(MatrixDTest, AngleFromSineClampsAndUsesCosineSign) {
    struct Case {
        double sine;
        double cosine;
        double expected;
    };
    const double pi = std::numbers::pi;
    // The sine is first limited to [-1, 1], so 1.5 gives pi/2 and not NaN. Of the cosine just the
    // sign counts: 0.5 with 0.8, not a unit pair, still gives pi/6, and a negative cosine gives pi
    // - pi/6 = 5 pi/6.
    const Case cases[] = {
        {1.5, 0.2, pi / 2}, {-3.0, 1.0, -pi / 2}, {0.0, -1.0, pi}, {0.5, 0.8, pi / 6}, {0.5, -0.8, 5 * pi / 6},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(VtAngleFromSine(c.sine, c.cosine), c.expected, 1e-15) << c.sine << "," << c.cosine;
    }
}

TEST(MatrixDTest, PrintWritesFixedWidthRows) {
    std::ostringstream out;
    VtMatrix3dPrint(VtMatrix3dIdentity, out);
    const std::string one = "             1  ";
    const std::string zero = "             0  ";
    EXPECT_EQ(out.str(), "[\n[" + one + zero + zero + "]\n [" + zero + one + zero + "]\n [" + zero + zero + one +
                             "]\n]");

    std::ostringstream out4;
    VtMatrix4dPrint(VtMatrix4dIdentity, out4);
    const std::string row0 = "[" + one + zero + zero + zero + "]";
    EXPECT_EQ(out4.str().substr(0, 2 + row0.size() + 2), "[\n" + row0 + "\n ");
    // Two characters open the text, four rows of equal length follow with a line break and a space
    // between them, and two characters close it.
    EXPECT_EQ(out4.str().size(), 2 + 4 * row0.size() + 3 * 2 + 2);
}

TEST(MatrixDTest, WriteFixedRestoresStreamFormat) {
    std::ostringstream out;
    out.precision(3);
    out << std::scientific;
    VtWriteFixed(out, 2, 3.14159);
    out << ' ';
    VtWriteFixed(out, 4, 2.5f);
    // In fixed notation this would print as 1234.500, so the text shows that notation and
    // precision are back. 1234.5 lies midway between 1.234e+03 and 1.235e+03, and the even digit
    // is expected.
    out << ' ' << 1234.5;
    EXPECT_EQ(out.str(), "3.14 2.5000 1.234e+03");
    EXPECT_EQ(out.precision(), 3);
}

}  // namespace
