/*
 * Finds the point nearest to a set of weighted lines and the error left there. Two rays are solved
 * through their mutually closest points; other counts are summed into a 3 x 3 system and
 * eliminated. Degenerate sets are not tested beforehand: a zero divisor makes the result
 * non-finite, and the check at the end turns that into -1. The formulas rely on directions of unit
 * length.
 */
#include "solver/rays.h"

#include <cmath>
#include <limits>

namespace {

bool isFinite(const VpPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

int finiteStatus(const VpPoint& p) { return isFinite(p) ? 0 : -1; }

// The mutually closest points of the two lines.
void closestPoints(const VpImage_t& r1, const VpImage_t& r2, VpPoint& p1, VpPoint& p2) {
  // The gap between the two points is perpendicular to both lines. For the x axis and a line
  // through (2,3,1) along y: c = 0, d1 = -2, t2 = -3, t1 = 2, giving (2,0,0) and (2,0,1).
  VpPoint delta = r1.origin - r2.origin;
  double c = VpDot(r1.direction, r2.direction);
  double d1 = VpDot(r1.direction, delta);
  // Parallel or opposite directions make the divisor zero, and the non-finite t2 spreads to both
  // points.
  double t2 = (VpDot(r2.direction, delta) - c * d1) / (1.0 - c * c);
  double t1 = c * t2 - d1;
  p1 = r1.origin + t1 * r1.direction;
  p2 = r2.origin + t2 * r2.direction;
}

// Normal equations A p = b of the rays, A = sum w (I - d d^T) and
// b = sum w (o - (d . o) d); A is symmetric, six entries kept.
struct NormalEquations {
  double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
  double bx = 0.0, by = 0.0, bz = 0.0;

  // Each ray constrains only the directions across it: one along x adds its weight to yy and zz
  // and nothing to xx.
  void add(const VpImage_t& r) {
    const double w = r.weight;
    const VpPoint& d = r.direction;
    const VpPoint& o = r.origin;
    xx += w * (1.0 - d.x * d.x);
    yy += w * (1.0 - d.y * d.y);
    zz += w * (1.0 - d.z * d.z);
    xy -= w * d.x * d.y;
    xz -= w * d.x * d.z;
    yz -= w * d.y * d.z;
    double s = VpDot(d, o);
    bx += w * (o.x - s * d.x);
    by += w * (o.y - s * d.y);
    bz += w * (o.z - s * d.z);
  }

  // Gaussian elimination without pivoting in the order x, y, z, then back
  // substitution.
  void solve(VpPoint& p) const {
    // With positive weights A is positive semidefinite, so a pivot reaches zero only when the set
    // is singular, as when all rays are parallel.
    double fy = xy / xx;
    double fz = xz / xx;
    double yy1 = yy - fy * xy;
    double yz1 = yz - fy * xz;
    double by1 = by - fy * bx;
    double zz1 = zz - fz * xz;
    // Equals yz1 by symmetry, apart from rounding.
    double zy1 = yz - fz * xy;
    double bz1 = bz - fz * bx;
    double g = zy1 / yy1;
    double zz2 = zz1 - g * yz1;
    double bz2 = bz1 - g * by1;
    // The last row has only z left, so z comes first and the others follow from it.
    p.z = bz2 / zz2;
    p.y = (by1 - yz1 * p.z) / yy1;
    p.x = (bx - xy * p.y - xz * p.z) / xx;
  }
};

// w |(p - o) - ((p - o) . d) d|^2.
double weightedDistanceSquared(const VpImage_t& r, const VpPoint& p) {
  return r.weight * VpImageDistanceSquared(r, p);
}

}  // namespace

int VpNearestPointToRays2(VpPoint& out, const VpImage_t& r1, const VpImage_t& r2) {
  VpPoint p1, p2;
  closestPoints(r1, r2, p1, p2);
  double sum = r1.weight + r2.weight;
  // Weights 1 and 3 put the point three quarters of the way from p1 to p2, nearer the heavier ray.
  VpPoint weighted = r1.weight * p1 + r2.weight * p2;
  out = {weighted.x / sum, weighted.y / sum, weighted.z / sum};
  return finiteStatus(out);
}

int VpNearestPointToRays3(VpPoint& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3) {
  NormalEquations e;
  e.add(r1);
  e.add(r2);
  e.add(r3);
  e.solve(out);
  return finiteStatus(out);
}

int VpNearestPointToRays4(VpPoint& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3,
                          const VpImage_t& r4) {
  NormalEquations e;
  e.add(r1);
  e.add(r2);
  e.add(r3);
  e.add(r4);
  e.solve(out);
  return finiteStatus(out);
}

int VpNearestPointToRays(VpPoint& out, const VpImage_t* rays, int n) {
  if (n == 2) return VpNearestPointToRays2(out, rays[0], rays[1]);
  // Returns before rays is read, so the array may be empty. A single ray goes on to the equations,
  // which are singular for it.
  if (n < 1) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    out = {nan, nan, nan};
    return -1;
  }
  NormalEquations e;
  for (int i = 0; i < n; ++i) e.add(rays[i]);
  e.solve(out);
  return finiteStatus(out);
}

