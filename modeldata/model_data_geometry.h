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
    // A new group's state: no material, no elements, line width 1.
    void clear() { *this = VaMDMaterialGroup(); }
    // True when any of the five element kinds is non-empty (bones do not count).
    bool hasElements() const;
    // Bones plus the elements of the five kinds.
    int elementCount() const;

    VtStr material;
    VtDArray<VaMDBone> bones;
    VaMDIndexList<int> polygons;
    VaMDIndexList<int> triangleStrips;
    VaMDIndexList<VaMDTVertexIndex> texturedPolygons;
    VaMDIndexList<VaMDTVertexIndex> texturedTriangleStrips;
    VaMDIndexList<int> lines;
    int lineWidth = 1;
};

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
