// Graphic model to model data: the bodies in tree order, the materials, then per body one
// vertex set of its element vertices and one geometry record of its elements grouped by
// material, so that a graphic model can be written as a version-2 file.

#include "modeldata/model_data_export.h"

#include "math/rotation.h"
#include "modeldata/model_data.h"
#include "toolkit/check.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace {

// action(element) for every element of a body list, in order.
template <typename T, typename Action>
void forEach(const VaBodyElementList<T>& list, Action action)
{
    // Null entries are skipped here, so the actions can take a reference and need no test of their
    // own.
    for (const T* element : list)
        if (element != nullptr) action(*element);
}

// action(materialId) for every element the conversion writes, in the order in which its
// material groups are made: bones, polygons, textured polygons, triangle meshes, textured
// triangle meshes, lines.
template <typename Action>
void forEachElementMaterial(const VaBody& body, Action action)
{
    // There is one call per element, so an id shared by several elements is passed several times.
    // geometryFromGraphicBody drops the repeats, while materialsDefined looks each one up.
    forEach(body.bones, [&](const VaBone& e) { action(e.materialId); });
    forEach(body.polygons, [&](const VaPolygon& e) { action(e.materialId); });
    forEach(body.texturedPolygons, [&](const VaTexturedPolygon& e) { action(e.materialId); });
    forEach(body.triangleMeshes, [&](const VaTriangleMesh& e) { action(e.materialId); });
    forEach(body.texturedTriangleMeshes,
            [&](const VaTexturedTriangleMesh& e) { action(e.materialId); });
    forEach(body.lines, [&](const VaLine& e) { action(e.materialId); });
}

// Bones are asked for separately because they are written as pairs of numbers and need no
// vertices. A body with bones alone therefore gets a geometry record but no vertex set and no
// builder.
bool hasElements(const VaBody& body)
{
    return body.hasGeometry() || body.bones.usedCount > 0;
}

// An id doubles as the index into model.bodies. An id outside the table and an empty slot both
// give null, so callers need a single test.
const VaBody* bodyWithId(const VaGraphicModel& model, int id)
{
    return id >= 0 && id < model.bodies.count() ? model.bodies[id] : nullptr;
}

// visit(body) for body and its descendants, depth-first pre-order with children in child
// order. visited (indexed by id) marks the bodies met, so a body is visited once even when
// the child links meet it again.
template <typename Visit>
void walkSubtree(const VaBodyObj& top, std::vector<char>& visited, Visit visit)
{
    // An explicit stack takes the place of recursion, so a deep body tree does not use up the call
    // stack.
    std::vector<const VaBodyObj*> pending{&top};
    while (!pending.empty()) {
        const VaBodyObj* body = pending.back();
        pending.pop_back();
        const int id = body->id();
        if (id >= 0 && id < static_cast<int>(visited.size())) {
            // A body is marked when it is popped, not when it is pushed. Two links to one body can
            // put it on the stack twice; the second pop ends here, before its children are pushed
            // again.
            if (visited[id]) continue;
            visited[id] = 1;
        }
        visit(*body);
        // Children are pushed last to first because the stack returns the newest entry. With
        // children A, B, C the pushes are C, B, A, so A comes off next and its whole subtree is
        // finished before B is reached.
        for (int c = body->numChildren() - 1; c >= 0; --c)
            if (body->child(c) != nullptr) pending.push_back(body->child(c));
    }
}

// The bodies written as BODY records: the subtrees of the bodies whose parent is the root.
template <typename Visit>
void walkWrittenBodies(const VaGraphicModel& model, Visit visit)
{
    // One table serves all the starting bodies, so a body that can be reached from two of them is
    // still visited once.
    std::vector<char> visited(static_cast<size_t>(model.bodies.count()), 0);
    for (const VaBody* body : model.bodies)
        if (body != nullptr && body->id() != 0 && body->parentId() == 0)
            walkSubtree(*body, visited, visit);
}

// Every element's material id names a material; false after the message.
bool materialsDefined(const VaGraphicModel& model, const VaBody& body)
{
    // The element walk cannot be stopped midway, so this flag turns the calls after the first
    // undefined id into no-ops. A body thus gives at most one message.
    bool defined = true;
    forEachElementMaterial(body, [&](int id) {
        if (defined && model.findMaterial(id) == nullptr) {
            VtErrorf("Material id %d is not defined.", id);
            defined = false;
        }
    });
    return defined;
}

