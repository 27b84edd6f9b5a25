/*
 * Rewrites a motion for another body mapping, another model or another frame rate. A mapping
 * change works out a table of variable ids once and applies it to each frame. A model change
 * checks the bodies, builds rest systems and a context, then solves each frame from the root body
 * down. These two are steered by the shared default status: steps push messages, and callers stop
 * when its first entry is an error, even one that was there at the start. Frames inserted before a
 * failure stay in the result.
 */
#include "poses/motion_conversion.h"

#include "toolkit/status.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Looks at the status's first entry alone, so code that pushes an error must push nothing milder
// after it if callers are to stop.
bool latestIsError()
{
    return VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError();
}

void pushText(const std::string& text, bool asWarning)
{
    if (asWarning)
        VtDefaultStatus.warning(VtStr(text.c_str()));
    else
        VtDefaultStatus.error(VtStr(text.c_str()));
}

std::string nameOf(const VaGenericBody& body)
{
    return body.name().isNull() ? std::string() : std::string(body.name().c_str());
}

// Ids count from 1, so id 3 reads values[2]; id 0 and ids past the end read as 0.
float valueOf(const VtArray<VaVar>& values, int id)
{
    return id >= 1 && id <= values.count() ? values[id - 1].value : 0.0f;
}

// Source ids per target variable (index = target id - 1), from the body maps position by
// position; false after the first mismatch message.
bool matchBodyMaps(std::vector<std::vector<int>>& idMap, const VaLockedMapping& sourceMapping,
                   const VaLockedMapping& targetMapping)
{
    bool matched = true;
    forEachBodyMap(targetMapping, [&](const VaUnlockedBodyMap& target) {
        if (!matched) return;
        const VaUnlockedBodyMap* source = sourceMapping.bodyMap(target.bodyId());
        if (source == nullptr) {
            VtDefaultStatus.errorf("Could not find mapping for body id %d.", target.bodyId());
            matched = false;
            return;
        }
        for (int i = 0; i < source->count() && i < target.count(); ++i) {
            const VaUnlockedTransform& s = *target[i];
            const VaUnlockedTransform& a = *(*source)[i];
            if (s.isCombination() || s.sysVarId() == 0 || targetMapping.lockedIds.locks(s.sysVarId())) continue;
            const int from = a.isSimple() ? a.sysVarId() : 0;
            // The source must drive this position with one unlocked variable and the same kind of
            // transform. A combination gives from = 0 and is refused like an undriven position.
            if (a.kind() != s.kind() || from < 1 || sourceMapping.lockedIds.locks(from)) {
                VtDefaultStatus.errorf("The body maps for body %d do not match.", source->bodyId());
                matched = false;
                return;
            }
            const int to = s.sysVarId();
            if (to > static_cast<int>(idMap.size())) idMap.resize(to);
            idMap[to - 1].push_back(from);
        }
    });
    return matched;
}

std::string pointText(const VtPoint& p)
{
    std::ostringstream text;
    text << p;
    return text.str();
}

