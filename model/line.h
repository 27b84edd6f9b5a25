#pragma once

#include "model/vertex.h"
#include "toolkit/array.h"

#include <cstdint>

// An open polyline on one body. Lines have no version-1 record; they come from model data.
class VaLine
{
public:
    VaLine() = default;
    VaLine(const VaLine& other);
    VaLine& operator=(const VaLine& other);
    virtual ~VaLine() = default;

    void setBodyId(int id) { bodyId = id; }
    void setVertices(const VtDArray<VaVertex>& source);
    void replaceFlex2BodyId(int oldId, int newId);
    void replaceBodyId(int oldId, int newId);
    void clear();
    void reverse();

    int bodyId = -1;
    int materialId = 0;
    uint64_t classTag = 557347;
    int vertexCount = 0;
    VtDArray<VaVertex> vertices;
};
