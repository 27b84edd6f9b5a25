/*
 * Removes, moves and rebuilds the elements of a graphic model. The model's vectors own the
 * elements through raw pointers, while each body lists the same pointers, so an edit has to keep
 * both sides in step: the removing methods take an element off its body's list first and delete it
 * from the vector afterwards. Small templates do the shared work, chiefly takeMatching, which
 * splits a vector in one pass. On top of them sit outline cleaning, fan triangulation, and the
 * removal, creation and transfer of whole bodies. Failures travel through the default status,
 * which the longer operations test between steps.
 */
#include "model/graphic_model.h"

#include "math/point.h"
#include "toolkit/check.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Looks at the first entry of the default status; an empty status counts as no error. An entry
// left by earlier work is seen too, so callers that branch on this need a status without errors
// when they start.
bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

// One removal from an unordered vector: the last element fills the gap and the indexer
// learns both changes.
template <typename T>
void removeFromVector(std::vector<T*>& items, T* element, VaElementIndexer<T>& indexer)
{
    // The position has to be looked up while the element is still in the vector and known to the
    // indexer.
    const int position = indexer.indexOf(element);
    MOKAR_CHECK(position >= 0 && position < static_cast<int>(items.size()));
    indexer.elementRemoved(element);
    const int last = static_cast<int>(items.size()) - 1;
    // With items a, b, c, d and b removed, position is 1 and last is 3, so d moves to slot 1 and
    // the vector ends as a, d, c. When the element is itself the last, nothing moves and the pop
    // alone removes it.
    if (position < last) {
        items[static_cast<size_t>(position)] = items.back();
        indexer.elementMoved(items.back(), position);
    }
    items.pop_back();
    delete element;
}

// One pass: matching elements go to the end of out, the rest keep their order, empty
// entries are dropped.
template <typename T, typename Match>
void takeMatching(std::vector<T*>& items, std::vector<T*>& out, Match match)
{
    // kept never runs ahead of the entry being read, so compacting in place cannot overwrite an
    // unread pointer. From p, null, q, r with only q matching, items becomes p, r and q goes to
    // out. The two vectors must be different objects, since out grows during the loop.
    size_t kept = 0;
    for (T* item : items) {
        if (item == nullptr) continue;
        if (match(*item))
            out.push_back(item);
        else
            items[kept++] = item;
    }
    items.resize(kept);
}

// Selects by the bodyId stored in the element, not by the body's own list, which stays as it is.
template <typename T>
void takeByBody(std::vector<T*>& items, std::vector<T*>& out, int bodyId)
{
    takeMatching(items, out, [bodyId](const T& item) { return item.bodyId == bodyId; });
}

template <typename T>
void deleteTaken(std::vector<T*>& taken)
{
    for (T* item : taken) delete item;
    taken.clear();
}

// The body's list of the kind emptied, then its elements of the vector deleted; nothing
// without a body.
template <typename T>
void removeByBody(VaBody* body, void (VaBody::*clearList)(), std::vector<T*>& items, int bodyId)
{
    // The body's list is emptied before the elements are deleted, so it does not hold pointers to
    // freed objects.
    if (body == nullptr) return;
    (body->*clearList)();
    std::vector<T*> taken;
    takeByBody(items, taken, bodyId);
    deleteTaken(taken);
}

// Empty entries need no test here, because deleting null does nothing.
template <typename T>
void deleteEvery(std::vector<T*>& items)
{
    for (T* item : items) delete item;
    items.clear();
}

template <typename T>
int vertexTotal(const std::vector<T*>& items)
{
    int total = 0;
    for (const T* item : items)
        if (item) total += item->vertices.count();
    return total;
}

// Writes through a cursor shared by successive calls, each continuing where the last one stopped.
// There is no bounds check: the buffer must have room for the vertexTotal of the same vectors,
// which skips empty entries in the same way.
template <typename T>
void appendVertexAddresses(const std::vector<T*>& items, VaVertex**& cursor)
{
    for (T* item : items)
        if (item)
            for (VaVertex& v : item->vertices) *cursor++ = &v;
}

