/*
 * Matrix arithmetic on row-major float arrays: 3x3 matrices, 4x4 coordinate systems, and a second,
 * smaller 3x3 family. In a coordinate system rows 0 to 2 are the axes and row 3 holds the
 * translation, so points are row vectors and a product A * B applies A first. The first 3x3
 * functions and the 4x4 methods finish their reads or work in a local copy before they overwrite
 * an input, so the output may be one of the inputs. The second 3x3 family writes its products and
 * transposes straight to the output, which must therefore be separate storage.
 */
#include "math/coord_system.h"

#include "math/laplace_determinant.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <ostream>

namespace {

float rowLength3(const float* r)
{
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// (-1)^(row+col) times the determinant of m without that row and column.
float cofactor4(const float* m, int row, int col)
{
    int rows[3], cols[3];
    // The remaining indices stay in ascending order (row 1 leaves 0, 2, 3), so the sign of the
    // minor depends on row + col alone.
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != row) rows[k++] = i;
    for (int j = 0, k = 0; j < 4; ++j)
        if (j != col) cols[k++] = j;
    const float d = laplaceDeterminant(m, rows, cols, 3);
    return ((row + col) % 2 == 0) ? d : -d;
}

// Adjugate of m into out (out distinct from m): out(i, j) = cofactor(j, i).
void adjugate4(float* out, const float* m)
{
    // Since t is the transpose of m, cofactor (i, j) of t equals cofactor (j, i) of m, which is
    // the entry the adjugate needs.
    float t[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t[4 * i + j] = m[4 * j + i];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = cofactor4(t, i, j);
}

// Writes one matrix row for the print functions: "[", each value 14 wide
// followed by two blanks, "]".
void printRow(std::ostream& out, const float* row, int n)
{
    out << "[";
    for (int j = 0; j < n; ++j) out << std::setw(14) << row[j] << "  ";
    out << "]";
    out.flush();
}

}  // namespace

// --- 3x3 operations -----------------------------------------------------------

void VtMatrix3fCopy(float* dst, const float* src)
{
    // memmove rather than memcpy, so dst and src may be the same matrix or overlap.
    std::memmove(dst, src, 9 * sizeof(float));
}

void VtMatrix3fSetScalar(float* M, float s)
{
    for (int i = 0; i < 9; ++i) M[i] = 0.0f;
    M[0] = M[4] = M[8] = s;
}

float* VtMatrix3fScalar(float* M, float s)
{
    VtMatrix3fSetScalar(M, s);
    return M;
}

// Writes the three diagonal entries only; the other six keep their values, unlike
// VtMatrix3fSetScalar, which clears them.
void VtMatrix3fSetDiagonal(float* M, float s)
{
    M[0] = M[4] = M[8] = s;
}

void VtMatrix3fMultiply(float* out, const float* A, const float* B)
{
    // Each input entry is used for three results, so the product is completed in r before out is
    // written; out may be A or B.
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
    VtMatrix3fCopy(out, r);
}

void VtMatrix3fScaled(float* out, const float* A, float s)
{
    for (int i = 0; i < 9; ++i) out[i] = A[i] * s;
}

void VtMatrix3fScaleInPlace(float* M, float s)
{
    for (int i = 0; i < 9; ++i) M[i] *= s;
}

void VtMatrix3fAdd(float* out, const float* A, const float* B)
{
    for (int i = 0; i < 9; ++i) out[i] = A[i] + B[i];
}

void VtMatrix3fSubtract(float* out, const float* A, const float* B)
{
    for (int i = 0; i < 9; ++i) out[i] = A[i] - B[i];
}

void VtMatrix3fAddInPlace(float* M, const float* A)
{
    for (int i = 0; i < 9; ++i) M[i] += A[i];
}

void VtMatrix3fAddScalar(float* out, const float* A, float s)
{
    for (int i = 0; i < 9; ++i) out[i] = A[i] + s;
}

void VtMatrix3fSubtractScalar(float* out, const float* A, float s)
{
    for (int i = 0; i < 9; ++i) out[i] = A[i] - s;
}

// Treats v as a row vector: each result component is v dotted with a column of M. The local r
// keeps v intact until all three are computed, so out may be v.
void VtMatrix3fVectorTimes(VtPoint& out, const VtPoint& v, const float* M)
{
    const VtPoint r = {v.x * M[0] + v.y * M[3] + v.z * M[6], v.x * M[1] + v.y * M[4] + v.z * M[7],
                       v.x * M[2] + v.y * M[5] + v.z * M[8]};
    out = r;
}

// The column-vector counterpart: each component is a row of M dotted with v, which equals
// VtMatrix3fVectorTimes with the transposed matrix.
void VtMatrix3fTimesVector(VtPoint& out, const float* M, const VtPoint& v)
{
    const VtPoint r = {M[0] * v.x + M[1] * v.y + M[2] * v.z, M[3] * v.x + M[4] * v.y + M[5] * v.z,
                       M[6] * v.x + M[7] * v.y + M[8] * v.z};
    out = r;
}

void VtMatrix3fTranspose(float* dst, const float* src)
{
    float t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[3 * i + j] = src[3 * j + i];
    VtMatrix3fCopy(dst, t);
}

void VtMatrix3fSetTranspose(float* dst, const float* src)
{
    VtMatrix3fTranspose(dst, src);
}

void VtMatrix3fTransposeInPlace(float* M)
{
    auto swap = [M](int a, int b) {
        const float t = M[a];
        M[a] = M[b];
        M[b] = t;
    };
    swap(1, 3);
    swap(2, 6);
    swap(5, 7);
}

// Expands along row 0. The minus sign of the middle cofactor is absorbed by swapping its two
// products.
float VtMatrix3fDeterminant(const float* M)
{
    return M[0] * (M[4] * M[8] - M[5] * M[7]) + M[1] * (M[5] * M[6] - M[3] * M[8]) +
           M[2] * (M[3] * M[7] - M[4] * M[6]);
}

// Builds the inverse from cross products of the columns of M, divided by the determinant. M must
// be non-singular: a zero determinant is not intercepted and yields infinities or NaN.
void VtMatrix3fInverse(float* out, const float* M)
{
    const float det = VtMatrix3fDeterminant(M);
    float r[9];
    for (int i = 0; i < 3; ++i) {
        // Taking the other two columns in cyclic order (for i = 1: a = 2, b = 0) gives every
        // cofactor its right sign without a separate sign factor.
        const int a = (i + 1) % 3, b = (i + 2) % 3;
        // Row i is column a crossed with column b.
        r[3 * i + 0] = (M[3 + a] * M[6 + b] - M[6 + a] * M[3 + b]) / det;
        r[3 * i + 1] = (M[6 + a] * M[b] - M[a] * M[6 + b]) / det;
        r[3 * i + 2] = (M[a] * M[3 + b] - M[3 + a] * M[b]) / det;
    }
    VtMatrix3fCopy(out, r);
}

// Inverts a matrix whose rows are mutually orthogonal but may have different lengths, without a
// determinant. The rows are normalised, the resulting rotation is transposed, and column j is
// divided by the length of source row j. Example: diag(2, 1, 1) has first entry 2 / 2 = 1, then 1
// * 0.5 = 0.5. No row may have zero length.
void VtMatrix3fScaledRotationInverse(float* dst, const float* src)
{
    float l[3], r[9];
    for (int i = 0; i < 3; ++i) {
        l[i] = rowLength3(src + 3 * i);
        for (int j = 0; j < 3; ++j) r[3 * i + j] = src[3 * i + j] / l[i];
    }
    VtMatrix3fTransposeInPlace(r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] *= 1.0f / l[j];
    VtMatrix3fCopy(dst, r);
}

void VtMatrix3fScaledRotationInverse(float* M)
{
    VtMatrix3fScaledRotationInverse(M, M);
}

void VtMatrix3fScaleColumns(float* M, float sx, float sy, float sz)
{
    for (int i = 0; i < 3; ++i) {
        M[3 * i] *= sx;
        M[3 * i + 1] *= sy;
        M[3 * i + 2] *= sz;
    }
}

// Stretches the component of row i that lies along d by the length of d and leaves the
// perpendicular part alone. Example: d = (2, 0, 0) and row (3, 1, 0) give h = 2 and s = 6 / 2 * 1
// / 2 = 1.5, so x becomes 3 + 1.5 * 2 = 6. A d of length 1 changes nothing; a zero d divides zero
// by zero and fills the row with NaN.
void VtMatrix3fScaleRowAlong(VtPoint* rows, int i, const VtPoint& d)
{
    VtPoint& r = rows[i];
    const float h = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float s = (r.x * d.x + r.y * d.y + r.z * d.z) / h * (h - 1.0f) / h;
    r.x += s * d.x;
    r.y += s * d.y;
    r.z += s * d.z;
}

void VtMatrix3fScaleAlong(float* M, const VtPoint& d)
{
    // The cast relies on VtPoint being laid out as three consecutive floats, so that rows[i]
    // covers M[3 * i] to M[3 * i + 2].
    VtPoint* rows = reinterpret_cast<VtPoint*>(M);
    for (int i = 0; i < 3; ++i) VtMatrix3fScaleRowAlong(rows, i, d);
}

bool VtMatrix3fEqual(const float* A, const float* B)
{
    // An exact comparison: a NaN entry makes the matrices unequal, even when a matrix is compared
    // with itself.
    for (int i = 0; i < 9; ++i)
        if (!(A[i] == B[i])) return false;
    return true;
}

bool VtMatrix3fIsNear(const float* A, const float* B)
{
    // The negated test matters: a NaN difference fails "<=" and so returns false, where a plain ">
    // 1e-4f" test would let it pass.
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(A[i] - B[i]) <= 1e-4f)) return false;
    return true;
}

