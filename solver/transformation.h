#pragma once

#include "solver/point.h"

#include <cstdint>
#include <iosfwd>

struct VpVector;
class VtDoubleLinkedList;

// One elementary move of a bone relative to the frame built so far: a
// translation along, or a rotation (radians) about, one of its axes. Its
// amount comes from the driver:
//   1 or more: that system variable (1-based);
//   0: none, the degree of freedom is locked (amount 0);
//   -1: a constant, coefficients[0];
//   -2 or less: coefficients[0] + sum of coefficients[k] x variable
//   variableIndices[k - 1], for k = 1 .. -driver - 1.
// A plain record owned by its bone; next links the bone's chain.
struct VpTransformation {
  enum Type { Translate = 0, Rotate = 1 };
  enum Axis { XAxis = 0, YAxis = 1, ZAxis = 2 };
  static constexpr uint64_t kMagic = 0x987ABC;

  uint64_t magic = kMagic;
  int32_t type = Translate;
  int32_t axis = XAxis;
  int32_t driver = 0;
  int32_t* variableIndices = nullptr;  // owned, expression terms only
  double* coefficients = nullptr;      // owned, constant and expressions only
  // The local axis at construction; after forward kinematics the axis in the world.
  VpPoint axisDirection{1.0, 0.0, 0.0};
  VpPoint moment;         // rotations: jointPosition x axisDirection
  VpPoint jointPosition;  // rotations: world point on the axis
  VpTransformation* next = nullptr;

  // Translate along XAxis, driver 0.
  VpTransformation() = default;
  // Driven by one system variable (or any driver without arrays).
  VpTransformation(int32_t type, int32_t axis, int32_t variable);
  // Driver with its expression: -1 keeps values[0]; -2 or less keeps
  // -driver - 1 indices and -driver values (constant first).
  VpTransformation(int32_t type, int32_t axis, int32_t driver, const int32_t* indices, const double* values);
  VpTransformation(const VpTransformation& other);
  VpTransformation& operator=(const VpTransformation& other);
  ~VpTransformation();

  // Releases both arrays; the driver stays.
  void releaseExpression();
  // The amount for a driver of 0 or less (0 for driver 0).
  double value(const VpVector& values) const;
  // Drops the expression and sets a variable driver.
  void setDriver(int32_t d);
  // Replaces the driver and its expression.
  void setExpression(int32_t d, const int32_t* indices, const double* values);

  // "Translate"/"Rotate   ", the axis name and the driver, then for an
  // expression its constant and one "index  coefficient" line per term.
  void print(std::ostream& out) const;

 private:
  void keepExpression(const int32_t* indices, const double* values);
  void setAxisDirection();
};

// Every transformation of a list of VpTransformation pointers, separated by
// line ends (none after the last).
void VpPrintTransformations(std::ostream& out, const VtDoubleLinkedList& list);
