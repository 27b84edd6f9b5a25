#pragma once

#include "math/coord_system.h"
#include "model/graphic_model.h"
#include "model/vertex_visitors.h"
#include "modeldata/graphic_mapping.h"
#include "modeldata/model_data_material.h"
#include "motion/frame.h"
#include "toolkit/array.h"

#include <cstdint>

// Posing a graphic model through its mapping (VaGraphicModel::pose is defined here), the
// posed frames of all bodies, per-variable weights from body volumes and the model-data form
// of the stock default material.

// When the mapping has a body map for bodyId, its transforms applied in list order to cs (cs
// is not reset first).
void VaApplyBodyMap(VtCoordSystem& cs, const VaGraphicMapping& mapping, const VtArray<VaVar>& values,
                    int bodyId);
// frames[b] := T[b] * L[b] (times frames[parent] for a parent id of 0 or more) for body bodyId
// and, recursively in child order, its descendants; T[b] is the identity moved by the body's
// map. frames grows to one per body slot; bodyId must be below that count.
void VaComputePosedGlobals(VtDArray<VtCoordSystem>& frames, const VaGraphicModel& model,
                           const VaGraphicMapping& mapping, const VtArray<VaVar>& values, int bodyId);

// A body's id and its mass, in body-slot order.
struct VaBodyMass
{
    int32_t bodyId;
    float mass;
};
// weights (resized to the mapping's variable count, existing values kept) += for every driven
// transform the mass its body moves: the body's bounding-box volume (of its vertices, else of
// its bones; 1 without either or without a visited vertex) plus its descendants'. A
// combination adds |coefficient| times the mass to each term's variable.
void VaSysVarMassWeights(VtDArray<float>& weights, const VaGraphicModel& model,
                         const VaGraphicMapping& mapping);

// The model-data record of the stock default material (name and six values, each set).
void VaFillDefaultMDMaterial(VaMDMaterial& material);

// --- Steps ---

// Moves a vertex of body bodyIndex from its body's frame to posed model coordinates by the
// body's global frame; with skinning, flex effects first pull it back by the body's own
// transform and flex2 effects towards the body they name (frames indexed by body id; a flex2
// id naming no body of bodies, when given, or outside the frames is skipped). Nothing is
// owned.
class MoveVisitor : public VaVertexVisitor
{
public:
    MoveVisitor(int bodyIndex, const VtCoordSystem* global, const VtCoordSystem* transform,
                const VtDArray<VtCoordSystem>* restGlobals, const VtDArray<VtCoordSystem>* posedGlobals,
                bool skinning, const VtDArray<VaBody*>* bodies = nullptr);
    void visit(VaVertex& vertex) override;

private:
    int32_t m_bodyIndex;
    const VtCoordSystem* m_global;
    const VtCoordSystem* m_transform;
    const VtDArray<VtCoordSystem>* m_restGlobals;
    const VtDArray<VtCoordSystem>* m_posedGlobals;
    bool m_skinning;
    const VtDArray<VaBody*>* m_bodies;
    VtCoordSystem m_transformInverse;
};
