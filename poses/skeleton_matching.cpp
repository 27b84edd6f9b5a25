/*
 * Pairs the bodies of two skeletons from the roots down, and rewrites a motion for a model with
 * other rest frames. Matching is recursive: VaSkeletonMatch tests child pairs through candidate,
 * which compares maps and rest frames and then calls VaSkeletonMatch for the subtrees. The
 * remapping walks the target bodies in slot order, gives out new variable numbers from a running
 * count and turns the source pose of every frame into translations and Euler angles.
 */
#include "poses/skeleton_matching.h"

#include "toolkit/check.h"
#include "toolkit/status.h"

#include <cmath>

namespace {

constexpr double kFrameTolerance = 0.001;

bool close(float a, float b)
{
    return std::fabs(static_cast<double>(a - b)) <= kFrameTolerance;
}

bool drives(const VaUnlockedBodyMap* map)
{
    return map != nullptr && (map->hasTranslation() || map->hasRotation());
}

void collectTopDriven(VtList<VaBody*>& out, const VaBodyObj& body, const VaGraphicMapping& mapping,
                      int depth)
{
    // Bounds the recursion, so child links that form a loop cannot keep it going without end.
    if (depth > kMaxBodyId) return;
    for (VaBodyObj* child : body.children) {
        if (drives(mapping.bodyMap(child->id())))
            out.append(static_cast<VaBody*>(child));
        else
            collectTopDriven(out, *child, mapping, depth + 1);
    }
}

// The body's rest frame up to, not including, the root.
VtCoordSystem restGlobal(const VaBodyObj& body)
{
    VtCoordSystem frame;
    VaBodyObj::globalCoordSystem(frame, body);
    return frame;
}

// The comparison is exact: a rotation off by rounding alone counts as a change, and the remapping
// then gives even an unmapped body variables.
bool isIdentityRotation(const VtCoordSystem& m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m(r, c) != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

// An unmapped body pairs only with an unmapped one; for two mapped ones the locked ids and the
// maps must agree. The recursion comes last because it adds to names, so a pair rejected by an
// earlier test leaves names alone.
bool candidate(const VaBodyObj& a, const VaBodyObj& b, const VaLockedIdMapping& mappingA,
               const VaLockedIdMapping& mappingB, VaBodyNameMap& names, bool ignoreDrivenTranslations)
{
    const VaUnlockedBodyMap* mapA = mappingA.bodyMap(a.id());
    const VaUnlockedBodyMap* mapB = mappingB.bodyMap(b.id());
    if ((mapA == nullptr) != (mapB == nullptr)) return false;
    if (mapA != nullptr &&
        (!equalOptionalIdSets(&mappingA.lockedIds, &mappingB.lockedIds) || !(*mapA == *mapB)))
        return false;
    if (!VaBodyRotationsEqual(a, b)) return false;
    // The maps are equal by now, so asking mapA answers for both. The offset is left out only when
    // the flag is set and a translation is driven.
    const bool testTranslation = !ignoreDrivenTranslations || mapA == nullptr || !mapA->hasTranslation();
    if (testTranslation && !VaBodyTranslationsEqual(a, b)) return false;
    return VaSkeletonMatch(a, b, mappingA, mappingB, names, ignoreDrivenTranslations);
}

}  // namespace

bool VaBodyRotationsEqual(const VaBodyObj& a, const VaBodyObj& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!close(a.frame()(r, c), b.frame()(r, c))) return false;
    return true;
}

bool VaBodyTranslationsEqual(const VaBodyObj& a, const VaBodyObj& b)
{
    for (int c = 0; c < 3; ++c)
        if (!close(a.frame()(3, c), b.frame()(3, c))) return false;
    return true;
}

bool VaHasDrivenDescendant(const VaBodyObj& body, const VaGraphicMapping& mapping)
{
    std::vector<const VaBodyObj*> stack(body.children.begin(), body.children.end());
    // The body itself is not tested. The visit limit ends the walk even if child links form a
    // loop.
    for (int visits = 0; !stack.empty() && visits <= kMaxBodyId; ++visits) {
        const VaBodyObj* b = stack.back();
        stack.pop_back();
        if (drives(mapping.bodyMap(b->id()))) return true;
        stack.insert(stack.end(), b->children.begin(), b->children.end());
    }
    return false;
}

void VaCollectTopDrivenBodies(VtList<VaBody*>& out, const VaGraphicModel& model,
                              const VaGraphicMapping& mapping)
{
    MOKAR_CHECK(model.bodies.count() > 0 && model.bodies[0] != nullptr);
    collectTopDriven(out, *model.bodies[0], mapping, 0);
}

void VaDrivenDofTransforms(VaUnlockedTransform* out[6], const VaUnlockedBodyMap* map)
{
    for (int dof = 1; dof <= 6; ++dof) {
        VaUnlockedTransform* transform = map ? map->transformForDof(dof) : nullptr;
        out[dof - 1] = transform != nullptr && transform->isDriven() ? transform : nullptr;
    }
}