// Looks for NaN only; infinite entries count as valid.
bool VtMatrix3fIsValid(const float* M)
{
    for (int i = 0; i < 9; ++i)
        if (std::isnan(M[i])) return false;
    return true;
}

// A zero or NaN determinant also gives false, so a false result does not by itself mean that the
// matrix mirrors.
bool VtMatrix3fIsRightHanded(const float* M)
{
    return VtMatrix3fDeterminant(M) > 0.0f;
}

bool VtMatrix3fHasUnitRows(const float* M)
{
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(rowLength3(M + 3 * i) - 1.0f) < 1e-4f)) return false;
    return true;
}

// Tests the angles between rows, not their lengths. Each row is normalised first, so the 1e-4
// tolerance applies to the cosine of the angle whatever the scale. A zero row becomes NaN and
// fails the negated comparison.
bool VtMatrix3fIsOrthogonal(const float* M)
{
    float n[9];
    for (int i = 0; i < 3; ++i) {
        const float l = rowLength3(M + 3 * i);
        for (int j = 0; j < 3; ++j) n[3 * i + j] = M[3 * i + j] / l;
    }
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs) {
        const float* a = n + 3 * p[0];
        const float* b = n + 3 * p[1];
        if (!(std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) <= 1e-4f)) return false;
    }
    return true;
}

