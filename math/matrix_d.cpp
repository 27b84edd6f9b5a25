/*
 * Implements double-precision 3x3 and 4x4 matrices stored row by row, with products, transposes,
 * point transforms, determinants, inverses and printing. Functions that mix elements from
 * different positions compute into locals first, so the output may be one of the inputs; the
 * elementwise ones need no such step. Determinants, minors and cofactors all end in
 * laplaceDeterminant, driven by lists of row and column indices, and the inverse and adjugate are
 * built from those cofactors. Points are single precision and are widened to double for the
 * arithmetic, then rounded once on output.
 */
#include "math/matrix_d.h"

#include "math/laplace_determinant.h"
#include "math/point.h"

#include <cmath>
#include <iomanip>
#include <numbers>
#include <ostream>
#include <utility>

const VtMatrix3d VtMatrix3dIdentity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
const VtMatrix4d VtMatrix4dIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

namespace {

// The rows of an n x n matrix, each "[" then 14-wide values followed by two
// blanks, then "]"; rows joined by "\n ", the whole in "[\n" ... "\n]".
void printRows(const double* values, int n, std::ostream& out) {
    out << "[\n";
    for (int i = 0; i < n; ++i) {
        if (i > 0) out << "\n ";
        out << "[";
        // The width lasts for one insertion only, so it is set again for each value. Precision and
        // number format are whatever the caller left on the stream, and a value longer than 14
        // characters is printed in full and breaks the column alignment.
        for (int j = 0; j < n; ++j) out << std::setw(14) << values[n * i + j] << "  ";
        out << "]";
        out.flush();
    }
    out << "\n]";
    out.flush();
}

// Infinities do not count, so a matrix holding one still passes the IsValid functions.
bool anyNaN(const double* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (std::isnan(values[i])) return true;
    }
    return false;
}

