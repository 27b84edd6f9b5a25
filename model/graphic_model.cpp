/*
 * Holds the bodies of an articulated model in an array indexed by id and its elements in one
 * vector per kind, while each body lists the elements that lie on it. An add or adopt method puts
 * an element into the model's vector first and then into the list of its body, if that body
 * exists, so bodies have to be added before their elements. Materials are tied to elements by id
 * alone: finding out whether one is used means scanning the vectors, and renumbering rewrites the
 * ids in them. The model deletes what its vectors and lists hold, and body errors go to the
 * default status.
 */
#include "model/graphic_model.h"

#include "toolkit/status.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// A list node's data is the address of a cell that holds the T*, hence the double pointer. The
// cast is unchecked, so T must be the element type of the list that the cursor runs over.
template <typename T>
T* itemAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<T**>(cursor.data());
}

// Empty entries are harmless, since deleting null does nothing. The vector is cleared as well, so
// no dangling pointer stays behind.
template <typename T>
void deleteAll(std::vector<T*>& items)
{
    for (T* item : items) delete item;
    items.clear();
}

// Skips empty entries, which copyElements can carry over from another model.
template <typename T>
bool refersTo(const std::vector<T*>& items, int materialId)
{
    for (const T* item : items)
        if (item && item->materialId == materialId) return true;
    return false;
}

// The same test on one body's list instead of a whole model vector; collectBodyMaterials is built
// on it.
template <typename T>
bool bodyRefersTo(const VaBodyElementList<T>& items, int materialId)
{
    for (const T* item : items)
        if (item && item->materialId == materialId) return true;
    return false;
}

// The new id of old through map, or old when the map does not hold it.
int mapped(const std::vector<std::pair<int, int>>& map, int old)
{
    // The first matching entry wins and its result is not looked up again. With the map 1 -> 2, 2
    // -> 1 an old 1 therefore becomes 2 and stays 2, which lets two ids trade places in one pass.
    for (const auto& entry : map)
        if (entry.first == old) return entry.second;
    return old;
}

// Deep copies of from's entries at the same positions (an empty entry stays empty); each copy
// is appended to its body's list through add.
template <typename T, typename Add>
void copyElements(std::vector<T*>& to, const std::vector<T*>& from, Add add)
{
    // Filled with null first so that positions match those of the source. Elements are handed to
    // add in vector order, which gives each body's list that same order.
    to.assign(from.size(), nullptr);
    for (size_t i = 0; i < from.size(); ++i)
        if (from[i]) to[i] = new T(*from[i]);
    for (T* item : to)
        if (item) add(item);
}

template <typename T>
void copyList(VtList<T*>& to, const VtList<T*>& from)
{
    // Unlike copyElements this drops empty entries, so the copy can be shorter than the source.
    for (VtDLListReadCursor c(from); c.node != nullptr; c.next())
        if (const T* item = itemAt<T>(c)) to.append(new T(*item));
}

template <typename T>
void remap(std::vector<T*>& items, const std::vector<std::pair<int, int>>& map)
{
    for (T* item : items)
        if (item) item->materialId = mapped(map, item->materialId);
}

}  // namespace

// The units are set here because the assignment leaves them alone; everything else is copied by
// the assignment, whose clear finds an empty model.
VaGraphicModel::VaGraphicModel(const VaGraphicModel& other)
    : combineVertexNormals(other.combineVertexNormals),
      lengthUnit(other.lengthUnit),
      lengthScale(other.lengthScale),
      angleUnit(other.angleUnit),
      angleScale(other.angleScale)
{
    *this = other;
}

