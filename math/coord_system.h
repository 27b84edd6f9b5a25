#pragma once

#include <iosfwd>

// Single-precision 3x3 matrices and 4x4 coordinate systems.
//
// Convention for the whole system: points are row vectors multiplied on the
// left, p' = p M, so applying A and then B is the product A B. An operation
// in the local frame multiplies on the left (M becomes T M), one in the parent
// frame on the right (M becomes M T). Storage is row-major.
//
// Unless a declaration says otherwise, an output may be the same object as an
// input. Nothing here detects singular matrices or zero-length rows: those
// give non-finite values and are not reported.

struct VtPoint;
struct ConstPointRef;
struct PointRef;

// Nine floats, row-major: element (i, j) at index 3i + j. Converts to a
// pointer on its nine values, which is what the 3x3 operations take.
struct VtMatrix3f
{
    float m[9];

    float& operator[](int i) { return m[i]; }
    const float& operator[](int i) const { return m[i]; }
    operator float*() { return m; }
    operator const float*() const { return m; }
};

// Homogeneous 4-vector.
using VtVector4f = float[4];

// --- 3x3 operations (M, A, B: nine floats) ----------------------------------

void VtMatrix3fCopy(float* dst, const float* src);
// Diagonal s, other elements 0 (s = 1: identity).
void VtMatrix3fSetScalar(float* M, float s);
// As VtMatrix3fSetScalar; returns M.
float* VtMatrix3fScalar(float* M, float s);
// Sets the three diagonal elements only.
void VtMatrix3fSetDiagonal(float* M, float s);
// out = A B.
void VtMatrix3fMultiply(float* out, const float* A, const float* B);
// out = s A.
void VtMatrix3fScaled(float* out, const float* A, float s);
// M = s M.
void VtMatrix3fScaleInPlace(float* M, float s);
void VtMatrix3fAdd(float* out, const float* A, const float* B);
void VtMatrix3fSubtract(float* out, const float* A, const float* B);
// M = M + A.
void VtMatrix3fAddInPlace(float* M, const float* A);
// Every element plus / minus s.
void VtMatrix3fAddScalar(float* out, const float* A, float s);
void VtMatrix3fSubtractScalar(float* out, const float* A, float s);
// out = v M (v a row vector).
void VtMatrix3fVectorTimes(VtPoint& out, const VtPoint& v, const float* M);
// out = M v (v a column vector).
void VtMatrix3fTimesVector(VtPoint& out, const float* M, const VtPoint& v);
// dst = transpose of src.
void VtMatrix3fTranspose(float* dst, const float* src);
void VtMatrix3fSetTranspose(float* dst, const float* src);
void VtMatrix3fTransposeInPlace(float* M);
float VtMatrix3fDeterminant(const float* M);
// General inverse by cross products of columns over the determinant.
void VtMatrix3fInverse(float* out, const float* M);
// Inverse of a rotation whose rows carry scale factors; the one-argument
// form writes over M.
void VtMatrix3fScaledRotationInverse(float* dst, const float* src);
void VtMatrix3fScaledRotationInverse(float* M);
// Columns 0, 1, 2 multiplied by sx, sy, sz.
void VtMatrix3fScaleColumns(float* M, float sx, float sy, float sz);
// Stretches row i of the three rows along d by |d|, keeping its part across d.
void VtMatrix3fScaleRowAlong(VtPoint* rows, int i, const VtPoint& d);
// VtMatrix3fScaleRowAlong for the three rows of M.
void VtMatrix3fScaleAlong(float* M, const VtPoint& d);
// Exact comparison (a NaN makes them unequal).
bool VtMatrix3fEqual(const float* A, const float* B);
// No element differs by more than 1e-4.
bool VtMatrix3fIsNear(const float* A, const float* B);
// No element is NaN.
bool VtMatrix3fIsValid(const float* M);
// Determinant greater than 0.
bool VtMatrix3fIsRightHanded(const float* M);
// Every row's length within 1e-4 of 1.
bool VtMatrix3fHasUnitRows(const float* M);
// The normalised rows are pairwise orthogonal within 1e-4.
bool VtMatrix3fIsOrthogonal(const float* M);
// Rows of 14-wide values, each followed by two blanks, in brackets; flushes.
void VtMatrix3fPrint(const float* M, std::ostream& out);
// "[\n", each row as "  [ v v v ]\n", then "\n]".
std::ostream& operator<<(std::ostream& out, const VtMatrix3f& M);

