#pragma once

#include "math/coord_system.h"
#include "math/point.h"
#include "motion/frame.h"
#include "toolkit/array.h"

class VaGenericBody;
class VaGraphicMapping;

// The world pose of a graphic-model body for a frame's values (value i belongs to system
// variable i + 1), and the values that give it a wanted world pose. Row-vector convention.

// The rotation (nine floats, row-major) and position of body's global system for values.
void getBodyWorldPose(float* rotation, VtPoint& position, const VtArray<VaVar>& values, const VaGenericBody& body,
                      const VaGraphicMapping& mapping);

// Sets the body's variables in values so that its world pose becomes (rotation, position):
// the local pose relative to the posed parent and the body's base system is written with
// the body map of the body's id (none past the mapping's maps).
void setBodyWorldPose(const float* rotation, const VtPoint& position, VtArray<VaVar>& values,
                      const VaGenericBody& body, const VaGraphicMapping& mapping);

// The steady-body filter: savedPosition follows position only by the part of the offset
// beyond a soft clamp at transLevel, savedRotation likewise by rotation vector at rotLevel.
void filterSteadyPose(float* savedRotation, VtPoint& savedPosition, const float* rotation, const VtPoint& position,
                      float rotLevel, float transLevel);
