/*
 * Pins down the arithmetic of 3x3 and 4x4 float matrices stored row by row, mostly against small
 * matrices whose results can be worked by hand. Points are row vectors, so a product A B applies A
 * first, the axes of a frame are its rows, and the translation lies in row 3. Inverses are checked
 * by multiplying back to the identity, and several operations are repeated with the output
 * aliasing an input. Exact comparison is used where the arithmetic is exact or two forms must
 * agree bit for bit in value, a tolerance elsewhere.
 */
#include "math/coord_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

::testing::AssertionResult near3(const float* a, const float* b, float tol = 1e-5f)
{
    // The negated <= makes a NaN element a mismatch, since comparisons with NaN are false; fabs(a
    // - b) > tol would let it through. A tolerance of 0 demands equal values.
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tol))
            return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult near4(const VtCoordSystem& a, const VtCoordSystem& b, float tol = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tol))
            return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

VtCoordSystem identity4()
{
    VtCoordSystem I;
    I.setScalar(1.0f);
    return I;
}

// An affine system: axis rows of a rotation (c = 0.6, s = 0.8 about Z, then
// about X) and a translation.
VtCoordSystem rigid()
{
    // Row 1 has length 0.2304 + 0.1296 + 0.64 = 1, and its dot product with row 0 is -0.288 +
    // 0.288 = 0. The rigid inverse relies on both properties.
    VtCoordSystem M = {{0.6f, 0.8f, 0, 0, -0.48f, 0.36f, 0.8f, 0, 0.64f, -0.48f, 0.6f, 0, 3, -2, 5, 1}};
    return M;
}

// A general 4x4 without zero elements.
VtCoordSystem general()
{
    // The last column is 1, 2, 1, 6 rather than 0, 0, 0, 1, so this matrix is not affine and
    // transforming a point with it really divides by w.
    VtCoordSystem M = {{2, 1, 3, 1, 1, 4, 1, 2, 3, 2, 5, 1, 4, 2, 1, 6}};
    return M;
}

// The determinant is -24 + 40 - 15 = 1, so the inverse has whole-number elements. The matrix is
// not symmetric, which exposes swapped rows and columns.
const float kA[9] = {1, 2, 3, 0, 1, 4, 5, 6, 0};
const float kB[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};

