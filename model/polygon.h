#pragma once

#include "model/texture.h"
#include "model/vertex.h"
#include "toolkit/array.h"

#include <cstdint>
#include <iosfwd>

// A closed outline of vertices on one body, drawn with one material. Its version-1 record
// is tagged "F" ("SF" with the swap flag).
class VaPolygon
{
public:
    VaPolygon() = default;
    VaPolygon(const VaPolygon& other);
    VaPolygon& operator=(const VaPolygon& other);
    virtual ~VaPolygon() = default;

    // Reads vertex index of the record (a textured polygon reads its s, t first).
    virtual void readVertex(VaVertex& vertex, int index, std::istream& in);
    // "S" when swap is set, then "F".
    virtual void writeTag(std::ostream& out) const;
    virtual void writeVertex(const VaVertex& vertex, int index, std::ostream& out) const;

    void setBodyId(int id) { bodyId = id; }
    void setVertices(const VtDArray<VaVertex>& source);
    void replaceFlex2BodyId(int oldId, int newId);
    // bodyId becomes newId when it was oldId; flex2 effects follow.
    void replaceBodyId(int oldId, int newId);
    // Ids 0, no vertices.
    void clear();
    virtual void reverse();

    // The version-1 record after the tag: ids, vertex count and vertices. Consecutive and
    // closing duplicate vertices are removed with the warning "Duplicate vertex removed in
    // polygon."; fewer than three left warns "Degnerate polygon in model.". Errors on the
    // default status.
    void read(std::istream& in);
    void write(std::ostream& out) const;

    int bodyId = -1;
    int materialId = 0;
    uint64_t classTag = 622883;
    int vertexCount = 0;
    int swap = 0;
    VtDArray<VaVertex> vertices;

protected:
    // The texture-coordinate pairs kept in step with the vertices; none for a plain polygon.
    virtual VtDArray<VaTextureCoords>* pairs() { return nullptr; }
};

// A polygon with one texture-coordinate pair per vertex; tagged "P" ("SP").
class VaTexturedPolygon : public VaPolygon
{
public:
    VaTexturedPolygon() = default;
    VaTexturedPolygon(const VaTexturedPolygon& other) = default;
    VaTexturedPolygon& operator=(const VaTexturedPolygon& other) = default;

    void readVertex(VaVertex& vertex, int index, std::istream& in) override;
    void writeTag(std::ostream& out) const override;
    void writeVertex(const VaVertex& vertex, int index, std::ostream& out) const override;

    void setTextureCoords(const VtDArray<VaTextureCoords>& coords) { textureCoords = coords; }
    // Copies vertexCount pairs from coords (which must hold that many).
    void setTextureCoordsFromArray(const VaTextureCoords* coords);
    void reverse() override;

    VtDArray<VaTextureCoords> textureCoords;
    uint64_t texturedTag = 0xFF5482;

protected:
    VtDArray<VaTextureCoords>* pairs() override { return &textureCoords; }
};

// Removes consecutive duplicates and a last vertex equal to the first from an outline
// (pairs, when given, kept in step); a one-vertex outline loses its vertex. True when any
// vertex was removed. No messages.
bool VaRemoveDuplicateVertices(VtDArray<VaVertex>& vertices,
                               VtDArray<VaTextureCoords>* coords = nullptr);
