/*
 * Copies the bodies of one model into another, binds coinciding vertices of different bodies
 * together, and moves polygons to the body that holds most of their weight. A merge maps the
 * materials first and then walks the source tree parent before child, because the body copies need
 * the finished material map. Flexing collects world positions in a grid of cells, snaps near
 * positions together until a pass moves nothing, and then writes effects cell by cell. Reassigning
 * asks VaDominantBody for a polygon's new owner and carries its vertices over into that body's
 * frame. Problems are reported through the default status, which the merge loops read back to
 * decide whether to go on.
 */
#include "model/model_merging.h"

#include "model/model_utilities.h"
#include "toolkit/check.h"
#include "toolkit/status.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace {

// Looks at the first entry of the default status, so an error left there before a merge began
// counts as well.
bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

// Checks that the elements' material ids can index the map, before anything is added to the
// target. With a map of 5 entries, ids 0 to 4 pass and 5 fails. bad is written only on failure.
template <typename T>
bool materialsInMap(const VaBodyElementList<T>& list, const VtArray<int>& map, int& bad)
{
    for (const T* item : list) {
        if (item == nullptr) continue;
        if (item->materialId < 0 || item->materialId >= map.count()) {
            bad = item->materialId;
            return false;
        }
    }
    return true;
}

// Renumbers the bodies named by flex2 effects after a copy. Plain flex effects need no change:
// they hold no body id and stand for the parent, whichever id it has.
void shiftFlex2(VtDArray<VaVertex>& vertices, int offset)
{
    for (VaVertex& v : vertices)
        for (Va_VertexEffect* e : v.effects)
            if (e->kind == kVertexFlex2) static_cast<VaVertexFlex2Effect*>(e)->bodyId += offset;
}

// --- Flexing ---

struct VertexReference
{
    VaVertex* vertex;
    int bodyId;
    float x, y, z;
};

using BodyEntries = std::map<int, std::vector<VertexReference>>;
using VertexGrid = std::map<VaNeighbourKey, BodyEntries>;

