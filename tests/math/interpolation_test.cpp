/*
 * Checks blending of scalars, sample arrays, rotations and whole coordinate systems, both between
 * two values and along a quadratic through three. Test rotations are built from known angles, so
 * the expected blend is simply the rotation by the blended angle. Coordinate systems blend
 * rotation and translation separately and must come out affine.
 */
#include "math/interpolation.h"

#include "math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

VtMatrix3f aboutX(float angle)
{
    VtMatrix3f R;
    rotationMatrixX(R, angle);
    return R;
}

VtMatrix3f aboutY(float angle)
{
    VtMatrix3f R;
    rotationMatrixY(R, angle);
    return R;
}

VtMatrix3f product(const VtMatrix3f& A, const VtMatrix3f& B)
{
    VtMatrix3f R;
    VtMatrix3fMultiply(R, A, B);
    return R;
}

// The last check takes y = 3 t^2 - t + 1 at times 3, -1 and 0.5, where it is 25, 5 and 1.25, and
// expects 45 at time 4.
TEST(QuadraticInterpolate, PassesThroughSamplesAndExtrapolates)
{
    // y = t^2 + 1 through (0, 1), (1, 2), (2, 5).
    const struct
    {
        float t, y;
    } cases[] = {{0, 1}, {1, 2}, {2, 5}, {3, 10}, {0.5f, 1.25f}, {-1, 2}};
    for (const auto& c : cases)
        EXPECT_NEAR(c.y, VtQuadraticInterpolate(0, 1, 1, 2, 2, 5, c.t), 1e-5f) << "t = " << c.t;
    // Unordered, unevenly spaced times.
    EXPECT_NEAR(3 * 16 - 4 + 1, VtQuadraticInterpolate(3, 3 * 9 - 3 + 1, -1, 3 + 1 + 1, 0.5f,
                                                       0.75f - 0.5f + 1, 4),
                1e-4f);
}