int VpFitPointToRays2(VpPointError& out, const VpImage_t& r1, const VpImage_t& r2) {
  int status = VpNearestPointToRays2(out.point, r1, r2);
  // The closed form equals the weighted sum of squared distances at the point just found.
  out.error = VpRaysResidual2(r1, r2);
  return status == 0 && std::isfinite(out.error) ? 0 : -1;
}

int VpFitPointToRays3(VpPointError& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3) {
  int status = VpNearestPointToRays3(out.point, r1, r2, r3);
  // A non-finite point carries into the error as well.
  out.error = weightedDistanceSquared(r1, out.point) + weightedDistanceSquared(r2, out.point) +
              weightedDistanceSquared(r3, out.point);
  return status == 0 && std::isfinite(out.error) ? 0 : -1;
}

int VpFitPointToRays4(VpPointError& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3,
                      const VpImage_t& r4) {
  int status = VpNearestPointToRays4(out.point, r1, r2, r3, r4);
  out.error = weightedDistanceSquared(r1, out.point) + weightedDistanceSquared(r2, out.point) +
              weightedDistanceSquared(r3, out.point) + weightedDistanceSquared(r4, out.point);
  return status == 0 && std::isfinite(out.error) ? 0 : -1;
}

double VpRaysResidual2(const VpImage_t& r1, const VpImage_t& r2) {
  VpPoint p1, p2;
  closestPoints(r1, r2, p1, p2);
  VpPoint gap = p1 - p2;
  // The best point splits the gap in inverse proportion to the weights. For weights 1 and 3 and a
  // gap of 2, the distances are 1.5 and 0.5, and 2.25 + 3 * 0.25 = 3 = 1 * 3 * 4 / 4.
  return r1.weight * r2.weight * VpDot(gap, gap) / (r1.weight + r2.weight);
}

double VpRaysResidual3(const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3) {
  VpPointError fit;
  // The status is dropped, so a failed fit shows only as a non-finite return value.
  VpFitPointToRays3(fit, r1, r2, r3);
  return fit.error;
}

double VpRaysResidual4(const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3, const VpImage_t& r4) {
  VpPointError fit;
  VpFitPointToRays4(fit, r1, r2, r3, r4);
  return fit.error;
}

double VpLineDistanceSquared(const VpImage_t& r1, const VpImage_t& r2) {
  VpPoint p1, p2;
  closestPoints(r1, r2, p1, p2);
  VpPoint gap = p1 - p2;
  return VpDot(gap, gap);
}

void VpNearestPointOnRay(VpPoint& out, const VpImage_t& ray, const VpPoint& q) {
  // The right side is complete before out is written, so out may be q.
  out = ray.origin + VpDot(q - ray.origin, ray.direction) * ray.direction;
}

void VpNearestPointOnRayWithError(VpPointError& out, const VpImage_t& ray, const VpPoint& q) {
  // q is read again after this call, so it must not refer to out.point.
  VpNearestPointOnRay(out.point, ray, q);
  VpPoint gap = out.point - q;
  out.error = VpDot(gap, gap);
}

double VpImageDistanceSquared(const VpImage_t& ray, const VpPoint& q) {
  VpPoint d = q - ray.origin;
  // Squaring the perpendicular part itself, instead of subtracting two squares, means rounding
  // cannot make the result negative.
  VpPoint gap = d - VpDot(d, ray.direction) * ray.direction;
  return VpDot(gap, gap);
}
