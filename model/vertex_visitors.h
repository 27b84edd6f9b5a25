#pragma once

#include "math/coord_system.h"
#include "math/point.h"
#include "model/vertex.h"

// Visitors run over the vertices of one body's polygons, textured polygons and triangle
// meshes (VaGraphicModel::visitVertices).
class VaVertexVisitor
{
public:
    virtual ~VaVertexVisitor() = default;
    virtual void visit(VaVertex& vertex) = 0;
};

class VaConstVertexVisitor
{
public:
    virtual ~VaConstVertexVisitor() = default;
    virtual void visit(const VaVertex& vertex) = 0;
};

// Hands each vertex to a read-only visitor (not owned).
class ToConstVertexVisitor : public VaVertexVisitor
{
public:
    explicit ToConstVertexVisitor(VaConstVertexVisitor* inner) : m_inner(inner) {}
    void visit(VaVertex& vertex) override { m_inner->visit(vertex); }

private:
    VaConstVertexVisitor* m_inner;
};

// position := position x frame (row vector, translation row added); the frame is not owned.
class ModelLocalizeVisitor : public VaVertexVisitor
{
public:
    explicit ModelLocalizeVisitor(const VtCoordSystem* frame) : m_frame(frame) {}
    void visit(VaVertex& vertex) override { vertex.transform(*m_frame); }

private:
    const VtCoordSystem* m_frame;
};

// Lowers the minima and raises the maxima it points at (not owned) to each vertex.
class BoundingBoxVisitor : public VaConstVertexVisitor
{
public:
    BoundingBoxVisitor(float* minX, float* maxX, float* minY, float* maxY, float* minZ, float* maxZ)
        : m_bounds{minX, maxX, minY, maxY, minZ, maxZ} {}
    void visit(const VaVertex& vertex) override;

private:
    float* m_bounds[6];
};

// Raises the distance it points at (not owned) to each vertex's distance from the centre.
class FurthestDistanceVisitor : public VaConstVertexVisitor
{
public:
    FurthestDistanceVisitor(float* distance, const VtPoint& centre)
        : m_distance(distance), m_centre(centre) {}
    void visit(const VaVertex& vertex) override;

private:
    float* m_distance;
    VtPoint m_centre;
};
