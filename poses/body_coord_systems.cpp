/*
 * Builds global coordinate systems of model bodies by multiplying factors from a body up through
 * its parents, and uses them to carry points and rotations between body and world. Points act as
 * row vectors, so the leftmost factor applies first. There are two routes: posedChain walks the
 * parents anew for each request, while the table stores a whole hierarchy, each body building on
 * its parent's entry. The chain route can include body scales; the table route leaves them out.
 */
#include "poses/body_coord_systems.h"

namespace {

// Factors of one body on the right of result: scale (when wanted), transform list, local system.
void multiplyBodyFactors(VtCoordSystem& result, const VaGenericBody& body, const VaGraphicMapping& mapping,
                         const VtArray<VaVar>& values, bool withScale)
{
    // Factors are appended in the order a point meets them: scale, the map's transforms, then the
    // local system that leads into the parent's space. Matrix products do not commute, so another
    // order gives another pose.
    if (withScale) {
        const float s = body.scale();
        result.scale(s, s, s);
    }
    if (const VaUnlockedBodyMap* map = mapping.bodyMap(body.id())) {
        VtCoordSystem transforms;
        map->apply(values, transforms);
        result.multiply(transforms);
    }
    VtCoordSystem local;
    body.coordinateSystem(local);
    result.multiply(local);
}

void posedChain(VtCoordSystem& result, const VaGenericBody& body, const VaGraphicMapping& mapping,
                const VtArray<VaVar>& values, bool withScale)
{
    result.setScalar(1.0f);
    const VaGenericBody* current = &body;
    // The step bound keeps a broken parent chain from looping forever.
    for (int step = 0; current != nullptr && current->id() != 0 && step <= kMaxBodyId; ++step) {
        // For a body b whose parent a sits below the world body, two passes give S(b) T(b) L(b)
        // S(a) T(a) L(a); a parent's scale therefore also stretches the child's offset.
        multiplyBodyFactors(result, *current, mapping, values, withScale);
        current = current->parent();
    }
}

void scaledRotationInverse(float* inverse, const VtCoordSystem& system)
{
    float rotation[9];
    system.getRotation(rotation);
    // The 3x3 part may carry the product of the chain's scales, so a plain transpose would not
    // invert it.
    VtMatrix3fScaledRotationInverse(inverse, rotation);
}

} // namespace

void getBodyGlobalCoordSystemForFrame(VtCoordSystem& result, const VaGenericBody& body,
                                      const VaGraphicMapping& mapping, const VtArray<VaVar>& values)
{
    posedChain(result, body, mapping, values, false);
}

void getBodyScaledGlobalCoordSystemForFrame(VtCoordSystem& result, const VtArray<VaVar>& values,
                                            const VaGraphicMapping& mapping, const VaGenericBody& body)
{
    posedChain(result, body, mapping, values, true);
    result(3, 3) = 1.0f;
}

void getBodyGlobalCoordSystem(VtCoordSystem& result, const VaGenericBody& body)
{
    VaBodyObj::globalCoordSystem(result, body);
}

void getBodyTransformCoordSystem(VtCoordSystem& result, const VtArray<VaVar>& values,
                                 const VaGraphicMapping& mapping, const VaGenericBody& body)
{
    // Covers this body's own transforms only; neither its local system nor a parent's enters.
    if (const VaUnlockedBodyMap* map = mapping.bodyMap(body.id()))
        VaUnlockedTransformList::applyFromIdentity(result, values, *map);
    else
        result.setScalar(1.0f);
}

void getTransformListRotationTranslation(float* rotation, VtPoint& translation, const VtArray<VaVar>& values,
                                         const VaUnlockedTransformList& list)
{
    VtCoordSystem system;
    VaUnlockedTransformList::apply(system, values, list);
    system.getRotation(rotation);
    system.getTranslation(translation);
}

// --- Points and rotations ---

void bodyPointToWorldForFrame(VtPoint& out, const VtArray<VaVar>& values, const VaGraphicMapping& mapping,
                              const VaGenericBody& body, const VtPoint& point)
{
    // The parent chain is walked on every call; for many points of one body in one frame, build
    // the system once and reuse it.
    VtCoordSystem world;
    getBodyScaledGlobalCoordSystemForFrame(world, values, mapping, body);
    world.transformPoint(out, point);
}

void bodyPointToWorld(VtPoint& out, const VaGenericBody& body, const VtPoint& point)
{
    VtCoordSystem world;
    VaBodyObj::globalCoordSystem(world, body);
    world.transformPoint(out, point);
}