VaGraphicModel& VaGraphicModel::operator=(const VaGraphicModel& other)
{
    // Without this test clear would delete the very data that is about to be copied.
    if (&other == this) return *this;
    clear();
    version = other.version;
    combineVertexNormals = other.combineVertexNormals;

    // The array gets the same count, so every body keeps its slot and empty slots stay empty.
    bodies.assign(other.bodies.count(), nullptr);
    for (int i = 0; i < other.bodies.count(); ++i) {
        const VaBody* source = other.bodies[i];
        if (source == nullptr) continue;
        // Copied value by value instead of with the copy constructor, so that the new body does
        // not take over child or element lists that belong to the other model. The lists are
        // filled below with this model's own copies.
        auto* copy = new VaBody();
        copy->setId(source->id());
        copy->setName(source->name());
        copy->setCoordinateSystem(source->frame());
        bodies[i] = copy;
    }
    // A second pass, because a parent may have a higher id than its child and must already exist
    // when the link is made. Slot 0 is left out, as the root has no parent.
    for (int i = 1; i < other.bodies.count(); ++i) {
        if (other.bodies[i] == nullptr) continue;
        VaBody* copy = bodies[i];
        copy->setParentId(other.bodies[i]->parentId());
        // Null when the parent id names no body; the copy then stays unlinked without a message.
        VaBody* parent = bodyAt(copy->parentId());
        copy->setParent(parent);
        if (parent) parent->children.append(copy);
    }

    copyList(lightingModels, other.lightingModels);
    copyList(lights, other.lights);
    copyList(materials, other.materials);
    copyList(sliderGroups, other.sliderGroups);

    // An element whose body id names no body of the copy stays in the vector only.
    const auto bodyOf = [this](int id) { return bodyAt(id); };
    // The bodies are complete by now, so each copied element can be entered in the list of the
    // body it names.
    copyElements(polygons, other.polygons, [&](VaPolygon* e) {
        if (VaBody* b = bodyOf(e->bodyId)) b->addPolygon(e);
    });
    copyElements(bones, other.bones, [&](VaBone* e) {
        if (VaBody* b = bodyOf(e->bodyId)) b->addBone(e);
    });
    copyElements(texturedPolygons, other.texturedPolygons, [&](VaTexturedPolygon* e) {
        if (VaBody* b = bodyOf(e->bodyId)) b->addTexturedPolygon(e);
    });
    copyElements(flexiblePolygons, other.flexiblePolygons, [&](VaFlexiblePolygon* e) {
        if (VaBody* b = bodyOf(e->bodyId)) b->addFlexiblePolygon(e);
    });
    copyElements(triangleMeshes, other.triangleMeshes, [&](VaTriangleMesh* e) {
        if (VaBody* b = bodyOf(e->bodyId)) b->addTriangleMesh(e);
    });
    copyElements(texturedTriangleMeshes, other.texturedTriangleMeshes,
                 [&](VaTexturedTriangleMesh* e) {
                     if (VaBody* b = bodyOf(e->bodyId)) b->addTexturedTriangleMesh(e);
                 });
    copyElements(lines, other.lines, [&](VaLine* e) {
        if (VaBody* b = bodyOf(e->bodyId)) b->addLine(e);
    });
    // Muscles are in no body's list, so there is nothing to do after copying them.
    copyElements(muscles, other.muscles, [](VaMuscle*) {});
    // Trimmed once here instead of after each added element.
    for (VaBody* body : bodies)
        if (body) body->trimLists();
    return *this;
}

VaGraphicModel::~VaGraphicModel()
{
    clear();
}

void VaGraphicModel::clear()
{
    // Bodies go first, so no body list is left pointing at a deleted element. The elements
    // themselves are deleted through the model's vectors below.
    for (VaBody* body : bodies) delete body;
    bodies.setCount(0);
    deleteAll(bones);
    materials.deleteAll();
    lightingModels.deleteAll();
    lights.deleteAll();
    deleteAll(triangleMeshes);
    deleteAll(texturedTriangleMeshes);
    deleteAll(polygons);
    deleteAll(texturedPolygons);
    deleteAll(flexiblePolygons);
    deleteAll(lines);
    deleteAll(muscles);
    sliderGroups.deleteAll();
}