// What a version-2 file of the model could not hold so that it reads back; false after the
// message on the default status.
bool exportable(const VaGraphicModel& model)
{
    // The key is the name as the file will hold it, because records refer to bodies by that name.
    // "left arm" and "left_arm" both become "left_arm" and clash, although they differ in the
    // model. The mapped body supplies the original name for the message.
    std::map<VtStr, const VaBody*> names;
    for (const VaBody* body : model.bodies) {
        if (body == nullptr || body->id() == 0) continue;
        const auto [found, added] = names.emplace(VaMDUnderscoreName(body->name()), body);
        if (!added) {
            VtErrorf("Bodies \"%s\" and \"%s\" have the same name in a version-2 file.",
                     found->second->name().c_str(), body->name().c_str());
            return false;
        }
    }
    // Marks the bodies that will get a BODY record, found with the same starting rule and walk
    // that the conversion uses.
    std::vector<char> written(static_cast<size_t>(model.bodies.count()), 0);
    walkWrittenBodies(model, [&](const VaBodyObj& body) {
        if (body.id() >= 0 && body.id() < model.bodies.count()) written[body.id()] = 1;
    });
    // fromGraphicModel makes vertex sets and geometries from the whole body table, not from the
    // tree. A body outside the tree would leave a geometry naming a body without a BODY record,
    // which checkGeometries refuses on reading.
    for (const VaBody* body : model.bodies) {
        if (body == nullptr || body->id() == 0 || written[body->id()]) continue;
        VtErrorf("Body %d is not below the root body.", body->id());
        return false;
    }
    // The root gets no BODY record; its children just name "GLOBAL" as their parent. Geometry of
    // the root would have no body to refer to.
    if (const VaBody* root = bodyWithId(model, 0); root != nullptr && hasElements(*root)) {
        VtError("The root body has elements, which a version-2 file cannot hold.");
        return false;
    }
    // Material groups refer to a material by name, and readEntry refuses a second material of the
    // same name, so two ids must not share one. Materials without a name are left out of this
    // comparison.
    std::map<VtStr, int> materialNames;
    for (VtDLListReadCursor c(model.materials); c.node != nullptr; c.next()) {
        const VaMaterial* material = *static_cast<VaMaterial**>(c.data());
        if (material == nullptr || material->name.isNull()) continue;
        const auto [found, added] = materialNames.emplace(material->name, material->id);
        if (!added) {
            VtErrorf("Materials %d and %d have the same name \"%s\".", found->second,
                     material->id, material->name.c_str());
            return false;
        }
    }
    // geometryFromGraphicBody turns each id into a material name, and an id without a material
    // would leave its group unnamed. Testing this before the conversion starts keeps a refused
    // model from being half converted.
    for (const VaBody* body : model.bodies)
        if (body != nullptr && !materialsDefined(model, *body)) return false;
    return true;
}

// The texture-coordinate pairs of one geometry record, each distinct pair once in order of
// first use.
class TexturePairs
{
public:
    // The 1-based number of the pair, added when new.
    int number(const VaTextureCoords& pair)
    {
        // The proposed number is used only if the pair is new; otherwise emplace keeps the entry
        // already there. The pairs (0,0), (1,0), (0,0) get the numbers 1, 2, 1, and two pairs are
        // stored. Floats are compared exactly, so nearly equal pairs stay separate.
        const auto [found, added] =
            m_numbers.emplace(std::make_pair(pair.s, pair.t), pairs.count() + 1);
        if (added) pairs.append(pair);
        return found->second;
    }

    // The pair with number n is at index n - 1. Entries must stay in place once added, because the
    // numbers handed out depend on their order.
    VtDArray<VaTextureCoords> pairs;

private:
    std::map<std::pair<float, float>, int> m_numbers;
};

// The pair of a textured polygon's corner; (0, 0) where the polygon has fewer pairs, as the
// version-1 writer puts it.
VaTextureCoords cornerPair(const VaTexturedPolygon& polygon, int i)
{
    return i < polygon.textureCoords.count() ? polygon.textureCoords[i] : VaTextureCoords();
}