void worldPointToBodyForFrame(VtPoint& out, const VtArray<VaVar>& values, const VaGraphicMapping& mapping,
                              const VaGenericBody& body, const VtPoint& point)
{
    VtCoordSystem world;
    getBodyScaledGlobalCoordSystemForFrame(world, values, mapping, body);
    // The inverse has to undo scale as well: with a total scale of 2, a world distance of 10
    // becomes 5 in body space.
    world.setScaledRigidInverse();
    world.transformPoint(out, point);
}

void worldPointToBody(VtPoint& out, const VaGenericBody& body, const VtPoint& point)
{
    VtCoordSystem world;
    VaBodyObj::globalCoordSystem(world, body);
    world.setScaledRigidInverse();
    world.transformPoint(out, point);
}

void worldRotationToBodyForFrame(float* out, const VtArray<VaVar>& values, const VaGraphicMapping& mapping,
                                 const VaGenericBody& body, const float* rotation)
{
    VtCoordSystem world;
    getBodyScaledGlobalCoordSystemForFrame(world, values, mapping, body);
    float inverse[9];
    scaledRotationInverse(inverse, world);
    // The inverse goes on the right to cancel the body's factor: if rotation is R times W's 3x3
    // part, out is R.
    VtMatrix3fMultiply(out, rotation, inverse);
}

void worldRotationToBody(float* out, const VaGenericBody& body, const float* rotation)
{
    VtCoordSystem world;
    VaBodyObj::globalCoordSystem(world, body);
    float inverse[9];
    scaledRotationInverse(inverse, world);
    VtMatrix3fMultiply(out, rotation, inverse);
}

// --- Tables ---

void VaBodyCoordSystemTable::reset(int bodyCount)
{
    // Both arrays are reset together because index holds positions in systems; an old position
    // would refer to an entry that is gone.
    systems.resize(0);
    index.resize(bodyCount);
    for (int i = 0; i < bodyCount; ++i) index[i] = -1;
}

void VaBodyCoordSystemTable::globalFromParent(VtCoordSystem& result, const VaGenericBody& body,
                                              const VaBodyCoordSystemTable& table)
{
    body.coordinateSystem(result);
    const VaGenericBody* parent = body.parent();
    if (parent == nullptr) return;
    const int parentId = parent->id();
    // A parent not in the table counts as no parent, so a subtree can be added alone; its entries
    // are then relative to that parent's space.
    if (parentId < 0 || parentId >= table.index.count() || table.index[parentId] < 0) return;
    result.multiply(table.systems[table.index[parentId]]);
}

namespace {

void recordEntry(VaBodyCoordSystemTable& table, const VaGenericBody& body, const VtCoordSystem& system)
{
    const int id = body.id();
    // An id beyond the size given to reset grows the index: with 4 slots, id 6 extends it to 7,
    // and the slots in between stay at -1.
    if (id >= table.index.count()) {
        const int old = table.index.count();
        table.index.resize(id + 1);
        for (int i = old; i <= id; ++i) table.index[i] = -1;
    }
    // The position is read before the append, so the first body gets 0. Adding a body again
    // appends a second entry and points index at that one.
    table.index[id] = table.systems.count();
    table.systems.append(system);
}

} // namespace

void VaBodyCoordSystemTable::addRestSubtree(VaBodyCoordSystemTable& table, const VaGenericBody& body)
{
    VtCoordSystem global;
    globalFromParent(global, body, table);
    // Record before descending: the children look up this entry, and without it they would get
    // only their local systems.
    recordEntry(table, body, global);
    for (int c = 0; c < body.numChildren(); ++c) addRestSubtree(table, *body.child(c));
}

void VaBodyCoordSystemTable::addPosedSubtree(VaBodyCoordSystemTable& table, const VaGenericBody& body,
                                             const VaGraphicMapping& bodyMaps, const VtArray<VaVar>& values)
{
    VtCoordSystem global;
    globalFromParent(global, body, table);
    if (const VaUnlockedBodyMap* map = bodyMaps.bodyMap(body.id())) {
        VtCoordSystem posed;
        map->apply(values, posed);
        // The body's transforms go on the left, ahead of its local system. Children multiply by
        // the stored result, so the motion carries down the subtree.
        posed.multiply(global);
        global = posed;
    }
    recordEntry(table, body, global);
    for (int c = 0; c < body.numChildren(); ++c) addPosedSubtree(table, *body.child(c), bodyMaps, values);
}

void coordSystemFromPoseRecord(const VaPoseRecord& record, VtCoordSystem& result)
{
    result.setScalar(1.0f);
    result.setTranslation(record.translation);
    // Local operations act on a point before those already in the system, so the calls run in
    // reverse: translation first, scale last.
    result.rotateLocalZ(record.rotation[2]);
    result.rotateLocalY(record.rotation[1]);
    result.rotateLocalX(record.rotation[0]);
    result.scaleLocal(record.scale[0], record.scale[1], record.scale[2]);
}