// Neighbours one step up on one or more axes. A pair of cells related this way is compared once,
// from the lower cell, since the upper one does not look back down.
constexpr int kNeighbourOffsets[7][3] = {{0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0},
                                         {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};

// Uses the tolerance as the cell size. With tolerance 0.5, x = 1.3 gives 1.3 / 0.5 + 0.5 = 3.1 and
// so cell 3.
void place(VertexGrid& grid, const VertexReference& reference, float tolerance)
{
    const VaNeighbourKey cell = VaNeighbourKeyOf(reference.x, reference.y, reference.z, tolerance);
    grid[cell][reference.bodyId].push_back(reference);
}

// Enters the vertices of one body by world position. The transform is applied to a temporary
// vertex, while the stored pointer still leads to the model's vertex, which later receives the
// effects.
template <typename T>
void addReferences(VertexGrid& grid, const std::vector<T*>& items, int bodyId,
                   const VtCoordSystem& world, float tolerance)
{
    for (T* item : items) {
        if (item == nullptr || item->bodyId != bodyId) continue;
        for (VaVertex& v : item->vertices) {
            VaVertex moved(v.x, v.y, v.z);
            moved.transform(world);
            place(grid, {&v, bodyId, moved.x, moved.y, moved.z}, tolerance);
        }
    }
}

// The cell at key plus offset, when it exists (a coordinate at the int limit has none).
BodyEntries* neighbourCell(VertexGrid& grid, const VaNeighbourKey& key, const int* offset)
{
    const int limit = std::numeric_limits<int>::max();
    // Adding 1 to the largest int would overflow, so this test has to come before the sum.
    if ((offset[0] && key.x == limit) || (offset[1] && key.y == limit) || (offset[2] && key.z == limit))
        return nullptr;
    // A lookup with find adds no empty cells to the map that snapPass is walking.
    const auto found = grid.find({key.x + offset[0], key.y + offset[1], key.z + offset[2]});
    return found == grid.end() ? nullptr : &found->second;
}

// Pulls references in the neighbouring cells onto the position of a reference in the current cell
// and returns how many pairs were moved. With tolerance 1, x = 0.4 lies in cell 0 and x = 0.6 in
// cell 1; the second becomes 0.4. Moved references stay filed under their old cell until rebuilt()
// sorts them again, so the keys are out of date after a pass that returns more than 0.
int snapPass(VertexGrid& grid, float tolerance)
{
    int snapped = 0;
    for (auto& [key, current] : grid) {
        for (const int* offset : kNeighbourOffsets) {
            BodyEntries* neighbour = neighbourCell(grid, key, offset);
            if (neighbour == nullptr) continue;
            for (auto& [fromId, fromList] : current) {
                for (VertexReference& from : fromList) {
                    for (auto& [toId, toList] : *neighbour) {
                        for (VertexReference& to : toList) {
                            const float dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
                            // A distance equal to the tolerance still counts as close.
                            if (std::sqrt(dx * dx + dy * dy + dz * dz) > tolerance) continue;
                            to.x = from.x;
                            to.y = from.y;
                            to.z = from.z;
                            ++snapped;
                        }
                    }
                }
            }
        }
    }
    return snapped;
}

// Files the references anew by their snapped positions. Without this a snapped pair would stay in
// two cells, be counted again in the next pass at distance 0, and not be seen as shared by
// flexCells.
VertexGrid rebuilt(const VertexGrid& grid, float tolerance)
{
    VertexGrid out;
    for (const auto& [key, entries] : grid)
        for (const auto& [bodyId, list] : entries)
            for (const VertexReference& reference : list) place(out, reference, tolerance);
    return out;
}

// Writes the effects for cells shared by two or more bodies. With three bodies in a cell the
// weight is 1/3: a vertex gets one effect of 1/3 for each of the two others and keeps 1/3 for its
// own body.
void flexCells(const VaGraphicModel& model, const VertexGrid& grid, const std::set<int>& wanted)
{
    for (const auto& [key, entries] : grid) {
        if (entries.size() < 2) continue;
        const float weight = 1.0f / static_cast<float>(entries.size());
        for (const auto& [bodyId, list] : entries) {
            const VaBody* body = model.bodies[bodyId];
            // For a body without a parent, -1 matches no body id, so its vertices get flex2
            // effects and not plain flex.
            const int parentId = body->parent() ? body->parentId() : -1;
            for (const VertexReference& reference : list) {
                bool cleared = false;
                for (const auto& [otherId, otherList] : entries) {
                    if (otherId == bodyId) continue;
                    // A pair passes when either side is wanted. The weight still counts the whole
                    // cell: with bodies 1, 2 and 3 and only 1 wanted, a vertex of body 2 gets 1/3
                    // for body 1 and keeps 2/3.
                    if (!wanted.empty() && wanted.count(bodyId) == 0 && wanted.count(otherId) == 0)
                        continue;
                    // Old effects go just before the first new one is written, so a vertex without
                    // a wanted partner keeps what it had, and later partners do not wipe earlier
                    // ones.
                    if (!cleared) {
                        reference.vertex->effects.deleteAll();
                        cleared = true;
                    }
                    VaAddFlexEffect(reference.vertex->effects, otherId, parentId, weight);
                }
            }
        }
    }
}

// The body, then each child's subtree in child order.
void collectSubtree(VaBody& body, std::vector<VaBody*>& out)
{
    // An explicit stack replaces recursion, and the size limit ends the walk even if the child
    // links form a loop.
    std::vector<VaBody*> stack{&body};
    while (!stack.empty() && out.size() <= static_cast<size_t>(kMaxBodyId)) {
        VaBody* b = stack.back();
        stack.pop_back();
        out.push_back(b);
        // Pushed last to first so that the first child is popped next, which gives the child
        // order.
        for (int i = b->numChildren() - 1; i >= 0; --i) stack.push_back(static_cast<VaBody*>(b->child(i)));
    }
}

// L(b) x L(parent) x ... x L(root), the root's own system included.
VtCoordSystem worldPlacement(const VaBody& body)
{
    VtCoordSystem world = body.frame();
    const VaBodyObj* ancestor = body.parent();
    // The step count ends the climb if the parent links form a loop.
    for (int step = 0; ancestor != nullptr && step <= kMaxBodyId; ++step) {
        VtCoordSystem::product(world, world, ancestor->frame());
        ancestor = ancestor->parent();
    }
    return world;
}

// --- Reassigning ---

VaBodyElementList<VaPolygon>& listOf(VaBody& body, const VaPolygon*) { return body.polygons; }
// The pointer argument is not read; its type alone selects the overload, which lets reassignList
// pass a null pointer of its element type.
VaBodyElementList<VaTexturedPolygon>& listOf(VaBody& body, const VaTexturedPolygon*)
{
    return body.texturedPolygons;
}
VaPolygon* addTo(VaGraphicModel& model, int bodyId, const VaPolygon& polygon)
{
    return model.addPolygon(bodyId, polygon);
}
VaTexturedPolygon* addTo(VaGraphicModel& model, int bodyId, const VaTexturedPolygon& polygon)
{
    return model.addTexturedPolygon(bodyId, polygon);
}
// index is the place in the body's own list, not in the model's.
void removeFrom(VaGraphicModel& model, int bodyId, int index, VaElementIndexer<VaPolygon>& indexer)
{
    model.removePolygon(bodyId, index, indexer);
}
void removeFrom(VaGraphicModel& model, int bodyId, int index,
                VaElementIndexer<VaTexturedPolygon>& indexer)
{
    model.removeTexturedPolygon(bodyId, index, indexer);
}
// Null tells VaRemoveDuplicateVertices that there are no texture coordinates to keep in step with
// the vertices.
VtDArray<VaTextureCoords>* coordsOf(VaPolygon&) { return nullptr; }
VtDArray<VaTextureCoords>* coordsOf(VaTexturedPolygon& polygon) { return &polygon.textureCoords; }

// Walks the body's list from the back, so that the entry a removal moves into place has been
// looked at already.
template <typename T>
void reassignList(VaGraphicModel& model, VaBody& from, VaElementIndexer<T>& indexer)
{
    VaBodyElementList<T>& list = listOf(from, static_cast<const T*>(nullptr));
    for (int i = static_cast<int>(list.usedCount) - 1; i >= 0; --i) {
        // The count is read afresh, because removals in earlier turns may have shortened the list.
        if (i >= static_cast<int>(list.usedCount)) continue;
        T* polygon = list[i];
        if (polygon == nullptr || polygon->vertices.count() == 0) continue;
        float weight = 0;
        const int d = VaDominantBody(polygon->vertices, from, weight);
        // -1 means that no body has a positive share; the polygon then stays where it is, as it
        // does when its own body dominates.
        if (d == -1 || d == from.id()) continue;
        // A dominant id that names no body is left alone.
        if (d < 0 || d >= model.bodies.count() || model.bodies[d] == nullptr) continue;
        VaBody& to = *model.bodies[d];
        // The copy is taken and added before the original is removed; after the removal polygon
        // must not be used.
        T copy(*polygon);
        copy.bodyId = d;
        T* moved = addTo(model, d, copy);
        removeFrom(model, from.id(), i, indexer);

        VtCoordSystem fromGlobal, toGlobal, toInverse, change;
        VaBodyObj::globalCoordSystem(fromGlobal, from);
        VaBodyObj::globalCoordSystem(toGlobal, to);
        toInverse.setRigidInverse(toGlobal);
        // Goes from the old body's space to world space and on into the new body's. With pure
        // shifts, the old body at x = 5 and the new one at x = 2, a vertex at x = 1 ends at 1 + 5
        // - 2 = 4, the same place in the world.
        VtCoordSystem::product(change, fromGlobal, toInverse);
        for (VaVertex& v : moved->vertices) v.transform(change);
        VaRemoveDuplicateVertices(moved->vertices, coordsOf(*moved));
        // The count is stored apart from the array and has to follow it after duplicates are
        // dropped.
        moved->vertexCount = moved->vertices.count();
        // The polygon now belongs to d, so a flex2 effect naming d would bind a vertex to its own
        // body.
        for (VaVertex& v : moved->vertices) VaRemoveFlex2Effects(v, d);
        VaBodyElementList<T>& toList = listOf(to, static_cast<const T*>(nullptr));
        // Fewer than three vertices enclose no area. The index of the last entry relies on the
        // polygon having just been appended to this list, so nothing may be added to it in
        // between.
        if (moved->vertices.count() <= 2)
            removeFrom(model, d, static_cast<int>(toList.usedCount) - 1, indexer);
    }
}

}  // namespace

