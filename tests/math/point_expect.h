#pragma once

#include "math/coord_system.h"
#include "math/point.h"

#include <gtest/gtest.h>

// Near-equality checks and a rigid move for tests of the tracker's point and
// 3x3 code.

// Each component of actual within tolerance of expected's.
inline void expectPointNear(const Point& expected, ConstPointRef actual, float tolerance = 1e-5f)
{
    EXPECT_NEAR(expected.x, actual[0], tolerance);
    EXPECT_NEAR(expected.y, actual[1], tolerance);
    EXPECT_NEAR(expected.z, actual[2], tolerance);
}

// Each of the nine elements of actual within tolerance of expected's.
inline void expectMatrixNear(const float* expected, const float* actual, float tolerance = 1e-5f)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected[i], actual[i], tolerance) << "element " << i;
}

// p R + t (row-vector convention).
inline Point moved(const Point& p, const float* R, const Point& t)
{
    Point out;
    multiplyVectorMatrix3(out, p, R);
    out.add(t);
    return out;
}