// --- 4x4 coordinate systems -------------------------------------------------

// Sixteen floats, row-major: element (i, j) at index 4i + j. Rows 0-2 hold
// the frame's X, Y and Z axes in the parent, row 3 the origin; the fourth
// column is (0, 0, 0, 1) for an affine system. Member operations act on the
// object they are called on (the first matrix of the operation).
struct VtCoordSystem
{
    float m[16];

    float& operator[](int i) { return m[i]; }
    const float& operator[](int i) const { return m[i]; }
    float& operator()(int row, int col) { return m[4 * row + col]; }
    const float& operator()(int row, int col) const { return m[4 * row + col]; }

    void copy(const VtCoordSystem& src);
    // Diagonal s, other elements 0 (s = 1: identity); returns *this.
    VtCoordSystem& setScalar(float s);
    // Sets the four diagonal elements only.
    void setDiagonal(float s);
    // *this = A B (full 4x4 product).
    void setProduct(const VtCoordSystem& A, const VtCoordSystem& B);
    // out = A B (full 4x4 product: row i of out is row i of A times B), computed into a
    // local buffer first, so out may be A or B.
    static void product(VtCoordSystem& out, const VtCoordSystem& A, const VtCoordSystem& B);
    // Affine product *this = *this B from the 3x3 parts and translations;
    // the fourth column is kept.
    void multiply(const VtCoordSystem& B);
    void setSum(const VtCoordSystem& A, const VtCoordSystem& B);
    void setDifference(const VtCoordSystem& A, const VtCoordSystem& B);
    // Every element of A plus s.
    void addScalar(const VtCoordSystem& A, float s);
    // Every element times s; returns *this.
    VtCoordSystem& scaleAll(float s);
    void setTranspose(const VtCoordSystem& src);
    void transpose();

    // General inverse from the 2x2 sub-determinants of rows 0-1 and 2-3.
    void setInverse(const VtCoordSystem& src);
    // General inverse in place by cofactors.
    void invert();
    // Replaces the matrix by its adjugate (no division).
    void adjugate();
    // Inverse of a rotation with translation; no argument: in place.
    void setRigidInverse(const VtCoordSystem& src);
    void setRigidInverse();
    // Inverse of a rotation with scaled axes and translation; no argument: in place.
    void setScaledRigidInverse(const VtCoordSystem& src);
    void setScaledRigidInverse();
    // Inverse of a general 3x3 part with translation; fourth column (0,0,0,1).
    void setAffineInverse(const VtCoordSystem& src);

    // Copies the axis rows into nine floats.
    void getRotation(float* R) const;
    operator VtMatrix3f() const;
    // Writes nine floats into the axis rows; other elements unchanged.
    void setRotation(const float* R);
    VtCoordSystem& operator=(const VtMatrix3f& R);
    // Axis rows = R with fourth column 0; row 3 = (t, 1).
    void setRotationTranslation(const float* R, const VtPoint& t);
    void getTranslation(VtPoint& t) const;
    VtPoint translation() const;
    void setTranslation(const VtPoint& t);
    void setTranslation(const float* t);

    // Local frame: row 3 += s times row 0 / 1 / 2.
    void translateLocalX(float s);
    void translateLocalY(float s);
    void translateLocalZ(float s);
    void translateLocal(float tx, float ty, float tz);
    void translateLocal(const VtPoint& t);
    // Parent frame: column 0 / 1 / 2 += s times column 3.
    void translateX(float s);
    void translateY(float s);
    void translateZ(float s);
    void translate(float tx, float ty, float tz);
    void translate(const VtPoint& t);
    // Local frame: rows 0, 1, 2 times sx, sy, sz.
    void scaleLocal(float sx, float sy, float sz);
    void scaleLocal(const VtPoint& s);
    // Parent frame: columns 0, 1, 2 times sx, sy, sz.
    void scale(float sx, float sy, float sz);
    void scale(const VtPoint& s);
    // Moves the pivot of the local operations to p: translateLocal(-p), translate(p).
    void aboutPivot(const VtPoint& p);
    // Divides each axis row by its length.
    void normalizeAxes();