// A mesh without texture coordinates gets the default pair for each vertex, so its corners still
// have a valid pair number. Where the array exists, i is not checked against its length: it must
// hold a pair for each vertex of the mesh.
VaTextureCoords meshPair(const VaTexturedTriangleMesh& mesh, int i)
{
    return mesh.textureCoords ? mesh.textureCoords[static_cast<size_t>(i)] : VaTextureCoords();
}

}  // namespace

VtStr VaMDUnderscoreName(const VtStr& name)
{
    VtStr underscored = name;
    // A null name stays null. Only the blank character is replaced, so a name without blanks comes
    // back unchanged. References to bodies must go through this function too, or they would not
    // match the names in the records.
    if (!underscored.isNull()) underscored.replaceAll(" ", "_");
    return underscored;
}

VaMDCoordinates VaMDCoordinatesFromCoordSystem(const VtCoordSystem& frame)
{
    VaMDCoordinates coordinates;
    VtPoint translation;
    frame.getTranslation(translation);
    coordinates.translation[0] = translation.x;
    coordinates.translation[1] = translation.y;
    coordinates.translation[2] = translation.z;
    float rotation[9];
    frame.getRotation(rotation);
    // rotationOrder has not been touched since construction, so the conversion works with the
    // default 3, 2, 1 and the record carries that same order beside its angles.
    VtMatrix3fToEulerAngles(coordinates.rotation, coordinates.rotationOrder, rotation);
    return coordinates;
}

VaVertexSetBuilder::VaVertexSetBuilder(const VaBody& body, bool mergeVertices)
    : m_merge(mergeVertices), m_bodyId(body.id())
{
    const auto addAll = [&](const VtDArray<VaVertex>& vertices) {
        for (const VaVertex& vertex : vertices) addVertex(vertex);
    };
    const auto addTriangles = [&](const VaTriangleMesh& mesh) {
        VaMDTriangleStripWalker walker(mesh);
        int triangle[3];
        // Vertices are added per triangle corner, so one shared by two triangles is visited twice.
        // A mesh walked as two triangles makes six visits: six entries without merging, and one
        // per distinct position with it.
        while (walker.next(triangle))
            for (int corner : triangle) addVertex(mesh.vertices[corner]);
    };
    forEach(body.polygons, [&](const VaPolygon& e) { addAll(e.vertices); });
    forEach(body.texturedPolygons, [&](const VaTexturedPolygon& e) { addAll(e.vertices); });
    forEach(body.triangleMeshes, addTriangles);
    forEach(body.texturedTriangleMeshes, addTriangles);
    forEach(body.lines, [&](const VaLine& e) { addAll(e.vertices); });
}

int VaVertexSetBuilder::addVertex(const VaVertex& vertex)
{
    // The position alone is the key. Two vertices at one place with different effects count as the
    // same vertex when merging, and the effects of the later one are not kept.
    const VtPoint position{vertex.x, vertex.y, vertex.z};
    if (m_merge) {
        const int known = VaMDFindVertexIndex(m_indices, position);
        if (known >= 0) return known;
    }
    const int index = static_cast<int>(m_vertices.size());
    m_vertices.push_back(vertex);
    // emplace does not overwrite, so without merging the map still points at the first copy. After
    // adding positions P, Q, P the vertices have indices 0, 1, 2, and indexOf(P) gives 0.
    m_indices.emplace(position, index);
    return index;
}

// The callers add 1 to get the 1-based number used in the records, which turns the -1 for an
// unknown position into 0.
int VaVertexSetBuilder::indexOf(const VtPoint& position) const
{
    return VaMDFindVertexIndex(m_indices, position);
}

