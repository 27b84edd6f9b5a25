/*
 * Gathers helpers that work on the bodies, vertices and effects of a model: stock materials,
 * vertex visits, generated bones, global frames and flex weights. Frame walks go from parent to
 * child and multiply a body's frame by its parent's global one, so a parent must be done before
 * its children. Recursive walks carry a depth bounded by kMaxBodyId, which ends them when parent
 * links form a loop. Flex propagation groups a body's vertices by rounded position and averages
 * weights from neighbouring groups. The rounding step is a file-wide value that propagation and
 * vertex flexing both overwrite.
 */
#include "model/model_utilities.h"

#include "model/graphic_model.h"
#include "model/vertex_visitors.h"
#include "toolkit/check.h"
#include "toolkit/status.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace {

// The neighbour-map quantum shared by flex propagation and vertex flexing.
float g_neighbourQuantum = 0.001f;

struct StockMaterial
{
    const char* name;
    float ambient[3], diffuse[3], specular[3];
    float shininess;
};

constexpr StockMaterial kDefaultMaterial = {
    "default_material", {0.1402f, 0.1429f, 0.1429f}, {0.5f, 0.5f, 0.5f}, {0.1959f, 0.1959f, 0.1959f}, 60.0f};
constexpr StockMaterial kBoneMaterial = {
    "bone_material", {0.7f, 0.7f, 0.7f}, {0.7f, 0.7f, 0.7f}, {0.0f, 0.0f, 0.0f}, 30.0f};

// Emission and alpha are not part of the stock table: both materials are made without glow and
// fully opaque.
void fillStock(VaMaterial& material, int id, const StockMaterial& stock)
{
    material.addAttribute(VaMatEmissionAttr(0, 0, 0));
    material.addAttribute(VaMatAmbientAttr(stock.ambient[0], stock.ambient[1], stock.ambient[2]));
    material.addAttribute(VaMatDiffuseAttr(stock.diffuse[0], stock.diffuse[1], stock.diffuse[2]));
    material.addAttribute(VaMatSpecularAttr(stock.specular[0], stock.specular[1], stock.specular[2]));
    material.addAttribute(VaMatShininessAttr(stock.shininess));
    material.addAttribute(VaMatAlphaAttr(1.0f));
    material.id = id;
    material.name = stock.name;
}

template <typename T>
void visitEach(const std::vector<T*>& items, int bodyId, VaVertexVisitor& visitor)
{
    for (T* item : items) {
        if (item == nullptr || item->bodyId != bodyId) continue;
        // The visitor changes a copy that is then assigned back whole, so pointers to the item's
        // vertices should not be kept across a visit.
        VtDArray<VaVertex> copy = item->vertices;
        for (VaVertex& v : copy) visitor.visit(v);
        item->vertices = copy;
    }
}

template <typename T>
void visitEachConst(const std::vector<T*>& items, int bodyId, VaConstVertexVisitor& visitor)
{
    for (const T* item : items) {
        if (item == nullptr || item->bodyId != bodyId) continue;
        for (const VaVertex& v : item->vertices) visitor.visit(v);
    }
}

// Fills the global frames of a body and its subtree, indexed by body id. With shifts along x, a
// child of the root at 2 gets 2, and its own child at 3 gets 5.
void restGlobalsFrom(VtDArray<VtCoordSystem>& frames, const VaBody& body, int depth)
{
    VtCoordSystem& frame = frames[body.id()];
    // A body whose parent id is out of range, such as a root with -1, gets the identity and not
    // its own frame.
    if (body.parentId() < 0 || body.parentId() >= frames.count()) {
        frame.setScalar(1.0f);
    } else {
        // Reads the parent's entry, which must have been filled before; the recursion sees to that
        // below the starting body.
        VtCoordSystem::product(frame, body.frame(), frames[body.parentId()]);
    }
    if (depth > kMaxBodyId) return;
    for (const VaBodyObj* child : body.children)
        restGlobalsFrom(frames, static_cast<const VaBody&>(*child), depth + 1);
}

