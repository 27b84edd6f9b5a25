#pragma once

#include "math/coord_system.h"
#include "model/material.h"
#include "model/vertex.h"
#include "toolkit/array.h"
#include "toolkit/list.h"

#include <functional>

class VaBody;
class VaGraphicModel;

// Stock materials, rest frames of all bodies and the flex-effect helpers of the model code.
// Members of VaGraphicModel that belong here (visiting vertices, bounding sphere, localizing
// vertices, generated bones, stock materials) are declared with the model.

// "default_material" and "bone_material".
const char* VaDefaultMaterialName();
const char* VaBoneMaterialName();
// Adds the stock attributes (emission, ambient, diffuse, specular, shininess, alpha) and sets
// the id and the name.
void VaFillDefaultMaterial(VaMaterial& material, int id);
void VaFillBoneMaterial(VaMaterial& material, int id);

// frames[b] := the rest global frame of body bodyId and, recursively in child order, of its
// descendants: the identity without parent, else L[b] * frames[parent]. frames grows to one
// per body slot; bodyId must be below that count.
void VaComputeRestGlobals(VtDArray<VtCoordSystem>& frames, const VaGraphicModel& model, int bodyId);

// A flex effect (bodyId is the parent) or a flex2 effect naming bodyId, with the weight,
// appended to effects.
void VaAddFlexEffect(VaVertexEffects& effects, int bodyId, int parentId, float weight);
// Deletes every flex2 effect of the vertex that names bodyId.
void VaRemoveFlex2Effects(VaVertex& vertex, int bodyId);

// Spreads flex weights to the vertices without effects of every body with a parent (of the
// bodies listed, or all when bodyIds is empty) from their flexed neighbours; the quantum
// becomes the neighbour-map quantum. A quantum not above 0 or not finite is refused
// ("Invalid tolerance %g."), nothing changed.
void VaPropagateFlexWeights(VaGraphicModel& model, const VtList<int>& bodyIds, float quantum);

// --- Steps ---

// For every body whose parent id is parentId, in slot order, and recursively below it:
// visit(body, slot, global) with global = L[body] * parentFrame, which visit may change
// before the walk goes on below the body.
void VaWalkBodiesBelow(VaGraphicModel& model, int parentId, const VtCoordSystem& parentFrame,
                       const std::function<void(VaBody&, int, VtCoordSystem&)>& visit);

// The cell of a position in the neighbour map: trunc(coordinate / quantum + 0.5) per axis in
// single precision, clamped to the int range (NaN gives 0). Ordered by x, y, z.
struct VaNeighbourKey
{
    int x, y, z;
    bool operator<(const VaNeighbourKey& o) const
    {
        return x != o.x ? x < o.x : (y != o.y ? y < o.y : z < o.z);
    }
    bool operator==(const VaNeighbourKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
VaNeighbourKey VaNeighbourKeyOf(float x, float y, float z, float quantum);
// The process-wide quantum of the neighbour map: 0.001 until set.
float VaNeighbourQuantum();
void VaSetNeighbourQuantum(float quantum);
// True for a finite quantum above 0; otherwise "Invalid tolerance %g." on the default status.
bool VaCheckTolerance(float tolerance);
