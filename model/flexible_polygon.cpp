/*
 * Reads and writes the text record of a polygon whose vertices span two bodies, and computes a
 * normal from a run of its vertices. Reading and writing both report on the default status and
 * stop at the first vertex that leaves an error there.
 */
#include "model/flexible_polygon.h"

#include "toolkit/status.h"

#include <cmath>
#include <ios>
#include <istream>
#include <ostream>

namespace {

bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

}  // namespace

void VaFlexiblePolygon::read(std::istream& in)
{
    if (!VaReadElementIds(in, bodyId, materialId)) return;
    int n = 0;
    if (!(in >> n)) {
        VtError("Unable to read number of vertices.");
        return;
    }
    if (!VaCheckVertexCount(n)) return;
    // Emptied only after the count has passed, so a refused count keeps the old vertices. A later
    // failure leaves the vertices read so far.
    vertices.resize(0);
    if (!(in >> otherBodyId)) {
        VtError("Unable to read other body id.");
        return;
    }
    for (int i = 0; i < n; ++i) {
        VaFlexibleVertex vertex;
        vertex.read(in);
        // Both are checked because a vertex can be refused with a message while the stream itself
        // is still good.
        if (in.fail() || errorPending()) {
            VtError("Unable to read flexible vertex.");
            return;
        }
        vertices.append(vertex);
    }
}

void VaFlexiblePolygon::write(std::ostream& out) const
{
    // Fixed notation stays set on the caller's stream after the return.
    out.setf(std::ios::fixed, std::ios::floatfield);
    out << "f   " << bodyId << "   " << materialId << "   " << vertices.count() << "   "
        << otherBodyId << '\n'
        << std::flush;
    if (!out) {
        VtError("Unable to write body id, material id, numberof vertices, and other body id.");
        return;
    }
    for (const VaFlexibleVertex& vertex : vertices) {
        vertex.write(out);
        if (errorPending()) {
            VtError("Unable to write flexible vertex.");
            return;
        }
    }
}

// Corners running counterclockwise in x-y give +z: for (0,0,0), (1,0,0), (1,1,0), c - b is
// (0,1,0), a - b is (-1,0,0) and their cross product is (0,0,1).
VtPoint VaFlexiblePolygonNormal(const VtArray<VaFlexibleVertex>& vertices)
{
    VtPoint sum{0, 0, 0};
    for (int i = 0; i + 2 < vertices.count(); ++i) {
        const VaFlexibleVertex& a = vertices[i];
        const VaFlexibleVertex& b = vertices[i + 1];
        const VaFlexibleVertex& c = vertices[i + 2];
        const VtPoint cb{c.x - b.x, c.y - b.y, c.z - b.z};
        const VtPoint ab{a.x - b.x, a.y - b.y, a.z - b.z};
        VtPoint cross;
        VtPointCross(cross, cb, ab);
        sum.x += cross.x;
        sum.y += cross.y;
        sum.z += cross.z;
    }
    const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    // Written as a negated test so that a NaN length also ends in the zero vector.
    if (!(length > 0.0f)) return VtPoint{0, 0, 0};
    return VtPoint{sum.x / length, sum.y / length, sum.z / length};
}