// The first pass of retargetMotion: every mapped source body has a usable target body.
void checkRetargetBodies(const VaGraphicModel& sourceModel, const VaGraphicMapping& sourceMapping,
                         const VaMotion& sourceMotion, const VaGraphicModel& targetModel,
                         const VaLockedMapping& targetMapping, float positionScale, bool checkOrigins,
                         bool onlyMovingBodies, float tolerance, bool missingBodiesAreWarnings)
{
    // Set with each error, because the callback cannot end the walk itself. Without it a later
    // body could push a warning over the error and hide it from latestIsError.
    bool stop = false;
    forEachBodyMap(sourceMapping, [&](const VaUnlockedBodyMap& map) {
        if (stop) return;
        const int id = map.bodyId();
        if (id < 0 || id >= sourceModel.bodies.count()) {
            VtDefaultStatus.errorf("The source dof specifies a body id (%d) that doesn't exist in the source model.",
                                   id);
            stop = true;
            return;
        }
        const VaBody* source = sourceModel.bodies[id];
        if (source == nullptr) return;
        const std::string name = nameOf(*source);
        const bool moving = !onlyMovingBodies || bodyHasMotion(id, sourceMapping, sourceMotion);
        const VaBody* target = targetModel.findBody(name.c_str());
        if (target == nullptr) {
            if (!moving) return;
            const std::string text = "Body " + name +
                                     (onlyMovingBodies ? " has motion in the source " : " exists in the source ") +
                                     "but does not exist in the target.";
            pushText(text, missingBodiesAreWarnings);
            if (!missingBodiesAreWarnings) stop = true;
            return;
        }
        // An unmapped target is an error even with missingBodiesAreWarnings, which covers only
        // bodies the target model lacks. A motionless body passes and still has its origin
        // compared.
        if (targetMapping.bodyMap(target->id()) == nullptr && moving) {
            pushText("Body " + name + (onlyMovingBodies ? " has motion in the source " : " is mapped in the source ") +
                         "but is not mapped in the target.",
                     false);
            stop = true;
            return;
        }
        if (checkOrigins) {
            VtCoordSystem sourceRest, targetRest;
            getBodyGlobalCoordSystem(sourceRest, *source);
            getBodyGlobalCoordSystem(targetRest, *target);
            VtPoint p = sourceRest.translation();
            // Scaled first, as retargetBodyPose will do: with a scale of 2, a source at (1, 0, 0)
            // matches a target at (2, 0, 0).
            p = VtPoint{p.x * positionScale, p.y * positionScale, p.z * positionScale};
            const VtPoint q = targetRest.translation();
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            if (std::sqrt(dx * dx + dy * dy + dz * dz) > tolerance) {
                pushText("The source body has a global position of " + pointText(p) +
                             ", but the target body has a global position of " + pointText(q) + "\n",
                         false);
                pushText("The origin of body " + name + " is not in the same position in the source and target models.",
                         false);
                stop = true;
            }
        }
    });
}

} // namespace

void convertMotionBetweenMappings(VaMotion& result, const VaMotion& sourceMotion, const VaLockedMapping& sourceMapping,
                                  const VaLockedMapping& targetMapping)
{
    const int targetCount = targetMapping.numSystemVariables();
    std::vector<std::vector<int>> idMap(targetCount > 0 ? targetCount : 0);
    matchBodyMaps(idMap, sourceMapping, targetMapping);
    if (latestIsError()) {
        VtDefaultStatus.error("Body mappings are incompatible.");
        VtDefaultStatus.error("Unable to convert motion.");
        return;
    }
    // Shared by all frames. A variable with sources is rewritten for each frame and one without is
    // never written, so nothing leaks from one frame into the next.
    VtDArray<VaVar> values(targetCount);
    for (int f = 0; f < sourceMotion.frameCount(); ++f) {
        const VaFrame* source = sourceMotion.frameAt(f);
        if (source == nullptr) continue;
        for (int v = 0; v < targetCount && v < static_cast<int>(idMap.size()); ++v) {
            const std::vector<int>& from = idMap[v];
            if (from.empty()) continue;
            if (from.size() == 1) {
                values[v] = VaVar(valueOf(source->values(), from[0]));
                continue;
            }
            // Sources 2 and 5 holding 1.0 and 3.0 give 4.0 / 2 = 2.0.
            float sum = 0.0f;
            for (int id : from) sum += valueOf(source->values(), id);
            values[v] = VaVar(sum / static_cast<float>(from.size()));
        }
        VaFrame frame(source->frameId(), values);
        frame.copyTagsAndMasterTimecode(*source);
        result.insertFrame(frame);
    }
}

// Compares each frame with frame 0, not with its neighbour, and returns at the first difference.
// The comparison is exact, so the smallest change counts as motion; a motion of one frame has
// none.
bool bodyHasMotion(int bodyId, const VaGraphicMapping& mapping, const VaMotion& motion)
{
    const VaUnlockedBodyMap* map = mapping.bodyMap(bodyId);
    if (map == nullptr || motion.frameCount() == 0) return false;
    VtDArray<int> ids;
    map->sysVarIds(ids);
    const VtArray<VaVar>& first = motion.frameAt(0)->values();
    for (int f = 1; f < motion.frameCount(); ++f) {
        const VtArray<VaVar>& values = motion.frameAt(f)->values();
        for (int id : ids)
            if (valueOf(values, id) != valueOf(first, id)) return true;
    }
    return false;
}

