/*
 * Builds, links, edits and stores the bodies of a skeleton or model. The helpers at the top share
 * one layout for the element lists: used pointers first, then null padding, with usedCount marking
 * the border. Parent ids are the lasting form of the hierarchy; link derives the parent and child
 * pointers from them once an array is filled so that index equals id. Frames are stored relative
 * to the parent and multiplied up the chain on demand. Elements are not owned, so list edits drop
 * pointers without deleting anything.
 */
#include "model/body.h"

#include "model/bone.h"
#include "model/flexible_polygon.h"
#include "model/line.h"
#include "model/polygon.h"
#include "model/triangle_mesh.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <istream>
#include <limits>
#include <ostream>

namespace {

// Steps by which a full list grows when one element is appended.
constexpr size_t kPolygonStep = 100;
constexpr size_t kFlexiblePolygonStep = 50;
constexpr size_t kTexturedPolygonStep = 50;
constexpr size_t kTriangleMeshStep = 100;
constexpr size_t kLineStep = 100;
constexpr size_t kBoneStep = 1;

// The longest parent name the reader can skip: the line " " + name must fit in the 80
// characters (line end included) that it reads.
constexpr int kMaxParentNameLength = 78;

// When usedCount reaches the vector's size there is no free slot: the first polygon added to an
// empty list makes 100 entries, one used and 99 null.
template <typename T>
void appendOne(VaBodyElementList<T>& list, T* item, size_t step)
{
    if (list.usedCount >= list.entries.size()) list.entries.resize(list.entries.size() + step, nullptr);
    list.entries[list.usedCount] = item;
    ++list.usedCount;
}

template <typename T>
void appendMany(VaBodyElementList<T>& list, const std::vector<T*>& items, size_t step)
{
    const size_t needed = list.usedCount + items.size();
    size_t size = list.entries.size();
    if (needed > size) {
        // Rounds the shortfall up to whole steps: with step 100, 95 used of 100 and 250 new items,
        // needed is 345, the shortfall of 245 becomes 300 and the vector ends at 400 entries.
        size += (needed - size + step - 1) / step * step;
        list.entries.resize(size, nullptr);
    }
    for (T* item : items) list.entries[list.usedCount++] = item;
}

template <typename T>
void setList(VaBodyElementList<T>& list, const std::vector<T*>& items)
{
    list.entries = items;
    list.usedCount = items.size();
}

template <typename T>
void clearList(VaBodyElementList<T>& list)
{
    list.entries.clear();
    list.usedCount = 0;
}

template <typename T>
void trimList(VaBodyElementList<T>& list)
{
    list.entries.resize(list.usedCount, nullptr);
}

// The list must be trimmed first, because entries.back() has to be the last used element and the
// new usedCount is the vector's size. Removing index 1 of 5 moves entry 4 into slot 1 and leaves 4
// entries; removing the last one only pops it.
template <typename T>
void removeAt(VaBodyElementList<T>& list, int index)
{
    if (list.entries.empty()) return;
    const size_t i = static_cast<size_t>(index);
    if (i + 1 < list.usedCount) list.entries[i] = list.entries.back();
    list.entries.pop_back();
    list.usedCount = list.entries.size();
}

// Stops after the first match, since removeAt has then changed the list under the loop; a second
// copy of the same pointer stays.
template <typename T>
void removePointer(VaBodyElementList<T>& list, const T* item)
{
    for (size_t i = 0; i < list.usedCount; ++i) {
        if (list.entries[i] == item) {
            removeAt(list, static_cast<int>(i));
            return;
        }
    }
}

template <typename T>
void dropDegenerate(VaBodyElementList<T>& list)
{
    std::vector<T*> kept;
    kept.reserve(list.usedCount);
    for (size_t i = 0; i < list.entries.size(); ++i) {
        T* item = list.entries[i];
        // Null entries pass this test and setList then counts them as used, so the list has to be
        // trimmed beforehand.
        if (item != nullptr && item->vertexCount <= 2) continue;
        kept.push_back(item);
    }
    setList(list, kept);
}

bool readNumber(std::istream& in, float& out)
{
    double value = 0.0;
    if (!(in >> value)) return false;
    out = static_cast<float>(value);
    return true;
}

}  // namespace