// Finds children by scanning the body table for a matching parent id, not through the child lists,
// and visits a parent before its children.
void walkBelow(VaGraphicModel& model, int parentId, const VtCoordSystem& parentFrame,
               const std::function<void(VaBody&, int, VtCoordSystem&)>& visit, int depth)
{
    if (depth > kMaxBodyId) return;
    for (int s = 0; s < model.bodies.count(); ++s) {
        VaBody* body = model.bodies[s];
        // The last test keeps a body that names itself as its parent from being visited as its own
        // child.
        if (body == nullptr || body->parentId() != parentId || s == parentId) continue;
        VtCoordSystem global;
        VtCoordSystem::product(global, body->frame(), parentFrame);
        visit(*body, s, global);
        // global was passed to visit by reference, so a change made there carries on to the whole
        // subtree.
        walkBelow(model, s, global, visit, depth + 1);
    }
}

float distance(const VtPoint& a, const VtPoint& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Converting a float outside the int range is undefined in C++, so such values are clamped first
// and NaN becomes 0.
int clampedCell(float value)
{
    if (std::isnan(value)) return 0;
    const float cell = std::trunc(value);
    // The bound is 2^31 because the largest int, 2147483647, has no exact float value.
    if (cell >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (cell < -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(cell);
}

// The vertices that share one rounded position, and the positions they are linked to. The pointers
// lead into the body's elements, so their vertex arrays must stay as they are while the map is in
// use.
struct NeighbourNode
{
    std::vector<VaVertex*> vertices;
    std::set<VaNeighbourKey> neighbours;
    // Set when the first vertex stored here carries a flex or flex2 effect.
    bool flagged = false;
};

class NeighbourMap
{
public:
    explicit NeighbourMap(float quantum) : m_quantum(quantum) {}

    VaNeighbourKey add(VaVertex& vertex)
    {
        const VaNeighbourKey key = VaNeighbourKeyOf(vertex.x, vertex.y, vertex.z, m_quantum);
        NeighbourNode& node = nodes[key];
        // Tests for vertices and not for a new key, because link can create the node of an
        // outline's last vertex before that vertex is added. The first vertex decides the flag,
        // matching propagateInBody, which reads the effects of that same vertex.
        if (node.vertices.empty()) {
            for (const Va_VertexEffect* e : vertex.effects)
                if (e->kind == kVertexFlex || e->kind == kVertexFlex2) node.flagged = true;
        }
        node.vertices.push_back(&vertex);
        return key;
    }
    void link(const VaNeighbourKey& a, const VaNeighbourKey& b)
    {
        nodes[a].neighbours.insert(b);
        nodes[b].neighbours.insert(a);
    }
    // An outline: every vertex is linked to the node of the last one.
    void addOutline(VtDArray<VaVertex>& vertices)
    {
        if (vertices.count() == 0) return;
        const VaNeighbourKey last = VaNeighbourKeyOf(vertices[vertices.count() - 1].x,
                                                     vertices[vertices.count() - 1].y,
                                                     vertices[vertices.count() - 1].z, m_quantum);
        // The last vertex is linked to its own node, so that node counts itself among its
        // neighbours.
        for (VaVertex& v : vertices) link(add(v), last);
    }
    // A triangle strip: each triangle's three nodes become pairwise neighbours.
    void addStrip(VtDArray<VaVertex>& vertices, const VtDArray<int>& swapFlags)
    {
        // slots holds the two vertices the next triangle shares with the strip so far, and toggle
        // says which of them is replaced next. With flags of 0, five vertices give the triangles 0
        // 1 2, 2 1 3 and 2 3 4.
        int slots[2] = {0, 1};
        int toggle = 0;
        for (int i = 2; i < vertices.count(); ++i) {
            const VaNeighbourKey a = add(vertices[slots[0]]);
            const VaNeighbourKey b = add(vertices[slots[1]]);
            const VaNeighbourKey c = add(vertices[i]);
            link(a, b);
            link(b, c);
            link(a, c);
            // Missing flags count as 0.
            const int flag = i < swapFlags.count() ? swapFlags[i] : 0;
            if (flag == 0) {
                slots[toggle] = i;
                toggle ^= 1;
            } else {
                // A nonzero flag replaces the other slot and leaves toggle alone: with a flag at
                // vertex 2, the next triangle is 0 2 3 and not 2 1 3.
                slots[1 - toggle] = i;
            }
        }
    }

    std::map<VaNeighbourKey, NeighbourNode> nodes;

private:
    float m_quantum;
};

// Gives vertices without effects an average of their neighbours' flex weights. The flags are set
// while the map is built and do not change here, so weights spread by one link per call and the
// order of the nodes does not matter.
void propagateInBody(VaBody& body)
{
    const int parentId = body.parentId();
    NeighbourMap map(g_neighbourQuantum);
    for (VaPolygon* p : body.polygons) map.addOutline(p->vertices);
    for (VaTexturedPolygon* p : body.texturedPolygons) map.addOutline(p->vertices);
    for (VaTriangleMesh* m : body.triangleMeshes) map.addStrip(m->vertices, m->swapFlags);
    for (VaTexturedTriangleMesh* m : body.texturedTriangleMeshes) map.addStrip(m->vertices, m->swapFlags);

    for (auto& [key, node] : map.nodes) {
        for (VaVertex* v : node.vertices) {
            // Vertices with effects keep them. This also stops a strip vertex, which can be listed
            // several times in its node, from receiving its effects twice.
            if (v->effects.count() != 0) continue;
            std::map<int, float> sums;
            for (const VaNeighbourKey& neighbourKey : node.neighbours) {
                const NeighbourNode& neighbour = map.nodes[neighbourKey];
                if (!neighbour.flagged) continue;
                for (const Va_VertexEffect* e : neighbour.vertices.front()->effects) {
                    if (e->kind == kVertexFlex)
                        sums[parentId] += static_cast<const VaVertexFlexEffect*>(e)->weight;
                    else if (e->kind == kVertexFlex2)
                        sums[static_cast<const VaVertexFlex2Effect*>(e)->bodyId] +=
                            static_cast<const VaVertexFlex2Effect*>(e)->weight;
                }
            }
            // Divides by the number of neighbours, including those without flex. One flagged
            // neighbour of weight 0.8 among four gives 0.8 / 4 = 0.2.
            const float count = static_cast<float>(node.neighbours.size());
            for (const auto& [target, sum] : sums) VaAddFlexEffect(v->effects, target, parentId, sum / count);
        }
    }
}

}  // namespace

// --- Stock materials ---

const char* VaDefaultMaterialName() { return kDefaultMaterial.name; }
const char* VaBoneMaterialName() { return kBoneMaterial.name; }
void VaFillDefaultMaterial(VaMaterial& material, int id) { fillStock(material, id, kDefaultMaterial); }
void VaFillBoneMaterial(VaMaterial& material, int id) { fillStock(material, id, kBoneMaterial); }

void VaGraphicModel::addDefaultMaterial(int id)
{
    VaMaterial material;
    VaFillDefaultMaterial(material, id);
    addMaterial(material);
}

void VaGraphicModel::addBoneMaterial(int id)
{
    VaMaterial material;
    VaFillBoneMaterial(material, id);
    addMaterial(material);
}

// --- Visiting vertices ---

void VaGraphicModel::visitVertices(const VaBody& body, VaVertexVisitor& visitor)
{
    const int id = body.id();
    visitEach(polygons, id, visitor);
    visitEach(texturedPolygons, id, visitor);
    visitEach(triangleMeshes, id, visitor);
    visitEach(texturedTriangleMeshes, id, visitor);
}

void VaGraphicModel::visitVerticesConst(const VaBody& body, VaConstVertexVisitor& visitor) const
{
    const int id = body.id();
    visitEachConst(polygons, id, visitor);
    visitEachConst(texturedPolygons, id, visitor);
    visitEachConst(triangleMeshes, id, visitor);
    visitEachConst(texturedTriangleMeshes, id, visitor);
}

// Takes the centre of the bounding box and then, in a second pass, the distance to the furthest
// vertex, in the body's own coordinates. Vertices at x = 0 and x = 4 give centre 2 and radius 2.
// The sphere need not be the smallest possible one.
void VaGraphicModel::boundingSphere(const VaBody& body, VtPoint& centre, float& radius) const
{
    float minimum[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float maximum[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    BoundingBoxVisitor box(&minimum[0], &maximum[0], &minimum[1], &maximum[1], &minimum[2], &maximum[2]);
    visitVerticesConst(body, box);
    // An untouched minimum means that no vertex was visited; the body then gets a unit sphere at
    // its origin.
    if (minimum[0] == FLT_MAX) {
        centre = VtPoint{0, 0, 0};
        radius = 1.0f;
        return;
    }
    centre = VtPoint{(minimum[0] + maximum[0]) * 0.5f, (minimum[1] + maximum[1]) * 0.5f,
                     (minimum[2] + maximum[2]) * 0.5f};
    // The visitor receives a pointer to radius, so the start value must be set first.
    radius = 0.0f;
    FurthestDistanceVisitor furthest(&radius, centre);
    visitVerticesConst(body, furthest);
}

// Applies the inverse of each body's global frame to its vertices, starting from the identity
// below body 0, so the root's own vertices stay as they are. A vertex at x = 5 on a body at global
// x = 3 becomes 2. A second call would shift the vertices again.
void VaGraphicModel::localizeVertices()
{
    VtCoordSystem identity;
    identity.setScalar(1.0f);
    VaWalkBodiesBelow(*this, 0, identity, [this](VaBody& body, int, VtCoordSystem& global) {
        VtCoordSystem inverse;
        inverse.setScaledRigidInverse(global);
        ModelLocalizeVisitor localize(&inverse);
        visitVertices(body, localize);
    });
}

// --- Bones ---

void VaGraphicModel::generateBones(int parentId, int materialId, bool leafBones, bool zeroLeafBones)
{
    generateBonesBelow(parentId, materialId, leafBones, zeroLeafBones, 0);
}

void VaGraphicModel::generateBonesBelow(int parentId, int materialId, bool leafBones,
                                        bool zeroLeafBones, int depth)
{
    // A parent-id cycle stops at the id bound.
    if (depth > kMaxBodyId) return;
    // Draws a bone from each body's origin to the mean of its children's origins, and from there
    // on to the children. Children at x = 2 and x = 4 give the bones 0 to 3, 3 to 2 and 3 to 4.
    for (int s = 0; s < bodies.count(); ++s) {
        VaBody* body = bodies[s];
        if (body == nullptr || body->parentId() != parentId) continue;
        std::vector<VtPoint> origins;
        VtPoint mean{0, 0, 0};
        for (const VaBody* other : bodies) {
            if (other == nullptr || other->parentId() != body->id()) continue;
            // A child's translation is relative to this body, so it can serve as a bone end
            // without conversion.
            const VtPoint origin = other->frame().translation();
            origins.push_back(origin);
            mean.x += origin.x;
            mean.y += origin.y;
            mean.z += origin.z;
        }
        const int n = static_cast<int>(origins.size());
        VaBone bone;
        bone.materialId = materialId;
        if (n > 0) {
            mean = VtPoint{mean.x / float(n), mean.y / float(n), mean.z / float(n)};
            // Old bones are removed only where new ones follow; a leaf keeps its bones when
            // leafBones is false.
            removeBones(body->id());
            bone.bodyId = s;
            bone.first = VtPoint{0, 0, 0};
            bone.second = mean;
            addBone(bone);
            // With one child the mean is that child's origin, and a second bone would have no
            // length.
            if (n != 1) {
                for (const VtPoint& origin : origins) {
                    // Skips a child lying exactly at the mean, and a distance that is NaN as well.
                    if (!(distance(origin, mean) > 0.0f)) continue;
                    bone.first = mean;
                    bone.second = origin;
                    addBone(bone);
                }
            }
        } else if (leafBones) {
            removeBones(body->id());
            bone.bodyId = body->id();
            bone.first = VtPoint{0, 0, 0};
            // A leaf has no child to point at, so its bone repeats the body's own offset from its
            // parent, or has zero length on request.
            bone.second = zeroLeafBones ? VtPoint{0, 0, 0} : body->frame().translation();
            addBone(bone);
        }
        generateBonesBelow(s, materialId, leafBones, zeroLeafBones, depth + 1);
    }
}

// --- Body frames ---

void VaWalkBodiesBelow(VaGraphicModel& model, int parentId, const VtCoordSystem& parentFrame,
                       const std::function<void(VaBody&, int, VtCoordSystem&)>& visit)
{
    walkBelow(model, parentId, parentFrame, visit, 0);
}

void VaComputeRestGlobals(VtDArray<VtCoordSystem>& frames, const VaGraphicModel& model, int bodyId)
{
    MOKAR_CHECK(bodyId >= 0 && bodyId < model.bodies.count());
    // The array grows when needed and does not shrink. Entries outside the subtree keep their
    // values, and for a starting body below the root the parent's entry must already be valid.
    if (frames.count() < model.bodies.count()) frames.resize(model.bodies.count());
    if (const VaBody* body = model.bodies[bodyId]) restGlobalsFrom(frames, *body, 0);
}

// --- Flex effects ---

void VaAddFlexEffect(VaVertexEffects& effects, int bodyId, int parentId, float weight)
{
    // The parent is implied by the plain flex kind, so a body id is stored only for other bodies.
    if (bodyId == parentId)
        effects.add(new VaVertexFlexEffect(weight));
    else
        effects.add(new VaVertexFlex2Effect(weight, bodyId));
}

void VaRemoveFlex2Effects(VaVertex& vertex, int bodyId)
{
    int i = 0;
    // The index stays put after a removal, because the next effect has moved into its place.
    while (i < vertex.effects.count()) {
        Va_VertexEffect* effect = vertex.effects[i];
        if (effect->kind == kVertexFlex2 && static_cast<VaVertexFlex2Effect*>(effect)->bodyId == bodyId) {
            // Taken out of the list before it is deleted, so the list does not hold a dangling
            // pointer.
            vertex.effects.remove(effect);
            delete effect;
        } else {
            ++i;
        }
    }
}

VaNeighbourKey VaNeighbourKeyOf(float x, float y, float z, float quantum)
{
    return {clampedCell(x / quantum + 0.5f), clampedCell(y / quantum + 0.5f),
            clampedCell(z / quantum + 0.5f)};
}

float VaNeighbourQuantum() { return g_neighbourQuantum; }
void VaSetNeighbourQuantum(float quantum) { g_neighbourQuantum = quantum; }

bool VaCheckTolerance(float tolerance)
{
    if (std::isfinite(tolerance) && tolerance > 0.0f) return true;
    VtErrorf("Invalid tolerance %g.", static_cast<double>(tolerance));
    return false;
}

void VaPropagateFlexWeights(VaGraphicModel& model, const VtList<int>& bodyIds, float quantum)
{
    if (!VaCheckTolerance(quantum)) return;
    VaSetNeighbourQuantum(quantum);
    std::set<int> wanted;
    for (VtDLListReadCursor c(bodyIds); c.node != nullptr; c.next()) wanted.insert(*static_cast<int*>(c.data()));
    for (VaBody* body : model.bodies) {
        // Bodies without a parent are passed over: a plain flex effect has nothing to refer to
        // there.
        if (body == nullptr || body->parent() == nullptr) continue;
        // An empty list selects all bodies that have a parent.
        if (!wanted.empty() && wanted.count(body->id()) == 0) continue;
        propagateInBody(*body);
        if (VtDefaultStatus.first() && VtDefaultStatus.first()->isError()) return;
    }
}