// Exact comparison without tolerance: 0.0 equals -0.0, and a NaN makes the result false even when
// a and b are the same array.
bool allEqual(const double* a, const double* b, int count) {
    for (int i = 0; i < count; ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// The sixteen signed minors of the transpose of M, all taken before anything
// is written, each divided by divisor, into out (out may hold M). The signed
// minors of M^T form the adjugate of M; a divisor of 1 leaves them exact.
void adjugateOver(double* out, const VtMatrix4d& M, double divisor) {
    VtMatrix4d t;
    // Cofactor (i, j) of the transpose is cofactor (j, i) of M, which is the adjugate's element
    // (i, j).
    VtMatrix4dTranspose(t, M);
    double result[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) result[4 * i + j] = VtMatrix4dCofactor(t, i, j) / divisor;
    for (int k = 0; k < 16; ++k) out[k] = result[k];
}

template <typename T>
std::ostream& writeFixed(std::ostream& out, int decimals, T value) {
    // std::fixed and the precision would otherwise stay on the caller's stream, so both are saved
    // and put back. A width set by the caller still applies to the value. With three decimals 2.5
    // prints as 2.500.
    const std::streamsize precision = out.precision();
    const std::ios_base::fmtflags flags = out.flags();
    out << std::fixed << std::setprecision(decimals) << value;
    out.precision(precision);
    out.flags(flags);
    return out;
}

}  // namespace

VtMatrix4d::operator VtMatrix3d() const {
    VtMatrix3d R;
    VtMatrix4dGetRotation(*this, R);
    return R;
}

// Overwrites only the upper-left 3x3 block. Translation and the rest of the last row and column
// keep their old values, so the matrix must already be initialised.
VtMatrix4d& VtMatrix4d::operator=(const VtMatrix3d& R) {
    VtMatrix4dSetRotation(*this, R);
    return *this;
}

// --- 3x3 --------------------------------------------------------------------

void VtMatrix3dCopy(VtMatrix3d& dst, const VtMatrix3d& src) {
    for (int k = 0; k < 9; ++k) dst.m[k] = src.m[k];
}

void VtMatrix3dSetScalar(VtMatrix3d& M, double s) {
    for (int k = 0; k < 9; ++k) M.m[k] = 0.0;
    M.m[0] = M.m[4] = M.m[8] = s;
}

VtMatrix3d& VtMatrix3dScalar(VtMatrix3d& M, double s) {
    VtMatrix3dSetScalar(M, s);
    return M;
}

// Leaves the six other elements alone, whereas VtMatrix3dSetScalar clears them first.
void VtMatrix3dSetDiagonal(VtMatrix3d& M, double s) {
    M.m[0] = M.m[4] = M.m[8] = s;
}

// In VtMatrix3dVectorTimes the product applies A first and then B; in VtMatrix3dTimesVector it
// applies B first.
void VtMatrix3dMultiply(VtMatrix3d& out, const VtMatrix3d& A, const VtMatrix3d& B) {
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = A.m[3 * i] * B.m[j] + A.m[3 * i + 1] * B.m[3 + j] + A.m[3 * i + 2] * B.m[6 + j];
    for (int k = 0; k < 9; ++k) out.m[k] = r[k];
}

void VtMatrix3dScaled(VtMatrix3d& out, const VtMatrix3d& A, double s) {
    for (int k = 0; k < 9; ++k) out.m[k] = s * A.m[k];
}

VtMatrix3d& VtMatrix3dScaleInPlace(VtMatrix3d& M, double s) {
    for (int k = 0; k < 9; ++k) M.m[k] *= s;
    return M;
}

void VtMatrix3dAdd(VtMatrix3d& out, const VtMatrix3d& A, const VtMatrix3d& B) {
    for (int k = 0; k < 9; ++k) out.m[k] = A.m[k] + B.m[k];
}

void VtMatrix3dSubtract(VtMatrix3d& out, const VtMatrix3d& A, const VtMatrix3d& B) {
    for (int k = 0; k < 9; ++k) out.m[k] = A.m[k] - B.m[k];
}

void VtMatrix3dAddInPlace(VtMatrix3d& M, const VtMatrix3d& A) {
    for (int k = 0; k < 9; ++k) M.m[k] += A.m[k];
}

// Adds s to all nine elements, not just to the diagonal, so this is not A + s I.
void VtMatrix3dAddScalar(VtMatrix3d& out, const VtMatrix3d& A, double s) {
    for (int k = 0; k < 9; ++k) out.m[k] = A.m[k] + s;
}

void VtMatrix3dSubtractScalar(VtMatrix3d& out, const VtMatrix3d& A, double s) {
    for (int k = 0; k < 9; ++k) out.m[k] = A.m[k] - s;
}

// Treats v as a row vector, which equals VtMatrix3dTimesVector with the transposed matrix. The
// components are copied before the first write because out may be v.
void VtMatrix3dVectorTimes(VtPoint& out, const VtPoint& v, const VtMatrix3d& M) {
    const double x = v.x, y = v.y, z = v.z;
    out.x = static_cast<float>(x * M.m[0] + y * M.m[3] + z * M.m[6]);
    out.y = static_cast<float>(x * M.m[1] + y * M.m[4] + z * M.m[7]);
    out.z = static_cast<float>(x * M.m[2] + y * M.m[5] + z * M.m[8]);
}

void VtMatrix3dTimesVector(VtPoint& out, const VtMatrix3d& M, const VtPoint& v) {
    const double x = v.x, y = v.y, z = v.z;
    out.x = static_cast<float>(M.m[0] * x + M.m[1] * y + M.m[2] * z);
    out.y = static_cast<float>(M.m[3] * x + M.m[4] * y + M.m[5] * z);
    out.z = static_cast<float>(M.m[6] * x + M.m[7] * y + M.m[8] * z);
}

void VtMatrix3dTranspose(VtMatrix3d& dst, const VtMatrix3d& src) {
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = src.m[3 * j + i];
    for (int k = 0; k < 9; ++k) dst.m[k] = r[k];
}

// Swaps the three pairs mirrored across the diagonal; elements 0, 4 and 8 stay in place.
VtMatrix3d& VtMatrix3dTransposeInPlace(VtMatrix3d& M) {
    std::swap(M.m[1], M.m[3]);
    std::swap(M.m[2], M.m[6]);
    std::swap(M.m[5], M.m[7]);
    return M;
}

bool VtMatrix3dEqual(const VtMatrix3d& A, const VtMatrix3d& B) {
    return allEqual(A.m, B.m, 9);
}

bool VtMatrix3dIsValid(const VtMatrix3d& M) {
    return !anyNaN(M.m, 9);
}

void VtMatrix3dPrint(const VtMatrix3d& M, std::ostream& out) {
    printRows(M.m, 3, out);
}

// --- 4x4 --------------------------------------------------------------------

void VtMatrix4dCopy(VtMatrix4d& dst, const VtMatrix4d& src) {
    for (int k = 0; k < 16; ++k) dst.m[k] = src.m[k];
}

void VtVector4dCopy(double* dst, const double* src) {
    for (int k = 0; k < 4; ++k) dst[k] = src[k];
}

VtMatrix4d& VtMatrix4dSetScalar(VtMatrix4d& M, double s) {
    for (int k = 0; k < 16; ++k) M.m[k] = 0.0;
    VtMatrix4dSetDiagonal(M, s);
    return M;
}

// Element 15 is set too. A matrix made by VtMatrix4dSetScalar with s = 2 therefore does not scale
// points: VtMatrix4dTransformPoint turns x = 1 into 2 and divides it by w = 2.
void VtMatrix4dSetDiagonal(VtMatrix4d& M, double s) {
    M.m[0] = M.m[5] = M.m[10] = M.m[15] = s;
}

void VtMatrix4dMultiply(VtMatrix4d& out, const VtMatrix4d& A, const VtMatrix4d& B) {
    double r[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += A.m[4 * i + k] * B.m[4 * k + j];
            r[4 * i + j] = sum;
        }
    }
    for (int k = 0; k < 16; ++k) out.m[k] = r[k];
}