void VtMatrix3fPrint(const float* M, std::ostream& out)
{
    out << "[\n";
    printRow(out, M, 3);
    out << "\n ";
    printRow(out, M + 3, 3);
    out << "\n ";
    printRow(out, M + 6, 3);
    out << "\n]";
    out.flush();
}

std::ostream& operator<<(std::ostream& out, const VtMatrix3f& M)
{
    out << "[\n";
    for (int i = 0; i < 3; ++i) {
        out << "  [ ";
        for (int j = 0; j < 3; ++j) out << M.m[3 * i + j] << " ";
        out << "]\n";
    }
    return out << "\n]";
}

// --- 4x4 coordinate systems -----------------------------------------------------

void VtCoordSystem::copy(const VtCoordSystem& src)
{
    std::memmove(m, src.m, sizeof(m));
}

VtCoordSystem& VtCoordSystem::setScalar(float s)
{
    for (float& e : m) e = 0.0f;
    setDiagonal(s);
    return *this;
}

void VtCoordSystem::setDiagonal(float s)
{
    m[0] = m[5] = m[10] = m[15] = s;
}

void VtCoordSystem::setProduct(const VtCoordSystem& A, const VtCoordSystem& B)
{
    // The full 4x4 product is gathered in r, so this object may itself be A or B.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += A.m[4 * i + k] * B.m[4 * k + j];
            r[4 * i + j] = sum;
        }
    std::memcpy(m, r, sizeof(m));
}

