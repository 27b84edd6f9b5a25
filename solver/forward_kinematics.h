#pragma once

#include "solver/bone.h"
#include "solver/numeric_vector.h"
#include "solver/transformation.h"

// Forward kinematics over the processing order that starts at root: every
// bone's globalFrame from its parent's, its base frame and its chain of
// transformations, driven by values (variable v at entry v - 1). On the way
// each transformation gets its world axisDirection and, for rotations, its
// jointPosition and moment (jointPosition x axisDirection), so that the
// change of a world point p per unit of a rotation is axisDirection x p +
// moment, and per unit of a translation axisDirection. Updates in place and
// allocates nothing. A bone without a parent (after the root) starts from
// the world frame.
void VpComputeGlobalFrames(VpBone* root, const VpVector& values);

// The same walk with the base frames only: the rest pose.
void VpComputeRestFrames(VpBone* root);

// --- Steps ---
// Shared by forward kinematics, the error kernels and skeleton reduction.

// The bone's globalFrame becomes its parent's (the world frame without a
// parent) followed by its base frame.
void VpPlaceOnParent(VpBone* bone);
// The amount of t for these values: the variable (driver >= 1), 0 (driver
// 0) or the constant or expression.
double VpTransformationAmount(const VpTransformation& t, const VpVector& values);
// Applies t with amount v to frame f; rotations use the given cosine and
// sine of v. Records t's world axis and, for rotations, its joint data.
void VpApplyTransformation(VpTransformation& t, VpFrame& f, double v, double c, double s);
// p rotated by theta about the unit direction d (Rodrigues).
VpPoint VpRotateAbout(const VpPoint& p, const VpPoint& d, double theta);
// The value of an axial variable (1-based); 0 for a variable number below 1.
double VpAxialValue(const VpVector& values, int32_t variable);