// --- Body objects ---

VaBodyObj::VaBodyObj()
{
    m_coordinateSystem.setScalar(1.0f);
}

// The parent and child pointers start empty, as they would otherwise lead into the source's
// skeleton; the copied parent id is enough for link to rebuild them.
VaBodyObj::VaBodyObj(const VaBodyObj& other)
    : VaGenericBody(),
      m_id(other.m_id),
      m_parentId(other.m_parentId),
      m_name(other.m_name),
      m_coordinateSystem(other.m_coordinateSystem),
      m_scale(other.m_scale)
{
}

// For a chain of bodies 5, 3, 1, 0 the result is frame 5 times frame 3 times frame 1. out must not
// be the body's own frame, because it is set to the identity before that frame is read.
void VaBodyObj::globalCoordSystem(VtCoordSystem& out, const VaGenericBody& body)
{
    out.setScalar(1.0f);
    if (body.id() == 0) return;
    body.coordinateSystem(out);
    out(3, 3) = 1.0f;
    const VaGenericBody* ancestor = body.parent();
    for (int step = 0; ancestor != nullptr && ancestor->id() != 0 && step <= kMaxBodyId; ++step) {
        VtCoordSystem frame;
        ancestor->coordinateSystem(frame);
        out.multiply(frame);
        out(3, 3) = 1.0f;
        ancestor = ancestor->parent();
    }
}

void VaBodyObj::globalCoordSystem(VtCoordSystem& out, const VaGenericBody* body)
{
    if (body == nullptr) {
        out.setScalar(1.0f);
        return;
    }
    globalCoordSystem(out, *body);
}

// Children hold the parent's id as a number of their own, which has to follow the change or a
// later link would look up the old one. The method is not virtual, so a call through a VaBodyObj
// pointer does not renumber the elements of a VaBody.
void VaBodyObj::setId(int id)
{
    m_id = id;
    for (VaBodyObj* c : children)
        if (c) c->m_parentId = id;
}

void VaBodyObj::assignFrom(const VaGenericBody& source)
{
    m_parentId = source.parentId();
    setId(source.id());
    m_name = source.name();
    source.coordinateSystem(m_coordinateSystem);
}

// An ancestor with id 0 is accepted without looking at the links, so a body whose parent is not
// set yet also counts. Otherwise addresses are compared, not ids.
bool VaBodyObj::isDescendantOf(const VaGenericBody& ancestor) const
{
    if (m_id == 0 || this == &ancestor) return false;
    if (ancestor.id() == 0) return true;
    const VaGenericBody* current = parent();
    for (int step = 0; current != nullptr && step <= kMaxBodyId; ++step) {
        if (current == &ancestor) return true;
        if (current->id() == 0) return false;
        current = current->parent();
    }
    return false;
}

void VaBodyObj::removeChild(const VaBodyObj* child)
{
    for (int i = 0; i < children.count(); ++i) {
        if (children[i] != child) continue;
        for (int j = i; j + 1 < children.count(); ++j) children[j] = children[j + 1];
        children.setCount(children.count() - 1);
        return;
    }
}

// The stream must stand just behind the tag line. Fields are stored as they are read, so a failure
// midway leaves the earlier ones changed.
void VaBodyObj::read(std::istream& in)
{
    VtStr line;
    line.readLine(in);
    if (in.fail() || line.isNull()) {
        VtError("Unable to read name.");
        return;
    }
    line.trimLeading();
    line.trimTrailing();
    m_name = line;
    if (!(in >> m_id)) {
        VtError("Unable to read id.");
        return;
    }
    // The first call finishes the id line and the second skips the parent's name, which is not
    // needed because the id identifies the parent. Each stops after 80 characters, so the tail of
    // a longer line would be read as the parent id.
    in.ignore(80, '\n');
    in.ignore(80, '\n');
    if (!(in >> m_parentId)) {
        VtError("Unable to read parent id.");
        return;
    }
    // The record holds only three columns per row; starting from the identity supplies the fourth,
    // which reads 0, 0, 0, 1 from top to bottom.
    m_coordinateSystem.setScalar(1.0f);
    for (int row = 0; row < 4; ++row) {
        float v[3];
        if (!readNumber(in, v[0]) || !readNumber(in, v[1]) || !readNumber(in, v[2])) {
            VtError("Unable to read matrix.");
            return;
        }
        for (int col = 0; col < 3; ++col) m_coordinateSystem(row, col) = v[col];
    }
}

