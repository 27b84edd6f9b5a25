// Geometry moved between model data without the graphic model: copied whole with its
// vertex sets, merged into the sets and geometries of the same names and bodies with every
// index shifted, and textured elements made plain.

#include "modeldata/model_data.h"

#include "toolkit/check.h"

#include <map>
#include <memory>

namespace {

// The list stores pointers, so data() gives the address of a stored pointer and is read through
// one more level. The cursor must stand on a node, which is why the loops here test c.node first.
VaMDMaterialGroup* groupAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<VaMDMaterialGroup**>(cursor.data());
}

// name through renames when it is a key there.
VtStr renamed(const VaMDNameMap* renames, const VtStr& name)
{
    if (renames == nullptr || name.isNull()) return name;
    const auto found = renames->find(name);
    return found == renames->end() ? name : found->second;
}

// Appends every element of from to to, each index through shift.
template <typename Index, typename Shift>
void appendShifted(VaMDIndexList<Index>& to, const VaMDIndexList<Index>& from, Shift shift)
{
    // base has to be read before the loop below grows to.indices. It rebases the element
    // boundaries: with 3 indices and offsets {0, 3} in to, and offsets {0, 4} in from, the result
    // is {0, 3, 7}. The copy of offsets starts at k = 1 because the leading 0 of from would come
    // out as an extra empty element.
    const int64_t base = to.indices.count();
    for (const Index& index : from.indices) to.indices.append(shift(index));
    for (int k = 1; k < from.offsets.count(); ++k) to.offsets.append(base + from.offsets[k]);
}

// Appends every element of from as a plain element of its vertex indices.
void appendVertexNumbers(VaMDIndexList<int>& to, const VaMDIndexList<VaMDTVertexIndex>& from)
{
    const int64_t base = to.indices.count();
    for (const VaMDTVertexIndex& index : from.indices) to.indices.append(index.vertex);
    for (int k = 1; k < from.offsets.count(); ++k) to.offsets.append(base + from.offsets[k]);
}

}  // namespace

void VaMDMaterialGroup::removeTextures()
{
    appendVertexNumbers(polygons, texturedPolygons);
    appendVertexNumbers(triangleStrips, texturedTriangleStrips);
    // A fresh list replaces the old one because an index list needs its leading offset 0; with
    // offsets emptied, elementCount() would give -1.
    texturedPolygons = VaMDIndexList<VaMDTVertexIndex>();
    texturedTriangleStrips = VaMDIndexList<VaMDTVertexIndex>();
}

void VaMDGeometry::removeTextures()
{
    for (VtDLListReadCursor c(materialGroups); c.node != nullptr; c.next())
        groupAt(c)->removeTextures();
    // The pairs can go only after every group has lost its textured elements, since those hold
    // indices into this array.
    textureCoordinates.resize(0);
}

// Works geometry by geometry, giving each its own copy of its vertex set, so two geometries that
// share a set here no longer share one in target. A missing body ends the copy at that point, and
// what was added for earlier geometries stays in target. A geometry whose vertex set cannot be
// found is passed over without a message.
void VaModelData::copyGeometryTo(VaModelData& target, bool withBones,
                                 const VaMDNameMap* renames) const
{
    MOKAR_CHECK(&target != this);
    for (const VaMDGeometry* geometry : geometries) {
        if (geometry == nullptr) continue;
        if (target.findBody(geometry->bodyName) == nullptr) {
            VtError(VtStr("GEOMETRY section specifies a body, \"") + geometry->bodyName +
                    "\", that does not exist.");
            return;
        }
        const VaMDVertices* vertices = geometry->findVertexSet(vertexSets);
        if (vertices == nullptr) continue;
        // An unnamed set gets a name built from the body's, because the copied geometry finds its
        // set by name.
        const VtStr base =
            vertices->name.isNull() ? geometry->bodyName + kVerticesSuffix : vertices->name;
        // The same name goes to both the copied set and the copied geometry, which keeps the two
        // linked even when target already has a set called base.
        const VtStr name = target.uniqueVerticesName(base);
        target.addVertices(*vertices)->name = name;
        VaMDGeometry* copy = target.addGeometry(*geometry);
        copy->verticesName = name;
        for (VtDLListReadCursor c(copy->materialGroups); c.node != nullptr; c.next()) {
            VaMDMaterialGroup* group = groupAt(c);
            group->material = renamed(renames, group->material);
            if (!withBones) group->bones.resize(0);
        }
    }
}