TEST(Matrix3f, FillingAndElementWiseArithmetic)
{
    VtMatrix3f M;
    VtMatrix3fSetScalar(M, 2.0f);
    const float twoI[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    EXPECT_TRUE(VtMatrix3fEqual(M, twoI));
    // The call returns the address of the storage it filled, so this compares pointers; the next
    // line looks at a value.
    EXPECT_EQ(VtMatrix3fScalar(M, 1.0f), M.m);
    EXPECT_EQ(M[4], 1.0f);
    VtMatrix3fCopy(M, kA);
    VtMatrix3fSetDiagonal(M, 9.0f);
    const float diag[9] = {9, 2, 3, 0, 9, 4, 5, 6, 9};
    EXPECT_TRUE(VtMatrix3fEqual(M, diag));

    float out[9];
    VtMatrix3fAdd(out, kA, kB);
    EXPECT_EQ(out[2], 4.0f);
    VtMatrix3fSubtract(out, kA, kB);
    EXPECT_EQ(out[3], -1.0f);
    // Adding kB back to kA - kB restores kA exactly, because small whole numbers are held in a
    // float without rounding.
    VtMatrix3fAddInPlace(out, kB);
    EXPECT_TRUE(VtMatrix3fEqual(out, kA));
    VtMatrix3fScaled(out, kA, 2.0f);
    EXPECT_EQ(out[7], 12.0f);
    VtMatrix3fScaleInPlace(out, 0.5f);
    EXPECT_TRUE(VtMatrix3fEqual(out, kA));
    VtMatrix3fAddScalar(out, kA, 1.0f);
    EXPECT_EQ(out[8], 1.0f);
    VtMatrix3fSubtractScalar(out, out, 1.0f);
    EXPECT_TRUE(VtMatrix3fEqual(out, kA));
    // Each factor belongs to a column: element (1, 2) becomes 4 * 100 = 400, while column 0 keeps
    // its values.
    VtMatrix3fScaleColumns(out, 1, 10, 100);
    const float scaled[9] = {1, 20, 300, 0, 10, 400, 5, 60, 0};
    EXPECT_TRUE(VtMatrix3fEqual(out, scaled));
}

TEST(Matrix3f, ProductsAndVectorsInTheRowConvention)
{
    float out[9];
    // Element (0, 0) is row 0 of kA times column 0 of kB: 1 * 2 + 2 * 1 + 3 * 0 = 4.
    VtMatrix3fMultiply(out, kA, kB);
    const float ab[9] = {4, 9, 13, 1, 7, 16, 16, 18, 5};
    EXPECT_TRUE(VtMatrix3fEqual(out, ab));
    // The output may be an input.
    float a[9];
    VtMatrix3fCopy(a, kA);
    VtMatrix3fMultiply(a, a, kB);
    EXPECT_TRUE(VtMatrix3fEqual(a, ab));

    VtPoint v = {1, 2, 3}, r;
    // With the vector on the left, x uses column 0: 1 * 1 + 2 * 0 + 3 * 5 = 16. With the vector on
    // the right, below, x uses row 0: 1 + 4 + 9 = 14.
    VtMatrix3fVectorTimes(r, v, kA);  // v A
    EXPECT_TRUE(r.isNear(VtPoint{16, 22, 11}));
    VtMatrix3fTimesVector(r, kA, v);  // A v
    EXPECT_TRUE(r.isNear(VtPoint{14, 14, 17}));
    // Here the result overwrites its own input, so the old components must all be read before they
    // are lost; a new x of 16 used for y would spoil it.
    VtMatrix3fVectorTimes(v, v, kA);
    EXPECT_TRUE(v.isNear(VtPoint{16, 22, 11}));
}

TEST(Matrix3f, TransposeForms)
{
    const float t[9] = {1, 0, 5, 2, 1, 6, 3, 4, 0};
    float out[9];
    VtMatrix3fTranspose(out, kA);
    EXPECT_TRUE(VtMatrix3fEqual(out, t));
    VtMatrix3fCopy(out, kA);
    // Source and destination are the same array, so each pair across the diagonal has to be
    // swapped; plain copying would lose one of the two values.
    VtMatrix3fSetTranspose(out, out);
    EXPECT_TRUE(VtMatrix3fEqual(out, t));
    VtMatrix3fTransposeInPlace(out);
    EXPECT_TRUE(VtMatrix3fEqual(out, kA));
}

TEST(Matrix3f, DeterminantAndInverses)
{
    EXPECT_FLOAT_EQ(VtMatrix3fDeterminant(kA), 1.0f);
    // Expanding along row 0 gives 2 * (3 * 4 - 0) + 1 * (1 * 1 - 0) = 25.
    EXPECT_FLOAT_EQ(VtMatrix3fDeterminant(kB), 25.0f);
    float inv[9], product[9], I[9];
    VtMatrix3fSetScalar(I, 1.0f);
    VtMatrix3fInverse(inv, kB);
    VtMatrix3fMultiply(product, kB, inv);
    EXPECT_TRUE(near3(product, I));
    VtMatrix3fCopy(inv, kA);
    VtMatrix3fInverse(inv, inv);
    const float invA[9] = {-24, 18, 5, 20, -15, -4, -5, 4, 1};
    // Elements reach 24 in size, so rounding errors are larger than in the products near 1, and
    // the tolerance is wider.
    EXPECT_TRUE(near3(inv, invA, 1e-4f));

    // A rotation with rows scaled by 2, 3 and 0.5.
    const float R[9] = {0.6f * 2, 0.8f * 2, 0, -0.8f * 3, 0.6f * 3, 0, 0, 0, 0.5f};
    // This form needs perpendicular rows but not unit ones. The inverse is then the transpose with
    // each column divided by the squared length of its row: row (1.2, 1.6, 0) has squared length 4
    // and gives column (0.3, 0.4, 0).
    VtMatrix3fScaledRotationInverse(inv, R);
    VtMatrix3fMultiply(product, R, inv);
    EXPECT_TRUE(near3(product, I));
    float inPlace[9];
    VtMatrix3fCopy(inPlace, R);
    VtMatrix3fScaledRotationInverse(inPlace);
    EXPECT_TRUE(near3(inPlace, inv, 0.0f));
}

TEST(Matrix3f, ScaleAlongADirection)
{
    VtPoint rows[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    VtMatrix3fScaleRowAlong(rows, 1, VtPoint{0, 0.6f, 0.8f});  // unit length: unchanged
    EXPECT_TRUE(rows[1].isNear(VtPoint{4, 5, 6}));
    // The length of the direction is the scale factor and only the component along it changes: 4
    // along x becomes 8, while 5 and 6 stay. The other rows must not be touched.
    VtMatrix3fScaleRowAlong(rows, 1, VtPoint{2, 0, 0});
    EXPECT_TRUE(rows[1].isNear(VtPoint{8, 5, 6}));
    EXPECT_TRUE(rows[0].isNear(VtPoint{1, 2, 3}));

    float M[9];
    VtMatrix3fCopy(M, kA);
    // Without a row index, the scaling reaches all three rows: their z components 3, 4, 0 become
    // 9, 12, 0.
    VtMatrix3fScaleAlong(M, VtPoint{0, 0, 3});
    const float expected[9] = {1, 2, 9, 0, 1, 12, 5, 6, 0};
    EXPECT_TRUE(near3(M, expected));
}

TEST(Matrix3f, Tests)
{
    float M[9];
    VtMatrix3fCopy(M, kA);
    EXPECT_TRUE(VtMatrix3fEqual(M, kA));
    M[4] += 2e-4f;
    EXPECT_FALSE(VtMatrix3fIsNear(M, kA));
    // An offset of 5e-5 on each element passes and 2e-4 on a single one fails, which brackets the
    // tolerance of the near test. The equality test has no such margin.
    for (int i = 0; i < 9; ++i) M[i] = kA[i] + 5e-5f;
    EXPECT_TRUE(VtMatrix3fIsNear(M, kA));
    EXPECT_FALSE(VtMatrix3fEqual(M, kA));
    M[2] = NAN;
    EXPECT_FALSE(VtMatrix3fIsValid(M));
    // A NaN differs even from itself, so a matrix holding one is not equal to itself.
    EXPECT_FALSE(VtMatrix3fEqual(M, M));
    EXPECT_TRUE(VtMatrix3fIsValid(kA));

    const float rot[9] = {0.6f, 0.8f, 0, -0.8f, 0.6f, 0, 0, 0, 1};
    const float mirror[9] = {0.6f, 0.8f, 0, -0.8f, 0.6f, 0, 0, 0, -1};
    // Row 0 has length 2 but is still perpendicular to the others, which separates the
    // orthogonality test from the unit length test.
    const float stretched[9] = {1.2f, 1.6f, 0, -0.8f, 0.6f, 0, 0, 0, 1};
    EXPECT_TRUE(VtMatrix3fIsRightHanded(rot));
    EXPECT_FALSE(VtMatrix3fIsRightHanded(mirror));
    EXPECT_TRUE(VtMatrix3fHasUnitRows(mirror));
    EXPECT_FALSE(VtMatrix3fHasUnitRows(stretched));
    EXPECT_TRUE(VtMatrix3fIsOrthogonal(stretched));
    EXPECT_FALSE(VtMatrix3fIsOrthogonal(kA));
}

TEST(Matrix3f, PrintFormats)
{
    VtMatrix3f I;
    VtMatrix3fSetScalar(I, 1.0f);
    std::ostringstream printed;
    VtMatrix3fPrint(I, printed);
    // Each number is right-aligned in 14 columns and followed by two spaces, while the stream
    // operator below writes the numbers without padding.
    const std::string one = std::string(13, ' ') + "1  ", zero = std::string(13, ' ') + "0  ";
    EXPECT_EQ(printed.str(), "[\n[" + one + zero + zero + "]\n [" + zero + one + zero + "]\n [" +
                                 zero + zero + one + "]\n]");

    std::ostringstream streamed;
    streamed << I;
    EXPECT_EQ(streamed.str(), "[\n  [ 1 0 0 ]\n  [ 0 1 0 ]\n  [ 0 0 1 ]\n\n]");
}

TEST(CoordSystem, TransformPointDividesByW)
{
    VtCoordSystem M = identity4();
    M(3, 0) = 10;
    M(3, 1) = 20;
    M(3, 2) = 30;
    VtPoint p = {1, 2, 3}, out;
    M.transformPoint(out, p);
    EXPECT_TRUE(out.isNear(VtPoint{11, 22, 33}));
    // The fourth column now gives w = 2, so the point (11, 22, 33) from before is halved.
    M(3, 3) = 2;
    VtCoordSystem::transformPoint(p, p, M);  // out may be p
    EXPECT_TRUE(p.isNear(VtPoint{5.5f, 11, 16.5f}));

    // Column form: M (p, 1) with the fourth row giving w.
    VtCoordSystem C = identity4();
    // In the column form this element adds 4 to x, giving 5, and C(3, 2) makes w = 3 + 1 = 4. Read
    // in the row form, the same elements would do something else.
    C(0, 3) = 4;
    C(3, 2) = 1;
    VtCoordSystem::transformPointColumn(out, C, VtPoint{1, 2, 3});
    EXPECT_TRUE(out.isNear(VtPoint{5.0f / 4, 2.0f / 4, 3.0f / 4}));
    C.transformPointColumn(out, VtPoint{1, 2, 3});
    EXPECT_TRUE(out.isNear(VtPoint{5.0f / 4, 2.0f / 4, 3.0f / 4}));
}

TEST(CoordSystem, ProductsAndElementWiseOperations)
{
    VtCoordSystem T = identity4();
    T.setTranslation(VtPoint{1, 2, 3});
    VtCoordSystem R = rigid();
    R.setTranslation(VtPoint{0, 0, 0});
    R(2, 3) = 0.5f;  // multiply ignores and keeps the fourth column

    // T has no rotation, so the product's translation is (1, 2, 3) turned by R. Element (2, 3)
    // stays 0 although R holds 0.5 there.
    VtCoordSystem M = T;
    M.multiply(R);
    VtPoint tR;
    VtMatrix3fVectorTimes(tR, VtPoint{1, 2, 3}, static_cast<VtMatrix3f>(R));
    EXPECT_TRUE(M.translation().isNear(tR));
    EXPECT_FLOAT_EQ(M(2, 3), 0.0f);

    // The full product applies A, then B.
    VtCoordSystem AB;
    AB.setProduct(rigid(), general());
    VtPoint viaProduct, stepwise;
    AB.transformPoint(viaProduct, VtPoint{1, -1, 2});
    // Applying the two systems one after the other must give the point that the single product
    // gives. Swapping the factors of the product would break this.
    rigid().transformPoint(stepwise, VtPoint{1, -1, 2});
    general().transformPoint(stepwise, stepwise);
    EXPECT_TRUE(viaProduct.isNear(stepwise));
    VtCoordSystem A = general();
    A.setProduct(A, identity4());
    EXPECT_TRUE(A.isEqual(general()));

    // The static product gives the same matrix, also when the output is an operand.
    VtCoordSystem out;
    VtCoordSystem::product(out, rigid(), general());
    EXPECT_TRUE(out.isEqual(AB));
    // The output is the left operand here and the right operand below. Either way the operand has
    // to survive until the last element that needs it is computed.
    VtCoordSystem left = rigid();
    VtCoordSystem::product(left, left, general());
    EXPECT_TRUE(left.isEqual(AB));
    VtCoordSystem right = general();
    VtCoordSystem::product(right, rigid(), right);
    EXPECT_TRUE(right.isEqual(AB));

    VtCoordSystem S;
    S.setSum(general(), identity4());
    EXPECT_EQ(S(1, 1), 5.0f);
    S.setDifference(S, identity4());
    EXPECT_TRUE(S.isEqual(general()));
    S.addScalar(general(), 1.0f);
    EXPECT_EQ(S(0, 1), 2.0f);
    EXPECT_EQ(&S.scaleAll(2.0f), &S);
    EXPECT_EQ(S(0, 1), 4.0f);
    S.setDiagonal(7.0f);
    EXPECT_EQ(S(3, 3), 7.0f);
    // The element was 1, became 2 by the added scalar and 4 by the scaling; setting the diagonal
    // leaves it alone.
    EXPECT_EQ(S(3, 2), 4.0f);

    VtCoordSystem Tr;
    Tr.setTranspose(general());
    EXPECT_EQ(Tr(0, 3), 4.0f);
    EXPECT_EQ(Tr(3, 1), 2.0f);
    Tr.transpose();
    EXPECT_TRUE(Tr.isEqual(general()));
}

TEST(CoordSystem, GeneralInversesAgree)
{
    const VtCoordSystem G = general();
    VtCoordSystem inv, product;
    // The elimination of a general matrix cannot rely on perpendicular rows or on a fixed last
    // column, so the check multiplies out all 16 elements.
    inv.setInverse(G);
    product.setProduct(G, inv);
    EXPECT_TRUE(near4(product, identity4()));

    VtCoordSystem self = G;
    self.setInverse(self);
    EXPECT_TRUE(near4(self, inv, 1e-6f));
    VtCoordSystem cofactors = G;
    cofactors.invert();
    EXPECT_TRUE(near4(cofactors, inv));

    // The determinants of a matrix and its inverse multiply to 1.
    EXPECT_NEAR(VtMatrix4fDeterminant(G), 1.0f / VtMatrix4fDeterminant(inv), 1e-3f);
    // Cofactor (i, j) over the determinant is element (j, i) of the inverse.
    EXPECT_NEAR(VtMatrix4fCofactor(G, 1, 2) / VtMatrix4fDeterminant(G), inv(2, 1), 1e-5f);
}

TEST(CoordSystem, AdjugateIsDeterminantTimesInverse)
{
    // Subtracting 2, 1 and 3 times row 0 from rows 1, 2 and 3 leaves a triangular matrix with
    // diagonal 1, 1, 1, 2. A determinant other than 1 keeps the adjugate distinct from the
    // inverse.
    VtCoordSystem M = {{1, 1, 1, 1, 2, 3, 2, 2, 1, 1, 2, 1, 3, 3, 3, 5}};
    ASSERT_FLOAT_EQ(VtMatrix4fDeterminant(M), 2.0f);
    VtCoordSystem inv;
    inv.setInverse(M);
    inv.scaleAll(2.0f);
    M.adjugate();
    EXPECT_TRUE(near4(M, inv));
}

TEST(CoordSystem, RigidScaledAndAffineInverses)
{
    const VtCoordSystem M = rigid();
    VtCoordSystem inv, product;
    inv.setRigidInverse(M);
    product.setProduct(M, inv);
    EXPECT_TRUE(near4(product, identity4()));
    VtCoordSystem self = M;
    self.setRigidInverse();
    EXPECT_TRUE(self.isEqual(inv));

    VtCoordSystem scaled = M;
    // The axis rows now have lengths 2, 0.5 and 3. They stay perpendicular, but a plain transpose
    // would no longer invert them.
    scaled.scaleLocal(2, 0.5f, 3);
    inv.setScaledRigidInverse(scaled);
    product.setProduct(scaled, inv);
    EXPECT_TRUE(near4(product, identity4()));
    self = scaled;
    self.setScaledRigidInverse();
    EXPECT_TRUE(near4(self, inv, 0.0f));

    VtCoordSystem sheared = M;
    // The shear makes the rows neither unit nor perpendicular, so only the affine inverse fits; it
    // still depends on the last column being 0, 0, 0, 1.
    sheared(0, 1) += 0.7f;
    sheared(2, 0) -= 0.3f;
    inv.setAffineInverse(sheared);
    product.setProduct(sheared, inv);
    EXPECT_TRUE(near4(product, identity4()));
    EXPECT_TRUE(inv.isAffine());
}

TEST(CoordSystem, RotationAndTranslationParts)
{
    VtCoordSystem M = general();
    float R[9];
    M.getRotation(R);
    const VtMatrix3f converted = M;
    EXPECT_TRUE(VtMatrix3fEqual(R, converted));
    EXPECT_EQ(R[5], 1.0f);  // element (1, 2)

    VtMatrix3f K;
    VtMatrix3fCopy(K, kA);
    M = K;
    EXPECT_EQ(M(2, 1), 6.0f);
    EXPECT_EQ(M(0, 3), 1.0f);  // other elements unchanged
    M.setRotation(kB);
    EXPECT_EQ(M(2, 2), 4.0f);

    // The last column still holds 1, 2, 1, 6 from the general matrix, since the assignments above
    // left it alone. This call has to reset it to 0, 0, 0, 1 for the system to become affine.
    M.setRotationTranslation(kA, VtPoint{7, 8, 9});
    EXPECT_TRUE(M.isAffine());
    EXPECT_EQ(M(1, 2), 4.0f);
    VtPoint t;
    M.getTranslation(t);
    EXPECT_TRUE(t.isNear(VtPoint{7, 8, 9}));
    const float raw[3] = {-1, -2, -3};
    M.setTranslation(raw);
    EXPECT_TRUE(M.translation().isNear(VtPoint{-1, -2, -3}));
    M.setTranslation(VtPoint{4, 5, 6});
    EXPECT_EQ(M(3, 2), 6.0f);
}

TEST(CoordSystem, LocalAndParentTranslateAndScale)
{
    // Axis rows: X -> Y, Y -> -X (a quarter turn), origin (1, 1, 0).
    VtCoordSystem M = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1}};
    VtCoordSystem local = M;
    local.translateLocalX(2);  // along the frame's own X, i.e. the parent's Y
    EXPECT_TRUE(local.translation().isNear(VtPoint{1, 3, 0}));
    // One step along the local Y adds (-1, 0, 0) and five along Z add (0, 0, 5), moving the origin
    // from (1, 3, 0) to (0, 3, 5).
    local.translateLocal(VtPoint{0, 1, 5});
    EXPECT_TRUE(local.translation().isNear(VtPoint{0, 3, 5}));
    local.translateLocalY(1);
    local.translateLocalZ(-5);
    EXPECT_TRUE(local.translation().isNear(VtPoint{-1, 3, 0}));

    VtCoordSystem parent = M;
    parent.translateX(2);
    parent.translate(VtPoint{0, 1, 5});
    parent.translateY(-1);
    parent.translateZ(-5);
    EXPECT_TRUE(parent.translation().isNear(VtPoint{3, 1, 0}));
    EXPECT_EQ(parent(0, 1), 1.0f);  // axis rows (w = 0) do not move

    VtCoordSystem s = M;
    s.scaleLocal(2, 3, 4);
    EXPECT_EQ(s(0, 1), 2.0f);
    EXPECT_EQ(s(1, 0), -3.0f);
    EXPECT_EQ(s(3, 0), 1.0f);  // the origin is not a local axis
    s = M;
    // Parent scaling multiplies columns, so the Y factor 3 lands on the X axis row, which points
    // along the parent's Y; the local form above multiplied that row by 2.
    s.scale(VtPoint{2, 3, 4});
    EXPECT_EQ(s(0, 1), 3.0f);
    EXPECT_EQ(s(3, 0), 2.0f);  // the parent scale moves the origin too

    // Rotation about a pivot leaves the pivot where it is.
    VtCoordSystem turn = identity4();
    turn.setRotation(static_cast<VtMatrix3f>(M));
    // The rotation takes (2, 3, 4) to (-3, 2, 4), so a translation of (5, 1, 0) is needed to bring
    // the pivot back.
    turn.aboutPivot(VtPoint{2, 3, 4});
    VtPoint pivot = {2, 3, 4};
    turn.transformPoint(pivot, pivot);
    EXPECT_TRUE(pivot.isNear(VtPoint{2, 3, 4}));

    // The parent scale left axis rows of length 3, 2 and 4, and normalizing has to bring each back
    // to 1.
    s.normalizeAxes();
    EXPECT_TRUE(s.hasUnitAxes());
}

