/*
 * Tests building a frame from three points and recovering the rigid motion between two triples of
 * points. The motion tests move known points by a chosen rotation and shift, then expect the same
 * rotation and shift back.
 */
#include "math/point_triples.h"

#include "math/coord_system.h"
#include "math/point_expect.h"
#include "math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FrameFromThreePoints, CentroidAndAxesOfTheTriple)
{
    RigidTransform F;
    frameFromThreePoints(F, {0, 0, 0}, {2, 0, 0}, {0, 3, 0});
    expectPointNear({2.0f / 3, 1, 0}, F.t, 1e-6f);
    float I[9];
    identityMatrix3(I);
    expectMatrixNear(I, F.R, 1e-6f);

    // X along p0 -> p1, Z across the triangle, Y completing a right-handed frame.
    frameFromThreePoints(F, {1, 1, 1}, {1, 3, 1}, {1, 1, 5});
    // The rows are the axes: X = (0, 1, 0), Y = (0, 0, 1), Z = (1, 0, 0).
    const float expected[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    expectMatrixNear(expected, F.R, 1e-6f);
}

TEST(TransformBetweenPointTriples, RecoversTheRigidMotionOfATriple)
{
    const Point local[3] = {{0, 0, 0}, {0.3f, 0.1f, 0}, {-0.1f, 0.4f, 0.2f}};
    struct Case
    {
        const char* name;
        float angleX, angleY;
        Point shift;
    };
    const Case cases[] = {
        {"identity", 0, 0, {0, 0, 0}},
        {"90 degrees about Y and a shift", 0, static_cast<float>(M_PI / 2), {1, 2, 3}},
        {"general", 1.1f, -0.7f, {-5, 0.5f, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float X[9], Y[9], R[9];
        rotationMatrixX(X, c.angleX);
        rotationMatrixY(Y, c.angleY);
        multiplyMatrix3(R, X, Y);
        // The result maps the last argument, local, onto the middle one, measured; swapping them
        // would yield the inverse motion.
        const Point measured[3] = {moved(local[0], R, c.shift), moved(local[1], R, c.shift),
                                   moved(local[2], R, c.shift)};
        RigidTransform T;
        transformBetweenPointTriples(T, measured, local);
        expectMatrixNear(R, T.R);
        expectPointNear(c.shift, T.t);
        for (int i = 0; i < 3; ++i)
            expectPointNear(measured[i], moved(local[i], T.R, T.t));
    }
}

TEST(TransformBetweenPointTriples, CollinearPointsGiveNonFiniteValues)
{
    // Points on a line span no plane, so the frame's Z axis has no direction.
    const Point line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const Point triangle[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    RigidTransform T;
    transformBetweenPointTriples(T, triangle, line);
    // One NaN or infinity among the four terms makes the sum non-finite.
    EXPECT_FALSE(std::isfinite(T.R[0] + T.R[4] + T.R[8] + T.t.x));
}

}  // namespace