void VtMatrix4dAdd(VtMatrix4d& out, const VtMatrix4d& A, const VtMatrix4d& B) {
    for (int k = 0; k < 16; ++k) out.m[k] = A.m[k] + B.m[k];
}

void VtMatrix4dSubtract(VtMatrix4d& out, const VtMatrix4d& A, const VtMatrix4d& B) {
    for (int k = 0; k < 16; ++k) out.m[k] = A.m[k] - B.m[k];
}

void VtMatrix4dAddScalar(VtMatrix4d& out, const VtMatrix4d& A, double s) {
    for (int k = 0; k < 16; ++k) out.m[k] = A.m[k] + s;
}

// Scales the homogeneous row and column as well, so the point transforms, which divide by w, give
// the same points as before apart from rounding, for any s other than 0.
VtMatrix4d& VtMatrix4dScaleInPlace(VtMatrix4d& M, double s) {
    for (int k = 0; k < 16; ++k) M.m[k] *= s;
    return M;
}

// Row vector times matrix on all four components. Nothing is divided by w here, unlike in
// VtMatrix4dTransformPoint.
void VtMatrix4dVectorTimes(double* out, const double* v, const VtMatrix4d& M) {
    double r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = v[0] * M.m[j] + v[1] * M.m[4 + j] + v[2] * M.m[8 + j] + v[3] * M.m[12 + j];
    VtVector4dCopy(out, r);
}

void VtMatrix4dTimesVector(double* out, const VtMatrix4d& M, const double* v) {
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = M.m[4 * i] * v[0] + M.m[4 * i + 1] * v[1] + M.m[4 * i + 2] * v[2] + M.m[4 * i + 3] * v[3];
    VtVector4dCopy(out, r);
}