void VtCoordSystem::product(VtCoordSystem& out, const VtCoordSystem& A, const VtCoordSystem& B)
{
    out.setProduct(A, B);
}

// Replaces this matrix by this * B, taking the fourth column of both to be (0, 0, 0, 1). It
// neither reads nor writes those columns, so a projective matrix needs setProduct instead.
void VtCoordSystem::multiply(const VtCoordSystem& B)
{
    float r[12];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = m[4 * i] * B.m[j] + m[4 * i + 1] * B.m[4 + j] + m[4 * i + 2] * B.m[8 + j];
    // The assumed 1 in the last entry of row 3 brings in B's translation once; the axis rows have
    // an assumed 0 there and get none. This read of B precedes the write-back, so B may be this
    // object.
    for (int j = 0; j < 3; ++j) r[9 + j] += B.m[12 + j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) m[4 * i + j] = r[3 * i + j];
}

void VtCoordSystem::setSum(const VtCoordSystem& A, const VtCoordSystem& B)
{
    for (int i = 0; i < 16; ++i) m[i] = A.m[i] + B.m[i];
}

void VtCoordSystem::setDifference(const VtCoordSystem& A, const VtCoordSystem& B)
{
    for (int i = 0; i < 16; ++i) m[i] = A.m[i] - B.m[i];
}

void VtCoordSystem::addScalar(const VtCoordSystem& A, float s)
{
    for (int i = 0; i < 16; ++i) m[i] = A.m[i] + s;
}

VtCoordSystem& VtCoordSystem::scaleAll(float s)
{
    for (float& e : m) e *= s;
    return *this;
}

