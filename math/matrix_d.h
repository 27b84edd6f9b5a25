#pragma once

#include <iosfwd>

// Double-precision 3x3 and 4x4 matrices, the twins of the float matrices of
// math/coord_system.h: row-major storage, points as row vectors multiplied on
// the left (p' = p M), translation in row 3, division by w. Points passed in
// and out are float VtPoints; the arithmetic is done in double and rounded to
// float when written back.
//
// Unless a declaration says otherwise an output may be an input: products and
// transposes are formed in a temporary and then copied. Nothing here detects a
// singular matrix: inverting one gives infinite or NaN elements.

struct VtPoint;

// Nine doubles, row-major: element (i, j) at index 3i + j.
struct VtMatrix3d
{
    double m[9];

    double& operator[](int i) { return m[i]; }
    const double& operator[](int i) const { return m[i]; }
    double& operator()(int row, int col) { return m[3 * row + col]; }
    const double& operator()(int row, int col) const { return m[3 * row + col]; }
    operator double*() { return m; }
    operator const double*() const { return m; }
};

// Sixteen doubles, row-major: element (i, j) at index 4i + j.
struct VtMatrix4d
{
    double m[16];

    double& operator[](int i) { return m[i]; }
    const double& operator[](int i) const { return m[i]; }
    double& operator()(int row, int col) { return m[4 * row + col]; }
    const double& operator()(int row, int col) const { return m[4 * row + col]; }
    operator double*() { return m; }
    operator const double*() const { return m; }

    // The upper-left 3x3 (as VtMatrix4dGetRotation).
    operator VtMatrix3d() const;
    // Writes R into the upper-left 3x3, other elements unchanged (as
    // VtMatrix4dSetRotation).
    VtMatrix4d& operator=(const VtMatrix3d& R);
};

// Homogeneous 4-vector.
using VtVector4d = double[4];

// Identity matrices, set up at program start.
extern const VtMatrix3d VtMatrix3dIdentity;
extern const VtMatrix4d VtMatrix4dIdentity;

// --- 3x3 --------------------------------------------------------------------

void VtMatrix3dCopy(VtMatrix3d& dst, const VtMatrix3d& src);
// Diagonal s, other elements 0.
void VtMatrix3dSetScalar(VtMatrix3d& M, double s);
// As VtMatrix3dSetScalar; returns M.
VtMatrix3d& VtMatrix3dScalar(VtMatrix3d& M, double s);
// Sets the three diagonal elements only.
void VtMatrix3dSetDiagonal(VtMatrix3d& M, double s);
// out = A B.
void VtMatrix3dMultiply(VtMatrix3d& out, const VtMatrix3d& A, const VtMatrix3d& B);
// out = s A.
void VtMatrix3dScaled(VtMatrix3d& out, const VtMatrix3d& A, double s);
// M = s M; returns M.
VtMatrix3d& VtMatrix3dScaleInPlace(VtMatrix3d& M, double s);
void VtMatrix3dAdd(VtMatrix3d& out, const VtMatrix3d& A, const VtMatrix3d& B);
void VtMatrix3dSubtract(VtMatrix3d& out, const VtMatrix3d& A, const VtMatrix3d& B);
// M = M + A.
void VtMatrix3dAddInPlace(VtMatrix3d& M, const VtMatrix3d& A);
// Every element plus / minus s.
void VtMatrix3dAddScalar(VtMatrix3d& out, const VtMatrix3d& A, double s);
void VtMatrix3dSubtractScalar(VtMatrix3d& out, const VtMatrix3d& A, double s);
// out = v M (v a row vector).
void VtMatrix3dVectorTimes(VtPoint& out, const VtPoint& v, const VtMatrix3d& M);
// out = M v (v a column vector).
void VtMatrix3dTimesVector(VtPoint& out, const VtMatrix3d& M, const VtPoint& v);
void VtMatrix3dTranspose(VtMatrix3d& dst, const VtMatrix3d& src);
// Transposes in place; returns M.
VtMatrix3d& VtMatrix3dTransposeInPlace(VtMatrix3d& M);
// Exact comparison of all elements (a NaN makes them unequal).
bool VtMatrix3dEqual(const VtMatrix3d& A, const VtMatrix3d& B);
// No element is NaN.
bool VtMatrix3dIsValid(const VtMatrix3d& M);
// "[\n", the rows separated by "\n ", "\n]"; a row is "[", each value in a
// 14-wide field followed by two blanks, "]". Flushes.
void VtMatrix3dPrint(const VtMatrix3d& M, std::ostream& out);

// --- 4x4 --------------------------------------------------------------------

