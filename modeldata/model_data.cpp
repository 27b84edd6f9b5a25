/*
 * Manages the record collections of a model data: copying, deleting, finding, renaming and
 * visiting them, and moving materials to and from a graphic model. The arrays own the records
 * behind their pointers and are filled with copies. A slot may be null, so loops that look into a
 * record test for that first. Records refer to one another by name, so a lookup is a linear search
 * and a rename has to rewrite the references along with the record. Both material destinations
 * share one template, which is handed the destination's lookup and add steps.
 */
#include "modeldata/model_data.h"

#include "model/model_utilities.h"

#include <string>

namespace {

template <typename T>
void deleteAll(VtDArray<T*>& records)
{
    for (T* record : records) delete record;
    records.resize(0);
}

// The old pointers in the target are overwritten, not deleted, so it must have been emptied first.
// Null slots are carried over, which keeps every record at its index.
template <typename T>
void copyAll(VtDArray<T*>& to, const VtDArray<T*>& from)
{
    to.resize(from.count());
    for (int i = 0; i < from.count(); ++i) to[i] = from[i] ? new T(*from[i]) : nullptr;
}

// The record is allocated on its own, so the returned pointer stays good when the array grows. The
// array owns it; callers must not delete it.
template <typename T>
T* appendCopy(VtDArray<T*>& records, const T& record)
{
    T* copy = new T(record);
    records.append(copy);
    return copy;
}

// Deletes the records that match, closing the gaps in order.
template <typename T, typename Match>
void removeWhere(VtDArray<T*>& records, Match match)
{
    // kept is the next slot to fill and never passes i, so a survivor only moves down. With a, b,
    // c and b matching, c goes from slot 2 to slot 1, and the resize to 2 cuts off the leftover
    // pointer. Null slots count as survivors.
    int kept = 0;
    for (int i = 0; i < records.count(); ++i) {
        if (records[i] != nullptr && match(*records[i]))
            delete records[i];
        else
            records[kept++] = records[i];
    }
    records.resize(kept);
}

// action(element) for every element of a list, in order.
template <typename T>
void forEachItem(const VtList<T>& list, const auto& action)
{
    // data() gives the address of the stored element, so for a list of pointers T is the pointer
    // type and action receives the pointer itself.
    for (VtDLListReadCursor c(list); c.node != nullptr; c.next())
        action(*static_cast<T*>(c.data()));
}

// name through the map; a name that is not a key (or is null) stays.
VtStr mapped(const VaMDNameMap& map, const VtStr& name)
{
    if (name.isNull()) return name;
    // One lookup, not a chain: with a -> b and b -> c, a becomes b. This lets a map swap two
    // names.
    const auto found = map.find(name);
    return found == map.end() ? name : found->second;
}

// The material rules shared by both destinations: exists(name) tells whether the
// destination has a material of that name, add(record, name) adds one.
template <typename Exists, typename Add>
VaMDNameMap addMaterialsTo(const VtDArray<VaMDMaterial*>& materials, bool includeBoneMaterial,
                           bool reuseExisting, Exists exists, Add add)
{
    VaMDNameMap renamed;
    for (const VaMDMaterial* material : materials) {
        if (material == nullptr) continue;
        const VtStr& name = material->name;
        const bool isBone = name == VaBoneMaterialName();
        // The bone material is never renamed: in either mode it is added under its own name or
        // left out.
        if (isBone && (!includeBoneMaterial || exists(name))) continue;
        VtStr candidate = name;
        if (reuseExisting) {
            if (exists(name)) continue;
        } else {
            // exists is asked afresh for every record, so in mergeMaterials a record added earlier
            // in this loop also counts as taken.
            for (int n = 2; exists(candidate); ++n)
                candidate = candidate + "_" + std::to_string(n).c_str();
            // When several source records share a name, the map keeps the first new name, since a
            // reference by name could not tell them apart.
            if (candidate != name && renamed.find(name) == renamed.end())
                renamed[name] = candidate;
        }
        add(*material, candidate);
    }
    return renamed;
}

}  // namespace

// The members already have their in-class initial values here, so the assignment starts from empty
// arrays.
VaModelData::VaModelData(const VaModelData& other)
{
    *this = other;
}

