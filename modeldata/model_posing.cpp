/*
 * Turns a frame of variable values into posed vertex positions, and model geometry into a weight
 * per variable. Posing first fills two arrays of body frames, at rest and posed, then walks the
 * bodies and lets a MoveVisitor rewrite their vertices; the arrays must be complete by then,
 * because a flex2 vertex reads the frames of another body. The weights take a separate path: box
 * volumes per body are summed up the tree, then credited to the variables in the body maps.
 */
#include "modeldata/model_posing.h"

#include "model/model_utilities.h"
#include "modeldata/model_data.h"
#include "toolkit/check.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

VtPoint transformed(const VtPoint& p, const VtCoordSystem& m)
{
    VaVertex v(p.x, p.y, p.z);
    v.transform(m);
    return VtPoint{v.x, v.y, v.z};
}

// A frame combines the body's own movement, then body.frame(), then the parent's posed frame, so a
// parent must be finished before its children. A start below the root relies on frames already
// holding the parent's posed frame.
void posedGlobalsFrom(VtDArray<VtCoordSystem>& frames, const VaBody& body, const VaGraphicMapping& mapping,
                      const VtArray<VaVar>& values, int depth)
{
    VtCoordSystem own;
    own.setScalar(1.0f);
    VaApplyBodyMap(own, mapping, values, body.id());
    VtCoordSystem& frame = frames[body.id()];
    VtCoordSystem::product(frame, own, body.frame());
    if (body.parentId() >= 0 && body.parentId() < frames.count())
        VtCoordSystem::product(frame, frame, frames[body.parentId()]);
    // Children are followed only down to a fixed depth, so a child list that loops back cannot
    // recurse without end.
    if (depth > kMaxBodyId) return;
    for (const VaBodyObj* child : body.children)
        posedGlobalsFrom(frames, static_cast<const VaBody&>(*child), mapping, values, depth + 1);
}

float boxVolume(const float* minimum, const float* maximum)
{
    return (maximum[0] - minimum[0]) * (maximum[1] - minimum[1]) * (maximum[2] - minimum[2]);
}