// Gives null for an id outside the array as well as for an empty slot, so callers need one test
// only. The root's parent id -1 also ends up as null.
VaBody* VaGraphicModel::bodyAt(int id) const
{
    return id >= 0 && id < bodies.count() ? bodies[id] : nullptr;
}

// --- Bodies ---

VaBody* VaGraphicModel::insertBody(const VaBodyObj& body)
{
    const int id = body.id();
    // The upper limit also bounds the array, which grows to id + 1 slots whatever the number of
    // bodies.
    if (id < 0 || id > kMaxBodyId) {
        VtErrorf("Invalid body id %d.", id);
        return nullptr;
    }
    if (bodyAt(id) != nullptr) {
        VtErrorf("Duplicate body id %d.", id);
        return nullptr;
    }
    auto* added = new VaBody(body);
    // An absent parent is no error here, so a child may be inserted before its parent. The link is
    // then still open, and linkBodies makes it from the parent ids once all bodies are in.
    if (id != 0) {
        VaBody* parent = bodyAt(body.parentId());
        if (parent != nullptr) {
            added->setParent(parent);
            parent->children.append(added);
        }
    }
    // Inserting id 5 into an array of 2 gives 6 slots, with 2 to 4 empty. Loops over the bodies
    // must therefore expect null entries.
    if (id >= bodies.count()) bodies.resize(id + 1, nullptr);
    bodies[id] = added;
    return added;
}

VaBody* VaGraphicModel::addBody(int id, int parentId, const char* name,
                                const VtCoordSystem& coordinateSystem)
{
    // A temporary that only carries the values; insertBody checks the id and makes the copy that
    // the model keeps.
    VaBody body;
    body.setId(id);
    body.setParentId(parentId);
    body.setName(name);
    body.setCoordinateSystem(coordinateSystem);
    return insertBody(body);
}

// Gives null with a duplicate id message when slot 0 is already taken, since it goes through
// insertBody.
VaBody* VaGraphicModel::addRootBody()
{
    VtCoordSystem identity;
    identity.setScalar(1.0f);
    return addBody(0, -1, "ReferenceSystemZero", identity);
}

VaBody* VaGraphicModel::findBody(const char* name) const
{
    for (VaBody* body : bodies) {
        if (body == nullptr) continue;
        if (body->name() == name) return body;
    }
    return nullptr;
}

void VaGraphicModel::changeBodyId(int oldId, int newId)
{
    VaBody* body = bodyAt(oldId);
    if (body == nullptr) return;
    body->setId(newId);
    for (VaPolygon* p : polygons) p->replaceBodyId(oldId, newId);
    for (VaTexturedPolygon* p : texturedPolygons) p->replaceBodyId(oldId, newId);
    for (VaBone* b : bones)
        if (b->bodyId == oldId) b->bodyId = newId;
    for (VaFlexiblePolygon* p : flexiblePolygons)
        if (p->bodyId == oldId) p->bodyId = newId;
    for (VaTriangleMesh* m : triangleMeshes) m->replaceBodyId(oldId, newId);
    for (VaTexturedTriangleMesh* m : texturedTriangleMeshes) m->replaceBodyId(oldId, newId);
    for (VaMuscle* m : muscles)
        if (m->hasBodyId(oldId)) m->replaceBodyId(oldId, newId);
    // The old slot is emptied before the new one is filled, so the body survives even when both
    // ids are equal. The array grows first if newId lies past its end.
    bodies[oldId] = nullptr;
    if (newId >= bodies.count()) bodies.resize(newId + 1, nullptr);
    bodies[newId] = body;
    // Moving the highest body down can leave empty slots at the end.
    dropTrailingEmptySlots();
}

// Slots holding root, empty, body 2, empty, empty are cut to 3. When no slot from 1 up is filled,
// last stays 0 and one slot remains, even if that one is empty.
void VaGraphicModel::dropTrailingEmptySlots()
{
    if (bodies.count() == 0 || bodies[bodies.count() - 1] != nullptr) return;
    int last = 0;
    for (int i = 1; i < bodies.count(); ++i)
        if (bodies[i] != nullptr) last = i;
    bodies.resize(last + 1);
}

