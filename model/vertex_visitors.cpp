/*
 * Folds vertices one at a time into a result held by the caller, a bounding box or a furthest
 * distance, so the caller must set the starting values before the first visit.
 */
#include "model/vertex_visitors.h"

#include <algorithm>
#include <cmath>

void BoundingBoxVisitor::visit(const VaVertex& vertex)
{
    const float coordinates[3] = {vertex.x, vertex.y, vertex.z};
    for (int axis = 0; axis < 3; ++axis) {
        *m_bounds[2 * axis] = std::min(*m_bounds[2 * axis], coordinates[axis]);
        *m_bounds[2 * axis + 1] = std::max(*m_bounds[2 * axis + 1], coordinates[axis]);
    }
}

void FurthestDistanceVisitor::visit(const VaVertex& vertex)
{
    const float dx = vertex.x - m_centre.x;
    const float dy = vertex.y - m_centre.y;
    const float dz = vertex.z - m_centre.z;
    *m_distance = std::max(*m_distance, std::sqrt(dx * dx + dy * dy + dz * dz));
}