void VtCoordSystem::setTranspose(const VtCoordSystem& src)
{
    float t[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t[4 * i + j] = src.m[4 * j + i];
    std::memcpy(m, t, sizeof(m));
}

void VtCoordSystem::transpose()
{
    setTranspose(*this);
}

// General inverse for any non-singular matrix, including projective ones. It shares twelve 2x2
// sub-determinants between the determinant and all sixteen cofactors. A zero determinant is not
// intercepted, so the caller has to exclude it.
void VtCoordSystem::setInverse(const VtCoordSystem& src)
{
    const float* a = src.m;
    // 2x2 sub-determinants of rows 0-1 (s) and rows 2-3 (c).
    const float s0 = a[0] * a[5] - a[4] * a[1];
    const float s1 = a[0] * a[6] - a[4] * a[2];
    const float s2 = a[0] * a[7] - a[4] * a[3];
    const float s3 = a[1] * a[6] - a[5] * a[2];
    const float s4 = a[1] * a[7] - a[5] * a[3];
    const float s5 = a[2] * a[7] - a[6] * a[3];
    const float c5 = a[10] * a[15] - a[14] * a[11];
    const float c4 = a[9] * a[15] - a[13] * a[11];
    const float c3 = a[9] * a[14] - a[13] * a[10];
    const float c2 = a[8] * a[15] - a[12] * a[11];
    const float c1 = a[8] * a[14] - a[12] * a[10];
    const float c0 = a[8] * a[13] - a[12] * a[9];
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // All entries are computed before m is written, because a points into src, which may be this
    // object.
    const float r[16] = {
        a[5] * c5 - a[6] * c4 + a[7] * c3,    -a[1] * c5 + a[2] * c4 - a[3] * c3,
        a[13] * s5 - a[14] * s4 + a[15] * s3, -a[9] * s5 + a[10] * s4 - a[11] * s3,
        -a[4] * c5 + a[6] * c2 - a[7] * c1,   a[0] * c5 - a[2] * c2 + a[3] * c1,
        -a[12] * s5 + a[14] * s2 - a[15] * s1, a[8] * s5 - a[10] * s2 + a[11] * s1,
        a[4] * c4 - a[5] * c2 + a[7] * c0,    -a[0] * c4 + a[1] * c2 - a[3] * c0,
        a[12] * s4 - a[13] * s2 + a[15] * s0, -a[8] * s4 + a[9] * s2 - a[11] * s0,
        -a[4] * c3 + a[5] * c1 - a[6] * c0,   a[0] * c3 - a[1] * c1 + a[2] * c0,
        -a[12] * s3 + a[13] * s1 - a[14] * s0, a[8] * s3 - a[9] * s1 + a[10] * s0,
    };
    for (int i = 0; i < 16; ++i) m[i] = r[i] / det;
}

// Same mathematical result as setInverse on this matrix, but by way of the 3x3 cofactors. The
// determinant must be taken before m is overwritten, and must not be zero.
void VtCoordSystem::invert()
{
    const float det = VtMatrix4fDeterminant(*this);
    float r[16];
    adjugate4(r, m);
    for (int i = 0; i < 16; ++i) m[i] = r[i] / det;
}

// No division takes place, so this also works for a singular matrix; for the others it is the
// inverse times the determinant.
void VtCoordSystem::adjugate()
{
    float r[16];
    adjugate4(r, m);
    std::memcpy(m, r, sizeof(m));
}

// Inverts a rotation plus translation by transposing the axes and rotating the negated translation
// back. It holds only for unit, mutually orthogonal axes; the fourth column of src is ignored and
// set to (0, 0, 0, 1). With identity axes, translation (1, 2, 3) becomes (-1, -2, -3).
void VtCoordSystem::setRigidInverse(const VtCoordSystem& src)
{
    // A full copy, because the overload without arguments passes this object as src and the loops
    // below overwrite it.
    const VtCoordSystem s = src;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[4 * i + j] = s.m[4 * j + i];
        m[4 * i + 3] = 0.0f;
    }
    for (int j = 0; j < 3; ++j)
        m[12 + j] = -(s.m[4 * j] * s.m[12] + s.m[4 * j + 1] * s.m[13] + s.m[4 * j + 2] * s.m[14]);
    m[15] = 1.0f;
}

void VtCoordSystem::setRigidInverse()
{
    setRigidInverse(*this);
}

// Extends the rigid inverse to orthogonal axes of differing, non-zero lengths. The axes are
// normalised, the rigid inverse is taken, and the scale is then divided out.
void VtCoordSystem::setScaledRigidInverse(const VtCoordSystem& src)
{
    copy(src);
    float l[3];
    for (int i = 0; i < 3; ++i) {
        l[i] = rowLength3(m + 4 * i);
        for (int j = 0; j < 3; ++j) m[4 * i + j] /= l[i];
    }
    setRigidInverse();
    // The loop covers row 3 as well, because the translation must be unscaled too. Example: axes
    // of length 2 with translation (4, 0, 0) give -4 from the rigid inverse and -4 * 0.5 = -2
    // here, matching x = (x' - 4) / 2.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) m[4 * i + j] *= 1.0f / l[j];
}

void VtCoordSystem::setScaledRigidInverse()
{
    setScaledRigidInverse(*this);
}

// Handles shear and uneven scale, which the rigid forms cannot, provided the 3x3 part is
// non-singular. The fourth column of src is taken to be (0, 0, 0, 1).
void VtCoordSystem::setAffineInverse(const VtCoordSystem& src)
{
    float R[9];
    src.getRotation(R);
    VtMatrix3fInverse(R, R);
    // Saved before m is written, since src may be this object; the new translation is -t times the
    // inverted 3x3 part.
    const float t[3] = {src.m[12], src.m[13], src.m[14]};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[4 * i + j] = R[3 * i + j];
        m[4 * i + 3] = 0.0f;
    }
    for (int j = 0; j < 3; ++j) m[12 + j] = -(t[0] * R[j] + t[1] * R[3 + j] + t[2] * R[6 + j]);
    m[15] = 1.0f;
}

