#pragma once

#include "math/coord_system.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

class VaBone;
class VaFlexiblePolygon;
class VaLine;
class VaPolygon;
class VaTexturedPolygon;
class VaTexturedTriangleMesh;
class VaTriangleMesh;
class VaVertex;

// The largest body id a model or skeleton accepts; it also bounds every walk up a parent
// chain, so a cycle cannot make one run forever.
constexpr int kMaxBodyId = 65535;

// What the skeleton code needs of a body: names, ids, parent, children, frame and scale.
class VaGenericBody
{
public:
    virtual ~VaGenericBody() = default;
    virtual const VtStr& name() const = 0;
    virtual int parentId() const = 0;
    virtual int id() const = 0;
    // Null for none.
    virtual VaGenericBody* parent() const = 0;
    virtual int numChildren() const = 0;
    // 0 <= i < numChildren().
    virtual VaGenericBody* child(int i) const = 0;
    // The frame relative to the parent (rows 0-2 the axes, row 3 the origin).
    virtual void coordinateSystem(VtCoordSystem& out) const = 0;
    virtual float scale() const = 0;
};

// A body of a skeleton: name, id, parent id and frame, with non-owning links to its parent
// and children.
class VaBodyObj : public VaGenericBody
{
public:
    // Id and parent id -1, null name, identity frame, scale 1, no links.
    VaBodyObj();
    // Copies id, parent id, name, frame and scale; no parent, no children.
    VaBodyObj(const VaBodyObj& other);
    VaBodyObj& operator=(const VaBodyObj&) = delete;
    ~VaBodyObj() override = default;

    // out := the body's frame times those of its ancestors up to, not including, body 0;
    // the identity for body 0. Element (3, 3) is 1. The walk stops after kMaxBodyId + 1
    // steps.
    static void globalCoordSystem(VtCoordSystem& out, const VaGenericBody& body);
    static void globalCoordSystem(VtCoordSystem& out, const VaGenericBody* body);

    const VtStr& name() const override { return m_name; }
    int parentId() const override { return m_parentId; }
    int id() const override { return m_id; }
    VaBodyObj* parent() const override { return m_parent; }
    int numChildren() const override { return children.count(); }
    VaBodyObj* child(int i) const override { return children[i]; }
    void coordinateSystem(VtCoordSystem& out) const override { out = m_coordinateSystem; }
    float scale() const override { return m_scale; }

    // Sets the id and the parent id of every child.
    void setId(int id);
    void setParentId(int id) { m_parentId = id; }
    void setName(const VtStr& name) { m_name = name; }
    void setCoordinateSystem(const VtCoordSystem& frame) { m_coordinateSystem = frame; }
    void setParent(VaBodyObj* parent) { m_parent = parent; }
    VtCoordSystem& frame() { return m_coordinateSystem; }
    const VtCoordSystem& frame() const { return m_coordinateSystem; }

    // Parent id, id (through setId), name and frame from source; the rest stays.
    void assignFrom(const VaGenericBody& source);
    // False for the root or the ancestor itself; true when ancestor is the root; otherwise
    // whether the parent chain meets ancestor before body 0 (at most kMaxBodyId + 1 steps).
    bool isDescendantOf(const VaGenericBody& ancestor) const;
    // Removes the first equal child pointer, keeping the order; others change nothing.
    void removeChild(const VaBodyObj* child);

    // The version-1 body record after its tag line. Errors on the default status.
    void read(std::istream& in);
    // The version-1 record, tag line "   X" included. A name holding a line end or a
    // parent name over 78 characters is refused, since the reader could not read it back.
    void write(std::ostream& out) const;
    void print(std::ostream& out) const;

    uint64_t classTag = 0x98AB12;
    // Not owned, in the order they were attached.
    VtDArray<VaBodyObj*> children;

protected:
    int m_id = -1;
    int m_parentId = -1;
    VtStr m_name;
    VtCoordSystem m_coordinateSystem;
    float m_scale = 1.0f;
    VaBodyObj* m_parent = nullptr;
};

// One element list of a body: entries 0 .. usedCount-1 are the body's elements; appends grow
// the vector by the list's step, and trimLists cuts it back to usedCount.
template <typename T>
struct VaBodyElementList
{
    std::vector<T*> entries;
    uint64_t usedCount = 0;

    int size() const { return static_cast<int>(entries.size()); }
    T* operator[](int i) const { return entries[static_cast<size_t>(i)]; }
    typename std::vector<T*>::const_iterator begin() const { return entries.begin(); }
    typename std::vector<T*>::const_iterator end() const
    {
        return entries.begin() + static_cast<std::ptrdiff_t>(usedCount);
    }
};

// A body of a graphic model: a body object with non-owning lists of its elements.
class VaBody : public VaBodyObj
{
public:
    VaBody() = default;
    // The body-object part copied, empty lists.
    explicit VaBody(const VaBodyObj& other) : VaBodyObj(other) {}
    VaBody(const VaBody& other) : VaBodyObj(other) {}
    ~VaBody() override = default;

