/*
 * Orders points by exact coordinates, looks up and builds small index arrays, and splits a
 * triangle strip into triangles. The strip walker keeps its position between calls, so one walker
 * serves one pass over a mesh.
 */
#include "modeldata/model_data_helpers.h"

bool VaMDPointLess::operator()(const VtPoint& a, const VtPoint& b) const
{
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

int VaMDFindVertexIndex(const VaMDVertexIndexMap& indices, const VtPoint& vertex)
{
    const auto found = indices.find(vertex);
    return found == indices.end() ? -1 : found->second;
}

VtDArray<int> VaMDIdentityOrder(int n)
{
    VtDArray<int> order(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) order[i] = i;
    return order;
}

VtDArray<int> VaMDVertexNumbers(const VtDArray<VaMDTVertexIndex>& references)
{
    VtDArray<int> numbers(references.count());
    for (int i = 0; i < references.count(); ++i) numbers[i] = references[i].vertex;
    return numbers;
}

VtDArray<int> VaMDOffsetIndices(const VtDArray<int>& indices, int offset)
{
    VtDArray<int> shifted(indices.count());
    for (int i = 0; i < indices.count(); ++i) shifted[i] = indices[i] + offset;
    return shifted;
}

VaMDElementIndices::VaMDElementIndices(const VaPolygon& polygon)
    : vertices(polygon.vertices.count(), 0), materialId(polygon.materialId)
{}

VaMDElementIndices::VaMDElementIndices(const VaTriangleMesh& mesh)
    : vertices(mesh.vertices.count(), 0), materialId(mesh.materialId)
{}

bool VaMDTriangleStripWalker::next(int* triangle)
{
    const int third = m_numbers[2];
    if (third >= m_mesh.vertices.count()) return false;
    for (int k = 0; k < 3; ++k) triangle[k] = m_numbers[k];
    // The flag of the vertex just used as third decides which place it takes in the next triangle;
    // a vertex beyond the end of swapFlags counts as unswapped. Without flags the triangles run 0
    // 1 2, then 2 1 3, then 2 3 4. With the flag of vertex 2 set, the second is 0 2 3.
    const bool swapped = third < m_mesh.swapFlags.count() && m_mesh.swapFlags[third] != 0;
    const int filled = swapped ? 1 - m_place : m_place;
    m_numbers[filled] = third;
    m_numbers[2] = third + 1;
    m_place = 1 - filled;
    return true;
}
