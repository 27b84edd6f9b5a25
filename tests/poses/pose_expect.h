/*
 * Builds unrotated and Z-turned coordinate systems for pose tests to expect, and compares two
 * systems element by element, naming the element that differs.
 */
#pragma once

// Coordinate systems the pose tests build and compare.

#include "math/coord_system.h"

#include <gtest/gtest.h>

#include <string>

inline VtCoordSystem identity()
{
    VtCoordSystem cs;
    cs.setScalar(1.0f);
    return cs;
}

inline VtCoordSystem turnedAboutZ(float angle, const VtPoint& origin)
{
    VtCoordSystem cs = identity();
    cs.rotateLocalZ(angle);
    // Set last, so the origin is exactly the one given, whatever the turn.
    cs.setTranslation(origin);
    return cs;
}

// Every element within tolerance.
inline void expectNear(const VtCoordSystem& actual, const VtCoordSystem& expected, const std::string& what,
                       float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " element " << i;
}
