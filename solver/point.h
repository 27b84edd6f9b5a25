#pragma once

#include <iosfwd>

// The pose solver's double-precision 3-D point (also used for directions).
// Points are row vectors: a frame maps p to p x R + t.
struct VpPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  // A new point is (0, 0, 0).
  VpPoint() = default;
  VpPoint(double px, double py, double pz) : x(px), y(py), z(pz) {}

  void setZero() { x = y = z = 0.0; }
  // Copy of element i (0-based) of an array of points.
  static VpPoint fromArray(const VpPoint* array, int i) { return array[i]; }
  // x, y and z with 16 significant digits, two spaces apart, no line end.
  void print(std::ostream& out) const;
};

// One target point per camera ray of a marker.
using VpPosVector = VpPoint;

// Divides p by its length and returns 0; returns -1 and leaves p unchanged
// when its squared length is zero or not a number.
int VpNormalize(VpPoint& p);

// --- Steps ---
// Small value operations the solver's geometry is written with.

inline VpPoint operator+(const VpPoint& a, const VpPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VpPoint operator-(const VpPoint& a, const VpPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VpPoint operator-(const VpPoint& a) { return {-a.x, -a.y, -a.z}; }
inline VpPoint operator*(const VpPoint& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
inline VpPoint operator*(double f, const VpPoint& a) { return {a.x * f, a.y * f, a.z * f}; }
inline VpPoint& operator+=(VpPoint& a, const VpPoint& b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
  return a;
}
inline VpPoint& operator-=(VpPoint& a, const VpPoint& b) {
  a.x -= b.x;
  a.y -= b.y;
  a.z -= b.z;
  return a;
}
inline double VpDot(const VpPoint& a, const VpPoint& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VpPoint VpCross(const VpPoint& a, const VpPoint& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