    // No element differs from B's by more than 1e-4.
    bool isNear(const VtCoordSystem& B) const;
    bool isEqual(const VtCoordSystem& B) const;
    // No element is NaN.
    bool isValid() const;
    // Valid, fourth column exactly (0, 0, 0, 1).
    bool isAffine() const;
    // Fourth column exactly (0, 0, 0, 1) and unit axis rows within 1e-4.
    bool hasUnitAxes() const;
    bool isOrthogonal() const;

    // out = p M (row vector, division by w); out may be p.
    void transformPoint(VtPoint& out, const VtPoint& p) const;
    static void transformPoint(VtPoint& out, const VtPoint& p, const VtCoordSystem& M);
    // out = M (p, 1) as a column vector, divided by its fourth component.
    void transformPointColumn(VtPoint& out, const VtPoint& p) const;
    static void transformPointColumn(VtPoint& out, const VtCoordSystem& M, const VtPoint& p);

    // Rotations (defined with the rotation code). Local forms turn the axis
    // rows (M = T M), parent forms the whole matrix (M = M T).
    void rotateLocalX(float angle);
    void rotateLocalY(float angle);
    void rotateLocalZ(float angle);
    // Rows 0-2, all four columns, become R(axis, angle) times those rows.
    void rotateLocal(const VtPoint& axis, float angle);
    void rotateX(float angle);
    void rotateY(float angle);
    void rotateZ(float angle);
    void rotate(const VtPoint& axis, float angle);
    // First three columns of all four rows times R (the translation turns too).
    void rotateBy(const float* R);
    // Axis rows become R times the axis rows; the translation is kept.
    void rotateLocalBy(const float* R);
    // Per-axis Euler angles of the axis rows for a 1-based axis list.
    void getEulerAngles(float* angles, const int* axes) const;
    // Re-orthonormalises the axis rows by the series method; returns *this.
    VtCoordSystem& orthonormalize();

    // Blends (defined with the interpolation code). *this becomes an affine
    // system whose rotation is the rotation blend and whose translation is
    // blended linearly (two systems) or quadratically (three systems at the
    // times t1, t2, t3). *this may be an input.
    VtCoordSystem& interpolate(const VtCoordSystem& A, const VtCoordSystem& B, float t);
    void interpolateQuadratic(const VtCoordSystem& A, const VtCoordSystem& B,
                              const VtCoordSystem& E, float t1, float t2, float t3, float t);
    VtCoordSystem& interpolateQuadraticResult(const VtCoordSystem& A, const VtCoordSystem& B,
                                              const VtCoordSystem& E, float t1, float t2,
                                              float t3, float t);

    // "[\n", rows 0-2 each followed by "\n ", row 3, "\n]"; flushes.
    void print(std::ostream& out) const;
};

// Determinant by recursive expansion along the first row.
float VtMatrix4fDeterminant(const VtCoordSystem& M);
// (-1)^(row+col) times the determinant of M without that row and column.
float VtMatrix4fCofactor(const VtCoordSystem& M, int row, int col);
// out = v M for a 4-vector.
void VtVector4fTimesMatrix(float* out, const float* v, const VtCoordSystem& M);
// out = M v for a 4-vector.
void VtMatrix4fTimesVector(float* out, const VtCoordSystem& M, const float* v);
void VtVector4fCopy(float* dst, const float* src);
// As the 3x3 form with four values per row.
std::ostream& operator<<(std::ostream& out, const VtCoordSystem& M);

// --- The tracker's 3x3 family: outputs must not share storage with inputs;
// points are three floats (a Point or a float array, see ConstPointRef) ---

void identityMatrix3(float* M);
void copyMatrix3(float* dst, const float* src);
void transposeMatrix3(float* dst, const float* src);
void multiplyMatrix3(float* out, const float* A, const float* B);
// out = M a (column vector).
void multiplyMatrix3Vector(PointRef out, const float* M, ConstPointRef a);
// out = a M (row vector).
void multiplyVectorMatrix3(PointRef out, ConstPointRef a, const float* M);
// Every element within (strictly) 1e-4 of the identity's.
bool isIdentityMatrix3(const float* M);
// The three rows as "(x,y,z)" lines on the standard error stream.
void printMatrix3(const float* M);
// k atan(a / k), k = limit * 2/pi: smooth saturation towards +-limit.
float softClamp(float a, float limit);
// acos of x clamped to [-1, 1].
float clampedAcos(float x);
// asin of x without clamping.
float plainAsin(float x);

// VtMatrix3f and VtPoint arrive together: the point operations and the
// coordinate system use each other.
#include "math/point.h"