// Extends p with a fourth component of 1 and multiplies it as a row vector, so translation sits in
// elements 12 to 14. With the identity apart from m[12] = 5, (1, 2, 3) becomes (6, 2, 3).
void VtMatrix4dTransformPoint(VtPoint& out, const VtPoint& p, const VtMatrix4d& M) {
    const double x = p.x, y = p.y, z = p.z;
    // w is 1 when the last column is (0, 0, 0, 1); other values give a perspective division. A w
    // of 0 yields infinities or NaN.
    const double w = x * M.m[3] + y * M.m[7] + z * M.m[11] + M.m[15];
    const double tx = (x * M.m[0] + y * M.m[4] + z * M.m[8] + M.m[12]) / w;
    const double ty = (x * M.m[1] + y * M.m[5] + z * M.m[9] + M.m[13]) / w;
    const double tz = (x * M.m[2] + y * M.m[6] + z * M.m[10] + M.m[14]) / w;
    out.x = static_cast<float>(tx);
    out.y = static_cast<float>(ty);
    out.z = static_cast<float>(tz);
}

// The column-vector counterpart: translation sits in elements 3, 7 and 11 and w comes from the
// last row. A matrix built for one form must be transposed for the other.
void VtMatrix4dTransformPointColumn(VtPoint& out, const VtMatrix4d& M, const VtPoint& p) {
    const double x = p.x, y = p.y, z = p.z;
    const double w = M.m[12] * x + M.m[13] * y + M.m[14] * z + M.m[15];
    const double tx = (M.m[0] * x + M.m[1] * y + M.m[2] * z + M.m[3]) / w;
    const double ty = (M.m[4] * x + M.m[5] * y + M.m[6] * z + M.m[7]) / w;
    const double tz = (M.m[8] * x + M.m[9] * y + M.m[10] * z + M.m[11]) / w;
    out.x = static_cast<float>(tx);
    out.y = static_cast<float>(ty);
    out.z = static_cast<float>(tz);
}

void VtMatrix4dTranspose(VtMatrix4d& dst, const VtMatrix4d& src) {
    double r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[4 * i + j] = src.m[4 * j + i];
    for (int k = 0; k < 16; ++k) dst.m[k] = r[k];
}

VtMatrix4d& VtMatrix4dTransposeInPlace(VtMatrix4d& M) {
    // j starts above i so that each pair is swapped once; visiting both halves would swap every
    // pair back.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) std::swap(M.m[4 * i + j], M.m[4 * j + i]);
    return M;
}

// Copies the block as it stands, without normalising, so any scale or shear in M is carried into
// R.
void VtMatrix4dGetRotation(const VtMatrix4d& M, VtMatrix3d& R) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R.m[3 * i + j] = M.m[4 * i + j];
}

void VtMatrix4dSetRotation(VtMatrix4d& M, const VtMatrix3d& R) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M.m[4 * i + j] = R.m[3 * i + j];
}

// --- Determinants -----------------------------------------------------------

void VtCopyIndicesExcept(int* dst, const int* src, int count, int position) {
    // position counts places in src, not index values: {0, 2, 3} with position 1 gives {0, 3}. A
    // position outside the list removes nothing, and dst then needs room for all count entries.
    int out = 0;
    for (int i = 0; i < count; ++i) {
        if (i != position) dst[out++] = src[i];
    }
}

// rows and cols each name n lines of M, and the determinant is that of the submatrix where they
// cross.
double VtMatrix4dSubdeterminant(const double* M, const int* rows, const int* cols, int n) {
    return laplaceDeterminant(M, rows, cols, n);
}

double VtMatrix4dSubdeterminant(const VtMatrix4d& M, const int* rows, const int* cols, int n) {
    return VtMatrix4dSubdeterminant(M.m, rows, cols, n);
}