bool VaSkeletonMatch(const VaBodyObj& a, const VaBodyObj& b, const VaLockedIdMapping& mappingA,
                     const VaLockedIdMapping& mappingB, VaBodyNameMap& names,
                     bool ignoreDrivenTranslations)
{
    // With nothing driven below either body the subtrees match whatever their shape, so differing
    // child counts do not matter here.
    if (!VaHasDrivenDescendant(a, mappingA) && !VaHasDrivenDescendant(b, mappingB)) return true;
    if (a.numChildren() != b.numChildren()) return false;
    if (a.numChildren() == 0) return true;
    std::vector<bool> taken(static_cast<size_t>(b.numChildren()), false);
    for (const VaBodyObj* childA : a.children) {
        int count = 0;
        int last = -1;
        int named = -1;
        for (int j = 0; j < b.numChildren(); ++j) {
            const VaBodyObj& childB = *b.child(j);
            if (!candidate(*childA, childB, mappingA, mappingB, names, ignoreDrivenTranslations)) continue;
            ++count;
            last = j;
            if (childB.name() == childA->name()) {
                if (named != -1) return false;
                named = j;
            }
        }
        // A single candidate is taken whatever its name; among several the name decides. With
        // candidates 1 and 2 of which only 2 bears the name, count is 2 and chosen is 2; if
        // neither does, named stays -1 and the match fails.
        const int chosen = count <= 1 ? last : named;
        // A child of b can be used once. A second claim on it fails the match; no other assignment
        // is tried.
        if (chosen == -1 || taken[static_cast<size_t>(chosen)]) return false;
        taken[static_cast<size_t>(chosen)] = true;
        names[childA->name()] = b.child(chosen)->name();
    }
    return true;
}

bool VaModelsSkeletonMatch(const VaGraphicModel& modelA, const VaLockedIdMapping& mappingA,
                           const VaGraphicModel& modelB, const VaLockedIdMapping& mappingB,
                           VaBodyNameMap* out, bool ignoreDrivenTranslations)
{
    MOKAR_CHECK(modelA.bodies.count() > 0 && modelA.bodies[0] != nullptr);
    MOKAR_CHECK(modelB.bodies.count() > 0 && modelB.bodies[0] != nullptr);
    const VaBody& a = *modelA.bodies[0];
    const VaBody& b = *modelB.bodies[0];
    if (!VaBodyRotationsEqual(a, b) || !VaBodyTranslationsEqual(a, b)) return false;
    VaBodyNameMap names{{a.name(), b.name()}};
    if (!VaSkeletonMatch(a, b, mappingA, mappingB, names, ignoreDrivenTranslations)) return false;
    if (out != nullptr) *out = names;
    return true;
}

void VaRemapMotionToSixDof(VaGraphicMapping& newMapping, VaMotion& newMotion,
                           const VaGraphicModel& target, const VaGraphicModel& source,
                           const VaGraphicMapping& sourceMapping, const VaMotion& sourceMotion)
{
    // The copy brings over the frames; the old variables are then dropped and the count grows
    // again body by body. newMotion must not be sourceMotion itself, whose values are still read
    // below.
    newMotion = sourceMotion;
    newMotion.setSysVarCount(0);
    int n = 0;
    for (int slot = 0; slot < target.bodies.count(); ++slot) {
        const VaBody* targetBody = target.bodies[slot];
        if (targetBody == nullptr) continue;
        const int id = targetBody->id();
        const VaBody* sourceBody = id >= 0 && id < source.bodies.count() ? source.bodies[id] : nullptr;
        if (sourceBody == nullptr) {
            VtWarningf("Body %d has no source body.", id);
            continue;
        }
        VtCoordSystem sourceInverse, change, changeInverse;
        sourceInverse.setScaledRigidInverse(restGlobal(*sourceBody));
        VtCoordSystem::product(change, restGlobal(*targetBody), sourceInverse);
        const VaUnlockedBodyMap* oldMap = sourceMapping.bodyMap(id);
        // Only the rotation of the change counts: an unmapped body whose rest frame is merely
        // shifted gets no map and uses no variables.
        if (oldMap == nullptr && isIdentityRotation(change)) continue;
        changeInverse.setScaledRigidInverse(change);

        VaUnlockedTransform* driven[6];
        VaDrivenDofTransforms(driven, oldMap);
        // One driven axis is enough to claim all three translations, because a move along one
        // source axis can spread over several axes of a turned frame.
        const bool translates = driven[0] || driven[1] || driven[2];
        VaExtBodyMap map(id);
        // If the first body translates, it gets variables 1, 2, 3 for X, Y, Z and 4, 5, 6 for
        // rotation Z, Y, X, leaving n at 6. A next one that does not translate gets 0 for its
        // translations and 7, 8, 9 for its rotations.
        for (int axis = 0; axis < 3; ++axis) map.addTransform(axis + 1, translates ? n + axis + 1 : 0);
        if (translates) n += 3;
        map.addTransform(6, n + 1);
        map.addTransform(5, n + 2);
        map.addTransform(4, n + 3);
        n += 3;
        // The value arrays have to reach n before setValue writes to the new variables.
        newMotion.setSysVarCount(n);

        const int frames = std::min(sourceMotion.frameCount(), newMotion.frameCount());
        for (int k = 0; k < frames; ++k) {
            VtCoordSystem pose;
            pose.setScalar(1.0f);
            if (oldMap != nullptr) oldMap->apply(sourceMotion.frameAt(k)->values(), pose);
            pose.multiply(change);
            VtCoordSystem moved;
            // Wraps the pose between the change and its inverse to re-express it for the target's
            // rest frame; with equal rest frames it stays as it was.
            VtCoordSystem::product(moved, changeInverse, pose);
            VtArray<VaVar>& values = newMotion.frameAt(k)->values();
            if (translates) {
                map.translationX()->setValue(values, moved(3, 0));
                map.translationY()->setValue(values, moved(3, 1));
                map.translationZ()->setValue(values, moved(3, 2));
            }
            // The order has to agree with the map's Z, Y, X rotations, whereas angles is indexed
            // by axis, X first.
            const int axes[3] = {3, 2, 1};
            float angles[3] = {0, 0, 0};
            moved.getEulerAngles(angles, axes);
            map.rotationX()->setValue(values, angles[0]);
            map.rotationY()->setValue(values, angles[1]);
            map.rotationZ()->setValue(values, angles[2]);
        }
        newMapping.addBodyMap(map);
    }
}