void VaGraphicModel::collectBodyNames(std::set<VtStr>& names) const
{
    const VaBody* root = bodyAt(0);
    if (root == nullptr) return;
    // The stack starts with the root's children, which keeps the root's own name out. It is
    // reversed so that the first child is popped first.
    std::vector<const VaBodyObj*> stack(root->children.begin(), root->children.end());
    std::reverse(stack.begin(), stack.end());
    // Bounded by the number of entries: a linked model is a tree.
    for (int visits = 0; !stack.empty() && visits <= bodies.count(); ++visits) {
        const VaBodyObj* body = stack.back();
        stack.pop_back();
        names.insert(body->name());
        for (int i = body->children.count() - 1; i >= 0; --i) stack.push_back(body->children[i]);
    }
}

void VaGraphicModel::collectLeafBodies(VtList<VaBody*>& leaves) const
{
    VaBody* root = bodyAt(0);
    if (root == nullptr) return;
    // The root itself is on the stack here, so a root without children is reported as a leaf.
    // Pushing children last to first makes the leaves come out in child order, and the visit limit
    // ends the walk even if the links form a ring.
    std::vector<VaBodyObj*> stack{root};
    for (int visits = 0; !stack.empty() && visits <= bodies.count(); ++visits) {
        VaBodyObj* body = stack.back();
        stack.pop_back();
        if (body->children.count() == 0) leaves.append(static_cast<VaBody*>(body));
        for (int i = body->children.count() - 1; i >= 0; --i) stack.push_back(body->children[i]);
    }
}

// Works in two passes: the first drops old links and judges every body by its parent id, the
// second links those that passed. One bad body is reported and skipped, and the rest are still
// linked.
void VaGraphicModel::linkBodies()
{
    const int n = bodies.count();
    // Links made when the bodies were inserted are made again below, once.
    for (VaBody* body : bodies)
        if (body) body->children.setCount(0);
    std::vector<bool> linkable(static_cast<size_t>(n), false);
    // Slot 0 is neither checked nor given a parent. An empty slot 0 makes every body with parent
    // id 0 fail as having no parent body.
    for (int i = 1; i < n; ++i) {
        VaBody* body = bodies[i];
        if (body == nullptr) continue;
        body->setParent(nullptr);
        const int parentId = body->parentId();
        if (parentId < 0) {
            VtErrorf("Body %d has an invalid parent id.", body->id());
        } else if (parentId >= n || bodies[parentId] == nullptr) {
            VtErrorf("Could not find parent body %d for child body %d.", parentId, body->id());
        } else if (VaIsOwnAncestor(bodies, i)) {
            VtErrorf("Body %d is its own ancestor.", body->id());
        } else {
            linkable[static_cast<size_t>(i)] = true;
        }
    }
    // Going up by id puts each parent's children in ascending id order, whatever order the bodies
    // were inserted in.
    for (int i = 1; i < n; ++i) {
        if (!linkable[static_cast<size_t>(i)]) continue;
        VaBody* body = bodies[i];
        VaBody* parent = bodies[body->parentId()];
        body->setParent(parent);
        parent->children.append(body);
    }
    for (VaBody* body : bodies)
        if (body) body->trimLists();
}

// --- Elements ---

VaBone* VaGraphicModel::addBone(const VaBone& bone)
{
    // Unlike addPolygon this does not trim the body's lists; trimBodyLists can do that after the
    // last bone.
    auto* copy = new VaBone(bone);
    bones.push_back(copy);
    if (VaBody* body = bodyAt(bone.bodyId)) body->addBone(copy);
    return copy;
}