VaModelData& VaModelData::operator=(const VaModelData& other)
{
    // Without this test deleteRecords would destroy the very records that are about to be copied.
    if (this == &other) return *this;
    // This has to come before the assignments below, because it also clears both unit names.
    deleteRecords();
    bodiesExternal = other.bodiesExternal;
    materialsExternal = other.materialsExternal;
    combineVertexNormals = other.combineVertexNormals;
    lengthUnit = other.lengthUnit;
    lengthScale = other.lengthScale;
    angleUnit = other.angleUnit;
    angleScale = other.angleScale;
    copyAll(bodies, other.bodies);
    copyAll(sliderGroups, other.sliderGroups);
    copyAll(materials, other.materials);
    copyAll(vertexSets, other.vertexSets);
    copyAll(geometries, other.geometries);
    copyAll(includes, other.includes);
    return *this;
}

VaModelData::~VaModelData()
{
    deleteRecords();
}

void VaModelData::deleteRecords()
{
    lengthUnit.clear();
    angleUnit.clear();
    deleteAll(bodies);
    deleteAll(sliderGroups);
    deleteAll(materials);
    deleteAll(vertexSets);
    deleteAll(geometries);
    deleteAll(includes);
}

void VaModelData::clearIncludes()
{
    deleteAll(includes);
}

void VaModelData::clearGeometry()
{
    deleteAll(geometries);
    deleteAll(vertexSets);
}

void VaModelData::removeVertices(const VtStr& name)
{
    removeWhere(vertexSets, [&](const VaMDVertices& v) { return v.name == name; });
}

void VaModelData::removeGeometries(const VtStr& bodyName)
{
    removeWhere(geometries, [&](const VaMDGeometry& g) { return g.bodyName == bodyName; });
}

VaMDBody* VaModelData::addBody(const VaMDBody& body)
{
    return appendCopy(bodies, body);
}

void VaModelData::addSliderGroup(const VaMDSliderGroup& group)
{
    appendCopy(sliderGroups, group);
}

VaMDMaterial* VaModelData::addMaterial(const VaMDMaterial& material)
{
    return appendCopy(materials, material);
}

VaMDVertices* VaModelData::addVertices(const VaMDVertices& vertices)
{
    return appendCopy(vertexSets, vertices);
}

VaMDGeometry* VaModelData::addGeometry(const VaMDGeometry& geometry)
{
    return appendCopy(geometries, geometry);
}

void VaModelData::addInclude(const VaMDInclude& include)
{
    appendCopy(includes, include);
}

void VaModelData::setSliderGroups(const VtDArray<VaMDSliderGroup>& groups)
{
    // groups holds records by value, apart from the stored ones, so deleting first leaves the
    // input intact.
    deleteAll(sliderGroups);
    for (const VaMDSliderGroup& group : groups) addSliderGroup(group);
}

VaMDBody* VaModelData::findBody(const VtStr& name) const
{
    for (VaMDBody* body : bodies)
        if (body != nullptr && body->name == name) return body;
    return nullptr;
}

VaMDBody* VaModelData::findBodyById(int id, int* position) const
{
    for (int i = 0; i < bodies.count(); ++i) {
        if (bodies[i] != nullptr && bodies[i]->hasId && bodies[i]->id == id) {
            // Written only on a match; when the result is null the caller's variable keeps its old
            // value.
            if (position != nullptr) *position = i;
            return bodies[i];
        }
    }
    return nullptr;
}

VaMDMaterial* VaModelData::findMaterial(const VtStr& name) const
{
    for (VaMDMaterial* material : materials)
        if (material != nullptr && material->name == name) return material;
    return nullptr;
}

VaMDVertices* VaModelData::findVertices(const VtStr& name) const
{
    for (VaMDVertices* vertices : vertexSets)
        if (vertices != nullptr && !vertices->name.isNull() && vertices->name == name)
            return vertices;
    return nullptr;
}

int VaModelData::maxBodyId() const
{
    // Starting at 0 means negative ids never show: ids -5 and -2 give 0.
    int highest = 0;
    for (const VaMDBody* body : bodies)
        if (body != nullptr && body->hasId && body->id > highest) highest = body->id;
    return highest;
}