// Exact comparison without a tolerance; only the coordinates count, not the effects on a vertex.
bool samePosition(const VtPoint& a, const VtPoint& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The positions of an outline to keep: the first of every run of equal positions, without a
// closing vertex equal to the first.
std::vector<int> keptCorners(const VtDArray<VaVertex>& vertices)
{
    std::vector<int> kept;
    for (int i = 0; i < vertices.count(); ++i)
        if (kept.empty() || !samePosition(vertices[i], vertices[kept.back()])) kept.push_back(i);
    // For positions A, A, B, C, A the loop keeps 0, 2, 3, 4, and this drops 4 as the closing
    // repeat of 0. One pop is enough, because neighbours in kept already differ. An outline with a
    // single distinct position ends up empty, since its only kept corner equals itself.
    if (!kept.empty() && samePosition(vertices[kept.back()], vertices[kept.front()])) kept.pop_back();
    return kept;
}

// Copies the entries in the order of positions, each of which must be a valid index into from.
template <typename T>
VtDArray<T> picked(const VtDArray<T>& from, const std::vector<int>& positions)
{
    VtDArray<T> out;
    for (int i : positions) out.append(from[i]);
    return out;
}

// Deletes the polygons left with fewer than 3 vertices, keeping the order of the rest and
// dropping empty entries; true when one was deleted.
template <typename T>
bool deleteDegenerate(std::vector<T*>& items)
{
    std::vector<T*> degenerate;
    // Callers must have the bodies drop these polygons from their lists first, as the objects are
    // deleted here.
    takeMatching(items, degenerate, [](const T& p) { return p.vertexCount < 3; });
    const bool any = !degenerate.empty();
    deleteTaken(degenerate);
    return any;
}

// Length of the cross product of the two edges leaving c0, which is twice the area of the
// triangle. Corners (0,0,0), (1,0,0) and (0,1,0) give 1; collinear or coinciding corners give 0.
float crossLength(const VtPoint& c0, const VtPoint& a, const VtPoint& b)
{
    const VtPoint u{a.x - c0.x, a.y - c0.y, a.z - c0.z};
    const VtPoint v{b.x - c0.x, b.y - c0.y, b.z - c0.z};
    VtPoint c;
    VtPointCross(c, u, v);
    return std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
}

// A weaker test than crossLength: three different points on one line pass it.
bool pairwiseDistinct(const VtPoint& a, const VtPoint& b, const VtPoint& c)
{
    return !samePosition(a, b) && !samePosition(b, c) && !samePosition(a, c);
}

// B and its subtree, B first, then each child's subtree in child order.
std::vector<VaBody*> subtreeOf(VaBody* body)
{
    std::vector<VaBody*> out;
    std::vector<VaBody*> stack{body};
    // The size limit ends the walk after kMaxBodyId + 1 bodies, so child links that form a loop
    // cannot keep it running.
    while (!stack.empty() && out.size() <= static_cast<size_t>(kMaxBodyId)) {
        VaBody* b = stack.back();
        stack.pop_back();
        out.push_back(b);
        // Children are pushed last to first so that the first child is popped next. If B has
        // children C and D, and C has child E, the result is B, C, E, D.
        for (int i = b->numChildren() - 1; i >= 0; --i)
            stack.push_back(static_cast<VaBody*>(b->child(i)));
    }
    return out;
}

template <typename T>
void collectMaterialIds(const VaBodyElementList<T>& list, std::set<int>& ids)
{
    for (const T* item : list)
        if (item) ids.insert(item->materialId);
}

// Looks each element up once by its old id, so entries do not chain: with 3 to 5 and 5 to 8 in the
// map, an element with material 3 ends at 5. Ids without an entry stay as they are.
template <typename T>
void remapMaterials(const VaBodyElementList<T>& list, const std::map<int, int>& map)
{
    for (T* item : list) {
        if (item == nullptr) continue;
        const auto found = map.find(item->materialId);
        if (found != map.end()) item->materialId = found->second;
    }
}

// Deletes the flex2 effects of the vertices that name a body outside ids; true when one was.
bool dropForeignFlex2(VtDArray<VaVertex>& vertices, const std::set<int>& ids)
{
    bool dropped = false;
    for (VaVertex& v : vertices) {
        // Counting down keeps the indices still to be visited valid after an effect is removed.
        for (int e = v.effects.count() - 1; e >= 0; --e) {
            Va_VertexEffect* effect = v.effects[e];
            // The kind test has to come before the cast, because only flex2 effects are read as
            // VaVertexFlex2Effect.
            if (effect->kind != kVertexFlex2) continue;
            if (ids.count(static_cast<VaVertexFlex2Effect*>(effect)->bodyId) != 0) continue;
            v.effects.remove(effect);
            delete effect;
            dropped = true;
        }
    }
    return dropped;
}

template <typename T>
bool dropForeignFlex2(const VaBodyElementList<T>& list, const std::set<int>& ids)
{
    bool dropped = false;
    for (T* item : list)
        if (item && dropForeignFlex2(item->vertices, ids)) dropped = true;
    return dropped;
}

template <typename T>
void moveMatching(std::vector<T*>& from, std::vector<T*>& to, const std::set<int>& ids)
{
    takeMatching(from, to, [&ids](const T& item) { return ids.count(item.bodyId) != 0; });
}

}  // namespace

