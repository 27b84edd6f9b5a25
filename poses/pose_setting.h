#pragma once

#include "math/coord_system.h"
#include "model/body.h"
#include "model/unlocked_transform.h"
#include "modeldata/body_map.h"
#include "motion/frame.h"
#include "poses/body_map_wrapper.h"
#include "toolkit/array.h"

// Writing system-variable values so that a body's transform list yields a wanted pose, the
// readers of transform values per axis, scale variables and relative poses. Variables of the
// wrapper's locked-id set are never changed. Value i belongs to system variable i + 1.
// Without the check nothing but the given values is written and nothing allocates, so calls
// on their own value vectors may run in several threads at once; with the check, messages
// go to the process-wide status (one thread only).

// check: verify the values after setting them and report the remaining error on the default
// status. failIsError: whether a failed check stops the caller's subtree (retargeting).
// rotationTolerance in radians, translationTolerance in model length units.
struct VaPoseSetOptions
{
    bool check = false;
    bool failIsError = true;
    float rotationTolerance = 0.1f;
    float translationTolerance = 0.1f;
};

// Splits desired into its rotation and translation row and calls setBodyRotationTranslation.
bool setBodyCoordSystem(const VtCoordSystem& desired, VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper,
                        const VtArray<VaVar>* reference, VaPoseSetOptions options);
// Sets the rotation values (Euler angles in the list's rotation order, nearest to the
// reference's rotation values by distance, or to 0 without a reference) and then the translation values
// so that the list yields rotation (nine floats) and translation. False only when
// options.check is set and a tolerance is exceeded (messages on the default status).
bool setBodyRotationTranslation(const float* rotation, const VtPoint& translation, VtArray<VaVar>& values,
                                const VaWritableBodyMapWrapper& wrapper, const VtArray<VaVar>* reference,
                                VaPoseSetOptions options);

// One transform with the locked-id set of its mapping (may be null).
struct VaTransformAccessor
{
    const VaUnlockedTransform* transform = nullptr;
    const VaLockedIdSet* lockedIds = nullptr;
};

// Makes the transform's value x: a plain transform writes its unlocked variable; a
// combination spreads the difference over its unlocked members in proportion to their
// coefficients (the locked ones folded into the constant); nothing when no member can move.
void setTransformValue(const VaTransformAccessor& accessor, VtArray<VaVar>& values, float x);
// result = combination with every locked member's coefficient times its value added to the
// constant and the member removed.
void reduceCombByLockedIds(VaSysVarComb& result, const VaTransformAccessor& accessor,
                           const VaSysVarComb& combination, const VtArray<VaVar>& values);
// The transform is driven by id and id is not locked.
bool transformUsesUnlockedSysVar(const VaTransformAccessor& accessor, int id);

// --- Readers (per-axis arrays: element a for axis a) ---
// Current values of the driven translations (rotations); 0 on axes without one; a later
// transform on an axis overwrites an earlier one.
void getTranslationValues(const VtArray<VaVar>& values, const VaReadOnlyBodyMapWrapper& wrapper, VtPoint& out);
void getRotationValues(float* out, const VtArray<VaVar>& values, const VaReadOnlyBodyMapWrapper& wrapper);
// Identity turned about the local axis of every driven rotation in list order (nine floats).
void getTransformListRotationMatrix(float* out, const VtArray<VaVar>& values,
                                    const VaReadOnlyBodyMapWrapper& wrapper);
// Scale variables hold scale - 1; (1, 1, 1) on axes without one.
void getScaleValues(const VtArray<VaVar>& values, const VaUnlockedBodyMap& bodyMap, VtPoint& out);
void getScaleValue(const VtArray<VaVar>& values, int id, float& out);

// --- Writers ---
void setScaleValues(VtArray<VaVar>& values, const VaUnlockedBodyMap& bodyMap, const VtPoint& scale);
void setScaleValue(VtArray<VaVar>& values, int id, float scale);
// setTransformValue with angles[axis] for every driven rotation.
void setRotationValues(VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper, const float* angles);
void setRotationValuesFromArray(VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper,
                                const VtArray<float>& angles);
// setTransformValue with t[axis] for every driven translation.
void setTranslationValues(VtArray<VaVar>& values, const VaWritableBodyMapWrapper& wrapper, const VtPoint& t);

// --- Relative poses (A and B value vectors; values set with the default options) ---
// Rotation RB^T RA for mode 1, RA RB^T otherwise (identity when RA equals RB exactly);
// translation tA - tB, for mode 2 (tA - tB) RB^T.
void getRelativeTransform(float* rotation, VtPoint& translation, const VaReadOnlyBodyMapWrapper& wrapper,
                          const VtArray<VaVar>& A, const VtArray<VaVar>& B, int mode);
// The relative pose of A to B written into dst (rotation values subtracted axis by axis
// when the list lacks a rotation about some axis).
void writePoseDifference(VtArray<VaVar>& dst, const VaWritableBodyMapWrapper& wrapper, const VtArray<VaVar>& A,
                         const VtArray<VaVar>& B, int mode);
// dst = the relative pose (R, t) added onto B's pose: rotation RB R and translation tB + t
// for mode 1, R RB and tB + t RB otherwise.
void addRelativeRotationTranslation(VtArray<VaVar>& dst, const VaWritableBodyMapWrapper& wrapper, const float* R,
                                    const VtPoint& t, const VtArray<VaVar>& B, int mode);
// A's pose taken as a relative pose and added onto B's.
void addPoseDifference(VtArray<VaVar>& dst, const VaWritableBodyMapWrapper& wrapper, const VtArray<VaVar>& A,
                       const VtArray<VaVar>& B, int mode);
// addPoseDifference for the body when mapped, and with recurse for every descendant.
void addPoseDifferenceToSubtree(VtArray<VaVar>& dst, const VaGenericBody& body, const VaLockedMapping& mapping,
                                const VtArray<VaVar>& A, const VtArray<VaVar>& B, int mode, bool recurse);
// The source list's system for the source values set into the target values when both bodies
// are mapped; with recurse child i with child i (the caller checks the child counts).
void copyBodyPoseToMapping(const VaGenericBody& sourceBody, const VaGraphicMapping& sourceMapping,
                           const VtArray<VaVar>& sourceValues, const VaGenericBody& targetBody,
                           const VaLockedMapping& targetMapping, VtArray<VaVar>& targetValues, bool recurse);
