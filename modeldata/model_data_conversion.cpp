// Model data to graphic model: bodies, materials and slider groups, then the elements of
// every GEOMETRY record with the vertex effects of its vertex set.

#include "modeldata/model_data.h"

#include "modeldata/model_data_tags.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace {

// The list stores pointers, so the cursor's data is the address of a pointer and needs one more
// dereference to reach the group.
const VaMDMaterialGroup* groupAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<VaMDMaterialGroup**>(cursor.data());
}

// The vertex effects of one vertex set as templates, grouped by coordinate in the order they
// were made (FLEX records and their weights first, then BLEND records and their vectors):
// the effects of coordinate c are effects[first[c]] up to effects[first[c + 1]] - 1. Every
// element vertex made from a coordinate receives clones of them.
class CoordinateEffects
{
public:
    // Builds the templates of vertices for the geometry of body (in model); false after an
    // error on the default status. The set's effect vertices must lie within its
    // coordinates.
    bool build(const VaModelData& data, const VaMDVertices& vertices, const VaBody& body,
               const VaGraphicModel& model);

    // A vertex at coordinate (index - 1) with clones of that coordinate's effects.
    void makeVertex(const VaMDVertices& vertices, int index, VaVertex& vertex) const;

private:
    // One template before grouping, owned here, with its zero-based coordinate.
    struct Made
    {
        int coordinate;
        std::unique_ptr<Va_VertexEffect> effect;
    };
    // Owns the templates in the order they were made. m_effects points at the same objects, so
    // this vector must live as long as those pointers are used.
    std::vector<Made> m_made;
    // One entry more than there are coordinates, so that first[c + 1] exists for the last
    // coordinate too. Empty until build has got as far as grouping.
    std::vector<int> m_first;
    std::vector<const Va_VertexEffect*> m_effects;
};

// Makes all templates first, then sorts pointers to them by coordinate. Flex targets are looked up
// in the model, so its bodies must have been added before this runs.
bool CoordinateEffects::build(const VaModelData& data, const VaMDVertices& vertices,
                              const VaBody& body, const VaGraphicModel& model)
{
    for (VtDLListReadCursor c(vertices.flexEffects); c.node != nullptr; c.next()) {
        const VaMDFlexVEffects& flex = **static_cast<VaMDFlexVEffects**>(c.data());
        const VaBody* flexBody =
            flex.body.isNull() ? nullptr : model.findBody(flex.body.c_str());
        if (flexBody == nullptr) {
            VtError(VtStr("A flexible vertex effect on body \"") + body.name() +
                    "\" flexes to a non-existing body \"" + flex.body + "\".");
            return false;
        }
        // A flex to the direct parent needs only the weight; one to another body must also carry
        // that body's id. For a body whose parent is 2, a flex to 2 makes a VaVertexFlexEffect and
        // a flex to 1 makes a VaVertexFlex2Effect with id 1.
        const bool toParent = flexBody->id() == body.parentId();
        for (const VaMDFlexVEffects::Weight& w : flex.weights) {
            // The cast gives both branches of the conditional a common pointer type, which two
            // unrelated derived types would not have.
            Va_VertexEffect* effect = toParent
                                          ? static_cast<Va_VertexEffect*>(new VaVertexFlexEffect(w.weight))
                                          : new VaVertexFlex2Effect(w.weight, flexBody->id());
            // Vertex numbers in the records start at 1 and coordinates at 0.
            m_made.push_back({w.vertex - 1, std::unique_ptr<Va_VertexEffect>(effect)});
        }
    }
    for (const VaMDBlendVEffects* blend : vertices.blendEffects) {
        if (blend == nullptr) continue;
        const VaMDSliderGroup* group = VaMDFindSliderGroup(data.sliderGroups, blend->sliderGroup);
        if (group == nullptr) {
            VtError(VtStr("A BLEND effect specifies a slider group, \"") + blend->sliderGroup +
                    "\", that does not exist.");
            return false;
        }
        // Positions count from 0: a group of three sliders accepts 0, 1 and 2.
        if (blend->sliderPosition < 0 || blend->sliderPosition >= group->sliders.count()) {
            VtErrorf("A BLEND effect specifies a slider position (%d) that does not exist in "
                     "slider group \"%s\".",
                     blend->sliderPosition, blend->sliderGroup.c_str());
            return false;
        }
        // The record gives the slider by position, but the effect stores its name, so the position
        // is resolved once here for all vectors of the record.
        const VtStr& slider = group->sliders[blend->sliderPosition];
        for (const VaMDBlendVEffects::Vector& v : blend->vectors) {
            auto* effect = new VaVertexBlendEffect();
            effect->vector = VtPoint{v.x, v.y, v.z};
            effect->sliderGroup = blend->sliderGroup;
            effect->slider = slider;
            m_made.push_back({v.vertex - 1, std::unique_ptr<Va_VertexEffect>(effect)});
        }
    }
    // Group by coordinate, keeping the order of making within each.
    const int count = vertices.coordinates.count();
    // A counting sort. With three coordinates and effects made for 2, 0, 2, the counts are {0, 1,
    // 0, 2} and the running sums {0, 1, 1, 3}: coordinate 0 has slot 0, coordinate 1 has none,
    // coordinate 2 has slots 1 and 2. Each count goes one place to the right so that the sums
    // become starting positions. The coordinates index the array directly, which is why
    // convertible checks effect vertices beforehand.
    m_first.assign(static_cast<size_t>(count) + 1, 0);
    for (const Made& made : m_made) ++m_first[static_cast<size_t>(made.coordinate) + 1];
    // Must run upwards, as each sum builds on the one before it.
    for (int c = 0; c < count; ++c) m_first[c + 1] += m_first[c];
    m_effects.assign(m_made.size(), nullptr);
    // A moving copy of the starts, {0, 1, 1} in the example. Advancing m_first itself would lose
    // the ranges that makeVertex needs.
    std::vector<int> next(m_first.begin(), m_first.end() - 1);
    for (const Made& made : m_made) m_effects[next[made.coordinate]++] = made.effect.get();
    return true;
}