// --- One element ---

void VaGraphicModel::removePolygon(int bodyId, int index, VaElementIndexer<VaPolygon>& indexer)
{
    VaBody* body = bodyAt(bodyId);
    MOKAR_CHECK(body != nullptr && index >= 0 && index < static_cast<int>(body->polygons.usedCount));
    // The pointer is fetched before the body drops its entry, since index refers to the body's
    // list and not to the model's vector.
    VaPolygon* element = body->polygons[index];
    body->removePolygonAt(index);
    removeFromVector(polygons, element, indexer);
}

// Builds a search indexer for this one removal. A caller that removes many polygons can pass its
// own indexer to the other overload and keep it across calls, as removeFromVector reports each
// change to it.
void VaGraphicModel::removePolygon(int bodyId, int index)
{
    VaElementSearchIndexer<VaPolygon> indexer(polygons);
    removePolygon(bodyId, index, indexer);
}

void VaGraphicModel::removeTexturedPolygon(int bodyId, int index,
                                           VaElementIndexer<VaTexturedPolygon>& indexer)
{
    VaBody* body = bodyAt(bodyId);
    MOKAR_CHECK(body != nullptr && index >= 0 &&
                index < static_cast<int>(body->texturedPolygons.usedCount));
    VaTexturedPolygon* element = body->texturedPolygons[index];
    body->removeTexturedPolygonAt(index);
    removeFromVector(texturedPolygons, element, indexer);
}

void VaGraphicModel::removeTexturedPolygon(int bodyId, int index)
{
    VaElementSearchIndexer<VaTexturedPolygon> indexer(texturedPolygons);
    removeTexturedPolygon(bodyId, index, indexer);
}

// --- All elements of one kind of one body ---

void VaGraphicModel::takePolygons(std::vector<VaPolygon*>& out, int bodyId) { takeByBody(polygons, out, bodyId); }
// The take methods hand the pointers over to out, and with them the duty to delete or store the
// elements. The body's list is not changed, unlike in the remove methods below.
void VaGraphicModel::takeTexturedPolygons(std::vector<VaTexturedPolygon*>& out, int bodyId)
{
    takeByBody(texturedPolygons, out, bodyId);
}
void VaGraphicModel::takeFlexiblePolygons(std::vector<VaFlexiblePolygon*>& out, int bodyId)
{
    takeByBody(flexiblePolygons, out, bodyId);
}
void VaGraphicModel::takeTriangleMeshes(std::vector<VaTriangleMesh*>& out, int bodyId)
{
    takeByBody(triangleMeshes, out, bodyId);
}
void VaGraphicModel::takeTexturedTriangleMeshes(std::vector<VaTexturedTriangleMesh*>& out, int bodyId)
{
    takeByBody(texturedTriangleMeshes, out, bodyId);
}
void VaGraphicModel::takeBones(std::vector<VaBone*>& out, int bodyId) { takeByBody(bones, out, bodyId); }

void VaGraphicModel::removePolygons(int bodyId) { removeByBody(bodyAt(bodyId), &VaBody::clearPolygons, polygons, bodyId); }

void VaGraphicModel::removeTexturedPolygons(int bodyId) { removeByBody(bodyAt(bodyId), &VaBody::clearTexturedPolygons, texturedPolygons, bodyId); }

void VaGraphicModel::removeFlexiblePolygons(int bodyId) { removeByBody(bodyAt(bodyId), &VaBody::clearFlexiblePolygons, flexiblePolygons, bodyId); }

void VaGraphicModel::removeTriangleMeshes(int bodyId) { removeByBody(bodyAt(bodyId), &VaBody::clearTriangleMeshes, triangleMeshes, bodyId); }

