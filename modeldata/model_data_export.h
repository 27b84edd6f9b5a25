#pragma once

#include "math/coord_system.h"
#include "math/point.h"
#include "model/body.h"
#include "model/vertex.h"
#include "modeldata/model_data_helpers.h"

#include <vector>

// The pieces of the conversion of a graphic model into model data (VaModelData::
// fromGraphicModel) that work on one body.

// A body record's rest frame made from a coordinate system.
struct VaMDCoordinates
{
    float translation[3] = {0.0f, 0.0f, 0.0f};
    // One angle per axis: about X, about Y, about Z.
    float rotation[3] = {0.0f, 0.0f, 0.0f};
    // Axis codes 1 X, 2 Y, 3 Z in the order of composition.
    int rotationOrder[3] = {3, 2, 1};
};

// The translation row, and the Euler angles of the axis rows for the order 3 2 1.
VaMDCoordinates VaMDCoordinatesFromCoordSystem(const VtCoordSystem& frame);

// The vertex set of one body: copies of the vertices of its elements (position and
// effects) in the order they are visited, each position mapped to the first vertex found
// there. With merging, a position is added once and keeps the first vertex's effects.
class VaVertexSetBuilder
{
public:
    // Visits the vertices of the body's polygons, textured polygons, triangle meshes (a
    // triangle at a time, as their swap flags walk them; a mesh of fewer than three vertices
    // not at all), textured triangle meshes and lines, in that order.
    VaVertexSetBuilder(const VaBody& body, bool mergeVertices);

    // With merging and a vertex already at that position, that vertex's 0-based index;
    // otherwise a copy is appended and its index returned.
    int addVertex(const VaVertex& vertex);
    // The 0-based index of the first vertex added at exactly that position; -1 for none.
    int indexOf(const VtPoint& position) const;

    const std::vector<VaVertex>& vertices() const { return m_vertices; }
    int bodyId() const { return m_bodyId; }

private:
    std::vector<VaVertex> m_vertices;
    VaMDVertexIndexMap m_indices;
    bool m_merge;
    int m_bodyId;
};

// A body's name as written in model data: every blank replaced by "_".
VtStr VaMDUnderscoreName(const VtStr& name);
