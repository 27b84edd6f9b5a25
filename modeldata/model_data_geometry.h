#pragma once

#include "math/point.h"
#include "model/texture.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/text_cursor.h"

#include <cstdint>
#include <iosfwd>

class VaMDMaterial;
class VaMDVertices;

// A bone of a material group: its two end points.
struct VaMDBone
{
    VtPoint points[2] = {};
};

// A textured vertex reference: the 1-based vertex and the index of its texture-coordinate
// pair in the geometry.
struct VaMDTVertexIndex
{
    int vertex = 0;
    int textureCoordinate = 0;
};

// The elements of one kind in a material group, as one flat index array: element k spans
// positions offsets[k] up to offsets[k + 1] - 1.
template <typename Index>
class VaMDIndexList
{
public:
    VaMDIndexList() : offsets(1, 0) {}

    int elementCount() const { return offsets.count() - 1; }
    bool isEmpty() const { return elementCount() == 0; }
    // Appends one element of count indices.
    void appendElement(const Index* first, int count)
    {
        for (int i = 0; i < count; ++i) indices.append(first[i]);
        offsets.append(static_cast<int64_t>(indices.count()));
    }
    // Index i of element k.
    const Index& at(int k, int i) const { return indices[static_cast<int>(offsets[k]) + i]; }
    int elementSize(int k) const { return static_cast<int>(offsets[k + 1] - offsets[k]); }

    VtDArray<Index> indices;
    VtDArray<int64_t> offsets;
};

// One MATERIAL_GROUP of a geometry: the material's name and the elements drawn with it.
class VaMDMaterialGroup
{
public:
    // Reads the text of one MATERIAL_GROUP block (the text after its opener) into this group.
    // With materials given, MATERIAL must name one of them. Returns the position of the
    // group's closing "}" or the end of the text; errors on status.
    const char* read(const VtDArray<VaMDMaterial*>* materials, const char* text,
                     VtStatus& status);
    // The MATERIAL_GROUP block; bones only with writeBones. Errors on the default status.
    void write(std::ostream& out, bool writeBones) const;
    // A new group's state: no material, no elements, line width 1.
    void clear() { *this = VaMDMaterialGroup(); }
    // True when any of the five element kinds is non-empty (bones do not count).
    bool hasElements() const;
    // Bones plus the elements of the five kinds.
    int elementCount() const;
    // Each textured polygon and textured triangle strip becomes a plain one of its vertex
    // indices, appended after the plain ones; the textured lists become empty.
    void removeTextures();

    VtStr material;
    VtDArray<VaMDBone> bones;
    VaMDIndexList<int> polygons;
    VaMDIndexList<int> triangleStrips;
    VaMDIndexList<VaMDTVertexIndex> texturedPolygons;
    VaMDIndexList<VaMDTVertexIndex> texturedTriangleStrips;
    VaMDIndexList<int> lines;
    int lineWidth = 1;

    // --- Steps ---

    // One entry at the cursor (MATERIAL, BONES, the five lists, LINE_WIDTH): Read, Failed
    // after its messages on status, or NotHere with nothing consumed.
    VtCursorEntry readEntry(const VtDArray<VaMDMaterial*>* materials, VtTextCursor& cursor,
                            VtStatus& status);
    // A BONES block after its opener: six numbers a bone; messages on the default status.
    bool readBones(VtTextCursor& cursor);
    // A TEXTURED_POLYGONS / TEXTURED_TRIANGLE_STRIPS block after its opener.
    bool readTexturedPolygons(VtTextCursor& cursor);
    bool readTexturedTriangleStrips(VtTextCursor& cursor);
    // Every vertex index of the five lists against count coordinates (bones are not
    // tested); false after the first failure, its message on status.
    bool checkVertexIndices(int count, VtStatus& status) const;
};