// Copies and then leaves the bookkeeping to adoptPolygon. Trimming after each single element is
// the price of this form, so batches are better served by addPolygons or by adoptPolygon with one
// trimBodyLists at the end.
VaPolygon* VaGraphicModel::addPolygon(int bodyId, const VaPolygon& polygon)
{
    VaPolygon* added = adoptPolygon(bodyId, new VaPolygon(polygon));
    if (VaBody* body = bodyAt(bodyId)) body->trimLists();
    return added;
}

// The model deletes the polygon from now on, so it must come from new and must not be deleted by
// the caller. The bodyId picks the list here; unlike addPolygons, this method does not itself
// write it into the polygon. If no such body exists, the polygon is in the model's vector only.
VaPolygon* VaGraphicModel::adoptPolygon(int bodyId, VaPolygon* polygon)
{
    polygons.push_back(polygon);
    if (VaBody* body = bodyAt(bodyId)) body->addPolygon(polygon);
    return polygon;
}

VaTexturedPolygon* VaGraphicModel::addTexturedPolygon(int bodyId, const VaTexturedPolygon& polygon)
{
    VaTexturedPolygon* added = adoptTexturedPolygon(bodyId, new VaTexturedPolygon(polygon));
    if (VaBody* body = bodyAt(bodyId)) body->trimLists();
    return added;
}

// Takes ownership on the same terms as adoptPolygon.
VaTexturedPolygon* VaGraphicModel::adoptTexturedPolygon(int bodyId, VaTexturedPolygon* polygon)
{
    texturedPolygons.push_back(polygon);
    if (VaBody* body = bodyAt(bodyId)) body->addTexturedPolygon(polygon);
    return polygon;
}

VaTriangleMesh* VaGraphicModel::addTriangleMesh(int bodyId, const VaTriangleMesh& mesh)
{
    VaTriangleMesh* added = adoptTriangleMesh(bodyId, new VaTriangleMesh(mesh));
    if (VaBody* body = bodyAt(bodyId)) body->trimLists();
    return added;
}

// The pointer returned is the one passed in, now owned by the model.
VaTriangleMesh* VaGraphicModel::adoptTriangleMesh(int bodyId, VaTriangleMesh* mesh)
{
    triangleMeshes.push_back(mesh);
    if (VaBody* body = bodyAt(bodyId)) body->addTriangleMesh(mesh);
    return mesh;
}

VaTexturedTriangleMesh* VaGraphicModel::addTexturedTriangleMesh(int bodyId, const VaTexturedTriangleMesh& mesh)
{
    VaTexturedTriangleMesh* added = adoptTexturedTriangleMesh(bodyId, new VaTexturedTriangleMesh(mesh));
    if (VaBody* body = bodyAt(bodyId)) body->trimLists();
    return added;
}

VaTexturedTriangleMesh* VaGraphicModel::adoptTexturedTriangleMesh(int bodyId, VaTexturedTriangleMesh* mesh)
{
    texturedTriangleMeshes.push_back(mesh);
    if (VaBody* body = bodyAt(bodyId)) body->addTexturedTriangleMesh(mesh);
    return mesh;
}

VaLine* VaGraphicModel::addLine(int bodyId, const VaLine& line)
{
    VaLine* added = adoptLine(bodyId, new VaLine(line));
    if (VaBody* body = bodyAt(bodyId)) body->trimLists();
    return added;
}

// As with the other adopt methods, a line for an unknown body is still kept and later deleted by
// the model.
VaLine* VaGraphicModel::adoptLine(int bodyId, VaLine* line)
{
    lines.push_back(line);
    if (VaBody* body = bodyAt(bodyId)) body->addLine(line);
    return line;
}

void VaGraphicModel::trimBodyLists()
{
    for (VaBody* body : bodies)
        if (body != nullptr) body->trimLists();
}

VaFlexiblePolygon* VaGraphicModel::addFlexiblePolygon(int bodyId, const VaFlexiblePolygon& polygon)
{
    auto* copy = new VaFlexiblePolygon(polygon);
    flexiblePolygons.push_back(copy);
    // Only the body named by bodyId lists the polygon; its otherBodyId is not looked at.
    if (VaBody* body = bodyAt(bodyId)) {
        body->addFlexiblePolygon(copy);
        body->trimLists();
    }
    return copy;
}