void CoordinateEffects::makeVertex(const VaMDVertices& vertices, int index, VaVertex& vertex) const
{
    const int c = index - 1;
    vertex.setPosition(vertices.coordinates[c]);
    // Without a grouping the vertex gets its position and no effects.
    if (m_first.empty()) return;
    const int first = m_first[c];
    const int count = m_first[c + 1] - first;
    if (count == 0) return;
    // One block for the vertex's effect pointers, then a clone in each slot.
    vertex.effects.resize(count);
    // Clones are needed because several element vertices can share a coordinate, and because the
    // model keeps its elements after these templates are gone.
    for (int e = 0; e < count; ++e) vertex.effects[e] = m_effects[first + e]->clone();
}

// out := the vertices of one element (its indices k of list).
template <typename Index>
void elementVertices(const VaMDIndexList<Index>& list, int k, const VaMDVertices& vertices,
                     const CoordinateEffects& effects, VtDArray<VaVertex>& out)
{
    out.resize(list.elementSize(k));
    for (int i = 0; i < list.elementSize(k); ++i) {
        const Index& index = list.at(k, i);
        int vertex = 0;
        // Decided at compile time: a plain int has no member vertex, so the other branch would not
        // compile for untextured lists.
        if constexpr (std::is_same_v<Index, int>)
            vertex = index;
        else
            vertex = index.vertex;
        effects.makeVertex(vertices, vertex, out[i]);
    }
}

VtDArray<VaTextureCoords> elementTextureCoordinates(const VaMDIndexList<VaMDTVertexIndex>& list,
                                                    int k, const VaMDGeometry& geometry)
{
    // Pair i belongs to vertex i of the same element, in the order elementVertices uses.
    // Texture-coordinate indices start at 1, hence the subtraction; convertible has checked their
    // range.
    VtDArray<VaTextureCoords> out(list.elementSize(k));
    for (int i = 0; i < list.elementSize(k); ++i)
        out[i] = geometry.textureCoordinates[list.at(k, i).textureCoordinate - 1];
    return out;
}

