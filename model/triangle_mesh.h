#pragma once

#include "model/texture.h"
#include "model/vertex.h"
#include "toolkit/array.h"

#include <iosfwd>
#include <memory>

// A triangle strip on one body with a swap flag per vertex; version-1 tag "T".
class VaTriangleMesh
{
public:
    VaTriangleMesh() = default;
    VaTriangleMesh(const VaTriangleMesh&) = default;
    VaTriangleMesh& operator=(const VaTriangleMesh&) = default;
    virtual ~VaTriangleMesh() = default;

    void replaceFlex2BodyId(int oldId, int newId);
    void replaceBodyId(int oldId, int newId);
    // replaceBodyId(bodyId, id): flex2 effects on the mesh's own body follow.
    void setBodyId(int id) { replaceBodyId(bodyId, id); }

    // The record after the tag; errors on the default status.
    void read(std::istream& in);
    void write(std::ostream& out) const;

    int bodyId = -1;
    int materialId = -1;
    VtDArray<VaVertex> vertices;
    VtDArray<int> swapFlags;

protected:
    // Reads the mesh; a textured mesh passes where its pairs go.
    void readRecord(std::istream& in, VtDArray<VaTextureCoords>* coords);
    void writeRecord(std::ostream& out, const char* tag, const VaTextureCoords* coords) const;
};

// A triangle mesh with a block of one texture-coordinate pair per vertex, or none; tag "t".
class VaTexturedTriangleMesh : public VaTriangleMesh
{
public:
    VaTexturedTriangleMesh() = default;
    VaTexturedTriangleMesh(const VaTexturedTriangleMesh& other);
    VaTexturedTriangleMesh& operator=(const VaTexturedTriangleMesh& other);

    // A new block of one pair per vertex copied from coords (which holds at least as many).
    void setTextureCoords(const VtDArray<VaTextureCoords>& coords);
    void setTextureCoordsFromArray(const VaTextureCoords* coords);

    void read(std::istream& in);
    void write(std::ostream& out) const;

    std::unique_ptr<VaTextureCoords[]> textureCoords;
};