// A muscle goes into no body list, so changes to its bodies have to look through the muscles
// vector.
VaMuscle* VaGraphicModel::addMuscle(const VaMuscle& muscle)
{
    auto* copy = new VaMuscle(muscle);
    muscles.push_back(copy);
    return copy;
}

void VaGraphicModel::addPolygons(int bodyId, const std::vector<VaPolygon*>& items)
{
    // The copies are collected before the model's vector grows, so items may be that very vector:
    // the loop has ended before the insertion can move its entries. Entries of items must not be
    // null, since each one is dereferenced.
    std::vector<VaPolygon*> copies;
    for (const VaPolygon* item : items) {
        auto* copy = new VaPolygon(*item);
        copy->setBodyId(bodyId);
        copies.push_back(copy);
    }
    polygons.insert(polygons.end(), copies.begin(), copies.end());
    // When the body does not exist the copies still join the model's vector, carrying the given
    // bodyId.
    if (VaBody* body = bodyAt(bodyId)) {
        body->appendPolygons(copies);
        body->trimLists();
    }
}

void VaGraphicModel::addTexturedPolygons(int bodyId, const std::vector<VaTexturedPolygon*>& items)
{
    // Collected apart for the same reason as in addPolygons, with the same need for non-null
    // entries.
    std::vector<VaTexturedPolygon*> copies;
    for (const VaTexturedPolygon* item : items) {
        auto* copy = new VaTexturedPolygon(*item);
        copy->setBodyId(bodyId);
        copies.push_back(copy);
    }
    texturedPolygons.insert(texturedPolygons.end(), copies.begin(), copies.end());
    if (VaBody* body = bodyAt(bodyId)) {
        body->appendTexturedPolygons(copies);
        body->trimLists();
    }
}

void VaGraphicModel::addTriangleMeshes(int bodyId, const std::vector<VaTriangleMesh*>& items)
{
    // The vector and the body's list receive the same pointers, so each mesh exists once and is
    // deleted once, by the vector.
    std::vector<VaTriangleMesh*> copies;
    for (const VaTriangleMesh* item : items) {
        auto* copy = new VaTriangleMesh(*item);
        copy->setBodyId(bodyId);
        copies.push_back(copy);
    }
    triangleMeshes.insert(triangleMeshes.end(), copies.begin(), copies.end());
    if (VaBody* body = bodyAt(bodyId)) {
        body->appendTriangleMeshes(copies);
        body->trimLists();
    }
}

void VaGraphicModel::addTexturedTriangleMeshes(int bodyId,
                                               const std::vector<VaTexturedTriangleMesh*>& items)
{
    std::vector<VaTexturedTriangleMesh*> copies;
    for (const VaTexturedTriangleMesh* item : items) {
        auto* copy = new VaTexturedTriangleMesh(*item);
        copy->setBodyId(bodyId);
        copies.push_back(copy);
    }
    texturedTriangleMeshes.insert(texturedTriangleMeshes.end(), copies.begin(), copies.end());
    // The whole batch is appended in one call and trimmed once.
    if (VaBody* body = bodyAt(bodyId)) {
        body->appendTexturedTriangleMeshes(copies);
        body->trimLists();
    }
}

// --- Materials ---

VaMaterial* VaGraphicModel::addMaterial(const VaMaterial& material)
{
    auto* copy = new VaMaterial(material);
    materials.append(copy);
    return copy;
}

// With repeated ids the first in list order is found. The list must hold no null entries, here and
// in the other material methods.
VaMaterial* VaGraphicModel::findMaterial(int id) const
{
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next())
        if (itemAt<VaMaterial>(c)->id == id) return itemAt<VaMaterial>(c);
    return nullptr;
}