void VaModelData::fromGraphicModel(const VaGraphicModel& model, bool mergeVertices)
{
    // The checks come before the first assignment, so a model that is refused leaves this object
    // as it was. The reason is then on the default status.
    if (!exportable(model)) return;
    combineVertexNormals = model.combineVertexNormals;
    VtDArray<VaMDSliderGroup> groups;
    for (VtDLListReadCursor c(model.sliderGroups); c.node != nullptr; c.next())
        if (const VaMDSliderGroup* group = *static_cast<VaMDSliderGroup**>(c.data()))
            groups.append(*group);
    // The slider groups must be in place before the vertex sets are made, because
    // verticesFromGraphicBody looks up blend effects in this object's groups and not in the
    // model's.
    setSliderGroups(groups);
    lengthUnit = model.lengthUnit;
    lengthScale = model.lengthScale;
    angleUnit = model.angleUnit;
    angleScale = model.angleScale;
    bodiesFromGraphicModel(model);
    materialsFromGraphicModel(model);
    // All vertex sets come before all geometries, both in body order.
    std::vector<std::unique_ptr<VaVertexSetBuilder>> builders(
        static_cast<size_t>(model.bodies.count()));
    // Builders are indexed by body id and outlive both loops below: the vertex set and the
    // geometry of a body must come from the same builder for their vertex numbers to agree. A slot
    // stays null for a body without geometry.
    for (int id = 0; id < model.bodies.count(); ++id)
        if (model.bodies[id] != nullptr && model.bodies[id]->hasGeometry())
            builders[id] = std::make_unique<VaVertexSetBuilder>(*model.bodies[id], mergeVertices);
    for (int id = 0; id < model.bodies.count(); ++id)
        if (builders[id]) verticesFromGraphicBody(model, *model.bodies[id], *builders[id]);
    for (int id = 0; id < model.bodies.count(); ++id)
        if (model.bodies[id] != nullptr && hasElements(*model.bodies[id]))
            geometryFromGraphicBody(model, *model.bodies[id], builders[id].get());
}

// Adds a single body to whatever this object already holds. Only the body's own materials are
// checked, not the model-wide rules of exportable. Slider groups are not taken from the model, so
// blend effects are matched against the groups already here. bodyId must name an existing body.
void VaModelData::fromGraphicModelBody(const VaGraphicModel& model, int bodyId, bool mergeVertices)
{
    const VaBody* body = bodyWithId(model, bodyId);
    MOKAR_CHECK(body != nullptr);
    if (!materialsDefined(model, *body)) return;
    addBodyFromGraphic(model, *body);
    VtList<VaMaterial*> used;
    model.collectBodyMaterials(used, bodyId);
    for (VtDLListReadCursor c(used); c.node != nullptr; c.next()) {
        const VaMaterial& material = **static_cast<VaMaterial**>(c.data());
        // Materials are matched by name, so calls for several bodies that share a material add it
        // once.
        if (findMaterial(material.name) == nullptr) addMaterialFromGraphic(material);
    }
    if (body->hasGeometry()) {
        const VaVertexSetBuilder builder(*body, mergeVertices);
        verticesFromGraphicBody(model, *body, builder);
        geometryFromGraphicBody(model, *body, &builder);
    } else {
        // Unlike fromGraphicModel, this adds a geometry record even for a body that has no
        // elements. No builder is needed, as there are no vertices to number.
        geometryFromGraphicBody(model, *body, nullptr);
    }
}

void VaModelData::bodiesFromGraphicModel(const VaGraphicModel& model)
{
    for (const VaBody* body : model.bodies)
        if (body != nullptr && body->id() != 0 && body->parentId() == 0)
            addBodySubtree(model, *body);
}

void VaModelData::addBodySubtree(const VaGraphicModel& model, const VaBodyObj& body)
{
    std::vector<char> visited(static_cast<size_t>(model.bodies.count()), 0);
    // The walk meets a parent before its children, and the BODY records keep that order. It
    // matters on reading, where addCheckedBody refuses a body whose parent has not been defined
    // yet.
    walkSubtree(body, visited, [&](const VaBodyObj& b) { addBodyFromGraphic(model, b); });
}

