/*
 * Reads, writes and edits polygon outlines, with or without texture coordinates. The base class
 * read and write run the whole record and leave the parts that differ to the virtual writeTag,
 * readVertex, writeVertex and pairs, so the textured class only adds its s, t handling.
 * vertexCount mirrors vertices.count() and has to be refreshed after a change to vertices, as
 * setVertices, clear and read do. Failures go to VtDefaultStatus, which read and write also
 * consult after each vertex.
 */
#include "model/polygon.h"

#include "toolkit/status.h"

#include <ios>
#include <istream>
#include <ostream>

namespace {

// Nothing here clears the status, so an error left from earlier work counts as well.
bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

bool samePosition(const VaVertex& a, const VaVertex& b)
{
    // The comparison is exact: nearly equal positions stay apart, NaN equals nothing, and other
    // vertex data plays no part.
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <typename T>
void eraseAt(VtDArray<T>& array, int index)
{
    for (int i = index; i + 1 < array.count(); ++i) array[i] = std::move(array[i + 1]);
    array.resize(array.count() - 1);
}

// The duplicate rules of an outline; counts every removal in removed.
void removeDuplicates(VtDArray<VaVertex>& vertices, VtDArray<VaTextureCoords>* coords,
                      int& removed)
{
    removed = 0;
    int i = 1;
    while (i < vertices.count()) {
        // After a removal i stays put, because the next vertex has moved into its slot and may be
        // a duplicate too. With positions A A B A the second A goes, leaving A B A; the closing
        // test then drops the last A, which gives A B and removed = 2.
        if (samePosition(vertices[i], vertices[i - 1])) {
            eraseAt(vertices, i);
            if (coords && i < coords->count()) eraseAt(*coords, i);
            ++removed;
        } else {
            ++i;
        }
    }
    const int n = vertices.count();
    // One test is enough: the vertex before the last differs from the last, and so from the first
    // as well. With n = 1 the vertex is compared with itself.
    if (n >= 1 && samePosition(vertices[0], vertices[n - 1])) {
        vertices.resize(n - 1);
        if (coords && coords->count() >= n) coords->resize(n - 1);
        ++removed;
    }
}

}  // namespace

bool VaRemoveDuplicateVertices(VtDArray<VaVertex>& vertices, VtDArray<VaTextureCoords>* coords)
{
    int removed = 0;
    removeDuplicates(vertices, coords, removed);
    return removed > 0;
}

VaPolygon::VaPolygon(const VaPolygon& other)
    : bodyId(other.bodyId),
      materialId(other.materialId),
      vertexCount(other.vertices.count()),
      swap(other.swap),
      vertices(other.vertices)
{
}

VaPolygon& VaPolygon::operator=(const VaPolygon& other)
{
    if (this == &other) return *this;
    bodyId = other.bodyId;
    materialId = other.materialId;
    swap = other.swap;
    vertices = other.vertices;
    vertexCount = vertices.count();
    return *this;
}

void VaPolygon::readVertex(VaVertex& vertex, int, std::istream& in)
{
    vertex.read(in);
}

void VaPolygon::writeTag(std::ostream& out) const
{
    if (swap) out << 'S';
    out << 'F';
}

void VaPolygon::writeVertex(const VaVertex& vertex, int, std::ostream& out) const
{
    vertex.write(out);
}

void VaPolygon::setVertices(const VtDArray<VaVertex>& source)
{
    vertices = source;
    vertexCount = vertices.count();
}

void VaPolygon::replaceFlex2BodyId(int oldId, int newId)
{
    for (VaVertex& v : vertices) v.replaceFlex2BodyId(oldId, newId);
}

void VaPolygon::replaceBodyId(int oldId, int newId)
{
    if (bodyId == oldId) bodyId = newId;
    replaceFlex2BodyId(oldId, newId);
}

void VaPolygon::clear()
{
    bodyId = 0;
    materialId = 0;
    vertices.resize(0);
    vertexCount = 0;
}

void VaPolygon::reverse()
{
    const int n = vertices.count();
    for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(vertices[i], vertices[j]);
}

void VaPolygon::read(std::istream& in)
{
    if (!VaReadElementIds(in, bodyId, materialId)) return;
    int n = 0;
    if (!(in >> n)) {
        VtError("Unable to read the number of vertices.");
        return;
    }
    if (!VaCheckVertexCount(n)) return;
    vertices.resize(0);
    if (VtDArray<VaTextureCoords>* coords = pairs()) coords->resize(0);
    vertexCount = 0;
    for (int i = 0; i < n; ++i) {
        VaVertex vertex;
        readVertex(vertex, i, in);
        // This also catches a textured readVertex that gave up on s, t without a message, since
        // the stream is then in a failed state.
        if (in.fail() || errorPending()) {
            VtError("Unable to read vertex.");
            return;
        }
        vertices.append(vertex);
        // Updated inside the loop so that an early return leaves it matching the vertices stored
        // so far.
        vertexCount = vertices.count();
    }
    int removed = 0;
    removeDuplicates(vertices, pairs(), removed);
    for (int i = 0; i < removed; ++i) VtWarning("Duplicate vertex removed in polygon.");
    vertexCount = vertices.count();
    if (vertexCount < 3) VtWarning("Degnerate polygon in model.");
}

void VaPolygon::write(std::ostream& out) const
{
    out.setf(std::ios::fixed, std::ios::floatfield);
    writeTag(out);
    out << "   " << bodyId << "   " << materialId << "   " << vertices.count() << '\n'
        << std::flush;
    if (!out) {
        VtError("Unable to write body id material id and number of vertices.");
        return;
    }
    for (int i = 0; i < vertices.count(); ++i) {
        writeVertex(vertices[i], i, out);
        if (errorPending()) {
            VtError("Unable to write vertex.");
            return;
        }
    }
}

void VaTexturedPolygon::readVertex(VaVertex& vertex, int index, std::istream& in)
{
    double s = 0.0, t = 0.0;
    if (!(in >> s >> t)) return;
    // Grows the pairs one vertex at a time; the pair is stored before its vertex is known to be
    // readable.
    if (textureCoords.count() <= index) textureCoords.resize(index + 1);
    textureCoords[index] = VaTextureCoords(static_cast<float>(s), static_cast<float>(t));
    vertex.read(in);
}

void VaTexturedPolygon::writeTag(std::ostream& out) const
{
    if (swap) out << 'S';
    out << 'P';
}

void VaTexturedPolygon::writeVertex(const VaVertex& vertex, int index, std::ostream& out) const
{
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(6);
    // A vertex without a pair is written with 0, 0, because readVertex expects two numbers before
    // every vertex.
    const VaTextureCoords pair = index < textureCoords.count() ? textureCoords[index]
                                                              : VaTextureCoords();
    out << static_cast<double>(pair.s) << "   " << static_cast<double>(pair.t) << "   ";
    vertex.write(out);
}

void VaTexturedPolygon::setTextureCoordsFromArray(const VaTextureCoords* coords)
{
    // The length comes from vertexCount, so the vertices have to be set before the pairs.
    textureCoords.resize(vertexCount);
    for (int i = 0; i < vertexCount; ++i) textureCoords[i] = coords[i];
}

void VaTexturedPolygon::reverse()
{
    VaPolygon::reverse();
    // Pairs are turned round by their own count, so they still match the vertices only if both
    // arrays are equally long.
    const int n = textureCoords.count();
    for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(textureCoords[i], textureCoords[j]);
}
