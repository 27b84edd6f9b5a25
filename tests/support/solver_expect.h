/*
 * Compares points, matrices and frames coordinate by coordinate with gtest's non-fatal
 * EXPECT_NEAR, frames splitting into rotation and position and matrices into rows, so one run
 * reports each coordinate that is off.
 */
#pragma once

// Element-wise near-equality checks for the pose solver's geometry in tests.

#include "solver/frame.h"
#include "solver/matrix3.h"
#include "solver/point.h"

#include <gtest/gtest.h>

#include <string>

namespace test_support {

inline void expectNear(const VpPoint& a, const VpPoint& b, double tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

inline void expectNear(const VpMatrix3& a, const VpMatrix3& b, double tolerance, const std::string& what) {
  // The label grows on the way down: a frame checked as "pose" reports its second row as "pose
  // rotation row 1".
  for (int i = 0; i < 3; ++i) expectNear(a.row(i), b.row(i), tolerance, what + " row " + std::to_string(i));
}

inline void expectNear(const VpFrame& a, const VpFrame& b, double tolerance, const std::string& what) {
  expectNear(a.rotation, b.rotation, tolerance, what + " rotation");
  expectNear(a.position, b.position, tolerance, what + " position");
}

}  // namespace test_support