float bodyMass(const VaGraphicModel& model, const VaBody& body)
{
    if (!body.hasGeometry() && body.bones.usedCount == 0) return 1.0f;
    // Inverted bounds let the first point replace both ends, and an untouched FLT_MAX later shows
    // that no vertex was seen.
    float minimum[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float maximum[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    if (body.hasGeometry()) {
        BoundingBoxVisitor box(&minimum[0], &maximum[0], &minimum[1], &maximum[1], &minimum[2], &maximum[2]);
        model.visitVerticesConst(body, box);
    } else {
        for (const VaBone* bone : body.bones) {
            VtPoint low, high;
            bone->bounds(4, 0.15f, low, high);
            const float lows[3] = {low.x, low.y, low.z};
            const float highs[3] = {high.x, high.y, high.z};
            for (int axis = 0; axis < 3; ++axis) {
                minimum[axis] = std::min(minimum[axis], lows[axis]);
                maximum[axis] = std::max(maximum[axis], highs[axis]);
            }
        }
    }
    // Geometry of only flexible polygons or lines visits no vertex.
    if (minimum[0] == FLT_MAX) return 1.0f;
    return boxVolume(minimum, maximum);
}

VaBodyMass* massOf(std::vector<VaBodyMass>& masses, int bodyId)
{
    for (VaBodyMass& entry : masses)
        if (entry.bodyId == bodyId) return &entry;
    return nullptr;
}

// Works from the leaves up and overwrites each entry with its subtree's total: a body of mass 2
// with one child of mass 3 ends at 5. Run it once per mass list, as a second pass would add the
// children again.
float subtreeMass(const VaBodyObj& body, std::vector<VaBodyMass>& masses, int depth)
{
    float sum = 0.0f;
    if (depth <= kMaxBodyId)
        for (const VaBodyObj* child : body.children) sum += subtreeMass(*child, masses, depth + 1);
    VaBodyMass* entry = body.id() != 0 ? massOf(masses, body.id()) : nullptr;
    if (entry == nullptr) return sum;
    entry->mass += sum;
    return entry->mass;
}

// Variable ids start at 1, so id 3 adds to weights[2]; id 0, as in a locked transform, and ids
// past the end are dropped.
void addWeight(VtDArray<float>& weights, int sysVarId, float amount)
{
    if (sysVarId >= 1 && sysVarId <= weights.count()) weights[sysVarId - 1] += amount;
}

}  // namespace

void VaApplyBodyMap(VtCoordSystem& cs, const VaGraphicMapping& mapping, const VtArray<VaVar>& values,
                    int bodyId)
{
    if (const VaUnlockedBodyMap* map = mapping.bodyMap(bodyId))
        VaUnlockedTransformList::applyTo(cs, values, *map);
}

void VaComputePosedGlobals(VtDArray<VtCoordSystem>& frames, const VaGraphicModel& model,
                           const VaGraphicMapping& mapping, const VtArray<VaVar>& values, int bodyId)
{
    MOKAR_CHECK(bodyId >= 0 && bodyId < model.bodies.count());
    if (frames.count() < model.bodies.count()) frames.resize(model.bodies.count());
    if (const VaBody* body = model.bodies[bodyId]) posedGlobalsFrom(frames, *body, mapping, values, 0);
}

MoveVisitor::MoveVisitor(int bodyIndex, const VtCoordSystem* global, const VtCoordSystem* transform,
                         const VtDArray<VtCoordSystem>* restGlobals,
                         const VtDArray<VtCoordSystem>* posedGlobals, bool skinning,
                         const VtDArray<VaBody*>* bodies)
    : m_bodyIndex(bodyIndex),
      m_global(global),
      m_transform(transform),
      m_restGlobals(restGlobals),
      m_posedGlobals(posedGlobals),
      m_skinning(skinning),
      m_bodies(bodies)
{
    // The inverse is taken once here, so transform must hold its final value before the visitor is
    // built.
    m_transformInverse.setInverse(*transform);
}

void MoveVisitor::visit(VaVertex& vertex)
{
    const VtPoint p{vertex.x, vertex.y, vertex.z};
    VtPoint r = p;
    if (m_skinning) {
        const VtDArray<VtCoordSystem>& rest = *m_restGlobals;
        const VtDArray<VtCoordSystem>& posed = *m_posedGlobals;
        for (const Va_VertexEffect* effect : vertex.effects) {
            VtPoint q;
            float weight = 0.0f;
            if (effect->kind == kVertexFlex) {
                weight = static_cast<const VaVertexFlexEffect*>(effect)->weight;
                // In pose the global frame applied at the end contains this same transform, so at
                // weight 1 the two cancel and the body's own movement leaves the vertex alone.
                q = transformed(p, m_transformInverse);
            } else if (effect->kind == kVertexFlex2) {
                const auto* flex2 = static_cast<const VaVertexFlex2Effect*>(effect);
                const int b = flex2->bodyId;
                // An id naming no body of the frames is skipped.
                if (b < 0 || b >= rest.count() || b >= posed.count()) continue;
                if (m_bodies != nullptr && (b >= m_bodies->count() || (*m_bodies)[b] == nullptr)) continue;
                weight = flex2->weight;
                VtCoordSystem restInverse, posedInverse;
                restInverse.setRigidInverse(rest[b]);
                posedInverse.setRigidInverse(posed[m_bodyIndex]);
                // Takes p from its body to rest model coordinates, into body b at rest, out again
                // with b posed, and back into this body's posed frame. At weight 1 the vertex thus
                // rides with body b.
                q = transformed(transformed(transformed(transformed(p, rest[m_bodyIndex]), restInverse),
                                            posed[b]),
                                posedInverse);
            } else {
                continue;
            }
            // Shifts are measured from the original p, not from the running r: p.x 10, q.x 4 and
            // weight 0.5 move r.x from 10 to 7.
            r.x += (q.x - p.x) * weight;
            r.y += (q.y - p.y) * weight;
            r.z += (q.z - p.z) * weight;
        }
    }
    vertex.setPosition(transformed(r, *m_global));
}

// Vertices are overwritten in place, so the method expects them in body coordinates and leaves
// them in model coordinates.
void VaGraphicModel::pose(const VaGraphicMapping* mapping, const VtArray<VaVar>& values)
{
    VtDArray<VtCoordSystem> rest;
    VtDArray<VtCoordSystem> posed;
    if (mapping != nullptr && bodies.count() > 0 && bodies[0] != nullptr) {
        VaComputeRestGlobals(rest, *this, 0);
        VaComputePosedGlobals(posed, *this, *mapping, values, 0);
    }
    VtCoordSystem identity;
    identity.setScalar(1.0f);
    VaWalkBodiesBelow(*this, 0, identity, [&](VaBody& body, int slot, VtCoordSystem& global) {
        VtCoordSystem own;
        own.setScalar(1.0f);
        if (mapping != nullptr) {
            VaApplyBodyMap(own, *mapping, values, body.id());
            // own comes first in the product so that it acts before the frame the walk supplies,
            // as in posedGlobalsFrom.
            VtCoordSystem::product(global, own, global);
        }
        MoveVisitor move(slot, &global, &own, &rest, &posed, mapping != nullptr, &bodies);
        visitVertices(body, move);
    });
}

void VaSysVarMassWeights(VtDArray<float>& weights, const VaGraphicModel& model,
                         const VaGraphicMapping& mapping)
{
    std::vector<VaBodyMass> masses;
    for (const VaBody* body : model.bodies) {
        if (body == nullptr || body->id() == 0) continue;
        masses.push_back({body->id(), bodyMass(model, *body)});
    }
    if (model.bodies.count() > 0 && model.bodies[0] != nullptr) subtreeMass(*model.bodies[0], masses, 0);

    const int old = weights.count();
    weights.resize(mapping.numSystemVariables());
    // Only added entries are zeroed: with 2 old weights and 5 variables, indices 2 to 4 are
    // cleared and the old ones keep accumulating.
    for (int i = old; i < weights.count(); ++i) weights[i] = 0.0f;

    for (VtDLListReadCursor c(mapping.bodyMaps()); c.node != nullptr; c.next()) {
        const VaUnlockedBodyMap& map = **static_cast<VaUnlockedBodyMap**>(c.data());
        const VaBodyMass* entry = massOf(masses, map.bodyId());
        const float mass = entry ? entry->mass : 0.0f;
        for (const VaUnlockedTransform* transform : map) {
            if (const VaSysVarComb* comb = transform->isCombination() ? transform->sysVarComb() : nullptr) {
                // A negative coefficient weighs as much as a positive one: -0.5 with mass 8 adds
                // 4.
                for (int t = 0; t < comb->termCount(); ++t)
                    addWeight(weights, comb->sysVarIds()[t], std::fabs(comb->coefficients()[t]) * mass);
            } else if (transform->isDriven()) {
                addWeight(weights, transform->sysVarId(), mass);
            }
        }
    }
}

void VaFillDefaultMDMaterial(VaMDMaterial& material)
{
    // Filling a VaMaterial first and converting it keeps the stock values defined in
    // VaFillDefaultMaterial alone.
    VaMaterial stock;
    VaFillDefaultMaterial(stock, 0);
    material.fromMaterial(stock);
}

void VaModelData::addDefaultMaterial()
{
    VaMDMaterial material;
    VaFillDefaultMDMaterial(material);
    addMaterial(material);
}