// --- Merging ---

void VaMergeModel(VaGraphicModel& target, const VaGraphicModel& source, int bodyIdOffset,
                  const char* suffix)
{
    // Indexed by source material id. Ids that no source material uses keep 0.
    VtArray<int> materialIdMap(source.maxMaterialId() + 1, 0);
    for (VtDLListReadCursor c(source.materials); c.node != nullptr; c.next()) {
        const VaMaterial& material = **static_cast<VaMaterial**>(c.data());
        const int equal = target.findEqualMaterialId(material, true);
        int mappedId = 0;
        // An equal material is reused only when the name matches too; otherwise a copy is added
        // under a new id.
        if (equal != 0 && target.findMaterial(equal)->name == material.name) {
            mappedId = equal;
        } else {
            VaMaterial copy(material);
            copy.id = target.maxMaterialId() + 1;
            // The suffix is tried first and only on a name clash. With "skin" taken and the suffix
            // "_b", the copy becomes "skin_b"; if that is taken as well, unusedMaterialName picks
            // the name.
            if (suffix != nullptr && target.findMaterialByName(copy.name.c_str()) != nullptr)
                copy.name.append(suffix);
            if (target.findMaterialByName(copy.name.c_str()) != nullptr)
                copy.name = target.unusedMaterialName(copy.name, "_");
            mappedId = target.addMaterial(copy)->id;
        }
        if (material.id >= 0 && material.id < materialIdMap.count()) materialIdMap[material.id] = mappedId;
    }

    const VaBody* root = source.bodies.count() > 0 ? source.bodies[0] : nullptr;
    MOKAR_CHECK(root != nullptr);
    // Starts at the root's children, so bones and polygons on the source root itself are not
    // copied.
    for (const VaBodyObj* child : root->children) {
        VaMergeBody(target, static_cast<const VaBody&>(*child), bodyIdOffset, suffix, materialIdMap);
        // Nothing is rolled back: materials and bodies added up to here stay in the target.
        if (errorPending()) return;
    }
    for (VtDLListReadCursor c(source.sliderGroups); c.node != nullptr; c.next())
        target.sliderGroups.append(new VaMDSliderGroup(**static_cast<VaMDSliderGroup**>(c.data())));
}

