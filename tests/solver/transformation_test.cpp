/*
 * Checks how VpTransformation gets its value from its driver. A negative driver -n means an
 * expression of n coefficients, a constant followed by weights for n - 1 variables; a positive one
 * names a variable, and 0 gives the value 0. The tests cover construction, copies, switching
 * between these forms and the printed text.
 */
#include "solver/transformation.h"

#include "solver/numeric_vector.h"
#include "toolkit/list.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The numbers start at 1 and pair with the coefficients after the constant: variable 4 has weight
// 2 and variable 1 weight -1, on top of the constant 0.5.
const int32_t kIndices[] = {4, 1};
const double kValues[] = {0.5, 2.0, -1.0};

VpVector values() {
  VpVector v(4);
  const double entries[] = {3.0, 7.0, 9.0, 10.0};
  v.setFromArray(entries);
  return v;
}

TEST(VpTransformationTest, ConstructorsSetTheDriverArraysAndAxis) {
  VpTransformation plain;
  EXPECT_EQ(plain.magic, 0x987ABCu);
  EXPECT_EQ(plain.type, VpTransformation::Translate);
  EXPECT_EQ(plain.driver, 0);
  EXPECT_EQ(plain.axisDirection.x, 1.0);

  VpTransformation variable(VpTransformation::Rotate, VpTransformation::ZAxis, 3);
  EXPECT_EQ(variable.driver, 3);
  EXPECT_EQ(variable.coefficients, nullptr);
  EXPECT_EQ(variable.axisDirection.z, 1.0);

  VpTransformation constant(VpTransformation::Translate, VpTransformation::YAxis, -1, nullptr, kValues);
  EXPECT_EQ(constant.variableIndices, nullptr);
  EXPECT_EQ(constant.value(values()), 0.5);
  EXPECT_EQ(constant.axisDirection.y, 1.0);
}

TEST(VpTransformationTest, ExpressionValueIsTheConstantPlusWeightedVariables) {
  // With the variables 3, 7, 9 and 10 this gives 0.5 + 20 - 3 = 17.5.
  VpTransformation t(VpTransformation::Rotate, VpTransformation::XAxis, -3, kIndices, kValues);
  EXPECT_EQ(t.value(values()), 0.5 + 2.0 * 10.0 - 3.0);

  VpTransformation copy(t);
  EXPECT_NE(copy.coefficients, t.coefficients);
  EXPECT_EQ(copy.value(values()), t.value(values()));
  VpTransformation assigned;
  assigned = t;
  EXPECT_NE(assigned.variableIndices, t.variableIndices);
  EXPECT_EQ(assigned.value(values()), t.value(values()));

  assigned.setDriver(2);
  EXPECT_EQ(assigned.variableIndices, nullptr);
  EXPECT_EQ(assigned.coefficients, nullptr);
  EXPECT_EQ(assigned.driver, 2);
  assigned.setExpression(-1, nullptr, kValues + 1);
  EXPECT_EQ(assigned.value(values()), 2.0);
  // Releasing drops the coefficients but leaves the driver at -1, so afterwards a negative driver
  // does not prove that an expression is there.
  assigned.releaseExpression();
  EXPECT_EQ(assigned.driver, -1);
  EXPECT_EQ(assigned.coefficients, nullptr);

  VpTransformation locked;
  EXPECT_EQ(locked.value(values()), 0.0);
}

TEST(VpTransformationTest, PrintsTypeAxisDriverAndExpression) {
  struct Case {
    VpTransformation t;
    const char* text;
  };
  // Each weight gets a line with its variable's number. The last case shows numbers out of range:
  // type 5 prints an empty name and axis 9 prints as ZAxis.
  const Case cases[] = {
      {VpTransformation(VpTransformation::Translate, VpTransformation::YAxis, 7), "Translate  YAxis  7"},
      {VpTransformation(VpTransformation::Rotate, VpTransformation::XAxis, -1, nullptr, kValues),
       "Rotate     XAxis  -1\n0.5"},
      {VpTransformation(VpTransformation::Rotate, VpTransformation::ZAxis, -3, kIndices, kValues),
       "Rotate     ZAxis  -3\n0.5\n4  2\n1  -1"},
      {VpTransformation(5, 9, 1), "  ZAxis  1"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    c.t.print(out);
    EXPECT_EQ(out.str(), c.text);
  }

  VtDoubleLinkedList list;
  list.append(const_cast<VpTransformation*>(&cases[0].t));
  list.append(const_cast<VpTransformation*>(&cases[1].t));
  std::ostringstream out;
  VpPrintTransformations(out, list);
  EXPECT_EQ(out.str(), "Translate  YAxis  7\nRotate     XAxis  -1\n0.5");
}

}  // namespace