void VtMatrix4dCopy(VtMatrix4d& dst, const VtMatrix4d& src);
void VtVector4dCopy(double* dst, const double* src);
// Diagonal s, other elements 0; returns M.
VtMatrix4d& VtMatrix4dSetScalar(VtMatrix4d& M, double s);
// Sets the four diagonal elements only.
void VtMatrix4dSetDiagonal(VtMatrix4d& M, double s);
// out = A B.
void VtMatrix4dMultiply(VtMatrix4d& out, const VtMatrix4d& A, const VtMatrix4d& B);
void VtMatrix4dAdd(VtMatrix4d& out, const VtMatrix4d& A, const VtMatrix4d& B);
void VtMatrix4dSubtract(VtMatrix4d& out, const VtMatrix4d& A, const VtMatrix4d& B);
// Every element plus s.
void VtMatrix4dAddScalar(VtMatrix4d& out, const VtMatrix4d& A, double s);
// Every element times s; returns M.
VtMatrix4d& VtMatrix4dScaleInPlace(VtMatrix4d& M, double s);
// 4-vector out = v M.
void VtMatrix4dVectorTimes(double* out, const double* v, const VtMatrix4d& M);
// 4-vector out = M v.
void VtMatrix4dTimesVector(double* out, const VtMatrix4d& M, const double* v);
// out = p M with division by w (row-vector convention).
void VtMatrix4dTransformPoint(VtPoint& out, const VtPoint& p, const VtMatrix4d& M);
// out = M (p, 1) as a column vector, divided by its fourth component.
void VtMatrix4dTransformPointColumn(VtPoint& out, const VtMatrix4d& M, const VtPoint& p);
void VtMatrix4dTranspose(VtMatrix4d& dst, const VtMatrix4d& src);
// Transposes in place; returns M.
VtMatrix4d& VtMatrix4dTransposeInPlace(VtMatrix4d& M);
// R = the upper-left 3x3 of M.
void VtMatrix4dGetRotation(const VtMatrix4d& M, VtMatrix3d& R);
// Writes R into the upper-left 3x3 of M, other elements unchanged.
void VtMatrix4dSetRotation(VtMatrix4d& M, const VtMatrix3d& R);

// Determinant by recursive Laplace expansion along the first row.
double VtMatrix4dDeterminant(const VtMatrix4d& M);
// Determinant of the n x n sub-matrix of the listed rows and columns (n < 1:
// 0). The bare form takes the sixteen doubles of a 4x4.
double VtMatrix4dSubdeterminant(const double* M, const int* rows, const int* cols, int n);
double VtMatrix4dSubdeterminant(const VtMatrix4d& M, const int* rows, const int* cols, int n);
// Determinant of the listed n x n sub-matrix without the row at list position
// dropRow and the column at list position dropCol.
double VtMatrix4dMinor(const double* M, const int* rows, const int* cols, int dropRow, int dropCol,
                       int n);
double VtMatrix4dMinor(const VtMatrix4d& M, const int* rows, const int* cols, int dropRow,
                       int dropCol, int n);
// VtMatrix4dMinor, negated when dropRow + dropCol is odd.
double VtMatrix4dSignedMinor(const double* M, const int* rows, const int* cols, int dropRow,
                             int dropCol, int n);
double VtMatrix4dSignedMinor(const VtMatrix4d& M, const int* rows, const int* cols, int dropRow,
                             int dropCol, int n);
// Copies src[0..count-1] to dst without the entry at position (count - 1
// values written).
void VtCopyIndicesExcept(int* dst, const int* src, int count, int position);
// (-1)^(row + col) times the determinant of M without that row and column.
double VtMatrix4dCofactor(const VtMatrix4d& M, int row, int col);
// out = inverse of M by cofactors over the determinant; out may be M.
void VtMatrix4dInverse(VtMatrix4d& out, const VtMatrix4d& M);
// Replaces M by its inverse; returns M.
VtMatrix4d& VtMatrix4dInvert(VtMatrix4d& M);
// Replaces M by its adjugate (no division); returns M.
VtMatrix4d& VtMatrix4dAdjugate(VtMatrix4d& M);
// Exact comparison of all elements (a NaN makes them unequal).
bool VtMatrix4dEqual(const VtMatrix4d& A, const VtMatrix4d& B);
// No element is NaN.
bool VtMatrix4dIsValid(const VtMatrix4d& M);
// As VtMatrix3dPrint with four rows of four values.
void VtMatrix4dPrint(const VtMatrix4d& M, std::ostream& out);

// --- Other ------------------------------------------------------------------

// asin of the sine clamped to [-1, 1]; pi minus that when the cosine is
// negative.
double VtAngleFromSine(double sine, double cosine);
// Writes value in fixed notation with the given decimals; the stream's
// precision and format flags are restored afterwards.
std::ostream& VtWriteFixed(std::ostream& out, int decimals, float value);
std::ostream& VtWriteFixed(std::ostream& out, int decimals, double value);