void VaBodyObj::write(std::ostream& out) const
{
    const bool nameHasLineEnd =
        std::strchr(m_name.c_str(), '\n') != nullptr || std::strchr(m_name.c_str(), '\r') != nullptr;
    out << "   X\n";
    if (!m_name.isNull() && !nameHasLineEnd) out << ' ' << m_name << '\n';
    out << ' ' << m_id << '\n';
    // By now the tag line and the id are already in the stream, so a refused name leaves a partial
    // record behind.
    if (!out || m_name.isNull() || nameHasLineEnd) {
        VtError("Unable to write name and id.");
        return;
    }
    if (m_parent != nullptr) {
        const VtStr& parentName = m_parent->name();
        if (parentName.length() > kMaxParentNameLength) {
            VtError("Unable to write parent name.");
            return;
        }
        out << ' ' << parentName << '\n';
        if (!out) {
            VtError("Unable to write parent name.");
            return;
        }
        out << ' ' << m_parent->id() << '\n';
        if (!out) {
            VtError("Unable to write parent id.");
            return;
        }
    } else {
        // The placeholder fills the line that read skips, so the parent id still stands where it
        // is expected.
        out << " <NOT_YET_ASSIGNED>\n " << m_parentId << '\n';
    }
    const std::streamsize precision = out.precision(6);
    out.setf(std::ios::fixed, std::ios::floatfield);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col)
            out << "  " << static_cast<double>(m_coordinateSystem(row, col));
        out << '\n';
        if (!out) {
            out.precision(precision);
            VtErrorf("Unable to write transformation row %d.", row + 1);
            return;
        }
    }
    out.precision(precision);
}

void VaBodyObj::print(std::ostream& out) const
{
    out << "---\n";
    out << "Name:\t" << (m_name.isNull() ? "NULL" : m_name.c_str()) << '\n';
    out << "Id:\t" << m_id << '\n';
    out << "Parent Id:\t" << m_parentId << '\n';
    out << "Parent Name:\t";
    if (m_parent == nullptr)
        out << "[parent unassigned]";
    else
        out << (m_parent->name().isNull() ? "NULL" : m_parent->name().c_str());
    out << '\n';
    out << "Num Children:\t" << children.count() << '\n';
    for (int i = 0; i < children.count(); ++i) {
        if (i > 0) out << ',';
        const VaBodyObj* c = children[i];
        out << (c == nullptr || c->name().isNull() ? "NULL" : c->name().c_str());
    }
    out << '\n';
    m_coordinateSystem.print(out);
    out << '\n';
}

// --- Bodies ---

void VaBody::setId(int id)
{
    VaBodyObj::setId(id);
    // These loops use the lists' begin and end, which stop at usedCount, so null padding is not
    // dereferenced; a null inside the used part would be.
    for (VaBone* b : bones) b->bodyId = id;
    for (VaFlexiblePolygon* p : flexiblePolygons) p->bodyId = id;
    for (VaPolygon* p : polygons) p->setBodyId(id);
    for (VaTexturedPolygon* p : texturedPolygons) p->setBodyId(id);
    for (VaTriangleMesh* m : triangleMeshes) m->setBodyId(id);
    for (VaTexturedTriangleMesh* m : texturedTriangleMeshes) m->setBodyId(id);
    for (VaLine* l : lines) l->setBodyId(id);
}