void VaMergeBody(VaGraphicModel& target, const VaBody& body, int bodyIdOffset, const char* suffix,
                 const VtArray<int>& materialIdMap)
{
    // Body 0 is not copied, but its children still are.
    if (body.id() != 0) {
        const int newId = body.id() + bodyIdOffset;
        // Children of the source root hang from the target's root. With offset 20, body 1 under 0
        // becomes 21 under 0, and body 3 under 1 becomes 23 under 21.
        const int newParentId = body.parentId() <= 0 ? 0 : body.parentId() + bodyIdOffset;
        VtStr newName = body.name();
        if (suffix != nullptr) newName.append(suffix);
        // The checks from here to the material test come before addBody, so a body that fails one
        // leaves no trace in the target. The early return skips its children too, which would
        // otherwise lack their parent.
        if (newId < 1) {
            VtErrorf("The resulting body id %d would be invalid.", newId);
            return;
        }
        if (newId < target.bodies.count() && target.bodies[newId] != nullptr) {
            VtErrorf("Using the specified body id offset (%d) would result in a duplicate body id "
                     "for body %d (%s).",
                     bodyIdOffset, newId, body.name().c_str());
            return;
        }
        if (target.findBody(newName.c_str()) != nullptr) {
            VtStr text = "Using the specified body suffix (";
            text.append(suffix ? suffix : "").append(")  would result in a duplicate body name (");
            text.append(newName.c_str()).append(").");
            VtError(text);
            return;
        }
        int bad = 0;
        if (!materialsInMap(body.bones, materialIdMap, bad) ||
            !materialsInMap(body.polygons, materialIdMap, bad) ||
            !materialsInMap(body.texturedPolygons, materialIdMap, bad) ||
            !materialsInMap(body.triangleMeshes, materialIdMap, bad) ||
            !materialsInMap(body.texturedTriangleMeshes, materialIdMap, bad)) {
            VtErrorf("Body %d (%s) uses the material id %d, which the merged model does not have.",
                     body.id(), body.name().c_str(), bad);
            return;
        }
        VaBody* added = target.addBody(newId, newParentId, newName.c_str(), body.frame());
        if (added == nullptr) return;
        for (const VaBone* bone : body.bones) {
            VaBone copy(*bone);
            copy.bodyId = newId;
            copy.materialId = materialIdMap[bone->materialId];
            target.addBone(copy);
        }
        // Each copy carries the new ids; its flex2 effects name their bodies plus the offset.
        const auto copyAll = [&](const auto& list, auto add) {
            for (const auto* item : list) {
                auto copy(*item);
                copy.bodyId = newId;
                copy.materialId = materialIdMap[item->materialId];
                shiftFlex2(copy.vertices, bodyIdOffset);
                add(copy);
            }
        };
        copyAll(body.polygons, [&](const VaPolygon& p) { target.addPolygon(newId, p); });
        copyAll(body.texturedPolygons, [&](const VaTexturedPolygon& p) { target.addTexturedPolygon(newId, p); });
        copyAll(body.triangleMeshes, [&](const VaTriangleMesh& m) { target.addTriangleMesh(newId, m); });
        copyAll(body.texturedTriangleMeshes,
                [&](const VaTexturedTriangleMesh& m) { target.addTexturedTriangleMesh(newId, m); });
    }
    // Children come after their parent has been added, so the parent id they are given already
    // names a body in the target.
    for (const VaBodyObj* child : body.children) {
        VaMergeBody(target, static_cast<const VaBody&>(*child), bodyIdOffset, suffix, materialIdMap);
        if (errorPending()) return;
    }
}