void VaModelData::childBodies(const VtStr& name, VtList<VaMDBody*>& out) const
{
    // out is not cleared first, so the matches follow whatever the caller's list already holds.
    for (VaMDBody* body : bodies)
        if (body != nullptr && body->parentName == name) out.append(body);
}

void VaModelData::geometriesOfBody(const VtStr& name, VtList<VaMDGeometry*>& out) const
{
    // A geometry without a body name is left out whatever name is. The pointers in out still
    // belong to the model data and are good only while those records exist.
    for (VaMDGeometry* geometry : geometries)
        if (geometry != nullptr && !geometry->bodyName.isNull() && geometry->bodyName == name)
            out.append(geometry);
}

bool VaModelData::isEmptyOfRecords() const
{
    return bodies.isEmpty() && sliderGroups.isEmpty() && materials.isEmpty() &&
           vertexSets.isEmpty() && geometries.isEmpty();
}

bool VaModelData::isEmpty() const
{
    return isEmptyOfRecords() && includes.isEmpty();
}

VtStr VaModelData::uniqueVerticesName(const VtStr& base) const
{
    // Every candidate is built from the base, never through a format buffer that could cut
    // long names to one text.
    VtStr candidate = base;
    // With hand and hand2 taken the result is hand3. The name is not reserved, so a caller needing
    // two names must add the first set before asking for the second.
    for (int n = 2; findVertices(candidate) != nullptr; ++n)
        candidate = base + std::to_string(n).c_str();
    return candidate;
}

void VaModelData::renameMaterial(const VtStr& oldName, const VtStr& newName)
{
    // newName is not compared with the other materials; if one already has it, findMaterial
    // returns whichever comes first in the array.
    for (VaMDMaterial* material : materials)
        if (material != nullptr && material->name == oldName) material->name = newName;
    for (VaMDGeometry* geometry : geometries)
        if (geometry != nullptr) geometry->renameMaterial(oldName, newName);
}

void VaModelData::renameBodies(const VaMDNameMap& map)
{
    // Each name is mapped once and on its own, so the order of parents and children in the array
    // does not matter.
    for (VaMDBody* body : bodies) {
        if (body == nullptr) continue;
        body->name = mapped(map, body->name);
        body->parentName = mapped(map, body->parentName);
    }
    for (VaMDGeometry* geometry : geometries) {
        if (geometry == nullptr) continue;
        geometry->bodyName = mapped(map, geometry->bodyName);
        if (!geometry->verticesName.isNull())
            geometry->verticesName = geometry->bodyName + kVerticesSuffix;
    }
    for (VaMDVertices* vertices : vertexSets) {
        if (vertices == nullptr) continue;
        // Only a set named after its body is renamed with it.
        if (vertices->name.endsWith(kVerticesSuffix)) {
            // With hand -> palm, "hand_vertices" is cut to "hand", mapped to "palm" and becomes
            // "palm_vertices". A body that is not in the map gets the same set name back.
            const VtStr body = VtStrDropLast(vertices->name, kVerticesSuffixLength);
            vertices->name = mapped(map, body) + kVerticesSuffix;
        }
        forEachItem(vertices->flexEffects,
                    [&](VaMDFlexVEffects* flex) { flex->body = mapped(map, flex->body); });
    }
}

VtDArray<VtStr> VaModelData::usedMaterialNames() const
{
    VtDArray<VtStr> names;
    for (const VaMDGeometry* geometry : geometries) {
        if (geometry == nullptr) continue;
        forEachItem(geometry->materialGroups,
                    [&](const VaMDMaterialGroup* group) { names.addUnique(group->material); });
    }
    return names;
}

void VaModelData::removeUnusedMaterials()
{
    // Only the geometries held here count, so a material that just an unresolved include uses is
    // deleted too.
    const VtDArray<VtStr> used = usedMaterialNames();
    removeWhere(materials, [&](const VaMDMaterial& material) {
        for (const VtStr& name : used)
            if (name == material.name) return false;
        return true;
    });
}

void VaModelData::forEachBodyGeometry(VaMDBodyVisitor<VaMDGeometry>& visitor) const
{
    for (VaMDBody* body : bodies) {
        if (body == nullptr) continue;
        // The list is complete before the first visit, so a geometry the visitor adds for this
        // body is not visited in this round. The bodies array itself is being walked, so the
        // visitor must not add or delete bodies.
        VtList<VaMDGeometry*> own;
        geometriesOfBody(body->name, own);
        forEachItem(own, [&](VaMDGeometry* geometry) { visitor.visit(*body, *geometry); });
    }
}