void VaModelData::addBodyFromGraphic(const VaGraphicModel& model, const VaBodyObj& body)
{
    VaMDBody record;
    record.name = VaMDUnderscoreName(body.name());
    record.id = body.id();
    record.hasId = true;
    VtCoordSystem frame;
    body.coordinateSystem(frame);
    const VaMDCoordinates coordinates = VaMDCoordinatesFromCoordSystem(frame);
    for (int k = 0; k < 3; ++k) {
        record.translation[k] = coordinates.translation[k];
        record.rotation[k] = coordinates.rotation[k];
        record.rotationOrder[k] = coordinates.rotationOrder[k];
    }
    // A child of the root names "GLOBAL", the word that addCheckedBody accepts without looking up
    // a body. Other parents are named in underscored form, to match their own records. If the
    // parent id names no body, parentName is not set.
    if (body.parentId() == 0) {
        record.parentName = "GLOBAL";
    } else if (const VaBody* parent = bodyWithId(model, body.parentId())) {
        record.parentName = VaMDUnderscoreName(parent->name());
    }
    addBody(record);
}

void VaModelData::verticesFromGraphicBody(const VaGraphicModel& model, const VaBody& body,
                                          const VaVertexSetBuilder& builder)
{
    // Held by a unique_ptr until the record is complete, then released into vertexSets at the end.
    auto set = std::make_unique<VaMDVertices>();
    // geometryFromGraphicBody builds the same name from the body name and suffix to refer to this
    // set, so the two must change together.
    set->name = VaMDUnderscoreName(body.name()) + kVerticesSuffix;
    for (const VaVertex& vertex : builder.vertices())
        set->coordinates.append(VtPoint{vertex.x, vertex.y, vertex.z});

    // Flex weights by the id of the body they follow: a flex effect the owner's parent, a
    // flex2 effect its own body.
    std::map<int, VtDArray<VaMDFlexVEffects::Weight>> weights;
    std::set<std::string> warned;
    for (const VaVertex& vertex : builder.vertices()) {
        // The number comes from the position and not from the loop, because the geometry numbers
        // its corners the same way. Without merging, copies at indices 0 and 2 both give number 1,
        // so the effects of the later copy are recorded for the first one.
        const int number = builder.indexOf(vertex) + 1;
        for (const Va_VertexEffect* effect : vertex.effects) {
            if (effect == nullptr) continue;
            if (effect->kind == kVertexFlex) {
                const auto* flex = static_cast<const VaVertexFlexEffect*>(effect);
                weights[body.parentId()].append({flex->weight, number});
            } else if (effect->kind == kVertexFlex2) {
                const auto* flex = static_cast<const VaVertexFlex2Effect*>(effect);
                weights[flex->bodyId].append({flex->weight, number});
            } else if (effect->kind == kVertexBlend) {
                const auto* blend = static_cast<const VaVertexBlendEffect*>(effect);
                const VaMDSliderGroup* group =
                    VaMDFindSliderGroup(sliderGroups, blend->sliderGroup);
                // Records hold a slider by its position in the group, not by name. An unknown
                // group and an unknown slider both end as -1 and share the branch below.
                const int position = group != nullptr ? group->findSlider(blend->slider) : -1;
                if (position < 0) {
                    // The file could not name the slider: only this effect is left out.
                    const std::string key = std::string(blend->sliderGroup.c_str()) + '\n' +
                                            (group != nullptr ? blend->slider.c_str() : "");
                    if (!warned.insert(key).second) continue;
                    if (group == nullptr)
                        VtWarningf("Dropped a blend effect of body \"%s\": slider group \"%s\" "
                                   "is unknown.",
                                   body.name().c_str(), blend->sliderGroup.c_str());
                    else
                        VtWarningf("Dropped a blend effect of body \"%s\": slider group \"%s\" "
                                   "has no slider \"%s\".",
                                   body.name().c_str(), blend->sliderGroup.c_str(),
                                   blend->slider.c_str());
                    continue;
                }
                // Each blend effect becomes a record of its own with a single vector; effects on
                // the same slider are not gathered as flex weights are.
                auto record = std::make_unique<VaMDBlendVEffects>();
                record->sliderGroup = blend->sliderGroup;
                record->sliderPosition = position;
                record->vectors.append({blend->vector.x, blend->vector.y, blend->vector.z, number});
                set->blendEffects.append(record.release());
            }
        }
    }
    // The map is ordered by id, so flex records come out in ascending order of the body followed.
    // Weights for an id that names no body are left out.
    for (const auto& [id, list] : weights) {
        const VaBody* target = bodyWithId(model, id);
        if (target == nullptr) continue;
        auto flex = std::make_unique<VaMDFlexVEffects>();
        flex->body = VaMDUnderscoreName(target->name());
        flex->weights = list;
        set->flexEffects.append(flex.release());
    }
    vertexSets.append(set.release());
}