void VaGraphicModel::removeTexturedTriangleMeshes(int bodyId) { removeByBody(bodyAt(bodyId), &VaBody::clearTexturedTriangleMeshes, texturedTriangleMeshes, bodyId); }

void VaGraphicModel::removeBones(int bodyId) { removeByBody(bodyAt(bodyId), &VaBody::clearBones, bones, bodyId); }

// --- Whole model ---

void VaGraphicModel::clearGeometry()
{
    // The bodies let go of their lists before the vectors delete the objects. Lines and bones are
    // left alone; clearBones handles the latter in the same order.
    for (VaBody* body : bodies) {
        if (body == nullptr) continue;
        body->clearPolygons();
        body->clearTexturedPolygons();
        body->clearFlexiblePolygons();
        body->clearTriangleMeshes();
        body->clearTexturedTriangleMeshes();
    }
    deleteEvery(polygons);
    deleteEvery(texturedPolygons);
    deleteEvery(flexiblePolygons);
    deleteEvery(triangleMeshes);
    deleteEvery(texturedTriangleMeshes);
}

void VaGraphicModel::clearBones()
{
    for (VaBody* body : bodies)
        if (body) body->clearBones();
    deleteEvery(bones);
}

int VaGraphicModel::countBodies() const
{
    // Counting starts at 1 because slot 0 is the root body's.
    int count = 0;
    for (int i = 1; i < bodies.count(); ++i)
        if (bodies[i] != nullptr) ++count;
    return count;
}

// Flexible polygons are not part of the sum. collectVertices sizes its output by this number, so
// both methods must cover the same five vectors; adding a kind to only one of them would overrun
// the buffer or leave unfilled entries.
int VaGraphicModel::countVertices() const
{
    return vertexTotal(polygons) + vertexTotal(texturedPolygons) + vertexTotal(triangleMeshes) +
           vertexTotal(texturedTriangleMeshes) + vertexTotal(lines);
}

// The results point into the elements' own vertex arrays, so they go stale once an element is
// deleted or its vertices are replaced. Their order is by kind as listed here, then by position in
// the vector, then by corner.
void VaGraphicModel::collectVertices(VtDArray<VaVertex*>& out) const
{
    out.resize(countVertices());
    VaVertex** cursor = out.data();
    appendVertexAddresses(polygons, cursor);
    appendVertexAddresses(texturedPolygons, cursor);
    appendVertexAddresses(triangleMeshes, cursor);
    appendVertexAddresses(texturedTriangleMeshes, cursor);
    appendVertexAddresses(lines, cursor);
}

void VaGraphicModel::swapBodyIds(int a, int b)
{
    VaBody* bodyA = bodyAt(a);
    VaBody* bodyB = bodyAt(b);
    MOKAR_CHECK(bodyA != nullptr && bodyB != nullptr);
    // A body's id is also its slot in bodies, so ids and slots must change together. Both pointers
    // are fetched beforehand, which lets the slots be overwritten without a temporary.
    bodyA->setId(b);
    bodyB->setId(a);
    bodies[b] = bodyA;
    bodies[a] = bodyB;
}

bool VaGraphicModel::cleanPolygons()
{
    for (VaPolygon* polygon : polygons) {
        if (polygon == nullptr) continue;
        const std::vector<int> kept = keptCorners(polygon->vertices);
        // Outlines that lose no corner are not rewritten.
        if (static_cast<int>(kept.size()) != polygon->vertices.count())
            polygon->setVertices(picked(polygon->vertices, kept));
    }
    // The bodies drop their degenerate polygons before deleteDegenerate frees the objects; the
    // other order would leave the lists pointing at deleted polygons.
    for (VaBody* body : bodies)
        if (body) body->dropDegeneratePolygons();
    return deleteDegenerate(polygons);
}

bool VaGraphicModel::cleanTexturedPolygons()
{
    for (VaTexturedPolygon* polygon : texturedPolygons) {
        if (polygon == nullptr) continue;
        const std::vector<int> kept = keptCorners(polygon->vertices);
        if (static_cast<int>(kept.size()) == polygon->vertices.count()) continue;
        // Vertices and texture coordinates are picked with the same positions, so each remaining
        // corner keeps its own coordinates. The coordinates are picked while the polygon is still
        // unchanged, because kept refers to the old outline.
        VtDArray<VaTextureCoords> coords = picked(polygon->textureCoords, kept);
        polygon->setVertices(picked(polygon->vertices, kept));
        polygon->setTextureCoords(coords);
    }
    for (VaBody* body : bodies)
        if (body) body->dropDegenerateTexturedPolygons();
    return deleteDegenerate(texturedPolygons);
}