// Fills tables indexed by target body id. The wrappers keep pointers into targetMapping, which
// must therefore outlive the context.
void buildRetargetContext(VaRetargetContext& context, const VaGraphicModel& targetModel,
                          const VaGraphicModel& sourceModel, const VaLockedMapping& targetMapping)
{
    const int count = targetModel.bodies.count();
    context.sourceBodies.resize(count);
    context.wrappers.resize(count);
    for (int id = 0; id < count; ++id) {
        const VaBody* target = targetModel.bodies[id];
        context.sourceBodies[id] = target != nullptr ? sourceModel.findBody(nameOf(*target).c_str()) : nullptr;
        context.wrappers[id] = VaWritableBodyMapWrapper{nullptr, &targetMapping.lockedIds};
    }
    forEachBodyMap(targetMapping, [&](const VaUnlockedBodyMap& map) {
        if (map.bodyId() >= 0 && map.bodyId() < count) context.wrappers[map.bodyId()].list = &map;
    });
    context.targetRest.reset(count);
    if (count > 0 && targetModel.bodies[0] != nullptr)
        VaBodyCoordSystemTable::addRestSubtree(context.targetRest, *targetModel.bodies[0]);
}

// Solves one target body, then its children. Matrices act on row vectors, with the translation in
// row 3, so a body's global system is map x local x parent. The map part is found by multiplying
// the wanted global system by the inverse of local x parent.
void retargetBodyPose(VtArray<VaVar>& values, const VaGraphicModel& sourceModel,
                      const VaBodyCoordSystemTable& sourcePosedTable, const VaBodyCoordSystemTable& sourceRestTable,
                      const VaRetargetContext& context, const VaGenericBody& targetBody, float positionScale,
                      const VtCoordSystem& parentGlobal, bool correctRestOrientation, VaPoseSetOptions options)
{
    const int id = targetBody.id();
    const VaBody* source = id < context.sourceBodies.count() ? context.sourceBodies[id] : nullptr;
    const VaWritableBodyMapWrapper wrapper =
        id < context.wrappers.count() ? context.wrappers[id] : VaWritableBodyMapWrapper{};
    VtCoordSystem localTimesParent;
    targetBody.coordinateSystem(localTimesParent);
    localTimesParent.multiply(parentGlobal);

    if (wrapper.list != nullptr && source != nullptr) {
        VtCoordSystem sourceGlobal = sourcePosedTable.system(source->id());
        sourceGlobal(3, 0) *= positionScale;
        sourceGlobal(3, 1) *= positionScale;
        sourceGlobal(3, 2) *= positionScale;
        VtCoordSystem offsetInverse;
        offsetInverse.setScalar(1.0f);
        if (correctRestOrientation) {
            // offset is source rest x inverse target rest. With the source in its rest pose, the
            // inverse of offset times sourceGlobal gives back the target's own rest orientation.
            VtCoordSystem offset = sourceRestTable.system(source->id());
            VtCoordSystem targetRestInverse;
            targetRestInverse.setRigidInverse(context.targetRest.system(id));
            offset.multiply(targetRestInverse);
            // Otherwise the difference in rest position would move the body away from the scaled
            // source position.
            offset.setTranslation(VtPoint{0.0f, 0.0f, 0.0f});
            offsetInverse.setRigidInverse(offset);
        }
        VtCoordSystem desired = offsetInverse;
        desired.multiply(sourceGlobal);
        VtCoordSystem baseInverse;
        baseInverse.setRigidInverse(localTimesParent);
        desired.multiply(baseInverse);
        if (!setBodyCoordSystem(desired, values, wrapper, nullptr, options)) {
            pushText("Couldn't accurately set the position of body " + nameOf(targetBody), false);
            // The error stays on the status, and the child loops of the callers above end on it.
            if (options.failIsError) return;
            // Demotes the message just pushed, so that latestIsError is false again and the
            // children are still posed.
            VtDefaultStatus.first()->setWarning();
        }
    }

    // Rebuilt from the values as they now are, not from desired. When the body fell short, its
    // children are solved against where it really stands and can make up for it.
    VtCoordSystem global;
    if (wrapper.list != nullptr)
        VaUnlockedTransformList::apply(global, values, wrapper);
    else
        global.setScalar(1.0f);
    global.multiply(localTimesParent);
    for (int c = 0; c < targetBody.numChildren() && !latestIsError(); ++c)
        retargetBodyPose(values, sourceModel, sourcePosedTable, sourceRestTable, context, *targetBody.child(c),
                         positionScale, global, correctRestOrientation, options);
}

