/*
 * Treats a bone as a segment between two points, derives the corner points of a tube around it and
 * their bounding box, and reads and writes it as a text record. The box is computed from the
 * tube's points, so both take the same side count and radius.
 */
#include "model/bone.h"

#include "model/vertex.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>

namespace {

bool readPoint(std::istream& in, VtPoint& p)
{
    double x = 0, y = 0, z = 0;
    if (!(in >> x >> y >> z)) return false;
    p = VtPoint{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    return true;
}

VtPoint scaledTo(const VtPoint& v, float length)
{
    const float norm = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return VtPoint{v.x / norm * length, v.y / norm * length, v.z / norm * length};
}

}  // namespace

void VaBone::tubePoints(VtArray<VtPoint>& points, int n, float radius) const
{
    points.resize(2 * n);
    const VtPoint d{second.x - first.x, second.y - first.y, second.z - first.z};
    VtPoint u, v;
    VtPoint a = first;
    VtPoint b = second;
    // A bone this short gives no usable direction for scaledTo, so the tube stands along z
    // instead: with radius 2, the rings get radius 3 and the ends move out by 3 each.
    if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < 1e-5f) {
        u = VtPoint{1.5f * radius, 0, 0};
        v = VtPoint{0, 1.5f * radius, 0};
        a.z -= 1.5f * radius;
        b.z += 1.5f * radius;
    } else {
        VtPointPerpendicular(u, d);
        VtPointCross(v, d, u);
        u = scaledTo(u, radius);
        v = scaledTo(v, radius);
    }
    const double step = 2.0 * M_PI / n;
    for (int i = 0; i < n; ++i) {
        // The half step puts corners on either side of the u axis: n = 4 gives 45, 135, 225 and
        // 315 degrees. Points i and n + i share an angle and so form one long edge.
        const float angle = static_cast<float>((i + 0.5) * step);
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const VtPoint offset{c * u.x + s * v.x, c * u.y + s * v.y, c * u.z + s * v.z};
        points[i] = VtPoint{a.x + offset.x, a.y + offset.y, a.z + offset.z};
        points[n + i] = VtPoint{b.x + offset.x, b.y + offset.y, b.z + offset.z};
    }
}

// n must be at least 1, as points[0] seeds both corners. The box fits the sampled points, not a
// perfectly round tube.
void VaBone::bounds(int n, float radius, VtPoint& min, VtPoint& max) const
{
    VtArray<VtPoint> points;
    tubePoints(points, n, radius);
    min = max = points[0];
    for (const VtPoint& p : points) {
        min = VtPoint{std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
        max = VtPoint{std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
    }
}

void VaBone::read(std::istream& in)
{
    if (!VaReadElementIds(in, bodyId, materialId)) return;
    if (!readPoint(in, first)) {
        VtError("Unable to read first bone coordinate.");
        return;
    }
    if (!readPoint(in, second)) VtError("Unable to read second bone coordinate.");
}

void VaBone::write(std::ostream& out) const
{
    out << "B  " << bodyId;
    if (!out) {
        VtError("Unable to write body id.");
        return;
    }
    out << "  " << materialId << '\n' << std::flush;
    // The flush has pushed out buffered data, so a failing device can show up in this test.
    if (!out) {
        VtError("Unable to write material id.");
        return;
    }
    out << static_cast<double>(first.x) << "  " << static_cast<double>(first.y) << "  "
        << static_cast<double>(first.z) << "  ";
    if (!out) {
        VtError("Unable to write first bone coordinate.");
        return;
    }
    out << static_cast<double>(second.x) << "  " << static_cast<double>(second.y) << "  "
        << static_cast<double>(second.z) << '\n'
        << std::flush;
    if (!out) VtError("Unable to write second bone coordinate.");
}