void VaModelData::forEachBodyVertexSet(VaMDBodyVisitor<VaMDVertices>& visitor) const
{
    for (VaMDBody* body : bodies) {
        if (body == nullptr) continue;
        VtList<VaMDGeometry*> own;
        geometriesOfBody(body->name, own);
        forEachItem(own, [&](VaMDGeometry* geometry) {
            if (geometry->verticesName.isNull()) return;
            // A set named by two geometries is visited once for each, which matters to a visitor
            // that changes coordinates. A name without a set is passed over.
            if (VaMDVertices* vertices = findVertices(geometry->verticesName))
                visitor.visit(*body, *vertices);
        });
    }
}

void VaModelData::forEachBodyMaterialGroup(VaMDBodyVisitor<VaMDMaterialGroup>& visitor) const
{
    for (VaMDBody* body : bodies) {
        if (body == nullptr) continue;
        // Geometries are reached through their body here, so the groups of a geometry whose body
        // has no record are not visited.
        VtList<VaMDGeometry*> own;
        geometriesOfBody(body->name, own);
        forEachItem(own, [&](VaMDGeometry* geometry) {
            forEachItem(geometry->materialGroups,
                        [&](VaMDMaterialGroup* group) { visitor.visit(*body, *group); });
        });
    }
}

VaMDNameMap VaModelData::addMaterialsToGraphicModel(VaGraphicModel& model,
                                                    bool includeBoneMaterial,
                                                    bool reuseExisting) const
{
    return addMaterialsTo(
        materials, includeBoneMaterial, reuseExisting,
        [&](const VtStr& name) { return model.findMaterialByName(name.c_str()) != nullptr; },
        [&](const VaMDMaterial& record, const VtStr& name) {
            VaMaterial* material = record.toMaterial();
            // The id is asked for inside the loop because each added material may use up the one
            // found before. The object from toMaterial is owned here and deleted after the add.
            material->id = model.firstFreeMaterialId();
            material->name = name;
            model.addMaterial(*material);
            delete material;
        });
}

VaMDNameMap VaModelData::mergeMaterials(const VaModelData& source, bool includeBoneMaterial,
                                        bool reuseExisting)
{
    return addMaterialsTo(
        source.materials, includeBoneMaterial, reuseExisting,
        [&](const VtStr& name) { return findMaterial(name) != nullptr; },
        [&](const VaMDMaterial& record, const VtStr& name) {
            // The record goes through a graphic material and back instead of being copied
            // directly, so it takes on whatever that conversion changes. The name is set last
            // because fromMaterial fills the record and the chosen name may differ from the
            // source's.
            VaMaterial* material = record.toMaterial();
            VaMDMaterial converted;
            converted.fromMaterial(*material);
            delete material;
            converted.name = name;
            addMaterial(converted);
        });
}

VaMDMaterial* VaModelData::addMaterialFromGraphic(const VaMaterial& material)
{
    VaMDMaterial record;
    record.fromMaterial(material);
    return addMaterial(record);
}

void VaModelData::materialsFromGraphicModel(const VaGraphicModel& model)
{
    // Names are not compared, so two materials of one name give two records.
    forEachItem(model.materials, [&](const VaMaterial* material) {
        if (material != nullptr) addMaterialFromGraphic(*material);
    });
}

void VaModelData::appendTextureNames(VtDArray<VtStr>& names) const
{
    for (const VaMDMaterial* material : materials) {
        if (material == nullptr) continue;
        // Textures of other types are skipped. A name used by several materials is appended each
        // time, and names is not cleared first.
        for (const VaMDTexture& texture : material->textures)
            if (texture.type >= 0 && texture.type <= 2) names.append(texture.name);
    }
}

VaMDSliderGroup* VaMDFindSliderGroup(const VtDArray<VaMDSliderGroup*>& groups, const VtStr& name)
{
    for (VaMDSliderGroup* group : groups)
        if (group != nullptr && group->name == name) return group;
    return nullptr;
}