void VtCoordSystem::getRotation(float* R) const
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[3 * i + j] = m[4 * i + j];
}

VtCoordSystem::operator VtMatrix3f() const
{
    VtMatrix3f R;
    getRotation(R.m);
    return R;
}

void VtCoordSystem::setRotation(const float* R)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[4 * i + j] = R[3 * i + j];
}

// Replaces the 3x3 part only: the translation and the fourth column survive the assignment. Use
// setRotationTranslation to set all sixteen entries.
VtCoordSystem& VtCoordSystem::operator=(const VtMatrix3f& R)
{
    setRotation(R.m);
    return *this;
}

void VtCoordSystem::setRotationTranslation(const float* R, const VtPoint& t)
{
    setRotation(R);
    m[3] = m[7] = m[11] = 0.0f;
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    m[15] = 1.0f;
}

void VtCoordSystem::getTranslation(VtPoint& t) const
{
    t = {m[12], m[13], m[14]};
}

VtPoint VtCoordSystem::translation() const
{
    return {m[12], m[13], m[14]};
}

void VtCoordSystem::setTranslation(const VtPoint& t)
{
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
}

void VtCoordSystem::setTranslation(const float* t)
{
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
}

void VtCoordSystem::translateLocalX(float s)
{
    translateLocal(s, 0.0f, 0.0f);
}

void VtCoordSystem::translateLocalY(float s)
{
    translateLocal(0.0f, s, 0.0f);
}

void VtCoordSystem::translateLocalZ(float s)
{
    translateLocal(0.0f, 0.0f, s);
}

// Moves along the system's own axes, as if a translation were multiplied in from the left. Axis
// lengths count: with an x axis of length 2, tx = 1 shifts the origin by 2.
void VtCoordSystem::translateLocal(float tx, float ty, float tz)
{
    for (int j = 0; j < 4; ++j) m[12 + j] += tx * m[j] + ty * m[4 + j] + tz * m[8 + j];
}

void VtCoordSystem::translateLocal(const VtPoint& t)
{
    translateLocal(t.x, t.y, t.z);
}

void VtCoordSystem::translateX(float s)
{
    translate(s, 0.0f, 0.0f);
}

void VtCoordSystem::translateY(float s)
{
    translate(0.0f, s, 0.0f);
}

void VtCoordSystem::translateZ(float s)
{
    translate(0.0f, 0.0f, s);
}

// Moves along the outer axes, as if a translation were multiplied in from the right. Each row
// shifts in proportion to its fourth entry, so in an affine matrix, where that is 0 for the axes
// and 1 for row 3, only the translation changes.
void VtCoordSystem::translate(float tx, float ty, float tz)
{
    for (int i = 0; i < 4; ++i) {
        const float w = m[4 * i + 3];
        m[4 * i] += tx * w;
        m[4 * i + 1] += ty * w;
        m[4 * i + 2] += tz * w;
    }
}

void VtCoordSystem::translate(const VtPoint& t)
{
    translate(t.x, t.y, t.z);
}

// Scales each axis row, fourth entry included, and leaves the translation where it is; equivalent
// to a scale applied before this transform.
void VtCoordSystem::scaleLocal(float sx, float sy, float sz)
{
    const float s[3] = {sx, sy, sz};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) m[4 * i + j] *= s[i];
}

void VtCoordSystem::scaleLocal(const VtPoint& s)
{
    scaleLocal(s.x, s.y, s.z);
}

// Scales columns, so the translation is scaled along with the axes; equivalent to a scale applied
// after this transform.
void VtCoordSystem::scale(float sx, float sy, float sz)
{
    for (int i = 0; i < 4; ++i) {
        m[4 * i] *= sx;
        m[4 * i + 1] *= sy;
        m[4 * i + 2] *= sz;
    }
}

void VtCoordSystem::scale(const VtPoint& s)
{
    scale(s.x, s.y, s.z);
}

// Turns the transform into "move p to the origin, apply, move back". If the matrix had no
// translation before, p now maps to itself: a rotation about the origin becomes a rotation about
// p.
void VtCoordSystem::aboutPivot(const VtPoint& p)
{
    translateLocal(-p.x, -p.y, -p.z);
    translate(p);
}

