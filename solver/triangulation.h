#pragma once

#include "solver/point.h"

struct VpImagePoint;

// Geometry on image points that needs their cameras' projections: camera
// resection to a DLT and triangulation of one point from a few cameras.
// Positions are the points' current pixels, rays their ray fields.

// Least-squares DLT L1..L11 (calibration order, the 10-scaled translation
// model of VpCamera::setup) from n image points and their known 3-D
// positions. Returns a malloc'd array of 11 doubles that the caller frees,
// or null for fewer than six correspondences or a non-finite solution
// (degenerate point set).
double* VpComputeDlt(int n, const VpImagePoint* const* points, const VpPoint* const* positions);

// One point from image points of two, three or four cameras (each point has
// its camera): the points on the rays with the least spread, then pulled
// towards the rays along which their mean projects worst (for two, each
// ray's point weighted by how badly the other one fits its camera). Rays
// that meet exactly give the common point. Returns 0, or -1 for parallel
// rays or a singular system (out is then not finite).
int VpTriangulate2(VpPoint& out, const VpImagePoint& a, const VpImagePoint& b);
int VpTriangulate3(VpPoint& out, const VpImagePoint& a, const VpImagePoint& b, const VpImagePoint& c);
int VpTriangulate4(VpPoint& out, const VpImagePoint& a, const VpImagePoint& b, const VpImagePoint& c,
                   const VpImagePoint& d);