bool VaGraphicModel::cleanAllPolygons()
{
    // Both results are stored before they are combined; calling the methods inside the || would
    // skip the textured polygons whenever a plain one was deleted.
    const bool plain = cleanPolygons();
    const bool textured = cleanTexturedPolygons();
    return plain || textured;
}

// Replaces the polygons of the body by triangles, one kind after another: plain, textured,
// flexible. Each kind is first built as new objects, then the old ones are deleted, then the new
// ones enter the model's vector and the body's list. The default status should hold no error on
// entry, because a pending one stops the work after the first removal.
void VaGraphicModel::triangulateBody(VaBody* body)
{
    const int k = body->id();

    std::vector<VaPolygon*> plain;
    plain.reserve(1000);
    for (const VaPolygon* p : body->polygons) {
        const int n = p->vertices.count();
        if (n <= 3) {
            // Even outlines of three or fewer corners are copied, since removePolygons below
            // deletes the originals.
            plain.push_back(new VaPolygon(*p));
            continue;
        }
        const VtDArray<VaVertex>& c = p->vertices;
        // Fan around corner 0: five corners give the triangles 0-1-2, 0-2-3 and 0-3-4. This fills
        // the outline properly when it is convex.
        for (int i = 1; i <= n - 2; ++i) {
            // Drops triangles without area. Written as a negated comparison, it also drops those
            // whose length is not a number.
            if (!(crossLength(c[0], c[i], c[i + 1]) > 0.0f)) continue;
            auto* triangle = new VaPolygon();
            triangle->bodyId = p->bodyId;
            triangle->materialId = p->materialId;
            VtDArray<VaVertex> corners;
            corners.append(c[0]);
            corners.append(c[i]);
            corners.append(c[i + 1]);
            triangle->setVertices(corners);
            plain.push_back(triangle);
        }
    }
    removePolygons(k);
    // Until the insertion below, the new triangles belong only to this local vector, so leaving
    // here has to delete them. After it the model owns them, and the later return must not.
    if (errorPending()) return deleteTaken(plain);
    polygons.insert(polygons.end(), plain.begin(), plain.end());
    body->setPolygons(plain);
    if (errorPending()) return;

    std::vector<VaTexturedPolygon*> textured;
    textured.reserve(500);
    for (const VaTexturedPolygon* p : body->texturedPolygons) {
        const int n = p->vertices.count();
        if (n <= 3) {
            textured.push_back(new VaTexturedPolygon(*p));
            continue;
        }
        const VtDArray<VaVertex>& c = p->vertices;
        for (int i = 1; i <= n - 2; ++i) {
            // Here a triangle is dropped only when two of its corners coincide; a flat one with
            // three different corners is kept, unlike for plain polygons.
            if (!pairwiseDistinct(c[0], c[i], c[i + 1])) continue;
            auto* triangle = new VaTexturedPolygon();
            triangle->bodyId = p->bodyId;
            triangle->materialId = p->materialId;
            const std::vector<int> corners{0, i, i + 1};
            triangle->setVertices(picked(c, corners));
            triangle->setTextureCoords(picked(p->textureCoords, corners));
            textured.push_back(triangle);
        }
    }
    removeTexturedPolygons(k);
    if (errorPending()) return deleteTaken(textured);
    texturedPolygons.insert(texturedPolygons.end(), textured.begin(), textured.end());
    body->setTexturedPolygons(textured);
    if (errorPending()) return;

    std::vector<VaFlexiblePolygon*> flexible;
    flexible.reserve(500);
    for (const VaFlexiblePolygon* p : body->flexiblePolygons) {
        const int n = p->vertices.count();
        if (n <= 3) {
            flexible.push_back(new VaFlexiblePolygon(*p));
            continue;
        }
        // The flexible fan has no degenerate test, so n corners yield exactly n - 2 triangles.
        for (int i = 1; i <= n - 2; ++i) {
            auto* triangle = new VaFlexiblePolygon();
            triangle->bodyId = p->bodyId;
            triangle->materialId = p->materialId;
            triangle->otherBodyId = p->otherBodyId;
            triangle->vertices = picked(p->vertices, {0, i, i + 1});
            flexible.push_back(triangle);
        }
    }
    removeFlexiblePolygons(k);
    if (errorPending()) return deleteTaken(flexible);
    flexiblePolygons.insert(flexiblePolygons.end(), flexible.begin(), flexible.end());
    body->setFlexiblePolygons(flexible);
}