bool VaBody::hasGeometry() const
{
    return polygons.usedCount > 0 || flexiblePolygons.usedCount > 0 ||
           texturedPolygons.usedCount > 0 || triangleMeshes.usedCount > 0 ||
           texturedTriangleMeshes.usedCount > 0 || lines.usedCount > 0;
}

void VaBody::addPolygon(VaPolygon* polygon) { appendOne(polygons, polygon, kPolygonStep); }
void VaBody::addFlexiblePolygon(VaFlexiblePolygon* polygon)
{
    appendOne(flexiblePolygons, polygon, kFlexiblePolygonStep);
}
void VaBody::addTexturedPolygon(VaTexturedPolygon* polygon)
{
    appendOne(texturedPolygons, polygon, kTexturedPolygonStep);
}
void VaBody::addTriangleMesh(VaTriangleMesh* mesh) { appendOne(triangleMeshes, mesh, kTriangleMeshStep); }
void VaBody::addTexturedTriangleMesh(VaTexturedTriangleMesh* mesh)
{
    appendOne(texturedTriangleMeshes, mesh, kTriangleMeshStep);
}
void VaBody::addLine(VaLine* line) { appendOne(lines, line, kLineStep); }
void VaBody::addBone(VaBone* bone) { appendOne(bones, bone, kBoneStep); }

void VaBody::appendPolygons(const std::vector<VaPolygon*>& items)
{
    appendMany(polygons, items, kPolygonStep);
}
void VaBody::appendTexturedPolygons(const std::vector<VaTexturedPolygon*>& items)
{
    appendMany(texturedPolygons, items, kTexturedPolygonStep);
}
void VaBody::appendTriangleMeshes(const std::vector<VaTriangleMesh*>& items)
{
    appendMany(triangleMeshes, items, kTriangleMeshStep);
}
void VaBody::appendTexturedTriangleMeshes(const std::vector<VaTexturedTriangleMesh*>& items)
{
    appendMany(texturedTriangleMeshes, items, kTriangleMeshStep);
}

void VaBody::setPolygons(const std::vector<VaPolygon*>& items) { setList(polygons, items); }
void VaBody::setTexturedPolygons(const std::vector<VaTexturedPolygon*>& items)
{
    setList(texturedPolygons, items);
}
void VaBody::setFlexiblePolygons(const std::vector<VaFlexiblePolygon*>& items)
{
    setList(flexiblePolygons, items);
}
void VaBody::setTriangleMeshes(const std::vector<VaTriangleMesh*>& items)
{
    setList(triangleMeshes, items);
}
void VaBody::setTexturedTriangleMeshes(const std::vector<VaTexturedTriangleMesh*>& items)
{
    setList(texturedTriangleMeshes, items);
}

void VaBody::clearPolygons() { clearList(polygons); }
void VaBody::clearFlexiblePolygons() { clearList(flexiblePolygons); }
void VaBody::clearTexturedPolygons() { clearList(texturedPolygons); }
void VaBody::clearTriangleMeshes() { clearList(triangleMeshes); }
void VaBody::clearTexturedTriangleMeshes() { clearList(texturedTriangleMeshes); }
void VaBody::clearBones() { clearList(bones); }

void VaBody::removePolygonAt(int index) { removeAt(polygons, index); }
void VaBody::removeTexturedPolygonAt(int index) { removeAt(texturedPolygons, index); }
void VaBody::removePolygon(const VaPolygon* polygon) { removePointer(polygons, polygon); }
void VaBody::removeTexturedPolygon(const VaTexturedPolygon* polygon)
{
    removePointer(texturedPolygons, polygon);
}

void VaBody::dropDegeneratePolygons() { dropDegenerate(polygons); }
void VaBody::dropDegenerateTexturedPolygons() { dropDegenerate(texturedPolygons); }

// Needed before a removal by index and before code that relies on size(), which counts the padding
// too: a list with one appended polygon reports 100 until it is trimmed, then 1.
void VaBody::trimLists()
{
    trimList(polygons);
    trimList(flexiblePolygons);
    trimList(texturedPolygons);
    trimList(triangleMeshes);
    trimList(texturedTriangleMeshes);
    trimList(lines);
    trimList(bones);
}