double VtMatrix4dMinor(const double* M, const int* rows, const int* cols, int dropRow, int dropCol,
                       int n) {
    // Lists hold at most four indices; a minor keeps n - 1 of them.
    int keptRows[4];
    int keptCols[4];
    // dropRow and dropCol are places in the two lists. They equal matrix indices only for the full
    // list 0, 1, 2, 3, as in VtMatrix4dCofactor.
    VtCopyIndicesExcept(keptRows, rows, n, dropRow);
    VtCopyIndicesExcept(keptCols, cols, n, dropCol);
    return VtMatrix4dSubdeterminant(M, keptRows, keptCols, n - 1);
}

double VtMatrix4dMinor(const VtMatrix4d& M, const int* rows, const int* cols, int dropRow,
                       int dropCol, int n) {
    return VtMatrix4dMinor(M.m, rows, cols, dropRow, dropCol, n);
}

double VtMatrix4dSignedMinor(const double* M, const int* rows, const int* cols, int dropRow,
                             int dropCol, int n) {
    const double minor = VtMatrix4dMinor(M, rows, cols, dropRow, dropCol, n);
    // The sign follows the places in the lists, not the matrix indices. With rows {0, 2, 3},
    // dropRow 1 removes matrix row 2 but counts as 1; together with dropCol 0 the sum is odd and
    // the minor is negated.
    return ((dropRow + dropCol) % 2 != 0) ? -minor : minor;
}

double VtMatrix4dSignedMinor(const VtMatrix4d& M, const int* rows, const int* cols, int dropRow,
                             int dropCol, int n) {
    return VtMatrix4dSignedMinor(M.m, rows, cols, dropRow, dropCol, n);
}

double VtMatrix4dDeterminant(const VtMatrix4d& M) {
    static const int kAll[4] = {0, 1, 2, 3};
    return VtMatrix4dSubdeterminant(M.m, kAll, kAll, 4);
}

double VtMatrix4dCofactor(const VtMatrix4d& M, int row, int col) {
    static const int kAll[4] = {0, 1, 2, 3};
    return VtMatrix4dSignedMinor(M.m, kAll, kAll, row, col, 4);
}

// The inverse is the adjugate divided by the determinant. For diag(2, 1, 1, 1) the determinant is
// 2 and the adjugate diag(1, 2, 2, 2), giving diag(0.5, 1, 1, 1). A determinant of 0 produces
// infinities or NaN, not an error, so callers must rule out singular matrices.
void VtMatrix4dInverse(VtMatrix4d& out, const VtMatrix4d& M) {
    adjugateOver(out.m, M, VtMatrix4dDeterminant(M));
}

VtMatrix4d& VtMatrix4dInvert(VtMatrix4d& M) {
    // The determinant is passed by value and so is fixed before M is overwritten.
    adjugateOver(M.m, M, VtMatrix4dDeterminant(M));
    return M;
}

// Needs no determinant, so it also works for singular matrices. M times its adjugate is the
// determinant times the identity.
VtMatrix4d& VtMatrix4dAdjugate(VtMatrix4d& M) {
    adjugateOver(M.m, M, 1.0);
    return M;
}

bool VtMatrix4dEqual(const VtMatrix4d& A, const VtMatrix4d& B) {
    return allEqual(A.m, B.m, 16);
}

bool VtMatrix4dIsValid(const VtMatrix4d& M) {
    return !anyNaN(M.m, 16);
}

void VtMatrix4dPrint(const VtMatrix4d& M, std::ostream& out) {
    printRows(M.m, 4, out);
}

// --- Other ------------------------------------------------------------------

double VtAngleFromSine(double sine, double cosine) {
    // Rounding can push a computed sine just past 1 or -1, where asin would return NaN. A NaN sine
    // fails both tests and passes through.
    const double clamped = sine > 1.0 ? 1.0 : (sine < -1.0 ? -1.0 : sine);
    const double a = std::asin(clamped);
    return cosine < 0.0 ? std::numbers::pi - a : a;
}

std::ostream& VtWriteFixed(std::ostream& out, int decimals, float value) {
    return writeFixed(out, decimals, value);
}

std::ostream& VtWriteFixed(std::ostream& out, int decimals, double value) {
    return writeFixed(out, decimals, value);
}
