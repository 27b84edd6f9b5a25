#pragma once

#include <cstdint>
#include <iosfwd>

struct VpSysVarDesc;

// Numbers, one per system variable: entry i belongs to variable i + 1.
// Values, gradients and search directions of the minimiser. Operations that
// keep the count reuse the storage, so per-evaluation use allocates nothing.
struct VpVector {
  uint32_t count = 0;
  double* values = nullptr;  // owned; null when count is 0

  // n zeros.
  explicit VpVector(uint32_t n = 0);
  VpVector(const VpVector& other);
  VpVector& operator=(const VpVector&) = delete;
  ~VpVector();

  double& operator[](uint32_t i) { return values[i]; }
  double operator[](uint32_t i) const { return values[i]; }

  // Frees the array; count 0.
  void clear();
  // n zeros (the storage is kept when n equals the count).
  void resize(uint32_t n);
  // Copy of other's count and entries (the storage is kept when the counts match).
  void assign(const VpVector& other);
  // Copies count doubles from p.
  void setFromArray(const double* p);
  // Entry-wise, over this vector's count.
  void add(const VpVector& other);
  void subtract(const VpVector& other);
  void scale(double f);
  double dot(const VpVector& other) const;
  double length() const;
  // Scales to unit length unless the sum of squares is 0 or NaN; returns the
  // length before.
  double normalize();

  // Entry i (1-based), two spaces and i; no line end.
  void printEntry(std::ostream& out, int i) const;
  // Precision 14: the count, then one "entry  i" line per entry; the
  // precision is put back.
  void print(std::ostream& out) const;

  // --- Limits of a set S, read at the same index as each entry.
  // Hard bounds (negative weight) of the variables active in S.
  void clampToLimits(const VpSysVarDesc& s);
  // Hard bounds of every variable, active or not.
  void clampAllToLimits(const VpSysVarDesc& s);
  // For active variables: above an upper-only bound to bound - 1, below a
  // lower-only bound to bound + 1, two-sided always to the middle.
  void moveActiveInsideLimits(const VpSysVarDesc& s);
  // 0 for every active variable.
  void zeroActive(const VpSysVarDesc& s);
  // Every entry at or beyond a bound (within margin) moves inside: for an
  // upper-only bound to upper - 1, 0 or upper - 2 (mode 1, 0, 2), for a
  // lower-only bound to lower + 1, 0 or lower + 2; with both bounds to the
  // middle, 0, or the opposite side's bound moved in by margin (mode 2).
  // Other modes and limit types leave the entry.
  void moveInsideLimits(const VpSysVarDesc& s, int mode, double margin);

  // --- Critical variables (defined in solver/critical_variables.cpp).
  // Activates in out every variable with dependent bones in s that sits at a
  // limit of s (within margin; for two-sided limits margin is a fraction of
  // the range), then keeps active in out only what is active in s.
  void markVariablesAtLimits(const VpSysVarDesc& s, VpSysVarDesc& out, double margin) const;
  // Restart values of variant 0, 1 or 2 for the active variables of adjust:
  // 0; the middle or 1 inside the one bound; the bound farther from the
  // value, moved inside by half margin of the range (two-sided), or 2 inside
  // the one bound. Other variants and unlimited variables are left.
  void setRestartValues(const VpSysVarDesc& s, const VpSysVarDesc& adjust, int variant, double margin);
};