    // VaBodyObj::setId, then every element of the lists gets the new body id.
    void setId(int id);
    // True when any list but the bones is non-empty.
    bool hasGeometry() const;

    void addPolygon(VaPolygon* polygon);
    void addFlexiblePolygon(VaFlexiblePolygon* polygon);
    void addTexturedPolygon(VaTexturedPolygon* polygon);
    void addTriangleMesh(VaTriangleMesh* mesh);
    void addTexturedTriangleMesh(VaTexturedTriangleMesh* mesh);
    void addLine(VaLine* line);
    void addBone(VaBone* bone);

    void appendPolygons(const std::vector<VaPolygon*>& items);
    void appendTexturedPolygons(const std::vector<VaTexturedPolygon*>& items);
    void appendTriangleMeshes(const std::vector<VaTriangleMesh*>& items);
    void appendTexturedTriangleMeshes(const std::vector<VaTexturedTriangleMesh*>& items);

    void setPolygons(const std::vector<VaPolygon*>& items);
    void setTexturedPolygons(const std::vector<VaTexturedPolygon*>& items);
    void setFlexiblePolygons(const std::vector<VaFlexiblePolygon*>& items);
    void setTriangleMeshes(const std::vector<VaTriangleMesh*>& items);
    void setTexturedTriangleMeshes(const std::vector<VaTexturedTriangleMesh*>& items);

    void clearPolygons();
    void clearFlexiblePolygons();
    void clearTexturedPolygons();
    void clearTriangleMeshes();
    void clearTexturedTriangleMeshes();
    void clearBones();

    // On a trimmed list, index < usedCount: the last entry fills the gap.
    void removePolygonAt(int index);
    void removeTexturedPolygonAt(int index);
    // The first equal entry is removed as above; a pointer not in the list changes nothing.
    void removePolygon(const VaPolygon* polygon);
    void removeTexturedPolygon(const VaTexturedPolygon* polygon);
    // Take out entries with two vertices or fewer (not deleted; order of the rest kept).
    void dropDegeneratePolygons();
    void dropDegenerateTexturedPolygons();
    // Every list's vector cut (or padded with nulls) to its usedCount.
    void trimLists();

    void collectFlex2BodyIds(VtList<int>& ids) const;
    void replaceFlex2BodyId(int oldId, int newId);
    // Appends the address of every vertex of the polygons, textured polygons, triangle
    // meshes and textured triangle meshes, in that order.
    void collectVertices(std::vector<VaVertex*>& out) const;

    VaBodyElementList<VaPolygon> polygons;
    VaBodyElementList<VaFlexiblePolygon> flexiblePolygons;
    VaBodyElementList<VaTexturedPolygon> texturedPolygons;
    VaBodyElementList<VaTriangleMesh> triangleMeshes;
    VaBodyElementList<VaTexturedTriangleMesh> texturedTriangleMeshes;
    VaBodyElementList<VaLine> lines;
    VaBodyElementList<VaBone> bones;
};

// An owning skeleton of body objects indexed by id (null where no body has an id).
class VaBodyObjArray
{
public:
    VaBodyObjArray() = default;
    // An empty array, then VaLinkBodyHierarchy from other's bodies.
    VaBodyObjArray(const VaBodyObjArray& other);
    VaBodyObjArray& operator=(const VaBodyObjArray&) = delete;
    ~VaBodyObjArray() { deleteAll(); }

    // Deletes every body object; 0 entries.
    void deleteAll();
    // numBodies := the number of non-null entries.
    void countBodies();
    void print(std::ostream& out) const;
    // Links parents and children from the parent ids. The first body with a negative parent
    // id, a missing parent or a parent chain that comes back to it reports on the default
    // status and leaves the array empty; true when all were linked.
    bool link();

    VtDArray<VaBodyObj*> bodies;
    int numBodies = 0;
};

// target := copies of source's bodies, linked (VaBodyObjArray::link). False, with target
// empty, when the links fail.
bool VaLinkBodyHierarchy(VaBodyObjArray& target, const VtDArray<VaBodyObj*>& source);
// Deletes every body object of the array (as its destructor does).
void VaDestroyBodyObjArray(VaBodyObjArray& array);

// --- Steps ---

// For bodies indexed by id: true when the parent-id chain from entry index comes back to
// it. The walk ends at a negative, out-of-range or empty parent, or after the array's size.
template <typename T>
bool VaIsOwnAncestor(const VtDArray<T*>& bodies, int index)
{
    int current = index;
    for (int step = 0; step < bodies.count(); ++step) {
        const int parent = bodies[current]->parentId();
        if (parent < 0 || parent >= bodies.count() || bodies[parent] == nullptr) return false;
        if (parent == index) return true;
        if (parent == 0) return false;
        current = parent;
    }
    return false;
}