void VaBody::collectFlex2BodyIds(VtList<int>& ids) const
{
    std::vector<VaVertex*> vertices;
    collectVertices(vertices);
    for (const VaVertex* v : vertices) v->collectFlex2BodyIds(ids);
}

void VaBody::replaceFlex2BodyId(int oldId, int newId)
{
    std::vector<VaVertex*> vertices;
    collectVertices(vertices);
    for (VaVertex* v : vertices) v->replaceFlex2BodyId(oldId, newId);
}

// out is extended, not cleared. The pointers lead into the elements' own vertex storage, which
// lets replaceFlex2BodyId change vertices in place, and they hold only while that storage is
// neither moved nor freed.
void VaBody::collectVertices(std::vector<VaVertex*>& out) const
{
    for (VaPolygon* p : polygons)
        for (VaVertex& v : p->vertices) out.push_back(&v);
    for (VaTexturedPolygon* p : texturedPolygons)
        for (VaVertex& v : p->vertices) out.push_back(&v);
    for (VaTriangleMesh* m : triangleMeshes)
        for (VaVertex& v : m->vertices) out.push_back(&v);
    for (VaTexturedTriangleMesh* m : texturedTriangleMeshes)
        for (VaVertex& v : m->vertices) out.push_back(&v);
}

// --- Body-object arrays ---

VaBodyObjArray::VaBodyObjArray(const VaBodyObjArray& other)
{
    VaLinkBodyHierarchy(*this, other.bodies);
}

// Bodies can be deleted in any order because their destructors do not follow the parent or child
// pointers.
void VaBodyObjArray::deleteAll()
{
    for (VaBodyObj* body : bodies) delete body;
    bodies.setCount(0);
    numBodies = 0;
}

void VaBodyObjArray::countBodies()
{
    numBodies = 0;
    for (const VaBodyObj* body : bodies)
        if (body) ++numBodies;
}

void VaBodyObjArray::print(std::ostream& out) const
{
    for (const VaBodyObj* body : bodies)
        if (body) body->print(out);
}

// Entry 0 is taken as the root and gets no parent. Children are appended to those already there,
// so the bodies must come in unlinked; a second run would list each child twice.
bool VaBodyObjArray::link()
{
    const int n = bodies.count();
    for (int i = 1; i < n; ++i) {
        VaBodyObj* body = bodies[i];
        if (body == nullptr) continue;
        const int parentId = body->parentId();
        if (parentId < 0) {
            VtErrorf("Body %d has an invalid parent id.", body->id());
            deleteAll();
            return false;
        }
        if (parentId >= n || bodies[parentId] == nullptr) {
            VtErrorf("Could not find parent body %d for child body %d.", parentId, body->id());
            deleteAll();
            return false;
        }
        // Works on parent ids, so it can run before the pointers exist, and looks only for cycles
        // through body i. With 1 under 2, 2 under 3 and 3 under 2, body 1 passes and body 2 is
        // caught on its own turn.
        if (VaIsOwnAncestor(bodies, i)) {
            VtErrorf("Body %d is its own ancestor.", body->id());
            deleteAll();
            return false;
        }
        body->setParent(bodies[parentId]);
        bodies[parentId]->children.append(body);
    }
    return true;
}

// source must not be target's own bodies, which are deleted before the copying begins. The copies
// are plain VaBodyObj objects, so the element lists of a VaBody do not come along; null entries
// are kept so that index still equals id.
bool VaLinkBodyHierarchy(VaBodyObjArray& target, const VtDArray<VaBodyObj*>& source)
{
    target.deleteAll();
    target.bodies.resize(source.count(), nullptr);
    for (int i = 0; i < source.count(); ++i)
        target.bodies[i] = source[i] ? new VaBodyObj(*source[i]) : nullptr;
    target.countBodies();
    return target.link();
}

void VaDestroyBodyObjArray(VaBodyObjArray& array)
{
    array.deleteAll();
}