// Includes slot 0, so elements of the root body are triangulated as well.
void VaGraphicModel::triangulate()
{
    for (int i = 0; i < bodies.count(); ++i)
        if (bodies[i] != nullptr) triangulateBody(bodies[i]);
}

// --- Bodies ---

void VaGraphicModel::removeBody(VaBody* body)
{
    // The root, with id 0, cannot be removed, and the body must be the one in the slot of its id.
    MOKAR_CHECK(body != nullptr && body->id() > 0 && bodyAt(body->id()) == body);
    const int id = body->id();
    // The bones are found through the body's slot, so this must run while the slot is still
    // filled.
    removeBones(id);
    VaBodyObj* parent = body->parent();
    if (parent) parent->removeChild(body);
    // The children move up one level, behind the parent's existing children. Removing body 4 below
    // 2, with children 7 and 9, leaves 7 and 9 as children of 2. Without a parent they get a null
    // parent.
    for (VaBodyObj* child : body->children) {
        child->setParentId(body->parentId());
        child->setParent(parent);
        if (parent) parent->children.append(child);
    }
    delete body;
    bodies[id] = nullptr;
    dropTrailingEmptySlots();
}

VaBody* VaGraphicModel::addShapeBody(int id, int parentId, const char* name, VtCoordSystem cs,
                                     int materialId, const VtTMeshSource& shape)
{
    VaBody* body = addBody(id, parentId, name, cs);
    // addBody can return a body and still leave an error pending. That body is then taken out of
    // its slot and its parent's children before it is deleted, so nothing refers to it any more.
    if (errorPending()) {
        if (body != nullptr) {
            bodies[id] = nullptr;
            if (VaBodyObj* parent = body->parent()) parent->removeChild(body);
            delete body;
        }
        return nullptr;
    }
    VtArray<VtTMeshData> pieces;
    VtTMeshDataTransformed(pieces, shape);
    // Each piece of the transformed shape becomes a triangle mesh of its own, with the same body
    // and material. Only positions are given to the vertices.
    for (const VtTMeshData& piece : pieces) {
        auto* mesh = new VaTriangleMesh();
        mesh->bodyId = id;
        mesh->materialId = materialId;
        for (const VtPoint& p : piece.vertices) mesh->vertices.append(VaVertex(p.x, p.y, p.z));
        mesh->swapFlags = piece.indices;
        adoptTriangleMesh(id, mesh);
    }
    body->trimLists();
    return body;
}

VtStr VaGraphicModel::unusedMaterialName(const VtStr& base, const char* separator) const
{
    // Among count + 1 candidates one is free, so the search ends there.
    const int bound = materials.count + 2;
    VtStr name;
    // Numbering starts at 2: for base Steel and separator _, the first candidate is Steel_2, then
    // Steel_3 if that is taken. With 3 materials k runs from 2 to 5, four candidates of which
    // three at most can be in use. The bare base is not tried.
    for (int k = 2; k <= bound; ++k) {
        name = base;
        name.append(separator).appendFormat("%d", k);
        if (findMaterialByName(name.c_str()) == nullptr) break;
    }
    return name;
}

