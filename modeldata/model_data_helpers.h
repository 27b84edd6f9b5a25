#pragma once

#include "math/point.h"
#include "model/polygon.h"
#include "model/texture.h"
#include "model/triangle_mesh.h"
#include "modeldata/model_data_geometry.h"
#include "toolkit/array.h"

#include <map>

// Steps kept with the model-data records for the readers and for the conversions between
// model data and the graphic model.

// Points ordered by x, then y, then z (plain float comparisons).
struct VaMDPointLess
{
    bool operator()(const VtPoint& a, const VtPoint& b) const;
};
// Vertex numbers by exact position, so that vertices at equal positions share one number.
using VaMDVertexIndexMap = std::map<VtPoint, int, VaMDPointLess>;
// The index kept for the vertex's exact position; -1 when the position is not in the map.
int VaMDFindVertexIndex(const VaMDVertexIndexMap& indices, const VtPoint& vertex);

// 0, 1, ..., n - 1 (the slider search order of sorted names).
VtDArray<int> VaMDIdentityOrder(int n);
// The vertex numbers of textured vertex references.
VtDArray<int> VaMDVertexNumbers(const VtDArray<VaMDTVertexIndex>& references);
// indices with offset added to every entry.
VtDArray<int> VaMDOffsetIndices(const VtDArray<int>& indices, int offset);

// The indices of one graphic-model element while it is converted: one vertex entry per
// vertex (0 until filled), no texture-coordinate pairs yet and the element's material id.
struct VaMDElementIndices
{
    explicit VaMDElementIndices(const VaPolygon& polygon);
    explicit VaMDElementIndices(const VaTriangleMesh& mesh);

    VtDArray<int> vertices;
    VtDArray<VaTextureCoords> textureCoordinates;
    int materialId = 0;
};

// Walks a triangle strip as triangles: each step gives the three 0-based vertex numbers of
// the next triangle, the mesh's swap flags choosing which earlier vertex the next one
// replaces. The mesh must outlive the walker.
class VaMDTriangleStripWalker
{
public:
    explicit VaMDTriangleStripWalker(const VaTriangleMesh& mesh) : m_mesh(mesh) {}

    // The next triangle into triangle; false when the strip has no further one.
    bool next(int* triangle);

private:
    const VaTriangleMesh& m_mesh;
    int m_numbers[3] = {0, 1, 2};
    // The place the next vertex fills: 0 the first, 1 the second.
    int m_place = 0;
};