void retargetMotion(VaMotion& result, const VaGraphicModel& sourceModel, const VaGraphicMapping& sourceMapping,
                    const VaMotion& sourceMotion, const VaGraphicModel& targetModel,
                    const VaLockedMapping& targetMapping, float positionScale, bool checkOrigins,
                    bool onlyMovingBodies, VaPoseSetOptions options, bool missingBodiesAreWarnings)
{
    checkRetargetBodies(sourceModel, sourceMapping, sourceMotion, targetModel, targetMapping, positionScale,
                        checkOrigins, onlyMovingBodies, options.translationTolerance, missingBodiesAreWarnings);
    if (latestIsError()) return;
    if (sourceModel.bodies.count() == 0 || sourceModel.bodies[0] == nullptr || targetModel.bodies.count() == 0 ||
        targetModel.bodies[0] == nullptr)
        return;
    const VaBody& sourceRoot = *sourceModel.bodies[0];
    const VaBody& targetRoot = *targetModel.bodies[0];

    VaBodyCoordSystemTable sourceRest;
    sourceRest.reset(sourceModel.bodies.count());
    VaBodyCoordSystemTable::addRestSubtree(sourceRest, sourceRoot);
    VaRetargetContext context;
    buildRetargetContext(context, targetModel, sourceModel, targetMapping);
    if (onlyMovingBodies) {
        for (int id = 0; id < targetModel.bodies.count(); ++id) {
            const VaBody* target = targetModel.bodies[id];
            const VaBody* source = context.sourceBodies[id];
            // Clearing the list makes retargetBodyPose leave the body's variables as the new frame
            // set them. Only bodies without children qualify, since the descendants of an inner
            // body depend on where it stands.
            if (target != nullptr && target->numChildren() == 0 && source != nullptr &&
                !bodyHasMotion(source->id(), sourceMapping, sourceMotion))
                context.wrappers[id].list = nullptr;
        }
    }

    VtCoordSystem identity;
    identity.setScalar(1.0f);
    VaBodyCoordSystemTable sourcePosed;
    for (int f = 0; f < sourceMotion.frameCount(); ++f) {
        const VaFrame& source = *sourceMotion.frameAt(f);
        VaFrame frame(source.frameId(), targetMapping.numSystemVariables());
        sourcePosed.reset(sourceModel.bodies.count());
        VaBodyCoordSystemTable::addPosedSubtree(sourcePosed, sourceRoot, sourceMapping, source.values());
        // The root starts from an identity parent, and checkOrigins doubles as the switch for
        // correcting rest orientations.
        retargetBodyPose(frame.values(), sourceModel, sourcePosed, sourceRest, context, targetRoot, positionScale,
                         identity, checkOrigins, options);
        if (latestIsError()) {
            pushText("Could not convert frame " + std::to_string(source.frameId()), false);
            return;
        }
        frame.copyTagsAndMasterTimecode(source);
        result.insertFrame(frame);
    }
}

// Takes the nearest source frame for each new id; nothing is interpolated. From rate 120 to 30 the
// ratio is 4 and ids 1, 2, 3 take frames 4, 8, 12. From 30 to 60 it is 0.5 and ids 1 to 4 take
// frames 1, 1, 2, 2.
void resampleMotion(VaMotion& result, const VaMotion& sourceMotion, float newRate, float sourceRate)
{
    if (sourceMotion.frameCount() == 0) return;
    const int last = sourceMotion.frameAt(sourceMotion.frameCount() - 1)->frameId();
    const float ratio = sourceRate / newRate;
    // A zero or negative ratio could keep c from ever passing last, and the loop has no other
    // exit. Written as a negation, the test turns NaN away as well.
    if (!(ratio > 0.0f)) return;
    for (int d = 1;; ++d) {
        const int c = static_cast<int>(static_cast<float>(d) * ratio + 0.5f);
        if (c > last) break;
        // A small ratio can round to 0, as 0.25 does for d = 1. Such an id, like one whose source
        // frame is absent, is left out and the numbering keeps the gap.
        const VaFrame* source = c > 0 ? sourceMotion.findFrame(c) : nullptr;
        if (source == nullptr) continue;
        VaFrame frame(*source);
        frame.setFrameId(d);
        result.insertFrame(frame);
    }
}