// Removes scale from the axes but does not make them orthogonal, and leaves translation and fourth
// column alone. An axis of zero length turns into NaN.
void VtCoordSystem::normalizeAxes()
{
    for (int i = 0; i < 3; ++i) {
        const float l = rowLength3(m + 4 * i);
        for (int j = 0; j < 3; ++j) m[4 * i + j] /= l;
    }
}

bool VtCoordSystem::isNear(const VtCoordSystem& B) const
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(m[i] - B.m[i]) <= 1e-4f)) return false;
    return true;
}

bool VtCoordSystem::isEqual(const VtCoordSystem& B) const
{
    for (int i = 0; i < 16; ++i)
        if (!(m[i] == B.m[i])) return false;
    return true;
}

bool VtCoordSystem::isValid() const
{
    for (float e : m)
        if (std::isnan(e)) return false;
    return true;
}

bool VtCoordSystem::isAffine() const
{
    // The fourth column is compared exactly, without a tolerance, so a matrix whose last column
    // carries rounding error is not affine here.
    return isValid() && m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}

bool VtCoordSystem::hasUnitAxes() const
{
    if (!(m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f)) return false;
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(rowLength3(m + 4 * i) - 1.0f) <= 1e-4f)) return false;
    return true;
}

// Judges the 3x3 part alone; neither axis length nor the translation and fourth column affect the
// answer.
bool VtCoordSystem::isOrthogonal() const
{
    float R[9];
    getRotation(R);
    return VtMatrix3fIsOrthogonal(R);
}

void VtCoordSystem::transformPoint(VtPoint& out, const VtPoint& p) const
{
    transformPoint(out, p, *this);
}

// Multiplies the row vector (x, y, z, 1) by M and divides by the resulting w. For an affine M, w
// is 1 and the division has no effect; a point with w = 0 has no finite image.
void VtCoordSystem::transformPoint(VtPoint& out, const VtPoint& p, const VtCoordSystem& M)
{
    const float* a = M.m;
    // Copied first, because out may be the same point as p and out.x is written before y and z are
    // computed.
    const float x = p.x, y = p.y, z = p.z;
    const float w = x * a[3] + y * a[7] + z * a[11] + a[15];
    out.x = (x * a[0] + y * a[4] + z * a[8] + a[12]) / w;
    out.y = (x * a[1] + y * a[5] + z * a[9] + a[13]) / w;
    out.z = (x * a[2] + y * a[6] + z * a[10] + a[14]) / w;
}

void VtCoordSystem::transformPointColumn(VtPoint& out, const VtPoint& p) const
{
    transformPointColumn(out, *this, p);
}

// Treats the point as a column vector, so the translation is read from entries 3, 7 and 11 and w
// from the last row. The result is that of transformPoint with M transposed; mixing up the two on
// an affine matrix would use its translation as perspective terms.
void VtCoordSystem::transformPointColumn(VtPoint& out, const VtCoordSystem& M, const VtPoint& p)
{
    const float* a = M.m;
    const float x = p.x, y = p.y, z = p.z;
    const float w = a[12] * x + a[13] * y + a[14] * z + a[15];
    out.x = (a[0] * x + a[1] * y + a[2] * z + a[3]) / w;
    out.y = (a[4] * x + a[5] * y + a[6] * z + a[7]) / w;
    out.z = (a[8] * x + a[9] * y + a[10] * z + a[11]) / w;
}

void VtCoordSystem::print(std::ostream& out) const
{
    out << "[\n";
    for (int i = 0; i < 3; ++i) {
        printRow(out, m + 4 * i, 4);
        out << "\n ";
    }
    printRow(out, m + 12, 4);
    out << "\n]";
    out.flush();
}

float VtMatrix4fDeterminant(const VtCoordSystem& M)
{
    const int all[4] = {0, 1, 2, 3};
    return laplaceDeterminant(M.m, all, all, 4);
}

float VtMatrix4fCofactor(const VtCoordSystem& M, int row, int col)
{
    return cofactor4(M.m, row, col);
}

