#include "modeldata/model_data_vertices.h"

VaMDVertices::VaMDVertices(const VaMDVertices& other)
{
    assign(other);
}

VaMDVertices& VaMDVertices::operator=(const VaMDVertices& other)
{
    if (this != &other) assign(other);
    return *this;
}

VaMDVertices::~VaMDVertices()
{
    clear();
}

void VaMDVertices::clear()
{
    name.clear();
    coordinates.resize(0);
    flexEffects.deleteAll();
    for (VaMDBlendVEffects* effect : blendEffects) delete effect;
    blendEffects.resize(0);
}

void VaMDVertices::assign(const VaMDVertices& other)
{
    clear();
    name = other.name;
    coordinates = other.coordinates;
    for (VtDLListReadCursor c(other.flexEffects); c.node != nullptr; c.next())
        flexEffects.append(new VaMDFlexVEffects(**static_cast<VaMDFlexVEffects**>(c.data())));
    for (const VaMDBlendVEffects* effect : other.blendEffects)
        blendEffects.append(effect ? new VaMDBlendVEffects(*effect) : nullptr);
}
