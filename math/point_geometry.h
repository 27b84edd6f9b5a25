#pragma once

#include "math/point.h"
#include "toolkit/array.h"

// Geometric queries over point arrays in single precision: polygon normals
// and bounds, box corners, closest points, barycentric coordinates, point in
// polygon, ray intersections and ear-clipping triangulation.
//
// A polygon is an array of its vertices in order; the edge from the last
// vertex back to the first closes it. A triangle list holds one array of three
// vertex indices per triangle.

// Unit normal by Newell's method; (0, 0, 0) when it has no length or the
// polygon is empty.
VtPoint VtPolygonNormal(const VtArray<VtPoint>& polygon);

// Bounds of the vertices; all six are 0 for an empty polygon.
void VtPointArrayBounds(float& minX, float& maxX, float& minY, float& maxY, float& minZ,
                        float& maxZ, const VtArray<VtPoint>& polygon);

// Writes the eight corners of a box: corner k takes xmax when bit 0 of k is set
// (else xmin), ymax for bit 1 and zmax for bit 2. corners must hold eight points.
void VtBoxCorners(VtPoint* corners, float xmin, float ymin, float zmin, float xmax, float ymax,
                  float zmax);
void VtBoxCorners(VtArray<VtPoint>& corners, float xmin, float ymin, float zmin, float xmax,
                  float ymax, float zmax);

// True when the first three vertices span a triangle of non-zero area (false
// for fewer than three vertices).
bool VtPolygonFirstTriangleValid(const VtArray<VtPoint>& polygon);

// Closest point to p on the segment from a to b (a when a = b).
VtPoint VtClosestPointOnSegment(const VtPoint& a, const VtPoint& b, const VtPoint& p);
VtPoint2D VtClosestPointOnSegment2D(const VtPoint2D& a, const VtPoint2D& b, const VtPoint2D& p);

// Crossing-number test: true when (x, y) lies inside the 2-D polygon.
bool VtPolygon2DContains(const VtArray<VtPoint2D>& polygon, float x, float y);
bool VtPolygon2DContains(const VtArray<VtPoint2D>& polygon, const VtPoint2D& p);

// Barycentric coordinates (l0, l1, l2) of p in the triangle c0, c1, c2, taken in
// the plane that drops the normal's dominant axis: p = l0 c0 + l1 c1 + l2 c2
// there. A degenerate triangle gives non-finite values.
void VtBarycentricCoordinates(VtPoint& out, const VtPoint& p, const VtPoint& c0,
                              const VtPoint& c1, const VtPoint& c2);
void VtBarycentricCoordinates(VtPoint& out, const VtPoint& p, const VtPoint* triangle);

// Ray o + t d against the plane through q with normal n: false (t unwritten)
// when d . n is exactly 0, else true with t.
bool VtRayPlaneIntersection(float& t, const VtPoint& o, const VtPoint& d, const VtPoint& q,
                            const VtPoint& n);

// Ray o + t d against the finite cylinder of radius r about the axis from a to
// b: true with the nearest t > 0 at which the ray enters the cylinder (or, for
// a ray starting inside, leaves it), when that point lies between the ends.
bool VtRayCylinderIntersection(float& t, const VtPoint& o, const VtPoint& d, const VtPoint& a,
                               const VtPoint& b, float r);

// Ear clipping: triangles becomes n - 2 triangles of the n-vertex polygon,
// cutting at each step the convex corner with the shortest diagonal. Returns
// false, with an empty list, when no convex corner is left even after the
// normal is recomputed (degenerate polygons such as collinear vertices).
bool VtPolygonTriangulate(const VtArray<VtPoint>& polygon, VtArray<VtDArray<int>>& triangles);

// Closest point to p on the polygon taken as the fan of triangles
// (c0, c(f-1), c(f)). signedDistance (may be null) receives (p - closest) . N
// of the triangle's normal N, triangle (may be null) its three vertex indices.
// With no valid triangle, returns p and writes neither output.
VtPoint VtPolygonClosestPoint(const VtArray<VtPoint>& polygon, const VtPoint& p,
                              float* signedDistance, int* triangle);
