#pragma once

#include "solver/bone.h"
#include "solver/numeric_vector.h"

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