// Drops repeated positions (pairs kept in step), warning when any went.
void removeDuplicatePositions(VtDArray<VaVertex>& vertices, VtDArray<VaTextureCoords>* pairs)
{
    if (VaRemoveDuplicateVertices(vertices, pairs))
        VtWarning("Duplicate vertex coordinates in polygon removed.");
}

// What the checks after reading test, for model data that reached the conversion by
// another route: a vertex set for elements, vertex indices within it, texture-coordinate
// indices within the geometry's pairs, effect vertices within the set.
bool convertible(const VaMDGeometry& geometry, const VaMDVertices* vertices,
                 const VtDArray<VaMDVertices*>& sets)
{
    // Elements cannot be built without a vertex set. If a set was named but not found, the message
    // is left to checkVertices; the result is false either way.
    if (geometry.hasElements() && vertices == nullptr) {
        if (geometry.verticesName.isNull())
            VtError("GEOMETRY contains non-bone elements but has no VERTICES section.");
        else
            geometry.checkVertices(sets, VtDefaultStatus);
        return false;
    }
    // A geometry with only bones needs no vertex set, as bones carry their own points.
    if (vertices == nullptr) return true;
    if (!geometry.checkVertices(sets, VtDefaultStatus)) return false;
    const int pairs = geometry.textureCoordinates.count();
    for (VtDLListReadCursor c(geometry.materialGroups); c.node != nullptr; c.next()) {
        // Only these two lists carry texture-coordinate indices; the other elements have vertex
        // indices alone.
        for (const VaMDIndexList<VaMDTVertexIndex>* list :
             {&groupAt(c)->texturedPolygons, &groupAt(c)->texturedTriangleStrips}) {
            for (const VaMDTVertexIndex& index : list->indices) {
                // With four pairs, 1 to 4 pass while 0 and 5 fail; with no pairs every index
                // fails. elementTextureCoordinates indexes without a test of its own and relies on
                // this.
                if (index.textureCoordinate < 1 || index.textureCoordinate > pairs) {
                    VtError("Invalid texture coordinate index.");
                    return false;
                }
            }
        }
    }
    return VaMDCheckEffectVertices(*vertices, VtDefaultStatus);
}

