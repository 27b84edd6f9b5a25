#pragma once

#include "solver/point.h"

// Least-squares geometry of weighted rays. Every ray is treated as a full
// line (points behind the origin count). The nearest point minimises the sum
// of w_i |(p - o_i) - ((p - o_i) . d_i) d_i|^2.
//
// The nearest-point and fit operations return 0, or -1 when the result is
// not finite (parallel rays, a single ray, a singular set, no rays); the
// point is filled either way. Nothing allocates.

// A weighted ray: weight (1.0 for a new ray or one made from a pixel),
// origin and unit direction. 56 bytes.
struct VpImage_t {
  double weight = 1.0;
  VpPoint origin;
  VpPoint direction;
};

// The ray element of a marker.
using VpInitWeightImage_t = VpImage_t;

// A fitted point and its error (a weighted residual or a squared distance).
struct VpPointError {
  VpPoint point;
  double error = 0.0;
};

// Closed form through the common perpendicular: the weighted mean of the
// mutually closest points of the two lines.
int VpNearestPointToRays2(VpPoint& out, const VpImage_t& r1, const VpImage_t& r2);
// Normal equations of exactly three or four rays, solved without pivoting.
int VpNearestPointToRays3(VpPoint& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3);
int VpNearestPointToRays4(VpPoint& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3,
                          const VpImage_t& r4);
// Any count: 2 goes to VpNearestPointToRays2; below 1 gives NaN (and -1).
int VpNearestPointToRays(VpPoint& out, const VpImage_t* rays, int n);

// The nearest point and the weighted sum of squared perpendicular distances.
int VpFitPointToRays2(VpPointError& out, const VpImage_t& r1, const VpImage_t& r2);
int VpFitPointToRays3(VpPointError& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3);
int VpFitPointToRays4(VpPointError& out, const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3,
                      const VpImage_t& r4);
// The error of the matching fit alone.
double VpRaysResidual2(const VpImage_t& r1, const VpImage_t& r2);
double VpRaysResidual3(const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3);
double VpRaysResidual4(const VpImage_t& r1, const VpImage_t& r2, const VpImage_t& r3, const VpImage_t& r4);
// Unweighted squared distance between the two lines.
double VpLineDistanceSquared(const VpImage_t& r1, const VpImage_t& r2);

// Foot of the perpendicular from q onto the ray's line.
void VpNearestPointOnRay(VpPoint& out, const VpImage_t& ray, const VpPoint& q);
// That foot and |foot - q|^2.
void VpNearestPointOnRayWithError(VpPointError& out, const VpImage_t& ray, const VpPoint& q);
// Squared distance from q to the ray's line.
double VpImageDistanceSquared(const VpImage_t& ray, const VpPoint& q);