TEST(SampleLinear, ReturnsOneMinusTheInterpolatedSample)
{
    struct Case
    {
        VtFloatArray samples;
        float t, expected;
    };
    // The arguments are the count, the first value and the step.
    const VtFloatArray two(2, 0.0f, 1.0f);      // 0, 1
    const VtFloatArray three(3, 0.0f, 10.0f);   // 0, 10, 20
    const VtFloatArray single(1, 0.2f, 0.0f);   // 0.2
    // A fraction spans the whole array: 0.75 of three samples is position 1.5, the value there is
    // 15 and the result 1 - 15 = -14. A single sample gives the same result at each fraction.
    const Case cases[] = {
        {two, 0.25f, 0.75f},    {two, 0.0f, 1.0f},          {two, 1.0f, 0.0f},
        {single, 0.0f, 0.8f},   {single, 0.7f, 0.8f},       {single, 1.0f, 0.8f},
        {three, 0.75f, -14.0f}, {three, 1.0f, -19.0f},
        // Fractions outside [0, 1] are held to the ends.
        {three, 1.5f, -19.0f},  {three, -0.5f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.expected, c.samples.sampleLinear(c.t), 1e-6f) << "t = " << c.t;
    // An empty array has nothing to interpolate and yields NaN.
    EXPECT_TRUE(std::isnan(VtFloatArray().sampleLinear(0.5f)));
}

TEST(Matrix3fInterpolate, TurnsAtConstantRateFromAToB)
{
    const VtMatrix3f A = aboutX(0.0f), B = aboutX(1.0f);
    VtMatrix3f out;
    EXPECT_TRUE(VtMatrix3fIsNear(A, VtMatrix3fInterpolate(out, A, B, 0.0f)));
    EXPECT_TRUE(VtMatrix3fIsNear(B, VtMatrix3fInterpolate(out, A, B, 1.0f)));
    EXPECT_TRUE(VtMatrix3fIsNear(aboutX(0.5f), VtMatrix3fInterpolate(out, A, B, 0.5f)));

    // From a non-identity A: B = X(0.8) A, a quarter of the way is X(0.2) A.
    const VtMatrix3f A2 = aboutY(0.3f);
    // The turn between the two stands on the left, so it acts before A2. A quarter of it is 0.25 *
    // 0.8 = 0.2, with A2 kept unchanged on the right.
    const VtMatrix3f B2 = product(aboutX(0.8f), A2);
    float raw[9];
    VtMatrix3fInterpolate(raw, A2, B2, 0.25f);
    EXPECT_TRUE(VtMatrix3fIsNear(product(aboutX(0.2f), A2), raw));
    // The output may be an input.
    VtMatrix3f inPlace = A2;
    VtMatrix3fInterpolate(inPlace, inPlace, B2, 1.0f);
    EXPECT_TRUE(VtMatrix3fIsNear(B2, inPlace));
}

TEST(Matrix3fInterpolateQuadratic, BlendsThroughThreeRotations)
{
    // Angles about X of 0.1, 0.3, 0.9 at times 0, 1, 2 follow 0.1 + 0.2 t^2.
    const VtMatrix3f R1 = product(aboutX(0.1f), aboutY(0.4f));
    const VtMatrix3f R2 = product(aboutX(0.3f), aboutY(0.4f));
    const VtMatrix3f R3 = product(aboutX(0.9f), aboutY(0.4f));
    VtMatrix3f out;
    const struct
    {
        float t;
        VtMatrix3f expected;
    } cases[] = {{0, R1}, {1, R2}, {2, R3}, {1.5f, product(aboutX(0.55f), aboutY(0.4f))}};
    for (const auto& c : cases) {
        EXPECT_TRUE(VtMatrix3fIsNear(c.expected,
                                     VtMatrix3fInterpolateQuadratic(out, R1, R2, R3, 0, 1, 2, c.t)))
            << "t = " << c.t;
    }
}

VtCoordSystem coordSystem(const VtMatrix3f& R, const VtPoint& t)
{
    VtCoordSystem M;
    M.setRotationTranslation(R, t);
    return M;
}

TEST(CoordSystemInterpolate, BlendsRotationAndTranslation)
{
    const VtCoordSystem A = coordSystem(aboutX(0.0f), {10, 0, 0});
    const VtCoordSystem B = coordSystem(aboutX(0.0f), {20, 0, 0});
    VtCoordSystem out;
    // The output starts with 3 on its diagonal, so element (3, 3) shows whether the blend writes
    // the last column too.
    out.setScalar(3.0f);
    VtCoordSystem expected;
    expected.setScalar(1.0f);
    expected.setTranslation(VtPoint{15, 0, 0});
    EXPECT_TRUE(out.interpolate(A, B, 0.5f).isNear(expected));
    EXPECT_TRUE(out.isAffine());

    const VtCoordSystem C = coordSystem(aboutX(1.0f), {0, 4, 8});
    VtCoordSystem blend = A;
    blend.interpolate(blend, C, 0.25f);  // the output may be an input
    // A quarter of the way, x goes from 10 to 7.5 and y and z reach 1 and 2, while the angle is
    // 0.25.
    EXPECT_TRUE(blend.isNear(coordSystem(aboutX(0.25f), {7.5f, 1, 2})));
}

TEST(CoordSystemInterpolate, QuadraticBlendThroughThreeSystems)
{
    // Translations x = t^2 + 1, y = 2t, z = 0; rotation angles 0.1 + 0.2 t^2.
    const VtCoordSystem A = coordSystem(aboutX(0.1f), {1, 0, 0});
    const VtCoordSystem B = coordSystem(aboutX(0.3f), {2, 2, 0});
    const VtCoordSystem E = coordSystem(aboutX(0.9f), {5, 4, 0});
    VtCoordSystem out;
    out.interpolateQuadratic(A, B, E, 0, 1, 2, 1.5f);
    // At time 1.5 the translation is x = 2.25 + 1 = 3.25 and y = 3.
    const VtCoordSystem expected = coordSystem(aboutX(0.55f), {3.25f, 3, 0});
    EXPECT_TRUE(out.isNear(expected));
    VtCoordSystem other;
    // The address check shows that the call returns the object itself, not a copy.
    EXPECT_EQ(&other, &other.interpolateQuadraticResult(A, B, E, 0, 1, 2, 1.5f));
    EXPECT_TRUE(other.isNear(expected));
}

}  // namespace