// Moves the body and its whole subtree under the target's root, keeping the body ids. The elements
// change owner, and their materials are matched by name or copied.
void VaGraphicModel::moveBodyTo(VaGraphicModel& target, int bodyId, bool keepPlacement)
{
    VaBody* body = bodyAt(bodyId);
    MOKAR_CHECK(body != nullptr && bodyId > 0);
    const std::vector<VaBody*> subtree = subtreeOf(body);
    std::set<int> ids;
    std::set<int> materialIds;
    int largest = 0;
    for (const VaBody* b : subtree) {
        ids.insert(b->id());
        largest = std::max(largest, b->id());
        collectMaterialIds(b->polygons, materialIds);
        collectMaterialIds(b->bones, materialIds);
        collectMaterialIds(b->texturedPolygons, materialIds);
        collectMaterialIds(b->triangleMeshes, materialIds);
        collectMaterialIds(b->texturedTriangleMeshes, materialIds);
    }
    // All ids are checked before anything changes, so a conflict leaves both models as they were.
    // Passing this model as its own target also ends here, because the ids are then in use.
    for (int id : ids) {
        if (target.bodyAt(id) != nullptr) {
            VtErrorf("Body id %d is already used in the target model.", id);
            return;
        }
    }

    // The global placement depends on the old parent chain, so it is computed before the body is
    // attached to the new root.
    if (keepPlacement) {
        VtCoordSystem placement;
        VaBodyObj::globalCoordSystem(placement, *body);
        body->setCoordinateSystem(placement);
    }
    if (target.bodyAt(0) == nullptr) target.addRootBody();
    // Slots are indexed by id: a largest id of 12 needs 13 slots, and the added ones start as
    // null.
    if (largest >= target.bodies.count()) target.bodies.resize(largest + 1, nullptr);
    for (VaBody* b : subtree) {
        bodies[b->id()] = nullptr;
        target.bodies[b->id()] = b;
    }
    // Must come before setParent, after which parent() would no longer give the old parent.
    if (VaBodyObj* parent = body->parent()) parent->removeChild(body);
    VaBody* root = target.bodies[0];
    body->setParentId(0);
    body->setParent(root);
    root->children.append(body);

    moveElementsOfBodies(target, ids);

    std::map<int, int> materialMap;
    for (int id : materialIds) {
        const VaMaterial* material = findMaterial(id);
        if (material == nullptr) continue;
        const VaMaterial* named = target.findMaterialByName(material->name.c_str());
        // A target material of the same name is reused without comparing attributes: if Steel is 3
        // here and 8 there, elements change from 3 to 8. A namesake with id 0 is not reused; the
        // copy then gets a numbered name.
        if (named != nullptr && named->id != 0) {
            materialMap[id] = named->id;
            continue;
        }
        VaMaterial copy(*material);
        // The copy keeps its id if that is free in the target. The map takes the id of the
        // material that addMaterial returns.
        if (target.findMaterial(copy.id) != nullptr) copy.id = target.firstFreeMaterialId();
        if (named != nullptr) copy.name = target.unusedMaterialName(material->name, "_");
        materialMap[id] = target.addMaterial(copy)->id;
    }
    bool dropped = false;
    // The bodies' lists still point at the moved elements, so remapping through them reaches just
    // the subtree and not the target's other elements.
    for (const VaBody* b : subtree) {
        remapMaterials(b->polygons, materialMap);
        remapMaterials(b->bones, materialMap);
        remapMaterials(b->texturedPolygons, materialMap);
        remapMaterials(b->triangleMeshes, materialMap);
        remapMaterials(b->texturedTriangleMeshes, materialMap);
        // The call stands before || so that it runs even when something was dropped already. Flex2
        // effects between bodies of the subtree survive, since those bodies moved along with
        // unchanged ids.
        dropped = dropForeignFlex2(b->polygons, ids) || dropped;
        dropped = dropForeignFlex2(b->texturedPolygons, ids) || dropped;
        dropped = dropForeignFlex2(b->triangleMeshes, ids) || dropped;
        dropped = dropForeignFlex2(b->texturedTriangleMeshes, ids) || dropped;
    }
    if (dropped)
        VtWarning("Removed invalid vertex effects that were flexing to bodies that do not exist.");
}

// Transfers ownership by moving pointers between the vectors, keeping their order. The elements
// stay at their addresses, so the bodies' lists remain valid; the bodies themselves must be moved
// by the caller.
void VaGraphicModel::moveElementsOfBodies(VaGraphicModel& target, const std::set<int>& bodyIds)
{
    moveMatching(polygons, target.polygons, bodyIds);
    moveMatching(texturedPolygons, target.texturedPolygons, bodyIds);
    moveMatching(flexiblePolygons, target.flexiblePolygons, bodyIds);
    moveMatching(triangleMeshes, target.triangleMeshes, bodyIds);
    moveMatching(texturedTriangleMeshes, target.texturedTriangleMeshes, bodyIds);
    moveMatching(lines, target.lines, bodyIds);
    moveMatching(bones, target.bones, bodyIds);
}
