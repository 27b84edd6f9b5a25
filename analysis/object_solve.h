#pragma once

#include "analysis/analysis_model.h"
#include "math/point.h"
#include "math/rigid_fit.h"
#include "params/problem_blocks.h"

// The closed-form pose of a rigid object seen through three or more markers: the object
// problem and the extra object bodies of any problem. Row vectors: a local point u maps to
// u R + t.

// Solves one object for the frame and returns the pose's z translation. Exactly three local
// positions: the frame between them and the first three listed markers; otherwise the rigid
// fit (weights 1) of the i-th local position onto the i-th listed marker, over as many pairs
// as there are both, after which those markers are moved onto the fitted body. The pose is
// cached in the model's slot of the body (when it has one); the rotation variables get the
// Euler angles about x, y and z for the object's rotation order, the translation variables
// the translation (ids of 0 are skipped; a rotation order with an axis outside 1..3 leaves
// the rotation variables alone). Collinear or coincident markers give no frame: the cached
// pose, the variables and the markers keep their values and the cached z is returned.
// markers[id - 1] is problem marker id, sysVars[id - 1] variable id.
float solveObjectBody(AnalysisModel& model, const ObjectParams_t& object, Point* markers,
                      float* sysVars);

// --- Steps ---

// Every element of the rotation and the translation is finite (a frame of collinear or
// coincident points is not).
bool isFinitePose(const RigidTransform& pose);

// Diagnostic: maps the three local points by pose and prints "errors = %g,%g,%g = %g\n" on
// the standard output: the distance of each to its measured point and the square root of the
// sum of their squares.
void printTripleFitErrors(const RigidTransform& pose, const Point* measured, const Point* local);