// --- Flexing ---

void VaFlexCloseVertices(VaGraphicModel& model, VaBody& body, const VtList<int>& bodyIds,
                         float tolerance)
{
    if (!VaCheckTolerance(tolerance)) return;
    // The quantum is shared state and keeps this value after the call.
    VaSetNeighbourQuantum(tolerance);

    std::vector<VaBody*> subtree;
    collectSubtree(body, subtree);
    VertexGrid grid;
    for (const VaBody* b : subtree) {
        const VtCoordSystem world = worldPlacement(*b);
        addReferences(grid, model.polygons, b->id(), world, tolerance);
        addReferences(grid, model.texturedPolygons, b->id(), world, tolerance);
        addReferences(grid, model.triangleMeshes, b->id(), world, tolerance);
        addReferences(grid, model.texturedTriangleMeshes, b->id(), world, tolerance);
    }

    // No pass can return -1, so the first pass is not mistaken for one that made no progress.
    int previous = -1;
    for (int pass = 0;; ++pass) {
        const int snapped = snapPass(grid, tolerance);
        if (snapped == 0) break;
        // Gives up when two passes in a row move the same number of pairs, or at the pass limit.
        // Counts of 8, 5 and 5 fail on the third pass. The return comes before flexCells, the one
        // step here that touches the model.
        if (snapped == previous || pass + 1 >= kMaxFlexPasses) {
            VtError("Unable to flex vertices, tolerance is too high.");
            return;
        }
        VtWarningf("%d close pairs unflexed, the tolerance is too high.", snapped);
        grid = rebuilt(grid, tolerance);
        previous = snapped;
    }

    std::set<int> wanted;
    for (VtDLListReadCursor c(bodyIds); c.node != nullptr; c.next()) wanted.insert(*static_cast<int*>(c.data()));
    flexCells(model, grid, wanted);
}

// --- Dominant body and reassigning ---

int VaDominantBody(const VtDArray<VaVertex>& vertices, const VaBody& body, float& weight)
{
    const int own = body.id();
    // Without a parent a plain flex effect resolves to -1 and is passed over below.
    const int parentId = body.parent() ? body.parentId() : -1;
    std::map<int, float> shares;
    for (const VaVertex& v : vertices) {
        float ownShare = 1.0f;
        if (v.effects.count() != 0) {
            float sum = 0.0f;
            for (const Va_VertexEffect* e : v.effects) {
                int to = -1;
                float w = 0.0f;
                if (e->kind == kVertexFlex2) {
                    to = static_cast<const VaVertexFlex2Effect*>(e)->bodyId;
                    w = static_cast<const VaVertexFlex2Effect*>(e)->weight;
                } else if (e->kind == kVertexFlex) {
                    to = parentId;
                    w = static_cast<const VaVertexFlexEffect*>(e)->weight;
                }
                // Weight that names the vertex's own body, or none, is not summed and so stays in
                // the own share.
                if (to == -1 || to == own) continue;
                sum += w;
                shares[to] += w;
            }
            // The own body gets what the effects leave. A vertex with 0.7 for body 4 gives its own
            // body 0.3; together with a vertex without effects the own body has 1.3 against 0.7
            // and dominates.
            ownShare = 1.0f - sum;
        }
        shares[own] += ownShare;
    }
    int dominant = -1;
    float maximum = 0.0f;
    for (const auto& [id, share] : shares) {
        if (share > maximum) {
            dominant = id;
            maximum = share;
        }
    }
    // This is a sum over the vertices and not a fraction, so it can exceed 1.
    weight = maximum;
    return dominant;
}

void VaGraphicModel::reassignFlexedPolygons()
{
    // The indexers are built once over the model's lists, before any polygon moves, and handed to
    // the removals for all bodies.
    VaElementMapIndexer<VaPolygon> plainIndexer(polygons);
    VaElementMapIndexer<VaTexturedPolygon> texturedIndexer(texturedPolygons);
    // A polygon moved to a body with a higher id is examined again when the loop reaches that
    // body.
    for (int s = 0; s < bodies.count(); ++s) {
        VaBody* from = bodies[s];
        if (from == nullptr) continue;
        reassignList(*this, *from, plainIndexer);
        reassignList(*this, *from, texturedIndexer);
    }
}
