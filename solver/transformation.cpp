/*
 * Keeps the amount of one elementary move in private copies of the caller's arrays, and evaluates
 * or prints it. The constructors, the assignment and setExpression store arrays through
 * keepExpression, and releaseExpression frees whatever is replaced or destroyed. The driver alone
 * tells how long the arrays are, so it has to be set before keepExpression runs.
 */
#include "solver/transformation.h"

#include "solver/numeric_vector.h"
#include "toolkit/list.h"

#include <ostream>

VpTransformation::VpTransformation(int32_t t, int32_t a, int32_t variable) : type(t), axis(a), driver(variable) {
  setAxisDirection();
}

VpTransformation::VpTransformation(int32_t t, int32_t a, int32_t d, const int32_t* indices, const double* values)
    : type(t), axis(a), driver(d) {
  setAxisDirection();
  keepExpression(indices, values);
}

// axisDirection is copied rather than derived again from axis, because forward kinematics may have
// turned it into a world direction. next is copied as a plain pointer, so the copy leads into the
// same chain as the original.
VpTransformation::VpTransformation(const VpTransformation& other)
    : type(other.type),
      axis(other.axis),
      driver(other.driver),
      axisDirection(other.axisDirection),
      moment(other.moment),
      jointPosition(other.jointPosition),
      next(other.next) {
  keepExpression(other.variableIndices, other.coefficients);
}

VpTransformation& VpTransformation::operator=(const VpTransformation& other) {
  if (&other == this) return *this;
  releaseExpression();
  type = other.type;
  axis = other.axis;
  driver = other.driver;
  axisDirection = other.axisDirection;
  moment = other.moment;
  jointPosition = other.jointPosition;
  next = other.next;
  keepExpression(other.variableIndices, other.coefficients);
  return *this;
}

VpTransformation::~VpTransformation() { releaseExpression(); }

void VpTransformation::setAxisDirection() {
  switch (axis) {
    case YAxis:
      axisDirection = {0.0, 1.0, 0.0};
      break;
    case ZAxis:
      axisDirection = {0.0, 0.0, 1.0};
      break;
    default:
      axisDirection = {1.0, 0.0, 0.0};
      break;
  }
}

// Overwrites both pointers without freeing them, so they must be null on entry. Driver -3 gives n
// = 2: two indices and three coefficients.
void VpTransformation::keepExpression(const int32_t* indices, const double* values) {
  if (driver == -1) {
    coefficients = new double[1]{values[0]};
  } else if (driver <= -2) {
    int n = -driver - 1;
    variableIndices = new int32_t[n];
    coefficients = new double[n + 1];
    for (int k = 0; k < n; ++k) variableIndices[k] = indices[k];
    for (int k = 0; k <= n; ++k) coefficients[k] = values[k];
  }
}

void VpTransformation::releaseExpression() {
  delete[] variableIndices;
  delete[] coefficients;
  variableIndices = nullptr;
  coefficients = nullptr;
}

double VpTransformation::value(const VpVector& values) const {
  if (driver >= 0 || coefficients == nullptr) return 0.0;
  double v = coefficients[0];
  // Indices are 1-based. Driver -3 with indices {4, 7} and coefficients {0.5, 2, -1} gives 0.5 + 2
  // * values[3] - values[6].
  for (int k = 1; k <= -driver - 1; ++k) v += values.values[variableIndices[k - 1] - 1] * coefficients[k];
  return v;
}

void VpTransformation::setDriver(int32_t d) {
  releaseExpression();
  driver = d;
}

void VpTransformation::setExpression(int32_t d, const int32_t* indices, const double* values) {
  releaseExpression();
  driver = d;
  keepExpression(indices, values);
}

void VpTransformation::print(std::ostream& out) const {
  if (type == Translate)
    out << "Translate";
  else if (type == Rotate)
    out << "Rotate   ";
  out << "  " << (axis == XAxis ? "XAxis" : axis == YAxis ? "YAxis" : "ZAxis") << "  " << driver;
  if (driver < 0 && coefficients != nullptr) out << '\n' << coefficients[0];
  if (driver <= -2 && variableIndices != nullptr) {
    for (int k = 1; k <= -driver - 1; ++k) out << '\n' << variableIndices[k - 1] << "  " << coefficients[k];
  }
}

void VpPrintTransformations(std::ostream& out, const VtDoubleLinkedList& list) {
  bool first = true;
  for (const VtDLListNode* node = list.head; node != nullptr; node = node->next) {
    if (node->deleted) continue;
    if (!first) out << '\n';
    // Cleared only by a printed node, so deleted nodes at the head leave no empty line.
    first = false;
    static_cast<const VpTransformation*>(node->data)->print(out);
  }
}