// The vertex indices of a plain list block (POLYGONS, TRIANGLE_STRIPS, LINES) from text up
// to its "}" or the end of the text, one element a line; returns where it stopped. Repeated
// neighbours, and for a closed kind a last index equal to the first, are dropped with
// "Duplicate vertex in <kind> removed."; a line shorter than the kind's minimum (2 for
// lines, else 3) with "Degenerate <kind> removed.". A bad index gives "Invalid vertex index
// value." on status and ends the block.
const char* VaMDReadIndexList(const char* text, VaMDIndexList<int>& list, bool closed,
                              bool isLine, const char* kind, VtStatus& status);
// The same rules for a textured block read from a stream of lines of "vertex/texture"
// pairs; messages on the default status; false after an error.
bool VaMDReadTexturedIndexList(std::istream& in, VaMDIndexList<VaMDTVertexIndex>& list,
                               bool closed, bool isLine, const char* kind);
// index against count coordinates (1-based): "A <kind> references a vertex using an
// invalid index (<index>)." below 1, "A <kind> references a vertex (<index>) that does not
// exist." above count.
bool VaMDCheckVertexIndex(int index, int count, const char* kind, VtStatus& status);

// One GEOMETRY section: the geometry of a body, indexing a vertex set by name, with its
// texture coordinates and material groups (owned, in file order).
class VaMDGeometry
{
public:
    VaMDGeometry() = default;
    VaMDGeometry(const VaMDGeometry& other);
    VaMDGeometry& operator=(const VaMDGeometry& other);
    ~VaMDGeometry();

    // Both names null, no texture coordinates, no material groups.
    void clear();
    // clear, then a deep copy of other.
    void assign(const VaMDGeometry& other);

    // Appends a copy of group and returns it.
    VaMDMaterialGroup* addMaterialGroup(const VaMDMaterialGroup& group);
    // The first group whose material is name; null for none.
    VaMDMaterialGroup* findMaterialGroup(const VtStr& name) const;
    // Every group whose material is oldName gets newName.
    void renameMaterial(const VtStr& oldName, const VtStr& newName);
    // True when any group has an element other than bones.
    bool hasElements() const;
    // removeTextures of every material group, then no texture coordinates.
    void removeTextures();

    // Reads the text of one GEOMETRY section (BODY, VERTICES, TEXTURE_COORDINATES and
    // MATERIAL_GROUP entries) into this geometry; materials as for material groups. Returns
    // where reading stopped; errors on status.
    const char* read(const char* text, const VtDArray<VaMDMaterial*>* materials,
                     VtStatus& status);
    // The GEOMETRY section; without writeBones, groups holding only bones are left out.
    // Errors on the default status.
    void write(std::ostream& out, bool writeBones) const;
    // The vertex indices of every material group against the vertex set the geometry names
    // (the first of that name among sets; a null name the first unnamed set). False after
    // the first failure, its messages on status.
    bool checkVertices(const VtDArray<VaMDVertices*>& sets, VtStatus& status) const;
    // The vertex set the geometry names among sets, as checkVertices finds it; null for none.
    const VaMDVertices* findVertexSet(const VtDArray<VaMDVertices*>& sets) const;

    // When a "TEXTURE_COORDINATES {" block stands at the cursor: reads its s t pairs into
    // textureCoordinates (replacing them), moves the cursor past its closing line and
    // returns true; otherwise false with nothing consumed. Values are clamped to
    // [-10000, 10000] with a warning; errors on status.
    bool readTextureCoordinates(VtTextCursor& cursor, VtStatus& status);
    // The s t pairs of a stream into textureCoordinates, by the same rules; false on error.
    bool readTextureCoordinatesFrom(std::istream& in, VtStatus& status);

    VtStr bodyName;
    // The vertex set it indexes; null when none was given.
    VtStr verticesName;
    VtDArray<VaTextureCoords> textureCoordinates;
    VtList<VaMDMaterialGroup*> materialGroups;
};
