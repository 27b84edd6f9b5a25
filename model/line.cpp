/*
 * Copies, edits and reverses a polyline, keeping vertexCount in step with the vertex array
 * whenever a method replaces or empties it.
 */
#include "model/line.h"

#include <utility>

// vertexCount is declared before vertices and so initialised first; it must take its count from
// other, not from the member array.
VaLine::VaLine(const VaLine& other)
    : bodyId(other.bodyId),
      materialId(other.materialId),
      vertexCount(other.vertices.count()),
      vertices(other.vertices)
{
}

VaLine& VaLine::operator=(const VaLine& other)
{
    if (this == &other) return *this;
    bodyId = other.bodyId;
    materialId = other.materialId;
    vertices = other.vertices;
    vertexCount = vertices.count();
    return *this;
}

void VaLine::setVertices(const VtDArray<VaVertex>& source)
{
    vertices = source;
    vertexCount = vertices.count();
}

void VaLine::replaceFlex2BodyId(int oldId, int newId)
{
    for (VaVertex& v : vertices) v.replaceFlex2BodyId(oldId, newId);
}

void VaLine::replaceBodyId(int oldId, int newId)
{
    if (bodyId == oldId) bodyId = newId;
    replaceFlex2BodyId(oldId, newId);
}

void VaLine::clear()
{
    bodyId = 0;
    materialId = 0;
    vertices.resize(0);
    vertexCount = 0;
}

// Swaps inwards from both ends; with an odd count the middle vertex stays.
void VaLine::reverse()
{
    const int n = vertices.count();
    for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(vertices[i], vertices[j]);
}