VaMaterial* VaGraphicModel::findMaterialByName(const char* name) const
{
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next())
        if (itemAt<VaMaterial>(c)->name == name) return itemAt<VaMaterial>(c);
    return nullptr;
}

int VaGraphicModel::findEqualMaterialId(const VaMaterial& material, bool compareTextures) const
{
    // Since 0 stands for no match, an equal material whose own id is 0 cannot be told from none.
    const VaMaterial* equal = VaFindEqualMaterial(materials, material, compareTextures);
    return equal ? equal->id : 0;
}

int VaGraphicModel::maxMaterialId() const
{
    // Starting from 0 means that negative ids do not count and an empty list gives 0.
    int maximum = 0;
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next())
        maximum = std::max(maximum, itemAt<VaMaterial>(c)->id);
    return maximum;
}

// Ids 1, 2, 4 give 3, ids 1, 2, 3 give 4, and an empty list gives 1 because the loop does not run.
// Each candidate is searched for in the whole list.
int VaGraphicModel::firstFreeMaterialId() const
{
    const int maximum = maxMaterialId();
    for (int id = 1; id <= maximum; ++id)
        if (findMaterial(id) == nullptr) return id;
    return maximum + 1;
}

// Scans the element vectors of all eight kinds and stops at the first hit, so an unused material
// costs a full scan.
bool VaGraphicModel::isMaterialUsed(int materialId) const
{
    return refersTo(polygons, materialId) || refersTo(bones, materialId) ||
           refersTo(texturedPolygons, materialId) || refersTo(flexiblePolygons, materialId) ||
           refersTo(muscles, materialId) || refersTo(triangleMeshes, materialId) ||
           refersTo(texturedTriangleMeshes, materialId) || refersTo(lines, materialId);
}

// Appends to both lists without emptying them, so earlier entries stay. The pointers still belong
// to the model and hold only while the materials do.
void VaGraphicModel::splitMaterialsByUse(VtList<VaMaterial*>& referenced,
                                         VtList<VaMaterial*>& unreferenced) const
{
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next()) {
        VaMaterial* material = itemAt<VaMaterial>(c);
        if (isMaterialUsed(material->id))
            referenced.append(material);
        else
            unreferenced.append(material);
    }
}

void VaGraphicModel::collectReferencedMaterials(VtList<VaMaterial*>& referenced) const
{
    VtList<VaMaterial*> ignored;
    splitMaterialsByUse(referenced, ignored);
}

void VaGraphicModel::collectUnreferencedMaterials(VtList<VaMaterial*>& unreferenced) const
{
    VtList<VaMaterial*> ignored;
    splitMaterialsByUse(ignored, unreferenced);
}

// Goes by the body's own lists, so an element that is only in the model's vectors is not seen.
// Testing material by material gives each one at most once, in list order.
void VaGraphicModel::collectBodyMaterials(VtList<VaMaterial*>& materialsOut, int bodyId) const
{
    const VaBody* body = bodyAt(bodyId);
    if (body == nullptr) return;
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next()) {
        VaMaterial* material = itemAt<VaMaterial>(c);
        const int id = material->id;
        if (bodyRefersTo(body->polygons, id) || bodyRefersTo(body->bones, id) ||
            bodyRefersTo(body->texturedPolygons, id) || bodyRefersTo(body->flexiblePolygons, id) ||
            bodyRefersTo(body->triangleMeshes, id) ||
            bodyRefersTo(body->texturedTriangleMeshes, id) || bodyRefersTo(body->lines, id))
            materialsOut.append(material);
    }
}

// Each reference is looked up once in the complete map. Calling this once per changed id instead
// could move a reference twice, for instance from 4 to 1 and then from 1 to 2.
void VaGraphicModel::renumberMaterialReferences(const std::vector<std::pair<int, int>>& map)
{
    remap(polygons, map);
    remap(bones, map);
    remap(texturedPolygons, map);
    remap(flexiblePolygons, map);
    remap(triangleMeshes, map);
    remap(texturedTriangleMeshes, map);
    remap(lines, map);
    remap(muscles, map);
}