// Runs in two passes over the source geometries: the first brings in the vertex sets and records
// how far each one moved, the second appends the geometries with their indices shifted by that
// amount. With 10 coordinates already in the set here, vertex 3 of the source becomes 13.
// Geometries that name no vertex set are left out of both passes.
void VaModelData::mergeGeometryFrom(const VaModelData& source, const VaMDNameMap* renames)
{
    MOKAR_CHECK(&source != this);
    // The vertex offset of each merged set: its coordinate count here before the merge.
    std::map<VtStr, int> offsets;
    for (const VaMDGeometry* geometry : source.geometries) {
        if (geometry == nullptr || geometry->verticesName.isNull()) continue;
        const VtStr& name = geometry->verticesName;
        const VaMDVertices* from = source.findVertices(name);
        // A set named by several geometries is appended once; a missing one adds nothing.
        if (from == nullptr || offsets.count(name) > 0) continue;
        VaMDVertices* into = findVertices(name);
        if (into == nullptr) {
            addVertices(*from);
            // Offset 0 leaves the indices as they are. The entry also stops a later geometry
            // naming this set from appending it to the copy just added.
            offsets[name] = 0;
            continue;
        }
        // The count must be taken before the source points go in. The effects are shifted by the
        // same amount on a copy, since source is const, so that they follow their vertices.
        const int count = into->coordinates.count();
        for (const VtPoint& point : from->coordinates) into->coordinates.append(point);
        VaMDVertices effects(*from);
        effects.offsetEffectVertices(count);
        into->appendEffects(effects);
        offsets[name] = count;
    }
    for (const VaMDGeometry* geometry : source.geometries) {
        if (geometry == nullptr || geometry->verticesName.isNull()) continue;
        VtList<VaMDGeometry*> own;
        geometriesOfBody(geometry->bodyName, own);
        // Where the body already has several geometries, the first one receives the merged data;
        // where it has none, an empty one is added for it.
        const VtDLListReadCursor first(own);
        VaMDGeometry* into =
            first.node != nullptr ? *static_cast<VaMDGeometry**>(first.data()) : nullptr;
        if (into == nullptr) {
            VaMDGeometry fresh;
            fresh.bodyName = geometry->bodyName;
            into = addGeometry(fresh);
        }
        into->verticesName = geometry->verticesName;
        // Read before the source pairs are appended, like the vertex count above: with 5 pairs
        // already present, texture index 2 becomes 7.
        const int pairOffset = into->textureCoordinates.count();
        for (const VaTextureCoords& pair : geometry->textureCoordinates)
            into->textureCoordinates.append(pair);
        const auto found = offsets.find(geometry->verticesName);
        // No entry means that source has no set of this name, and the vertex indices are then
        // taken over unshifted.
        const int vertexOffset = found == offsets.end() ? 0 : found->second;
        const auto shift = [&](int vertex) { return vertex + vertexOffset; };
        const auto shiftTextured = [&](const VaMDTVertexIndex& index) {
            return VaMDTVertexIndex{index.vertex + vertexOffset,
                                    index.textureCoordinate + pairOffset};
        };
        for (VtDLListReadCursor c(geometry->materialGroups); c.node != nullptr; c.next()) {
            const VaMDMaterialGroup& from = *groupAt(c);
            const VtStr material = renamed(renames, from.material);
            // The search uses the renamed material, so source groups whose materials are renamed
            // to one name end up in a single group.
            VaMDMaterialGroup* group = into->findMaterialGroup(material);
            if (group == nullptr) {
                VaMDMaterialGroup fresh;
                fresh.material = material;
                group = into->addMaterialGroup(fresh);
            }
            appendShifted(group->polygons, from.polygons, shift);
            appendShifted(group->triangleStrips, from.triangleStrips, shift);
            appendShifted(group->lines, from.lines, shift);
            appendShifted(group->texturedPolygons, from.texturedPolygons, shiftTextured);
            appendShifted(group->texturedTriangleStrips, from.texturedTriangleStrips, shiftTextured);
        }
    }
}