// Keeps all four components and does not divide by w, unlike transformPoint. Gathering the result
// in r allows out to be v.
void VtVector4fTimesMatrix(float* out, const float* v, const VtCoordSystem& M)
{
    float r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = v[0] * M.m[j] + v[1] * M.m[4 + j] + v[2] * M.m[8 + j] + v[3] * M.m[12 + j];
    VtVector4fCopy(out, r);
}

void VtMatrix4fTimesVector(float* out, const VtCoordSystem& M, const float* v)
{
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = M.m[4 * i] * v[0] + M.m[4 * i + 1] * v[1] + M.m[4 * i + 2] * v[2] +
               M.m[4 * i + 3] * v[3];
    VtVector4fCopy(out, r);
}

void VtVector4fCopy(float* dst, const float* src)
{
    std::memmove(dst, src, 4 * sizeof(float));
}

std::ostream& operator<<(std::ostream& out, const VtCoordSystem& M)
{
    out << "[\n";
    for (int i = 0; i < 4; ++i) {
        out << "  [ ";
        for (int j = 0; j < 4; ++j) out << M.m[4 * i + j] << " ";
        out << "]\n";
    }
    return out << "\n]";
}

// --- The tracker's 3x3 family ---------------------------------------------------

void identityMatrix3(float* M)
{
    VtMatrix3fSetScalar(M, 1.0f);
}

void copyMatrix3(float* dst, const float* src)
{
    for (int i = 0; i < 9; ++i) dst[i] = src[i];
}

// Writes directly, so dst must not be src: in place, entry 1 would be overwritten by entry 3 and
// then copied back to it, losing the original. VtMatrix3fTranspose allows that case.
void transposeMatrix3(float* dst, const float* src)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dst[3 * i + j] = src[3 * j + i];
}

// Has no temporary: out must overlap neither A nor B, because later entries still read what the
// first ones would have overwritten.
void multiplyMatrix3(float* out, const float* A, const float* B)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}

// out must not share storage with a: out[0] is stored before a[0] is read again for out[1]. The
// same holds for multiplyVectorMatrix3.
void multiplyMatrix3Vector(PointRef out, const float* M, ConstPointRef a)
{
    for (int i = 0; i < 3; ++i) out[i] = M[3 * i] * a[0] + M[3 * i + 1] * a[1] + M[3 * i + 2] * a[2];
}

void multiplyVectorMatrix3(PointRef out, ConstPointRef a, const float* M)
{
    for (int j = 0; j < 3; ++j) out[j] = a[0] * M[j] + a[1] * M[3 + j] + a[2] * M[6 + j];
}

bool isIdentityMatrix3(const float* M)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float expected = (i == j) ? 1.0f : 0.0f;
            // The tolerance is per entry and strict; a NaN entry fails the comparison and gives
            // false.
            if (!(std::fabs(M[3 * i + j] - expected) < 1e-4f)) return false;
        }
    return true;
}

void printMatrix3(const float* M)
{
    for (int i = 0; i < 3; ++i) {
        const Point row = {M[3 * i], M[3 * i + 1], M[3 * i + 2]};
        row.print();
        std::fputc('\n', stderr);
    }
}

// Limits a smoothly to the open range between -limit and limit. The arctangent approaches pi / 2,
// and k scales that to limit, while the slope at zero stays 1, so small values pass almost
// unchanged. Example: limit 1 gives k = 0.637, and a = 1 yields about 0.64. limit must not be
// zero, because a is divided by k.
float softClamp(float a, float limit)
{
    const float k = static_cast<float>(static_cast<double>(limit) * (2.0 / 3.141592653589793));
    return k * std::atan(a / k);
}

// Rounding can push the cosine of two unit vectors slightly past 1, where acos returns NaN;
// clamping turns 1.0000001 into an angle of 0. A NaN input passes both tests and stays NaN.
float clampedAcos(float x)
{
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    return std::acos(x);
}

// Unlike clampedAcos it does not clamp, so an argument outside -1 to 1 gives NaN.
float plainAsin(float x)
{
    return std::asin(x);
}