// The elements of one material group on body with material.
void addGroupElements(VaGraphicModel& model, const VaMDMaterialGroup& group,
                      const VaMDGeometry& geometry, const VaMDVertices* vertices,
                      const CoordinateEffects& effects, int bodyId, int materialId,
                      bool withBones)
{
    if (withBones) {
        for (const VaMDBone& b : group.bones) {
            VaBone bone;
            bone.bodyId = bodyId;
            bone.materialId = materialId;
            bone.first = b.points[0];
            bone.second = b.points[1];
            model.addBone(bone);
        }
    }
    // Placed after the bones so that a geometry without a vertex set still gets them.
    if (vertices == nullptr) return;
    // Each element is built on the heap and handed to the model, which keeps it.
    for (int k = 0; k < group.polygons.elementCount(); ++k) {
        // Held by a unique_ptr so that the continue below frees a degenerate polygon; release
        // passes ownership to the model only when it is kept.
        auto polygon = std::make_unique<VaPolygon>();
        elementVertices(group.polygons, k, *vertices, effects, polygon->vertices);
        removeDuplicatePositions(polygon->vertices, nullptr);
        // Tested after duplicates are gone: a quadrilateral reduced to three vertices stays as a
        // triangle, one reduced to two is dropped.
        if (polygon->vertices.count() <= 2) {
            VtWarning("Degenerate polygon removed");
            continue;
        }
        polygon->materialId = materialId;
        polygon->setBodyId(bodyId);
        // Read after the removal, since the count in the index list may be larger.
        polygon->vertexCount = polygon->vertices.count();
        model.adoptPolygon(bodyId, polygon.release());
    }
    for (int k = 0; k < group.texturedPolygons.elementCount(); ++k) {
        auto polygon = std::make_unique<VaTexturedPolygon>();
        elementVertices(group.texturedPolygons, k, *vertices, effects, polygon->vertices);
        VtDArray<VaTextureCoords> pairs =
            elementTextureCoordinates(group.texturedPolygons, k, geometry);
        // The pairs go through the same removal, so pair i still belongs to vertex i when they are
        // set on the polygon below.
        removeDuplicatePositions(polygon->vertices, &pairs);
        if (polygon->vertices.count() <= 2) {
            VtWarning("Degenerate polygon removed.");
            continue;
        }
        polygon->materialId = materialId;
        polygon->setBodyId(bodyId);
        polygon->vertexCount = polygon->vertices.count();
        polygon->setTextureCoords(pairs);
        model.adoptTexturedPolygon(bodyId, polygon.release());
    }
    for (int k = 0; k < group.triangleStrips.elementCount(); ++k) {
        // Strips skip the removal of duplicates. Neighbouring triangles of a strip share vertices,
        // so dropping one would change the triangles after it. No strip is rejected, so the mesh
        // goes to the model without a guard.
        auto* mesh = new VaTriangleMesh();
        mesh->materialId = materialId;
        mesh->setBodyId(bodyId);
        elementVertices(group.triangleStrips, k, *vertices, effects, mesh->vertices);
        // One flag per vertex, all 0, so the vertices must be filled first.
        mesh->swapFlags.assign(mesh->vertices.count(), 0);
        model.adoptTriangleMesh(bodyId, mesh);
    }
    for (int k = 0; k < group.texturedTriangleStrips.elementCount(); ++k) {
        auto* mesh = new VaTexturedTriangleMesh();
        mesh->materialId = materialId;
        mesh->setBodyId(bodyId);
        elementVertices(group.texturedTriangleStrips, k, *vertices, effects, mesh->vertices);
        mesh->swapFlags.assign(mesh->vertices.count(), 0);
        // No vertices were removed, so the pairs match the vertices just as the index list gives
        // them.
        mesh->setTextureCoords(
            elementTextureCoordinates(group.texturedTriangleStrips, k, geometry));
        model.adoptTexturedTriangleMesh(bodyId, mesh);
    }
    for (int k = 0; k < group.lines.elementCount(); ++k) {
        auto line = std::make_unique<VaLine>();
        elementVertices(group.lines, k, *vertices, effects, line->vertices);
        removeDuplicatePositions(line->vertices, nullptr);
        // A line needs two distinct points, where polygons need three.
        if (line->vertices.count() <= 1) {
            VtWarning("Degenerate line removed.");
            continue;
        }
        line->materialId = materialId;
        line->setBodyId(bodyId);
        line->vertexCount = line->vertices.count();
        model.adoptLine(bodyId, line.release());
    }
}

// One GEOMETRY record; false after the error that ends the geometry step.
bool convertGeometry(const VaModelData& data, VaGraphicModel& model, const VaMDGeometry& geometry,
                 bool withBones, const VaMDNameMap* renames)
{
    // The body must already be in the model. A null name skips the lookup and ends in the same
    // error as an unknown one.
    const VaBody* body =
        geometry.bodyName.isNull() ? nullptr : model.findBody(geometry.bodyName.c_str());
    if (body == nullptr) {
        VtError(VtStr("GEOMETRY section specifies a body, \"") + geometry.bodyName +
                "\", that does not exist.");
        return false;
    }
    const VaMDVertices* vertices = geometry.findVertexSet(data.vertexSets);
    // Must come before build and the element loops, which use the indices without checking them.
    if (!convertible(geometry, vertices, data.vertexSets)) return false;
    // Built once for the geometry and shared by all its material groups, since they draw on the
    // same vertex set and body.
    CoordinateEffects effects;
    if (vertices != nullptr && !effects.build(data, *vertices, *body, model)) return false;
    for (VtDLListReadCursor c(geometry.materialGroups); c.node != nullptr; c.next()) {
        const VaMDMaterialGroup& group = *groupAt(c);
        VtStr name = group.material;
        bool renamed = false;
        if (renames != nullptr && !name.isNull()) {
            // One lookup only, with no chaining: if A maps to B and B to C, a group with material
            // A gets B.
            const auto found = renames->find(name);
            if (found != renames->end()) {
                name = found->second;
                renamed = true;
            }
        }
        const VaMaterial* material = name.isNull() ? nullptr : model.findMaterialByName(name.c_str());
        // Ends the whole record, but elements of the groups before this one are already in the
        // model and stay there.
        if (material == nullptr) {
            VtStr message = VtStr("MATERIAL_GROUP specifies a material, \"") + name + "\"";
            if (renamed) message = message + " (renamed from \"" + group.material + "\")";
            VtError(message + ", that does not exist.");
            return false;
        }
        addGroupElements(model, group, geometry, vertices, effects, body->id(), material->id,
                         withBones);
    }
    return true;
}

}  // namespace

