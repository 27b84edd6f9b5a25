#pragma once

#include "model/graphic_model.h"
#include "toolkit/array.h"
#include "toolkit/list.h"

// Merging one model into another, flexing the close vertices of a body subtree, and the
// dominant body of a vertex array. Errors go to the default status.

// Merges source's materials and every body subtree below its root into target, each body id
// moved by bodyIdOffset and each body name followed by suffix (null: none, and no suffix for
// material names). Stops at the first subtree that leaves an error; slider groups are copied
// only when every subtree merged.
void VaMergeModel(VaGraphicModel& target, const VaGraphicModel& source, int bodyIdOffset,
                  const char* suffix);
// Merges body and its subtree; materialIdMap maps source material ids to target ones. A new
// id taken or below 1, a new name taken, or a material id outside the map is an error and
// the body and its subtree are left out.
void VaMergeBody(VaGraphicModel& target, const VaBody& body, int bodyIdOffset, const char* suffix,
                 const VtArray<int>& materialIdMap);

// Binds every vertex of body's subtree that lies, within tolerance, where vertices of other
// bodies lie, to those bodies with flex or flex2 effects of equal shares. With bodyIds not
// empty only pairs with one of them are flexed. The tolerance becomes the neighbour-map
// quantum. A tolerance not above 0 or not finite is refused ("Invalid tolerance %g."); when
// snapping does not settle ("Unable to flex vertices, tolerance is too high.") no effect
// changes.
void VaFlexCloseVertices(VaGraphicModel& model, VaBody& body, const VtList<int>& bodyIds,
                         float tolerance);

// The id of the body with the largest summed flex share of the vertices (which belong to
// body), ties to the smaller id; -1 when no share is positive. weight := that share.
int VaDominantBody(const VtDArray<VaVertex>& vertices, const VaBody& body, float& weight);

// --- Steps ---

// The most snapping passes VaFlexCloseVertices makes before it gives up.
constexpr int kMaxFlexPasses = 100;
