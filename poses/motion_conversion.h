#pragma once

#include "math/coord_system.h"
#include "model/graphic_model.h"
#include "motion/motion.h"
#include "poses/body_coord_systems.h"
#include "poses/body_map_wrapper.h"
#include "poses/pose_setting.h"
#include "toolkit/array.h"

// Conversions of a motion: between two mappings of one model, between two models
// (retargeting by body names) and to another frame rate. Problems are error messages on the
// default status; a conversion stops at the first one.

// Every target variable takes the value of the source variable(s) that drive the same
// transform position of the same body (their mean when several, 0 when none); combinations,
// locked and undriven target positions are left out. One result frame per source frame, with
// its tags and timecodes. On failure ("Could not find mapping for body id %d.", "The body maps
// for body %d do not match.", or an error already on the status) "Body mappings are
// incompatible." and "Unable to convert motion." follow and result is left unchanged.
void convertMotionBetweenMappings(VaMotion& result, const VaMotion& sourceMotion, const VaLockedMapping& sourceMapping,
                                  const VaLockedMapping& targetMapping);

// Every target body takes, frame by frame, the posed global orientation and position of the
// source body of the same name (positions times positionScale); the target's values are
// solved top-down with setBodyCoordSystem and options. checkOrigins compares the rest
// positions (tolerance options.translationTolerance) and corrects for differing rest
// orientations; onlyMovingBodies ignores source bodies whose variables never change;
// missingBodiesAreWarnings demotes a source body without a target to a warning.
void retargetMotion(VaMotion& result, const VaGraphicModel& sourceModel, const VaGraphicMapping& sourceMapping,
                    const VaMotion& sourceMotion, const VaGraphicModel& targetModel,
                    const VaLockedMapping& targetMapping, float positionScale, bool checkOrigins,
                    bool onlyMovingBodies, VaPoseSetOptions options, bool missingBodiesAreWarnings);

// Frame d of the result copies source frame int(d x sourceRate / newRate + 0.5) when the
// source holds it, for d = 1, 2, ... while that id does not pass the source's last frame.
void resampleMotion(VaMotion& result, const VaMotion& sourceMotion, float newRate, float sourceRate);

// The body has a body map and one of its variables differs, in some frame, from its value in
// the first frame.
bool bodyHasMotion(int bodyId, const VaGraphicMapping& mapping, const VaMotion& motion);

// --- Steps ---

// Per target body id: the source body of the same name (null when none), the target body map
// with the target's locked ids (null list when unmapped), and the target's rest systems.
struct VaRetargetContext
{
    VtDArray<const VaBody*> sourceBodies;
    VtDArray<VaWritableBodyMapWrapper> wrappers;
    VaBodyCoordSystemTable targetRest;
};

void buildRetargetContext(VaRetargetContext& context, const VaGraphicModel& targetModel,
                          const VaGraphicModel& sourceModel, const VaLockedMapping& targetMapping);

// Poses target body b and then its descendants from the source's posed table for one frame.
void retargetBodyPose(VtArray<VaVar>& values, const VaGraphicModel& sourceModel,
                      const VaBodyCoordSystemTable& sourcePosedTable, const VaBodyCoordSystemTable& sourceRestTable,
                      const VaRetargetContext& context, const VaGenericBody& targetBody, float positionScale,
                      const VtCoordSystem& parentGlobal, bool correctRestOrientation, VaPoseSetOptions options);
