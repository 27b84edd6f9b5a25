#include "modeldata/model_data_geometry.h"

#include "toolkit/streams.h"

#include <istream>

namespace {

// Texture coordinates are kept within this magnitude.
constexpr float kTextureCoordinateLimit = 10000.0f;

VaMDMaterialGroup* groupAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<VaMDMaterialGroup**>(cursor.data());
}

// value narrowed and clamped; a warning when clamping changed it.
float clampedCoordinate(double value, VtStatus& status)
{
    const float narrowed = static_cast<float>(value);
    float clamped = narrowed;
    if (clamped > kTextureCoordinateLimit) clamped = kTextureCoordinateLimit;
    if (clamped < -kTextureCoordinateLimit) clamped = -kTextureCoordinateLimit;
    if (clamped != narrowed)
        status.warningf("Bad value of %g specified for texture coordinate.", value);
    return clamped;
}

}  // namespace

bool VaMDMaterialGroup::hasElements() const
{
    return !polygons.isEmpty() || !triangleStrips.isEmpty() || !texturedPolygons.isEmpty() ||
           !texturedTriangleStrips.isEmpty() || !lines.isEmpty();
}

int VaMDMaterialGroup::elementCount() const
{
    return bones.count() + polygons.elementCount() + triangleStrips.elementCount() +
           texturedPolygons.elementCount() + texturedTriangleStrips.elementCount() +
           lines.elementCount();
}

VaMDGeometry::VaMDGeometry(const VaMDGeometry& other)
{
    assign(other);
}

VaMDGeometry& VaMDGeometry::operator=(const VaMDGeometry& other)
{
    if (this != &other) assign(other);
    return *this;
}

VaMDGeometry::~VaMDGeometry()
{
    materialGroups.deleteAll();
}

void VaMDGeometry::clear()
{
    bodyName.clear();
    verticesName.clear();
    textureCoordinates.resize(0);
    materialGroups.deleteAll();
}

void VaMDGeometry::assign(const VaMDGeometry& other)
{
    clear();
    bodyName = other.bodyName;
    verticesName = other.verticesName;
    textureCoordinates = other.textureCoordinates;
    for (VtDLListReadCursor c(other.materialGroups); c.node != nullptr; c.next())
        addMaterialGroup(*groupAt(c));
}

VaMDMaterialGroup* VaMDGeometry::addMaterialGroup(const VaMDMaterialGroup& group)
{
    auto* copy = new VaMDMaterialGroup(group);
    materialGroups.append(copy);
    return copy;
}

VaMDMaterialGroup* VaMDGeometry::findMaterialGroup(const VtStr& name) const
{
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next())
        if (groupAt(c)->material == name) return groupAt(c);
    return nullptr;
}

void VaMDGeometry::renameMaterial(const VtStr& oldName, const VtStr& newName)
{
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next())
        if (groupAt(c)->material == oldName) groupAt(c)->material = newName;
}

bool VaMDGeometry::hasElements() const
{
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next())
        if (groupAt(c)->hasElements()) return true;
    return false;
}

bool VaMDGeometry::readTextureCoordinates(VtTextCursor& cursor, VtStatus& status)
{
    if (!cursor.openBlock("TEXTURE_COORDINATES")) return false;
    VtStr text;
    if (!cursor.takeBlockText("TEXTURE_COORDINATES", text, status)) return true;
    VtISStream in(text.c_str());
    readTextureCoordinatesFrom(in, status);
    return true;
}

bool VaMDGeometry::readTextureCoordinatesFrom(std::istream& in, VtStatus& status)
{
    VtDArray<VaTextureCoords> pairs;
    bool ok = true;
    for (;;) {
        in >> std::ws;
        if (in.eof()) break;
        double s = 0.0;
        double t = 0.0;
        if (!(in >> s) || !(in >> t)) {
            status.error("Error reading texture coordinate.");
            ok = false;
            break;
        }
        const float sValue = clampedCoordinate(s, status);
        const float tValue = clampedCoordinate(t, status);
        pairs.append(VaTextureCoords(sValue, tValue));
    }
    textureCoordinates = pairs;
    return ok;
}