TEST(CoordSystem, Tests)
{
    VtCoordSystem M = rigid();
    EXPECT_TRUE(M.isAffine());
    EXPECT_TRUE(M.hasUnitAxes());
    EXPECT_TRUE(M.isOrthogonal());
    EXPECT_TRUE(M.isEqual(rigid()));

    VtCoordSystem nearly = M;
    // The axis rows are untouched, yet both exact tests must notice element (3, 3); only the near
    // test accepts so small a difference.
    nearly(3, 3) = 1.0f - 1e-6f;
    EXPECT_FALSE(nearly.hasUnitAxes());
    EXPECT_FALSE(nearly.isAffine());
    EXPECT_TRUE(nearly.isNear(M));
    EXPECT_FALSE(nearly.isEqual(M));
    nearly(1, 1) += 2e-4f;
    EXPECT_FALSE(nearly.isNear(M));

    VtCoordSystem bad = M;
    // The NaN sits in an axis row while the last column stays intact, so the affine test must look
    // at more than that column.
    bad(2, 0) = NAN;
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.isAffine());
    EXPECT_FALSE(general().isOrthogonal());
    EXPECT_FALSE(general().isAffine());
}

TEST(CoordSystem, FourVectors)
{
    const VtCoordSystem G = general();
    const float v[4] = {1, 0, -1, 2};
    float out[4];
    // The vector is on the left, so each result uses one column of G: the first is 1 * 2 - 1 * 3 +
    // 2 * 4 = 7.
    VtVector4fTimesMatrix(out, v, G);  // row 0 - row 2 + 2 row 3
    EXPECT_FLOAT_EQ(out[0], 2 - 3 + 8);
    EXPECT_FLOAT_EQ(out[1], 1 - 2 + 4);
    EXPECT_FLOAT_EQ(out[3], 1 - 1 + 12);
    VtMatrix4fTimesVector(out, G, v);  // column 0 - column 2 + 2 column 3
    EXPECT_FLOAT_EQ(out[0], 2 - 3 + 2);
    EXPECT_FLOAT_EQ(out[1], 1 - 1 + 4);
    EXPECT_FLOAT_EQ(out[3], 4 - 1 + 12);
    float copy[4];
    VtVector4fCopy(copy, out);
    EXPECT_EQ(copy[1], out[1]);
}

