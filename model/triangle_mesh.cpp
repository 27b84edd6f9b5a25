/*
 * Reads, writes and copies triangle meshes, with or without texture coordinates. Both classes
 * share readRecord and writeRecord; the plain mesh passes null for the coordinates, the textured
 * one an array. Each vertex entry holds an optional s, t pair, a swap flag and the vertex. The
 * textured mesh keeps its pairs in a bare block without a length of its own, so vertices.count()
 * is its size and the vertices must be in place before the pairs are set.
 */
#include "model/triangle_mesh.h"

#include "toolkit/status.h"

#include <ios>
#include <istream>
#include <ostream>

namespace {

bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

}  // namespace

void VaTriangleMesh::replaceFlex2BodyId(int oldId, int newId)
{
    for (VaVertex& v : vertices) v.replaceFlex2BodyId(oldId, newId);
}

void VaTriangleMesh::replaceBodyId(int oldId, int newId)
{
    if (bodyId == oldId) bodyId = newId;
    replaceFlex2BodyId(oldId, newId);
}

void VaTriangleMesh::read(std::istream& in)
{
    readRecord(in, nullptr);
}

void VaTriangleMesh::write(std::ostream& out) const
{
    writeRecord(out, "T", nullptr);
}

void VaTriangleMesh::readRecord(std::istream& in, VtDArray<VaTextureCoords>* coords)
{
    if (!VaReadElementIds(in, bodyId, materialId)) return;
    int n = 0;
    if (!(in >> n)) {
        VtError("Unable to read the number of vertices.");
        return;
    }
    if (!VaCheckVertexCount(n)) return;
    vertices.resize(0);
    swapFlags.resize(0);
    for (int i = 0; i < n; ++i) {
        if (coords) {
            double s = 0.0, t = 0.0;
            if (!(in >> s >> t)) {
                VtError("Unable to read texture coordinates.");
                return;
            }
            // The pair is appended before the flag and vertex are read, so a failure further on
            // leaves one pair more than there are vertices.
            coords->append(VaTextureCoords(static_cast<float>(s), static_cast<float>(t)));
        }
        int flag = 0;
        if (!(in >> flag)) {
            VtError("Unable to read swap flag.");
            return;
        }
        VaVertex vertex;
        vertex.read(in);
        if (in.fail() || errorPending()) {
            VtError("Unable to read vertex.");
            return;
        }
        // Flag and vertex are appended together only after both were read, which keeps the two
        // arrays equally long.
        swapFlags.append(flag);
        vertices.append(vertex);
    }
}

void VaTriangleMesh::writeRecord(std::ostream& out, const char* tag,
                                 const VaTextureCoords* coords) const
{
    out << tag << "  " << bodyId << "  " << materialId << "  " << vertices.count() << '\n'
        << std::flush;
    if (!out) {
        VtError("Unable to write body id material id and number of vertices.");
        return;
    }
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(6);
    for (int i = 0; i < vertices.count(); ++i) {
        // The tag decides whether pairs are written; with tag "t" and no block each vertex gets 0,
        // 0, so the record keeps its layout.
        if (tag[0] == 't') {
            const VaTextureCoords pair = coords ? coords[i] : VaTextureCoords();
            out << static_cast<double>(pair.s) << "  " << static_cast<double>(pair.t) << "  ";
        }
        // Vertices beyond the end of swapFlags are written with flag 0.
        out << (i < swapFlags.count() ? swapFlags[i] : 0) << "  ";
        vertices[i].write(out);
    }
}

VaTexturedTriangleMesh::VaTexturedTriangleMesh(const VaTexturedTriangleMesh& other)
    : VaTriangleMesh(other)
{
    // The base part is copied first, because the number of pairs to copy is taken from the
    // vertices of this mesh.
    if (other.textureCoords) setTextureCoordsFromArray(other.textureCoords.get());
}

VaTexturedTriangleMesh& VaTexturedTriangleMesh::operator=(const VaTexturedTriangleMesh& other)
{
    // On self-assignment the reset below would free the very block that is to be copied.
    if (this == &other) return *this;
    VaTriangleMesh::operator=(other);
    textureCoords.reset();
    if (other.textureCoords) setTextureCoordsFromArray(other.textureCoords.get());
    return *this;
}

void VaTexturedTriangleMesh::setTextureCoords(const VtDArray<VaTextureCoords>& coords)
{
    // coords must hold at least one pair per vertex of the mesh.
    setTextureCoordsFromArray(coords.data());
}

void VaTexturedTriangleMesh::setTextureCoordsFromArray(const VaTextureCoords* coords)
{
    const int n = vertices.count();
    // The new block is filled before the old one is released, so coords may point into the current
    // block.
    std::unique_ptr<VaTextureCoords[]> block(new VaTextureCoords[static_cast<size_t>(n)]);
    for (int i = 0; i < n; ++i) block[static_cast<size_t>(i)] = coords[i];
    textureCoords = std::move(block);
}

void VaTexturedTriangleMesh::read(std::istream& in)
{
    VtDArray<VaTextureCoords> pairs;
    readRecord(in, &pairs);
    // The block holds one pair per vertex read; a mesh cut short keeps the pairs it has.
    textureCoords.reset(new VaTextureCoords[static_cast<size_t>(vertices.count())]);
    // If the third vertex of three fails after its pair was read, there are 2 vertices and 3
    // pairs; the first bound leaves the extra pair out.
    for (int i = 0; i < vertices.count() && i < pairs.count(); ++i)
        textureCoords[static_cast<size_t>(i)] = pairs[i];
}

void VaTexturedTriangleMesh::write(std::ostream& out) const
{
    writeRecord(out, "t", textureCoords.get());
}