void VaGraphicModel::removeUnreferencedMaterials(bool renumber)
{
    for (VtDLListCursor c(materials); c.node != nullptr; c.next()) {
        VaMaterial* material = itemAt<VaMaterial>(c);
        if (isMaterialUsed(material->id)) continue;
        // The list hands back the cell that held the pointer, which is deleted apart from the
        // material. The material pointer was read out of the cell beforehand, so it can still be
        // used afterwards.
        delete static_cast<VaMaterial**>(c.remove());
        delete material;
    }
    if (!renumber) return;
    // Old id -> list position, all taken before anything changes, so no two materials can
    // end up sharing an id whatever the list order.
    std::vector<std::pair<int, int>> map;
    int position = 1;
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next(), ++position) {
        VaMaterial* material = itemAt<VaMaterial>(c);
        bool known = false;
        for (const auto& entry : map) known = known || entry.first == material->id;
        // A material already at its position needs no entry, as mapped returns unknown ids
        // unchanged. List ids 4, 1, 2 give the map 4 -> 1, 1 -> 2, 2 -> 3.
        if (!known && material->id != position) map.emplace_back(material->id, position);
        material->id = position;
    }
    // Must follow the loop, because the map is complete only then.
    renumberMaterialReferences(map);
}

// One name per texture in material order; a file used by several textures is listed several times.
void VaGraphicModel::collectTextureNames(VtList<VtStr>& names) const
{
    for (VtDLListReadCursor c(materials); c.node != nullptr; c.next())
        for (const VaTexture& texture : itemAt<VaMaterial>(c)->textures) names.append(texture.fileName);
}

// --- Lighting models and lights ---

void VaGraphicModel::addLightingModel(const VaLightingModel& lightingModel)
{
    lightingModels.append(new VaLightingModel(lightingModel));
}

void VaGraphicModel::addLight(const VaLight& light)
{
    lights.append(new VaLight(light));
}

void VaGraphicModel::deleteLights()
{
    lights.deleteAll();
}

// --- Slider groups ---

void VaGraphicModel::setSliderGroups(const VtDArray<VaMDSliderGroup*>& groups)
{
    // The old groups are deleted before the new ones are copied, so the groups passed in must not
    // be this model's own. Null entries are skipped.
    sliderGroups.deleteAll();
    for (const VaMDSliderGroup* group : groups)
        if (group) sliderGroups.append(new VaMDSliderGroup(*group));
}

void VaGraphicModel::setSliderGroupsFromList(const VtList<VaMDSliderGroup*>& groups)
{
    // The same order of steps applies, so the argument must not be the model's own sliderGroups
    // list.
    sliderGroups.deleteAll();
    for (VtDLListReadCursor c(groups); c.node != nullptr; c.next())
        if (const VaMDSliderGroup* group = itemAt<VaMDSliderGroup>(c))
            sliderGroups.append(new VaMDSliderGroup(*group));
}

VaMDSliderGroup* VaGraphicModel::findSliderGroup(const VtStr& name) const
{
    for (VtDLListReadCursor c(sliderGroups); c.node != nullptr; c.next())
        if (itemAt<VaMDSliderGroup>(c)->name == name) return itemAt<VaMDSliderGroup>(c);
    return nullptr;
}

// Removes the first group of that name only; an unknown name changes nothing.
void VaGraphicModel::removeSliderGroup(const VtStr& name)
{
    for (VtDLListCursor c(sliderGroups); c.node != nullptr; c.next()) {
        VaMDSliderGroup* group = itemAt<VaMDSliderGroup>(c);
        if (group->name != name) continue;
        // Both the list's cell and the group are deleted, as for materials. The loop ends right
        // after, so the cursor is not used again.
        delete static_cast<VaMDSliderGroup**>(c.remove());
        delete group;
        return;
    }
}