TEST(CoordSystem, PrintFormats)
{
    const VtCoordSystem I = identity4();
    std::ostringstream printed;
    I.print(printed);
    const std::string one = std::string(13, ' ') + "1  ", zero = std::string(13, ' ') + "0  ";
    EXPECT_EQ(printed.str(), "[\n[" + one + zero + zero + zero + "]\n [" + zero + one + zero + zero +
                                 "]\n [" + zero + zero + one + zero + "]\n [" + zero + zero +
                                 zero + one + "]\n]");
    std::ostringstream streamed;
    streamed << I;
    EXPECT_EQ(streamed.str(),
              "[\n  [ 1 0 0 0 ]\n  [ 0 1 0 0 ]\n  [ 0 0 1 0 ]\n  [ 0 0 0 1 ]\n\n]");
}

TEST(TrackerMatrix3, ProductsAndTests)
{
    float I[9], M[9], T[9], out[9];
    identityMatrix3(I);
    EXPECT_TRUE(isIdentityMatrix3(I));
    copyMatrix3(M, kA);
    EXPECT_TRUE(VtMatrix3fEqual(M, kA));
    transposeMatrix3(T, kA);
    // Element 1 of the transpose comes from element 3 of kA, and element 2 from element 6.
    EXPECT_EQ(T[1], 0.0f);
    EXPECT_EQ(T[2], 5.0f);
    multiplyMatrix3(out, kA, kB);
    float expected[9];
    VtMatrix3fMultiply(expected, kA, kB);
    EXPECT_TRUE(VtMatrix3fEqual(out, expected));

    Point r;
    const float row[3] = {1, 2, 3};
    multiplyVectorMatrix3(r, row, kA);
    EXPECT_EQ(r.x, 16.0f);
    EXPECT_EQ(r.y, 22.0f);
    EXPECT_EQ(r.z, 11.0f);
    multiplyMatrix3Vector(r, kA, Point{1, 2, 3});
    EXPECT_EQ(r.x, 14.0f);
    EXPECT_EQ(r.y, 14.0f);
    EXPECT_EQ(r.z, 17.0f);

    identityMatrix3(M);
    // The identity test allows a small error in each direction: 5e-5 passes, while 2e-4 off the
    // diagonal, or 2e-4 below 1 on it, fails.
    M[5] = 5e-5f;
    EXPECT_TRUE(isIdentityMatrix3(M));
    M[5] = 2e-4f;
    EXPECT_FALSE(isIdentityMatrix3(M));
    identityMatrix3(M);
    M[8] = 1.0f - 2e-4f;
    EXPECT_FALSE(isIdentityMatrix3(M));
}

