/*
 * Owns an array of doubles and does the arithmetic on it, then pushes entries back within the
 * limits held in a VpSysVarDesc. Reallocation goes through clear(), so the pointer and the count
 * change together. The arithmetic runs over this vector's count and checks no sizes, so the other
 * operand must hold at least that many entries. The limit functions read the descriptor's arrays
 * at the entry's own index, and limitType decides which bounds they look at.
 */
#include "solver/numeric_vector.h"

#include "solver/sys_var_desc.h"

#include <cmath>
#include <ostream>

VpVector::VpVector(uint32_t n) : count(n), values(n > 0 ? new double[n]() : nullptr) {}

VpVector::VpVector(const VpVector& other) : count(other.count), values(new double[other.count]) {
  for (uint32_t i = 0; i < count; ++i) values[i] = other.values[i];
}

VpVector::~VpVector() { delete[] values; }

void VpVector::clear() {
  delete[] values;
  values = nullptr;
  count = 0;
}

void VpVector::resize(uint32_t n) {
  if (n != count) {
    // The old array goes first, and count is set only after the new one exists: if new throws, the
    // vector is left empty and consistent.
    clear();
    if (n > 0) values = new double[n];
    count = n;
  }
  // new double[n] leaves its entries uninitialised, so this loop zeroes fresh storage as well as
  // kept storage.
  for (uint32_t i = 0; i < count; ++i) values[i] = 0.0;
}

void VpVector::assign(const VpVector& other) {
  if (&other == this) return;
  if (other.count != count) {
    clear();
    if (other.count > 0) values = new double[other.count];
    count = other.count;
  }
  // The counts agree by now, so exactly other.count entries are read.
  setFromArray(other.values);
}

void VpVector::setFromArray(const double* p) {
  for (uint32_t i = 0; i < count; ++i) values[i] = p[i];
}

void VpVector::add(const VpVector& other) {
  for (uint32_t i = 0; i < count; ++i) values[i] += other.values[i];
}

void VpVector::subtract(const VpVector& other) {
  for (uint32_t i = 0; i < count; ++i) values[i] -= other.values[i];
}

void VpVector::scale(double f) {
  for (uint32_t i = 0; i < count; ++i) values[i] *= f;
}

double VpVector::dot(const VpVector& other) const {
  double sum = 0.0;
  for (uint32_t i = 0; i < count; ++i) sum += values[i] * other.values[i];
  return sum;
}

double VpVector::length() const { return std::sqrt(dot(*this)); }

// The sum is taken before scaling, so the old length is returned: (3, 4) gives s = 25, becomes
// (0.6, 0.8) and returns 5.
double VpVector::normalize() {
  double s = dot(*this);
  if (s != 0.0 && !std::isnan(s)) scale(1.0 / std::sqrt(s));
  return std::sqrt(s);
}

void VpVector::printEntry(std::ostream& out, int i) const { out << values[i - 1] << "  " << i; }

void VpVector::print(std::ostream& out) const {
  std::streamsize precision = out.precision(14);
  out << count << std::endl;
  for (uint32_t i = 1; i <= count; ++i) {
    // The break comes before each entry but the first, so the last line is left open.
    if (i > 1) out << std::endl;
    printEntry(out, static_cast<int>(i));
  }
  out.precision(precision);
}

namespace {

// The hard bounds of entry i.
void clampEntry(double& x, const VpSysVarDesc& s, uint32_t i) {
  // Type 1 has only an upper bound, -1 only a lower one, 2 both. A bound whose weight is not
  // negative leaves the entry alone.
  switch (s.limitType[i]) {
    case 1:
      if (s.upperWeight[i] < 0.0 && x > s.upperBound[i]) x = s.upperBound[i];
      break;
    case 2:
      if (s.lowerWeight[i] < 0.0 && x < s.lowerBound[i])
        x = s.lowerBound[i];
      else if (s.upperWeight[i] < 0.0 && x > s.upperBound[i])
        x = s.upperBound[i];
      break;
    case -1:
      if (s.lowerWeight[i] < 0.0 && x < s.lowerBound[i]) x = s.lowerBound[i];
      break;
    default:
      break;
  }
}

}  // namespace

void VpVector::clampToLimits(const VpSysVarDesc& s) {
  for (uint32_t i = 0; i < count; ++i)
    if (s.active[i]) clampEntry(values[i], s, i);
}

void VpVector::clampAllToLimits(const VpSysVarDesc& s) {
  for (uint32_t i = 0; i < count; ++i) clampEntry(values[i], s, i);
}

void VpVector::moveActiveInsideLimits(const VpSysVarDesc& s) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!s.active[i]) continue;
    double& x = values[i];
    switch (s.limitType[i]) {
      case 1:
        // Weights are not consulted here. With an upper bound of 5, 7 becomes 4 while 5 itself
        // stays.
        if (x > s.upperBound[i]) x = s.upperBound[i] - 1.0;
        break;
      case 2:
        x = (s.lowerBound[i] + s.upperBound[i]) * 0.5;
        break;
      case -1:
        if (x < s.lowerBound[i]) x = s.lowerBound[i] + 1.0;
        break;
      default:
        break;
    }
  }
}

void VpVector::zeroActive(const VpSysVarDesc& s) {
  for (uint32_t i = 0; i < count; ++i)
    if (s.active[i]) values[i] = 0.0;
}

void VpVector::moveInsideLimits(const VpSysVarDesc& s, int mode, double margin) {
  // With other modes rejected here, the last branch of the conditionals below means mode 2.
  if (mode < 0 || mode > 2) return;
  for (uint32_t i = 0; i < count; ++i) {
    double& x = values[i];
    double lower = s.lowerBound[i], upper = s.upperBound[i];
    switch (s.limitType[i]) {
      case 1:
        if (x > upper - margin) x = mode == 1 ? upper - 1.0 : mode == 0 ? 0.0 : upper - 2.0;
        break;
      case -1:
        if (x < lower + margin) x = mode == 1 ? lower + 1.0 : mode == 0 ? 0.0 : lower + 2.0;
        break;
      case 2:
        // With bounds 0 and 10 and margin 1, 9.5 becomes 5 in mode 1 and 1 in mode 2; 0.5 becomes
        // 9 in mode 2. Exactly 9 stays, as the test is strict.
        if (x > upper - margin)
          x = mode == 1 ? (lower + upper) * 0.5 : mode == 0 ? 0.0 : lower + margin;
        else if (x < lower + margin)
          x = mode == 1 ? (lower + upper) * 0.5 : mode == 0 ? 0.0 : upper - margin;
        break;
      default:
        break;
    }
  }
}