void VaModelData::geometryFromGraphicBody(const VaGraphicModel& model, const VaBody& body,
                                          const VaVertexSetBuilder* builder)
{
    // The builder may be null just for a body without geometry, since the numbering below
    // dereferences it for every vertex.
    MOKAR_CHECK(builder != nullptr || !body.hasGeometry());
    auto geometry = std::make_unique<VaMDGeometry>();
    geometry->bodyName = VaMDUnderscoreName(body.name());
    if (body.hasGeometry()) geometry->verticesName = geometry->bodyName + kVerticesSuffix;

    // Pairs are numbered in a first pass over the textured elements in body order, before anything
    // is grouped by material. The list copied into the record is then complete, and the second
    // pass below finds each pair already numbered.
    TexturePairs pairs;
    forEach(body.texturedPolygons, [&](const VaTexturedPolygon& e) {
        for (int i = 0; i < e.vertices.count(); ++i) pairs.number(cornerPair(e, i));
    });
    forEach(body.texturedTriangleMeshes, [&](const VaTexturedTriangleMesh& e) {
        for (int i = 0; i < e.vertices.count(); ++i) pairs.number(meshPair(e, i));
    });
    geometry->textureCoordinates = pairs.pairs;

    // Ids in order of first use, each giving one group. Elements with materials 5, 2, 5 make the
    // groups 5 and 2, and the first group takes both elements of material 5.
    VtDArray<int> materialIds;
    forEachElementMaterial(body, [&](int id) { materialIds.addUnique(id); });

    const auto number = [&](const VaVertex& v) { return builder->indexOf(v) + 1; };
    // Scratch buffers shared by all elements; each append clears its buffer first, so nothing
    // carries over from the element before.
    std::vector<int> plain;
    std::vector<VaMDTVertexIndex> textured;
    const auto appendPlain = [&](VaMDIndexList<int>& list, const VtDArray<VaVertex>& vertices) {
        plain.clear();
        for (const VaVertex& v : vertices) plain.push_back(number(v));
        list.appendElement(plain.data(), static_cast<int>(plain.size()));
    };
    const auto appendTextured = [&](VaMDIndexList<VaMDTVertexIndex>& list,
                                    const VtDArray<VaVertex>& vertices, auto pairOf) {
        textured.clear();
        for (int i = 0; i < vertices.count(); ++i)
            textured.push_back({number(vertices[i]), pairs.number(pairOf(i))});
        list.appendElement(textured.data(), static_cast<int>(textured.size()));
    };
    for (int id : materialIds) {
        VaMDMaterialGroup group;
        if (const VaMaterial* material = model.findMaterial(id)) group.material = material->name;
        forEach(body.bones, [&](const VaBone& e) {
            if (e.materialId == id) group.bones.append(VaMDBone{{e.first, e.second}});
        });
        forEach(body.polygons, [&](const VaPolygon& e) {
            if (e.materialId == id) appendPlain(group.polygons, e.vertices);
        });
        forEach(body.texturedPolygons, [&](const VaTexturedPolygon& e) {
            if (e.materialId == id)
                appendTextured(group.texturedPolygons, e.vertices,
                               [&](int i) { return cornerPair(e, i); });
        });
        // A strip lists one number per mesh vertex in stored order, not one per triangle corner as
        // the builder visited them.
        forEach(body.triangleMeshes, [&](const VaTriangleMesh& e) {
            if (e.materialId == id) appendPlain(group.triangleStrips, e.vertices);
        });
        forEach(body.texturedTriangleMeshes, [&](const VaTexturedTriangleMesh& e) {
            if (e.materialId == id)
                appendTextured(group.texturedTriangleStrips, e.vertices,
                               [&](int i) { return meshPair(e, i); });
        });
        forEach(body.lines, [&](const VaLine& e) {
            if (e.materialId == id) appendPlain(group.lines, e.vertices);
        });
        geometry->addMaterialGroup(group);
    }
    geometries.append(geometry.release());
}
