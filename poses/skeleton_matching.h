#pragma once

#include "model/body.h"
#include "model/graphic_model.h"
#include "model/unlocked_transform.h"
#include "modeldata/body_map.h"
#include "modeldata/graphic_mapping.h"
#include "motion/motion.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

#include <map>

// Deciding whether two models share a skeleton (same rest frames and body maps, children
// matched by shape and then by name), and re-mapping a motion onto a model whose moving
// bodies each get six fresh system variables.

// Body name of the first model -> body name of the second.
using VaBodyNameMap = std::map<VtStr, VtStr>;

// True when the first model's skeleton matches the second's from the roots (bodies in slot
// 0, which both must have); the pairs found go to out (when given) only on success.
bool VaModelsSkeletonMatch(const VaGraphicModel& modelA, const VaLockedIdMapping& mappingA,
                           const VaGraphicModel& modelB, const VaLockedIdMapping& mappingB,
                           VaBodyNameMap* out, bool ignoreDrivenTranslations);
// True when the subtrees below a and b match; trials add pairs to names as they go.
bool VaSkeletonMatch(const VaBodyObj& a, const VaBodyObj& b, const VaLockedIdMapping& mappingA,
                     const VaLockedIdMapping& mappingB, VaBodyNameMap& names,
                     bool ignoreDrivenTranslations);

// newMapping and newMotion := the source motion re-expressed for target (same body ids):
// every body that moves gets its own map of translation X, Y, Z (driven only when the source
// drove a translation) and rotation Z, Y, X, on variables numbered from 1 in body-slot order.
// A target body without a source body is skipped with the warning "Body %d has no source
// body.".
void VaRemapMotionToSixDof(VaGraphicMapping& newMapping, VaMotion& newMotion,
                           const VaGraphicModel& target, const VaGraphicModel& source,
                           const VaGraphicMapping& sourceMapping, const VaMotion& sourceMotion);

// --- Steps ---

// Every element of the 3x3 rotation parts (of the translation rows) differs by at most 0.001.
bool VaBodyRotationsEqual(const VaBodyObj& a, const VaBodyObj& b);
bool VaBodyTranslationsEqual(const VaBodyObj& a, const VaBodyObj& b);
// Some descendant has a body map with a driven translation or rotation.
bool VaHasDrivenDescendant(const VaBodyObj& body, const VaGraphicMapping& mapping);
// Walking down from the root, the first bodies of each branch whose maps drive something.
void VaCollectTopDrivenBodies(VtList<VaBody*>& out, const VaGraphicModel& model,
                              const VaGraphicMapping& mapping);
// out[dof - 1] := the map's driven transform of that DOF, else null; all null without a map.
void VaDrivenDofTransforms(VaUnlockedTransform* out[6], const VaUnlockedBodyMap* map);
