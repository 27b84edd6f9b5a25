/*
 * Exercises the resizable vector of doubles that carries variable values through the solver: its
 * storage, arithmetic, printing and limit handling. Two helpers convert to and from std::vector,
 * so whole vectors can be compared in one expectation. The limit tests run against a small
 * variable set that mixes hard and soft bounds with an inactive variable.
 */
#include "solver/numeric_vector.h"

#include "solver/sys_var_desc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// The size has to be set first, because setFromArray receives only a pointer and copies as many
// entries as the vector holds.
VpVector vectorOf(const std::vector<double>& entries) {
  VpVector v(static_cast<uint32_t>(entries.size()));
  v.setFromArray(entries.data());
  return v;
}

std::vector<double> entries(const VpVector& v) { return std::vector<double>(v.values, v.values + v.count); }

TEST(VpVectorTest, ConstructionAndResizeGiveZeros) {
  VpVector empty;
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.values, nullptr);
  VpVector v(3);
  EXPECT_EQ(entries(v), (std::vector<double>{0, 0, 0}));
  v[1] = 5;
  v.resize(0);
  EXPECT_EQ(v.values, nullptr);
  v.resize(2);
  EXPECT_EQ(entries(v), (std::vector<double>{0, 0}));
}

TEST(VpVectorTest, ResizeAndAssignKeepTheStorageWhenTheCountIsUnchanged) {
  VpVector v = vectorOf({1, 2, 3});
  const double* storage = v.values;
  // Resizing to the same count still clears the entries, although the storage stays where it is.
  v.resize(3);
  EXPECT_EQ(v.values, storage);
  EXPECT_EQ(entries(v), (std::vector<double>{0, 0, 0}));
  VpVector other = vectorOf({4, 5, 6});
  v.assign(other);
  EXPECT_EQ(v.values, storage);
  EXPECT_EQ(entries(v), (std::vector<double>{4, 5, 6}));
  v.assign(vectorOf({7}));
  EXPECT_EQ(entries(v), (std::vector<double>{7}));
  v.assign(VpVector());
  EXPECT_EQ(v.count, 0u);
}

TEST(VpVectorTest, ArithmeticWorksEntryWise) {
  VpVector v = vectorOf({1, -2, 2});
  VpVector w = vectorOf({3, 1, 0.5});
  // 1*3 - 2*1 + 2*0.5 = 2, and the length is sqrt(1 + 4 + 4) = 3.
  EXPECT_EQ(v.dot(w), 2.0);
  EXPECT_EQ(v.length(), 3.0);
  v.add(w);
  EXPECT_EQ(entries(v), (std::vector<double>{4, -1, 2.5}));
  v.subtract(w);
  v.scale(2);
  EXPECT_EQ(entries(v), (std::vector<double>{2, -4, 4}));
  // normalize returns the length from before scaling, sqrt(4 + 16 + 16) = 6. For the zero vector
  // below it returns 0 and skips the division, which would give NaN.
  EXPECT_EQ(v.normalize(), 6.0);
  EXPECT_NEAR(v.length(), 1.0, 1e-15);

  VpVector zero(2);
  EXPECT_EQ(zero.normalize(), 0.0);
  EXPECT_EQ(entries(zero), (std::vector<double>{0, 0}));
  EXPECT_EQ(VpVector().dot(VpVector()), 0.0);
}

TEST(VpVectorTest, PrintsAtPrecisionFourteenAndRestoresIt) {
  VpVector v = vectorOf({1.0 / 3.0, 2});
  std::ostringstream out;
  out.precision(3);
  v.print(out);
  // The count comes first, then each value followed by its index from 1, with no line end after
  // the last.
  EXPECT_EQ(out.str(), "2\n0.33333333333333  1\n2  2");
  EXPECT_EQ(out.precision(), 3);
  std::ostringstream entry;
  v.printEntry(entry, 2);
  EXPECT_EQ(entry.str(), "2  2");
}

// Variables 1..5: soft upper, hard upper, hard two-sided, hard lower (inactive), soft lower.
VpSysVarDesc limitSet() {
  VpSysVarDesc s(5);
  const int types[] = {1, 1, 2, -1, -1};
  // A negative weight marks a hard bound; zero and above are soft.
  const double weights[] = {0.0, -1.0, -1.0, -1.0, 2.0};
  for (int i = 0; i < 5; ++i) {
    s.limitType[i] = types[i];
    s.lowerBound[i] = -1.0;
    s.upperBound[i] = 1.0;
    s.lowerWeight[i] = weights[i];
    s.upperWeight[i] = weights[i];
    if (i != 3) s.activate(i + 1);
  }
  return s;
}

TEST(VpVectorTest, ClampingMovesOnlyHardBoundsOfTheChosenVariables) {
  VpSysVarDesc s = limitSet();
  struct Case {
    const char* name;
    void (VpVector::*operation)(const VpSysVarDesc&);
    std::vector<double> expected;
  };
  // Variable 4 separates the two clamps: it is inactive, so only clampAllToLimits brings it to -1.
  // Soft variables 1 and 5 keep their values under both clamps, but moveActiveInsideLimits moves
  // them too.
  const Case cases[] = {
      {"clampToLimits", &VpVector::clampToLimits, {5, 1, -1, -5, -5}},
      {"clampAllToLimits", &VpVector::clampAllToLimits, {5, 1, -1, -1, -5}},
      {"moveActiveInsideLimits", &VpVector::moveActiveInsideLimits, {0, 0, 0, -5, 0}},
      {"zeroActive", &VpVector::zeroActive, {0, 0, 0, -5, 0}},
  };
  for (const Case& c : cases) {
    VpVector x = vectorOf({5, 5, -5, -5, -5});
    (x.*c.operation)(s);
    EXPECT_EQ(entries(x), c.expected) << c.name;
  }
  // Inside a two-sided range it still moves to the middle.
  VpVector inside = vectorOf({0.5, 0.5, 0.75, 0, 3});
  // One-sided entries within their bound stay put: 0.5 is below 1 and 3 is above -1. The 0.75 goes
  // to (-1 + 1) / 2 = 0.
  inside.moveActiveInsideLimits(s);
  EXPECT_EQ(entries(inside), (std::vector<double>{0.5, 0.5, 0, 0, 3}));
}

}  // namespace