TEST(TrackerMatrix3, PrintsRowsOnStderr)
{
    testing::internal::CaptureStderr();
    printMatrix3(kA);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(1,2,3)\n(0,1,4)\n(5,6,0)\n");
}

TEST(TrackerMatrix3, ScalarHelpers)
{
    EXPECT_EQ(softClamp(0.0f, 2.0f), 0.0f);
    // Large inputs approach the limit with their sign kept, small ones pass almost unchanged, and
    // in between the result is smaller than the input.
    EXPECT_NEAR(softClamp(1e6f, 2.0f), 2.0f, 1e-4f);
    EXPECT_NEAR(softClamp(-1e6f, 2.0f), -2.0f, 1e-4f);
    EXPECT_NEAR(softClamp(0.01f, 2.0f), 0.01f, 1e-6f);  // linear near zero
    EXPECT_LT(softClamp(1.0f, 2.0f), 1.0f);

    // Arguments outside [-1, 1] are held to the nearest end, so 2 gives acos(1) = 0 and -3 gives
    // acos(-1), which is pi. The plain arcsine does no such clamping and returns NaN for 1.5.
    EXPECT_FLOAT_EQ(clampedAcos(2.0f), 0.0f);
    EXPECT_FLOAT_EQ(clampedAcos(-3.0f), 3.14159265f);
    EXPECT_FLOAT_EQ(clampedAcos(0.5f), std::acos(0.5f));
    EXPECT_FLOAT_EQ(plainAsin(0.5f), std::asin(0.5f));
    EXPECT_TRUE(std::isnan(plainAsin(1.5f)));
}

}  // namespace