void VaModelData::toGraphicModel(VaGraphicModel& model) const
{
    // Bodies and materials go in first because the geometry step finds both by name in the model.
    bodiesToGraphicModel(model);
    geometryToGraphicModel(model, true, nullptr);
}

void VaModelData::bodiesToGraphicModel(VaGraphicModel& model) const
{
    model.combineVertexNormals = combineVertexNormals;
    model.setSliderGroups(sliderGroups);
    addMaterialsToGraphicModel(model, true, false);
    addBodiesTo(model);
}

void VaModelData::addBodiesTo(VaGraphicModel& model) const
{
    // Added before the records, so the root is in place when they are inserted.
    model.addRootBody();
    // The number for the next record without an id. Records with no id, id 7 and no id get 1, 7
    // and 8.
    int id = 1;
    for (const VaMDBody* record : bodies) {
        if (record == nullptr) continue;
        if (record->hasId) id = record->id;
        int parentId = 0;
        // GLOBAL gives parent 0 without a lookup. A null name does not count as GLOBAL; it falls
        // into the error below.
        if (record->parentName.isNull() || record->parentName.compareNoCase("GLOBAL") != 0) {
            // Searches the bodies inserted so far, so a parent's record must come before those of
            // its children.
            const VaBody* parent =
                record->parentName.isNull() ? nullptr : model.findBody(record->parentName.c_str());
            if (parent == nullptr || parent->id() == -1) {
                VtError(VtStr("Body \"") + record->name + "\" specifies a parent body, \"" +
                        record->parentName + "\", that does not exist.");
                return;
            }
            parentId = parent->id();
        }
        VaBody body;
        body.setId(id);
        body.setParentId(parentId);
        body.setName(record->name);
        body.setCoordinateSystem(record->coordinateSystem());
        // insertBody refuses an id outside 0 .. kMaxBodyId or one already taken.
        if (model.insertBody(body) == nullptr) return;
        // Reached only after a successful insertion, so skipped null records use up no number.
        ++id;
    }
}

void VaModelData::geometryToGraphicModel(VaGraphicModel& model, bool withBones,
                                         const VaMDNameMap* renames) const
{
    const VaMDNameMap* map = renames;
    VaMDNameMap copy;
    // Lookups go to this copy, not to the caller's map. A null map stays null and means no
    // renaming.
    if (renames != nullptr) {
        copy = *renames;
        map = &copy;
    }
    for (const VaMDGeometry* geometry : geometries) {
        if (geometry == nullptr) continue;
        // The first failing record ends the loop, but with break, so the body lists are still
        // trimmed for what was added.
        if (!convertGeometry(*this, model, *geometry, withBones, map)) break;
    }
    model.trimBodyLists();
}

VtStr VaModelData::findEqualMaterialName(const VaMDMaterial& material, bool compareTextures) const
{
    // Both sides are compared in converted form, so the records go through toMaterial first. These
    // objects are temporary: the unique_ptr frees this one and deleteAll the list.
    std::unique_ptr<VaMaterial> wanted(material.toMaterial());
    VtList<VaMaterial*> converted;
    for (const VaMDMaterial* record : materials)
        if (record != nullptr) converted.append(record->toMaterial());
    const VaMaterial* equal = VaFindEqualMaterial(converted, *wanted, compareTextures);
    // The name must be taken before deleteAll destroys the material it is read from. With no equal
    // material the result is a null string.
    const VtStr name = equal != nullptr ? equal->name : VtStr();
    converted.deleteAll();
    return name;
}
